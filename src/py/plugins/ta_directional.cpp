// Momentum plugins over high, low (and close) columns: the directional
// movement system (adx, adxr, dx, plus_di, minus_di, plus_dm, minus_dm) and
// the parabolic stop-and-reverse (sar).
#include "core/indicators/incremental/directional.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins::momentum {

// Acceleration and maximum go in as read: zero, negative, NaN and an
// acceleration above the maximum included.
struct sar {
  using Kwargs = SarKwargs;
  static constexpr std::size_t inputs = 2;
  static classic::sar::SAR make(const Kwargs& k) { return classic::sar::SAR(k.optinacceleration, k.optinmaximum); }
};

namespace dmi = classic::dmi;
namespace dm = classic::dm;
struct adx : Periodic<dmi::ADX, 3> {
  static constexpr bool join_pieces = true;
};
using adxr = Windowed<dmi::ADXR, 3>;  // keeps the last n ADX values
using dx = Periodic<dmi::DX, 3>;
using minus_di = Periodic<dmi::MINUS_DI, 3>;
using minus_dm = Periodic<dm::MINUS_DM, 2>;
using plus_di = Periodic<dmi::PLUS_DI, 3>;
using plus_dm = Periodic<dm::PLUS_DM, 2>;

}  // namespace norvalis_py::plugins::momentum

namespace npm = norvalis_py::plugins::momentum;

NORVALIS_PLUGIN(adx, npm::adx)
NORVALIS_PLUGIN(adxr, npm::adxr)
NORVALIS_PLUGIN(dx, npm::dx)
NORVALIS_PLUGIN(minus_di, npm::minus_di)
NORVALIS_PLUGIN(minus_dm, npm::minus_dm)
NORVALIS_PLUGIN(plus_di, npm::plus_di)
NORVALIS_PLUGIN(plus_dm, npm::plus_dm)
NORVALIS_PLUGIN(sar, npm::sar)
