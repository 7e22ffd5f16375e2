/*
 * Decodes a Python pickle byte stream into a Document, which holds a flat vector of nodes and the
 * id of the root node. Decoder::run reads one opcode at a time and hands it to step, which pushes
 * node ids onto stack_. marks_ records the stack heights where MARK-delimited groups start, and
 * memo_ maps memo keys to ids that were already built. Containers store child ids, so DUP and memo
 * reads share one node instead of copying it. Each failure throws Error with the offset of the
 * opcode that caused it. display_float and debug_quote turn decoded floats and strings into
 * display text.
 */
#include "py/plugins/pickle/pickle.hpp"

#include "core/float_text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace norvalis_py::plugins::pickle {

namespace {

constexpr int kHighestProtocol = 5;

class Decoder {
 public:
  // Each field is cleared from the other: a zero length makes data_ null, and a null pointer makes
  // len_ zero. An empty input therefore fails in need() at offset 0 and is never read.
  Decoder(const std::uint8_t* data, std::size_t len) : data_(len == 0 ? nullptr : data), len_(data == nullptr ? 0 : len) {}

  Document run() {
    for (;;) {
      // The opcode's own offset is saved before its arguments are consumed, so fail(reason) points
      // at the opcode and not somewhere inside its argument.
      op_at_ = pos_;
      const std::uint8_t op = byte();
      // STOP pops the root. doc_.end is one past the STOP byte, so the caller can see whether
      // trailing bytes follow. Values still left on the stack are dropped.
      if (op == '.') {
        doc_.root = pop();
        doc_.end = pos_;
        // doc_ is moved out, so a Decoder runs only once; decode builds a new one for every call.
        return std::move(doc_);
      }
      step(op);
    }
  }

 private:
  [[noreturn]] void fail(std::size_t at, std::string_view reason) const {
    throw Error("eval error at offset " + std::to_string(at) + ": " + std::string(reason));
  }
  [[noreturn]] void fail(std::string_view reason) const { fail(op_at_, reason); }

  // --- raw input, always bounds-checked against len_
  void need(std::size_t n) const {
    // The test compares n with len_ - pos_ instead of pos_ + n > len_, so a huge n cannot wrap
    // around. pos_ never passes len_, so the subtraction cannot underflow.
    if (n > len_ - pos_) fail(pos_, "EOF while parsing");
  }
  std::uint8_t byte() {
    need(1);
    return data_[pos_++];
  }
  std::string_view take(std::size_t n) {
    need(n);
    std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return v;
  }
  std::uint64_t uint_le(std::size_t n) {
    need(n);
    std::uint64_t v = 0;
    // Bytes are little-endian: the bytes 01 02 give 0x0201, which is 513.
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }
  // Returns the text before the next '\n' and moves past the newline. If no newline remains, it
  // fails at offset len_.
  std::string_view line() {
    const std::size_t start = pos_;
    for (std::size_t i = pos_; i < len_; ++i) {
      if (data_[i] == '\n') {
        pos_ = i + 1;
        return std::string_view(reinterpret_cast<const char*>(data_ + start), i - start);
      }
    }
    fail(len_, "EOF while parsing");
  }
  // Lengths come from the input: never allocate for more than what is left.
  std::size_t length(std::uint64_t n) {
    // Failing before the cast also keeps the cast lossless when size_t is narrower than 64 bits,
    // because n is at most len_ - pos_.
    if (n > len_ - pos_) fail(pos_, "EOF while parsing");
    return static_cast<std::size_t>(n);
  }

  // --- node graph
  NodeId add(Node n) {
    // The size check keeps every id below the largest NodeId value, so the cast below cannot
    // truncate.
    if (doc_.nodes.size() >= std::numeric_limits<NodeId>::max()) fail("too many objects");
    doc_.nodes.push_back(std::move(n));
    return static_cast<NodeId>(doc_.nodes.size() - 1);
  }
  NodeId push(Node n) {
    const NodeId id = add(std::move(n));
    stack_.push_back(id);
    return id;
  }
  static Node scalar(Kind k) {
    Node n;
    n.kind = k;
    return n;
  }
  void push_int(std::int64_t v) {
    Node n = scalar(Kind::Int);
    n.integer = v;
    push(std::move(n));
  }
  void push_bool(bool v) {
    Node n = scalar(Kind::Bool);
    n.boolean = v;
    push(std::move(n));
  }
  void push_text(Kind k, std::string s) {
    if (k == Kind::Str && !valid_utf8(s)) fail("string is not UTF-8 encoded");
    Node n = scalar(k);
    n.text = std::move(s);
    push(std::move(n));
  }
  void push_global() { push(scalar(Kind::Global)); }

