// Momentum plugins over one price column: the differences and ratios
// against the price `timeperiod` valid rows back (mom, roc, rocp, rocr,
// rocr100), the rate of change of the triple average (trix), Chande's
// oscillator (cmo) and the two price oscillators (apo, ppo).
#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins::momentum {

// The input `timeperiod` valid rows back is kept, so the window holds n + 1.
// A lag has no start-up per call and little work per row: it reads its
// pieces back from the first-level cache, one call each.
template <class Core>
struct Lagged : Windowed<Core, 1, 1> {
  static constexpr bool join_pieces = false;
};

// The periods are used as given (fast may be the slower one).
template <class Core>
struct Oscillator {
  using Kwargs = ApoKwargs;
  static Core make(const Kwargs& k) {
    const std::uint8_t kind = ma_kind(k.fastperiod, k.matype);
    ma_kind(k.slowperiod, k.matype);
    return Core(k.fastperiod, k.slowperiod, kind);
  }
};

}  // namespace norvalis_py::plugins::momentum

namespace np = norvalis_py::plugins;
namespace npm = norvalis_py::plugins::momentum;
namespace nci = norvalis::indicators::incremental;

NORVALIS_PLUGIN(cmo, np::Periodic<nci::CMO>)
NORVALIS_PLUGIN(mom, npm::Lagged<nci::MOM>)
NORVALIS_PLUGIN(roc, npm::Lagged<nci::ROC>)
NORVALIS_PLUGIN(rocp, npm::Lagged<nci::ROCP>)
NORVALIS_PLUGIN(rocr, npm::Lagged<nci::ROCR>)
NORVALIS_PLUGIN(rocr100, npm::Lagged<nci::ROCR100>)
NORVALIS_PLUGIN(trix, np::Periodic<nci::TRIX>)
NORVALIS_PLUGIN(apo, npm::Oscillator<nci::APO>)
NORVALIS_PLUGIN(ppo, npm::Oscillator<nci::PPO>)
