// Decimal text of a double for messages: the shortest digits that read back
// to the same value, written out in full without an exponent (0.9 -> "0.9",
// 2 -> "2", 1e23 -> "100000000000000000000000", 1e-7 -> "0.0000001").
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace norvalis::float_text {

inline std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);  // "[-]d[.ddd]e[+-]xx", shortest round-trip digits
  const bool neg = s[0] == '-';
  const std::size_t e = s.find('e');
  std::string digits;
  for (std::size_t i = neg ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  const long point = std::strtol(s.c_str() + e + 1, nullptr, 10) + 1;  // digits before the point
  const long n = static_cast<long>(digits.size());
  std::string out;
  if (point <= 0)
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  else if (point >= n)
    out = digits + std::string(static_cast<std::size_t>(point - n), '0');
  else
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  return neg ? "-" + out : out;
}

}  // namespace norvalis::float_text
