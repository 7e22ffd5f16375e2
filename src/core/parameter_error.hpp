// A parameter that a computation cannot take at all, refused when the object
// is built and before anything is allocated, so that no later call fails on
// it: ValueError in Python, the text in a plugin's error. The text names the
// parameter and the value: "bins must be at least 1, got 0".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace norvalis {

class ParameterRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Refuses `value` below `least`, naming the parameter.
inline void at_least(const char* name, std::uint64_t value, std::uint64_t least) {
  if (value < least) {
    throw ParameterRefused(std::string(name) + " must be at least " + std::to_string(least) + ", got " +
                           std::to_string(value));
  }
}

}  // namespace norvalis
