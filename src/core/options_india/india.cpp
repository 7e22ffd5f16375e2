#include "core/options_india/india.hpp"

#include <string>

namespace norvalis::options_india::india {

namespace {

// Upper case of the UTF-8 text as far as it can matter here: ASCII letters,
// and the ten characters outside ASCII whose upper case is ASCII text
// (sharp s, dotless i, long s and the Latin ligatures). Every other byte is
// kept, so no other character can turn into an ASCII symbol.
std::string upper(std::string_view text) {
  struct Special {
    std::string_view utf8, upper;
  };
  static constexpr Special kSpecial[] = {
      {"\xC3\x9F", "SS"},      {"\xC4\xB1", "I"},       {"\xC5\xBF", "S"},       {"\xEF\xAC\x80", "FF"},
      {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"},  {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
      {"\xEF\xAC\x85", "ST"},  {"\xEF\xAC\x86", "ST"},
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      ++i;
      continue;
    }
    bool replaced = false;
    for (const Special& s : kSpecial) {
      if (text.substr(i, s.utf8.size()) == s.utf8) {
        out += s.upper;
        i += s.utf8.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> nse_lot_size(std::string_view symbol) {
  struct Lot {
    std::string_view symbol;
    std::uint32_t size;
  };
  static constexpr Lot kLots[] = {{"NIFTY", 50}, {"BANKNIFTY", 15}, {"FINNIFTY", 40}, {"MIDCPNIFTY", 75}, {"SENSEX", 10}};
  // The longest symbol has 10 letters, and no character gives fewer than
  // half its bytes in upper case: longer text never matches.
  if (symbol.size() > 2 * 10) return std::nullopt;
  const std::string u = upper(symbol);
  for (const Lot& l : kLots) {
    if (u == l.symbol) return l.size;
  }
  return std::nullopt;
}

}  // namespace norvalis::options_india::india
