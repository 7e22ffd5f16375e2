// Price transforms (avgprice, medprice, typprice, wclprice: one bar's
// prices to one price, in a fixed order of operations) and the Hilbert
// transform cycle measures over one price column.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/indicators/incremental/hilbert.hpp"
#include "core/numeric.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins {

namespace price_transform {

struct avgprice {
  static constexpr std::size_t inputs = 4;
  static double row(double o, double h, double l, double c) { return (((o + h) + l) + c) * 0.25; }
};
struct medprice {
  static constexpr std::size_t inputs = 2;
  static double row(double h, double l) { return (h + l) * 0.5; }
};
// A division: (0.1 + 0.1 + 0.7) / 3 is 0.3 exactly.
struct typprice {
  static constexpr std::size_t inputs = 3;
  static double row(double h, double l, double c) { return ((h + l) + c) / 3.0; }
};
struct wclprice {
  static constexpr std::size_t inputs = 3;
  static double row(double h, double l, double c) { return ((h + l) + (c + c)) * 0.25; }
};

}  // namespace price_transform

namespace hilbert {

namespace ht = norvalis::indicators::incremental::hilbert_ta;

template <class Core>
struct Measure {
  static Core make() { return {}; }
};
using ht_dcperiod = Measure<ht::HT_DCPERIOD>;
using ht_dcphase = Measure<ht::HT_DCPHASE>;
using ht_trendline = Measure<ht::HT_TRENDLINE>;

struct ht_phasor : Measure<ht::HT_PHASOR> {
  static constexpr std::string_view struct_name = "ht_phasor";
  static constexpr std::array<std::string_view, 2> struct_fields = {"inphase", "quadrature"};
};
struct ht_sine : Measure<ht::HT_SINE> {
  static constexpr std::string_view struct_name = "ht_sine";
  static constexpr std::array<std::string_view, 2> struct_fields = {"sine", "leadsine"};
};

// 1 trend, 0 cycle; the warm-up's NaN reads 0 (a saturating conversion).
// A NaN row is null: an Int32 column has no NaN.
struct ht_trendmode : Measure<ht::HT_TRENDMODE> {
  static std::int32_t row(ht::HT_TRENDMODE& s, double x) {
    return norvalis::numeric::saturating_cast<std::int32_t>(s.next(x));
  }
};

}  // namespace hilbert

}  // namespace norvalis_py::plugins

namespace np = norvalis_py::plugins;

NORVALIS_PLUGIN(avgprice, np::price_transform::avgprice)
NORVALIS_PLUGIN(medprice, np::price_transform::medprice)
NORVALIS_PLUGIN(typprice, np::price_transform::typprice)
NORVALIS_PLUGIN(wclprice, np::price_transform::wclprice)
NORVALIS_PLUGIN(ht_dcperiod, np::hilbert::ht_dcperiod)
NORVALIS_PLUGIN(ht_dcphase, np::hilbert::ht_dcphase)
NORVALIS_PLUGIN(ht_phasor, np::hilbert::ht_phasor)
NORVALIS_PLUGIN(ht_sine, np::hilbert::ht_sine)
NORVALIS_PLUGIN(ht_trendline, np::hilbert::ht_trendline)
NORVALIS_PLUGIN(ht_trendmode, np::hilbert::ht_trendmode)
