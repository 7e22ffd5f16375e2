// Overlap plugins: the two MACD forms as (macd, signal, hist) structs, and
// the averages and range midpoints over one price column (midprice over
// high and low).
#include <array>
#include <string_view>

#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/rolling.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins::overlap {

template <class Core>
struct MacdStruct {
  static constexpr std::array<std::string_view, 3> struct_fields = {"macd", "signal", "hist"};
  static std::array<double, 3> row(Core& s, double x) {
    const classic::MacdOut o = s.next(x);
    return {o.macd, o.signal, o.hist};
  }
};

// Kinds (1, 1, 1) run the exponential MACD with the periods ordered; any
// other kinds take the periods as given.
struct macdext : MacdStruct<classic::MACDEXT> {
  using Kwargs = MacdExtKwargs;
  static constexpr std::string_view struct_name = "macdext";
  static classic::MACDEXT make(const Kwargs& k) {
    return classic::MACDEXT(k.fastperiod, ma_kind(k.fastperiod, k.fastmatype), k.slowperiod,
                            ma_kind(k.slowperiod, k.slowmatype), k.signalperiod, ma_kind(k.signalperiod, k.signalmatype));
  }
};

struct macdfix : MacdStruct<classic::MACDFIX> {
  using Kwargs = MacdFixKwargs;
  static constexpr std::string_view struct_name = "macdfix";
  static classic::MACDFIX make(const Kwargs& k) { return classic::MACDFIX(k.signalperiod); }
};

using trima = Windowed<classic::TRIMA>;
using midpoint = Windowed<classic::MIDPOINT>;
using midprice = Windowed<classic::MIDPRICE, 2>;
using kama = Windowed<classic::KAMA, 1, 1>;

// vfactor is used as read, whatever its sign or size.
struct t3 {
  using Kwargs = T3Kwargs;
  static classic::T3 make(const Kwargs& k) { return classic::T3(k.timeperiod, k.vfactor); }
};

using dema = Periodic<classic::DEMA>;

}  // namespace norvalis_py::plugins::overlap

namespace npo = norvalis_py::plugins::overlap;

NORVALIS_PLUGIN(macdext, npo::macdext)
NORVALIS_PLUGIN(macdfix, npo::macdfix)
NORVALIS_PLUGIN(trima, npo::trima)
NORVALIS_PLUGIN(midpoint, npo::midpoint)
NORVALIS_PLUGIN(midprice, npo::midprice)
NORVALIS_PLUGIN(kama, npo::kama)
NORVALIS_PLUGIN(t3, npo::t3)
NORVALIS_PLUGIN(dema, npo::dema)