  // Values below the latest MARK cannot be reached. For example, after pushing a and then MARK, a
  // POP fails with underflow instead of removing a.
  std::size_t stack_floor() const { return marks_.empty() ? 0 : marks_.back(); }
  NodeId pop() {
    if (stack_.size() <= stack_floor()) fail("pickle stack underflow");
    const NodeId id = stack_.back();
    stack_.pop_back();
    return id;
  }
  NodeId& top() {
    if (stack_.size() <= stack_floor()) fail("pickle stack underflow");
    return stack_.back();
  }
  // Items pushed since the last MARK, which is dropped.
  std::vector<NodeId> pop_mark() {
    if (marks_.empty()) fail("missing MARK");
    const std::size_t m = marks_.back();
    marks_.pop_back();
    // Items come back in push order, and the stack is cut back to its height at the MARK.
    std::vector<NodeId> items(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
    stack_.resize(m);
    return items;
  }
  Node& node(NodeId id) { return doc_.nodes[id]; }
  Node& container(NodeId id, Kind want, std::string_view what) {
    Node& n = node(id);
    if (n.kind != want) fail(std::string("cannot ") + std::string(what));
    return n;
  }

  // Pairs are kept as the pickle gives them, in order and without merging
  // equal keys: a key written twice reaches the record reader twice.
  void set_item(NodeId dict, NodeId key, NodeId value) {
    // The dictionary kind is checked before the key, so a non-dictionary target is reported first.
    Node& d = container(dict, Kind::Dict, "set an item on a non-dictionary");
    require_hashable(key);
    d.items.push_back(key);
    d.items.push_back(value);
  }

  // Python refuses mutable containers as dictionary keys and set items; a
  // pickle holding one was not written by Python.
  void require_hashable(NodeId id) {
    const Kind k = node(id).kind;
    if (k == Kind::List || k == Kind::Dict || k == Kind::Set) fail("dict key or set item not hashable");
  }

  // The whole line, minus a trailing CR, must be decimal digits: "12" gives 12, while "12x" and an
  // empty line both fail.
  std::uint64_t memo_key_line() {
    const std::string_view s = trim_cr(line());
    std::uint64_t idx = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), idx);
    if (ec != std::errc() || p != s.data() + s.size()) fail("invalid memo key");
    return idx;
  }
  // Stores the id, not a copy, and silently replaces any entry already under idx.
  void memo_put(std::uint64_t idx) { memo_[idx] = top(); }
  void memo_get(std::uint64_t idx) {
    auto it = memo_.find(idx);
    if (it == memo_.end()) fail("missing memo entry " + std::to_string(idx));
    // The id is pushed directly without a new node, so a later APPEND through either path changes
    // the same list.
    stack_.push_back(it->second);
  }

