// Momentum plugins that place a price inside a recent range: cci, willr,
// ultosc and aroonosc as one column, and aroon, stoch, stochf and stochrsi
// as two-field structs.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/indicators/incremental/stochastic.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins::momentum {

namespace osc = norvalis::indicators::incremental;

// The periods weigh 4, 2 and 1 in record order; they are not sorted.
struct ultosc {
  static constexpr bool join_pieces = true;
  using Kwargs = UltoscKwargs;
  static constexpr std::size_t inputs = 3;
  static osc::ultosc::ULTOSC make(const Kwargs& k) {
    check_window_plus(std::max({k.timeperiod1, k.timeperiod2, k.timeperiod3}), 1);
    return osc::ultosc::ULTOSC(k.timeperiod1, k.timeperiod2, k.timeperiod3);
  }
};

// The window spans the last n + 1 bars.
struct aroon : Windowed<osc::aroon::AROON, 2, 1> {
  static constexpr std::string_view struct_name = "aroon";
  static constexpr std::array<std::string_view, 2> struct_fields = {"down", "up"};
};

struct stoch {
  static constexpr bool join_pieces = true;
  using Kwargs = StochKwargs;
  static constexpr std::size_t inputs = 3;
  static constexpr std::string_view struct_name = "stoch";
  static constexpr std::array<std::string_view, 2> struct_fields = {"slowk", "slowd"};
  static osc::stoch::STOCH make(const Kwargs& k) {
    check_window(k.fastk_period);
    return osc::stoch::STOCH(k.fastk_period, k.slowk_period, ma_kind(k.slowk_period, k.slowk_matype), k.slowd_period,
                             ma_kind(k.slowd_period, k.slowd_matype));
  }
};

struct stochf {
  static constexpr bool join_pieces = true;
  using Kwargs = StochfKwargs;
  static constexpr std::size_t inputs = 3;
  static constexpr std::string_view struct_name = "stochf";
  static constexpr std::array<std::string_view, 2> struct_fields = {"fastk", "fastd"};
  static osc::stoch::STOCHF make(const Kwargs& k) {
    check_window(k.fastk_period);
    return osc::stoch::STOCHF(k.fastk_period, k.fastd_period, ma_kind(k.fastd_period, k.fastd_matype));
  }
};

// fastk_period 0 has no range to place the RSI in: NaN in both fields.
struct stochrsi {
  using Kwargs = StochrsiKwargs;
  static constexpr std::string_view struct_name = "stochrsi";
  static constexpr std::array<std::string_view, 2> struct_fields = {"fastk", "fastd"};
  static osc::stoch::STOCHRSI make(const Kwargs& k) {
    check_window(k.fastk_period);
    return osc::stoch::STOCHRSI(k.timeperiod, k.fastk_period, k.fastd_period, ma_kind(k.fastd_period, k.fastd_matype));
  }
};

using aroonosc = Windowed<osc::aroon::AROONOSC, 2, 1>;
using cci = Windowed<osc::cci::CCI, 3>;
using willr = Windowed<osc::willr::WILLR, 3>;

}  // namespace norvalis_py::plugins::momentum

namespace npm = norvalis_py::plugins::momentum;

NORVALIS_PLUGIN(aroonosc, npm::aroonosc)
NORVALIS_PLUGIN(cci, npm::cci)
NORVALIS_PLUGIN(ultosc, npm::ultosc)
NORVALIS_PLUGIN(willr, npm::willr)
NORVALIS_PLUGIN(aroon, npm::aroon)
NORVALIS_PLUGIN(stoch, npm::stoch)
NORVALIS_PLUGIN(stochf, npm::stochf)
NORVALIS_PLUGIN(stochrsi, npm::stochrsi)
