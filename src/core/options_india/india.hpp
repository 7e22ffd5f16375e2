// Exchange lot sizes of the Indian index derivatives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvalis::options_india::india {

// Units per contract of "NIFTY" 50, "BANKNIFTY" 15, "FINNIFTY" 40,
// "MIDCPNIFTY" 75, "SENSEX" 10. The UTF-8 symbol is upper-cased first (so
// any case matches, including the characters whose upper case is ASCII,
// such as the dotless i) and then compared exactly: no trimming.
std::optional<std::uint32_t> nse_lot_size(std::string_view symbol);

}  // namespace norvalis::options_india::india