  // --- text forms of protocol 0
  static std::string_view trim_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }
  void push_decimal(std::string_view s, bool allow_bool) {
    s = trim_cr(s);
    // In protocol 0, INT spells the booleans as "00" and "01". LONG passes allow_bool as false, so
    // for LONG those strings are plain numbers.
    if (allow_bool && s == "00") return push_bool(false);
    if (allow_bool && s == "01") return push_bool(true);
    if (!s.empty() && s.back() == 'L') s.remove_suffix(1);
    std::string_view digits = s;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      neg = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) fail("invalid integer literal");
    for (char c : digits) {
      if (c < '0' || c > '9') fail("invalid integer literal");
    }
    // Magnitude as an unsigned 64-bit value, saturating into "too large".
    std::uint64_t mag = 0;
    bool big = false;
    for (char c : digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // This is true when mag * 10 + d would exceed 2^64 - 1. For example, with mag
      // 1844674407370955161 and d 6 the result would be 18446744073709551616, so big is set.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        big = true;
        break;
      }
      mag = mag * 10 + d;
    }
    push_magnitude(neg, mag, big);
  }
  void push_magnitude(bool neg, std::uint64_t mag, bool big) {
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!big && !neg && mag <= max_pos) return push_int(static_cast<std::int64_t>(mag));
    // The unsigned negation wraps: mag 5 becomes 2^64 - 5, which casts to -5, and mag 2^63 becomes
    // INT64_MIN.
    if (!big && neg && mag <= max_pos + 1) return push_int(static_cast<std::int64_t>(0 - mag));
    // A BigInt node carries no digits; only the fact that the value did not fit is kept.
    push(scalar(Kind::BigInt));
  }
  // Little-endian two's complement of any length (LONG1 / LONG4).
  void push_long_bytes(std::string_view b) {
    // A LONG1 with zero bytes encodes 0.
    if (b.empty()) return push_int(0);
    const bool neg = (static_cast<std::uint8_t>(b.back()) & 0x80) != 0;
    // Bytes beyond the eighth must be pure sign extension to fit in 64 bits.
    for (std::size_t i = 8; i < b.size(); ++i) {
      if (static_cast<std::uint8_t>(b[i]) != (neg ? 0xff : 0x00)) return void(push(scalar(Kind::BigInt)));
    }
    // For a negative value v starts as all ones, so the bytes above the given length stay
    // sign-extended. For example, {0xff} gives -1, and {0x80, 0x00} gives 128 because its last
    // byte is positive.
    std::uint64_t v = neg ? ~std::uint64_t{0} : 0;
    const std::size_t n = b.size() < 8 ? b.size() : 8;
    for (std::size_t i = 0; i < n; ++i) {
      v &= ~(std::uint64_t{0xff} << (8 * i));
      v |= std::uint64_t{static_cast<std::uint8_t>(b[i])} << (8 * i);
    }
    const auto s = static_cast<std::int64_t>(v);
    // With nine bytes, eight 0xff followed by 0x00, neg is false but v reads as -1. The value is
    // 2^64 - 1, which does not fit, so the node becomes a BigInt.
    if (b.size() >= 8 && ((s < 0) != neg)) return void(push(scalar(Kind::BigInt)));
    push_int(s);
  }
  void push_float_text(std::string_view s) {
    s = trim_cr(s);
    // from_chars rejects a leading '+', so it is removed first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0.0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // from_chars gives no value on overflow/underflow; strtod's infinity or
      // zero is what Python makes of such a literal.
      v = std::strtod(std::string(s).c_str(), nullptr);
    } else if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
      fail("invalid float literal");
    }
    Node n = scalar(Kind::Float);
    n.real = v;
    push(std::move(n));
  }
  // Encodes cp as UTF-8 in one to four bytes; for example, 0xe9 becomes c3 a9. Surrogates and the
  // upper range limit are checked by the callers.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // raw-unicode-escape: \uXXXX and \UXXXXXXXX, every other byte is Latin-1.
  std::string raw_unicode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\\' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
        const std::size_t digits = s[i + 1] == 'u' ? 4 : 8;
        if (i + 2 + digits > s.size()) fail("truncated \\u escape");
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const int h = hex(s[i + 2 + k]);
          if (h < 0) fail("invalid \\u escape");
          cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) fail("invalid code point");
        put_utf8(out, cp);
        i += 1 + digits;
      } else {
        put_utf8(out, static_cast<std::uint8_t>(c));
      }
    }
    return out;
  }
  // Protocol-0 STRING: a quoted repr with backslash escapes.
  std::string quoted(std::string_view s) {
    s = trim_cr(s);
    // Both ends must carry the same quote character, so 'abc" is rejected.
    if (s.size() < 2 || (s[0] != '\'' && s[0] != '"') || s.back() != s[0]) fail("the STRING opcode argument must be quoted");
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // A backslash at the very end has nothing to escape and is kept as it is.
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      const char e = s[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'x': {
          // i is on the 'x', and it needs two hex digits after it at i+1 and i+2.
          if (i + 2 >= s.size()) fail("truncated \\x escape");
          const int a = hex(s[i + 1]), b = hex(s[i + 2]);
          if (a < 0 || b < 0) fail("invalid \\x escape");
          out += static_cast<char>(a * 16 + b);
          i += 2;
          break;
        }
        default: out += e; break;
      }
    }
    return out;
  }
  // Python 2 str: read as ASCII text, as Python 3 does by default.
  void push_py2_string(std::string s) {
    for (unsigned char c : s) {
      // Bytes at 0x80 and above fail instead of being read as Latin-1.
      if (c >= 0x80) fail("non-ASCII byte string");
    }
    push_text(Kind::Str, std::move(s));
  }

  static bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      const auto c = static_cast<std::uint8_t>(s[i]);
      std::size_t extra;
      std::uint32_t cp;
      if (c < 0x80) {
        ++i;
        continue;
      } else if ((c & 0xe0) == 0xc0) {
        extra = 1, cp = c & 0x1f;
      } else if ((c & 0xf0) == 0xe0) {
        extra = 2, cp = c & 0x0f;
      } else if ((c & 0xf8) == 0xf0) {
        extra = 3, cp = c & 0x07;
      } else {
        return false;
      }
      // The lead byte needs extra continuation bytes that all lie before the end of s.
      if (i + extra >= n) return false;
      for (std::size_t k = 1; k <= extra; ++k) {
        const auto d = static_cast<std::uint8_t>(s[i + k]);
        if ((d & 0xc0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3f);
      }
      static constexpr std::uint32_t min_cp[4] = {0, 0x80, 0x800, 0x10000};
      // Overlong forms are rejected: c0 80 gives cp 0, which is below the two-byte minimum of
      // 0x80.
      if (cp < min_cp[extra] || cp > 0x10ffff) return false;
      // Python writes lone surrogates with surrogatepass; keep them as text.
      i += extra + 1;
    }
    return true;
  }

  void step(std::uint8_t op) {
    switch (op) {
      // PROTO only checks its version byte against kHighestProtocol and changes nothing else in
      // the decoding.
      case 0x80: {  // PROTO
        const std::uint8_t v = byte();
        if (v > kHighestProtocol) fail("unsupported pickle protocol " + std::to_string(v));
        return;
      }
      case 0x95: uint_le(8); return;  // FRAME: framing is a hint only
      // MARK records the current stack height. POP_MARK drops everything above it, and DUP pushes
      // the same id again.
      case '(': marks_.push_back(stack_.size()); return;
      case '0': pop(); return;
      case '1': pop_mark(); return;
      case '2': stack_.push_back(top()); return;

      case 'N': push(scalar(Kind::None)); return;
      case 0x88: push_bool(true); return;
      case 0x89: push_bool(false); return;
      case 'I': push_decimal(line(), true); return;
      case 'L': push_decimal(line(), false); return;
      // BININT is signed, so ff ff ff ff gives -1. BININT1 and BININT2 below are unsigned.
      case 'J': push_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(uint_le(4)))); return;
      case 'K': push_int(static_cast<std::int64_t>(uint_le(1))); return;
      case 'M': push_int(static_cast<std::int64_t>(uint_le(2))); return;
      case 0x8a: push_long_bytes(take(length(uint_le(1)))); return;
      case 0x8b: {
        const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(uint_le(4)));
        // The 4-byte length prefix is read as signed; a negative value fails instead of being cast
        // to a huge size.
        if (n < 0) fail("negative length prefix");
        push_long_bytes(take(length(static_cast<std::uint64_t>(n))));
        return;
      }
      case 'F': push_float_text(line()); return;
      case 'G': {
        Node n = scalar(Kind::Float);
        std::uint64_t bits = 0;
        // BINFLOAT is big-endian, unlike the little-endian integer arguments read by uint_le.
        for (char c : take(8)) bits = (bits << 8) | static_cast<std::uint8_t>(c);
        n.real = std::bit_cast<double>(bits);
        push(std::move(n));
        return;
      }

      // STRING, BINSTRING and SHORT_BINSTRING hold Python 2 str data and go through the ASCII
      // check.
      case 'S': push_py2_string(quoted(line())); return;
      case 'T': {
        const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(uint_le(4)));
        if (n < 0) fail("negative length prefix");
        push_py2_string(std::string(take(length(static_cast<std::uint64_t>(n)))));
        return;
      }
      case 'U': push_py2_string(std::string(take(length(uint_le(1))))); return;
      case 'V': push_text(Kind::Str, raw_unicode(line())); return;
      // The UTF-8 string forms are checked in push_text. BINBYTES, SHORT_BINBYTES, BINBYTES8 and
      // BYTEARRAY8 become Bytes nodes, which are not checked.
      case 'X': push_text(Kind::Str, std::string(take(length(uint_le(4))))); return;
      case 0x8c: push_text(Kind::Str, std::string(take(length(uint_le(1))))); return;
      case 0x8d: push_text(Kind::Str, std::string(take(length(uint_le(8))))); return;
      case 'B': push_text(Kind::Bytes, std::string(take(length(uint_le(4))))); return;
      case 'C': push_text(Kind::Bytes, std::string(take(length(uint_le(1))))); return;
      case 0x8e:
      case 0x96: push_text(Kind::Bytes, std::string(take(length(uint_le(8))))); return;

      case ']': push(scalar(Kind::List)); return;
      case ')': push(scalar(Kind::Tuple)); return;
      case '}': push(scalar(Kind::Dict)); return;
      case 0x8f: push(scalar(Kind::Set)); return;
      case 'l':
      case 't':
      case 0x91: {
        Node n = scalar(op == 'l' ? Kind::List : op == 't' ? Kind::Tuple : Kind::FrozenSet);
        n.items = pop_mark();
        // A frozenset built with FROZENSET has its items checked for hashability, as a set key
        // would be.
        if (op == 0x91) for (NodeId item : n.items) require_hashable(item);
        push(std::move(n));
        return;
      }
      case 0x85:
      case 0x86:
      case 0x87: {
        // k is 1, 2 or 3 for TUPLE1, TUPLE2 and TUPLE3. The slots are filled from the back because
        // the last item is popped first.
        const std::size_t k = static_cast<std::size_t>(op - 0x84);
        Node n = scalar(Kind::Tuple);
        n.items.resize(k);
        for (std::size_t i = k; i-- > 0;) n.items[i] = pop();
        push(std::move(n));
        return;
      }
      case 'd': {
        const std::vector<NodeId> items = pop_mark();
        if (items.size() % 2 != 0) fail("odd number of items for DICT");
        // The dictionary is pushed before its pairs are added, so if a key fails, the error still
        // comes after the node exists.
        const NodeId d = push(scalar(Kind::Dict));
        for (std::size_t i = 0; i < items.size(); i += 2) set_item(d, items[i], items[i + 1]);
        return;
      }
      case 'a': {
        const NodeId v = pop();
        // The value is popped first; the list must then be the new top.
        container(top(), Kind::List, "append to a non-list").items.push_back(v);
        return;
      }
      case 'e': {
        const std::vector<NodeId> items = pop_mark();
        Node& l = container(top(), Kind::List, "append to a non-list");
        l.items.insert(l.items.end(), items.begin(), items.end());
        return;
      }
      case 's': {
        // Stack order is dict, key, value, with the value on top.
        const NodeId v = pop();
        const NodeId k = pop();
        set_item(top(), k, v);
        return;
      }
      case 'u': {
        const std::vector<NodeId> items = pop_mark();
        if (items.size() % 2 != 0) fail("odd number of items for SETITEMS");
        const NodeId d = top();
        for (std::size_t i = 0; i < items.size(); i += 2) set_item(d, items[i], items[i + 1]);
        return;
      }
      case 0x90: {
        const std::vector<NodeId> items = pop_mark();
        // Items are checked for hashability before the target is checked to be a set.
        for (NodeId item : items) require_hashable(item);
        Node& s = container(top(), Kind::Set, "add items to a non-set");
        s.items.insert(s.items.end(), items.begin(), items.end());
        return;
      }

      // GET, BINGET and LONG_BINGET read memo entries; PUT, BINPUT and LONG_BINPUT write them.
      case 'g': memo_get(memo_key_line()); return;
      case 'h': memo_get(uint_le(1)); return;
      case 'j': memo_get(uint_le(4)); return;
      case 'p': memo_put(memo_key_line()); return;
      case 'q': memo_put(uint_le(1)); return;
      case 'r': memo_put(uint_le(4)); return;
      // MEMOIZE uses the current number of entries as its key. After three entries it writes key
      // 3, which replaces an explicit entry 3 if one already exists.
      case 0x94: memo_put(memo_.size()); return;

      // Code references and calls: recorded, never resolved or executed.
      case 'c':
        line();
        line();
        push_global();
        return;
      case 0x93:
        pop();
        pop();
        push_global();
        return;
      case 'i':
        line();
        line();
        pop_mark();
        push_global();
        return;
      case 'o':
        pop_mark();
        push_global();
        return;
      // REDUCE and NEWOBJ pop a callable or class and its arguments; NEWOBJ_EX also pops its
      // keyword arguments.
      case 'R':
      case 0x81:
        pop();
        pop();
        push_global();
        return;
      case 0x92:
        pop();
        pop();
        pop();
        push_global();
        return;
      case 'b':
        pop();
        // BUILD replaces the top slot with a new node instead of changing the old one, so memo
        // entries that point at the old id still see it.
        top() = add(scalar(Kind::Global));
        return;
      // EXT1, EXT2 and EXT4 read and discard an extension code.
      case 0x82: uint_le(1), push_global(); return;
      case 0x83: uint_le(2), push_global(); return;
      case 0x84: uint_le(4), push_global(); return;

      case 'P':
      case 'Q': fail("persistent IDs are not supported");
      case 0x97:
      case 0x98: fail("out-of-band buffers are not supported");
      // Unknown opcodes are shown as two hex digits; for example, 0xff gives "invalid opcode
      // 0xff".
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        std::string r = "invalid opcode 0x";
        r += digits[op >> 4];
        r += digits[op & 15];
        fail(r);
      }
    }
  }

  // data_ and len_ point into the caller's buffer, which is not copied and must outlive run().
  const std::uint8_t* data_;
  std::size_t len_;
  // pos_ is the read cursor, and op_at_ is the offset of the opcode being decoded.
  std::size_t pos_ = 0;
  std::size_t op_at_ = 0;
  Document doc_;
  std::vector<NodeId> stack_;
  // marks_ holds stack heights at each open MARK, with the most recent one last.
  std::vector<std::size_t> marks_;
  std::unordered_map<std::uint64_t, NodeId> memo_;
};

}  // namespace

