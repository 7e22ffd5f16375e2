// A data-only reader of Python pickles (protocols 0 to 5).
//
// It turns bytes into a graph of plain values and nothing else: references to
// Python globals (and anything built by calling one: REDUCE, NEWOBJ, BUILD,
// INST, OBJ, extension codes) become inert `Global` values that the record
// reader refuses, so no pickle can make us run or even look up code. The
// reader never reads outside [data, data + len), never touches `data` when
// `len` is 0, keeps memo entries shared (a BINGET pushes the very node that was
// memoised, so mutations through APPEND/SETITEM are seen by every holder) and
// allocates at most a bounded amount per input byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvalis_py::plugins::pickle {

enum class Kind : std::uint8_t { None, Bool, Int, BigInt, Float, Bytes, Str, List, Tuple, Set, FrozenSet, Dict, Global };

using NodeId = std::uint32_t;

struct Node {
  Kind kind = Kind::None;
  bool boolean = false;
  std::int64_t integer = 0;  // Int; BigInt holds nothing (only "too large" is ever said of it)
  double real = 0.0;
  std::string text;            // Bytes / Str (Str is valid UTF-8)
  std::vector<NodeId> items;   // sequences: elements; Dict: key, value, key, value ...
};

// A decoded pickle: its node graph, the top-level node, and the offset just
// past its STOP opcode (bytes after it are the caller's business).
struct Document {
  std::vector<Node> nodes;
  NodeId root = 0;
  std::size_t end = 0;
};

// Every failure of this area: `what()` is the complete display text
// ("eval error at offset N: ..." or "decoding error: ...").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the pickle at the front of the bytes. Throws Error with
// "eval error at offset N: reason" for malformed input.
Document decode(const std::uint8_t* data, std::size_t len);

// A float as the keyword messages show it: shortest round-trip digits, never
// an exponent, ".0" appended to integral values ("1.0", "0.0000001", "NaN", "inf").
std::string display_float(double x);

// A text quoted for a message: backslash escapes for quotes, backslashes,
// tabs and line breaks, \u{..} for other control characters: "\"a\\nb\"".
std::string debug_quote(const std::string& utf8);

}  // namespace norvalis_py::plugins::pickle