Document decode(const std::uint8_t* data, std::size_t len) { return Decoder(data, len).run(); }

std::string display_float(double x) {
  std::string s = norvalis::float_text::plain_decimal(x);
  // Finite values without a point get ".0": if plain_decimal gives "3", the result is "3.0".
  // Non-finite values are left as they are.
  if (std::isfinite(x) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_quote(const std::string& s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    switch (c) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    std::uint32_t cp = c;
    if (c < 0x20 || c == 0x7f) {
      // falls through to the \u{..} form below
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    } else {
      // Multi-byte sequence (validated when decoded): C1 controls are escaped.
      std::size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
      // A sequence cut short at the end of s reads only the bytes that remain.
      if (i + extra >= s.size()) extra = s.size() - 1 - i;
      // The mask keeps the payload bits of the lead byte: 0x1f for a two-byte sequence, 0x0f for
      // three and 0x07 for four.
      cp = c & (0x3f >> extra);
      for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3f);
      if (cp >= 0xa0) {
        out.append(s, i, extra + 1);
        i += extra;
        continue;
      }
      i += extra;
    }
    out += "\\u{";
    bool started = false;
    // Hex digits are written from bit 20 down without leading zeros, so 0x7f gives "7f" and 0x1
    // gives "1".
    for (int shift = 20; shift >= 0; shift -= 4) {
      const std::uint32_t d = (cp >> shift) & 15;
      if (d != 0 || started || shift == 0) {
        out += digits[d];
        started = true;
      }
    }
    out += '}';
  }
  out += '"';
  return out;
}

}  // namespace norvalis_py::plugins::pickle
