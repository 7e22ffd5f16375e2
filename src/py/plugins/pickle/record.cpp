#include "py/plugins/pickle/record.hpp"

#include <vector>

namespace norvalis_py::plugins::kwargs {

namespace {

using pickle::Document;
using pickle::Kind;
using pickle::Node;
using pickle::NodeId;

// Nesting read before a value is refused. Deeper than anything Python's
// own pickler writes (it stops at the interpreter's recursion limit, and at
// its C stack when that limit is raised): the walk below keeps its path on
// the heap, so the bound only caps the work on a hostile input.
constexpr std::size_t kMaxDepth = 100000;

[[noreturn]] void decoding_error(const std::string& what) { throw pickle::Error("decoding error: " + what); }

class Reader {
 public:
  explicit Reader(const Document& doc) : doc_(doc), state_(doc.nodes.size(), White) {}

  void record(const RecordSpec& spec, FieldValue* values) {
    const Node& top = node(doc_.root);
    switch (top.kind) {
      case Kind::Dict: return by_name(spec, top, values);
      case Kind::List:
      case Kind::Tuple:
      case Kind::Set:
      case Kind::FrozenSet: return by_position(spec, doc_.root, values);
      default: refuse_scalar(doc_.root, "struct " + std::string(spec.name));
    }
  }

  // Element i fills field i; elements past the last field are not read.
  void by_position(const RecordSpec& spec, NodeId id, FieldValue* values) {
    const Node& seq = node(id);
    switch (seq.kind) {
      case Kind::List:
      case Kind::Tuple:
      case Kind::Set:
      case Kind::FrozenSet: break;
      default: refuse_scalar(id, "struct " + std::string(spec.name));
    }
    state_[id] = Grey;
    for (std::size_t f = 0; f < spec.count; ++f) {
      if (f >= seq.items.size()) {
        decoding_error("invalid length " + std::to_string(seq.items.size()) + ", expected struct " + std::string(spec.name) +
                       " with " + std::to_string(spec.count) + (spec.count == 1 ? " element" : " elements"));
      }
      convert(seq.items[f], spec.fields[f].type, values[f]);
    }
  }

 private:
  enum Mark : std::uint8_t { White, Grey, Black };

  const Node& node(NodeId id) const { return doc_.nodes[id]; }

  static std::string describe(const Node& n) {
    switch (n.kind) {
      case Kind::None: return "unit value";
      case Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
      case Kind::Int: return "integer `" + std::to_string(n.integer) + "`";
      case Kind::Float: return "floating point `" + pickle::display_float(n.real) + "`";
      case Kind::Bytes: return "byte array";
      case Kind::Str: return "string " + pickle::debug_quote(n.text);
      case Kind::Dict: return "map";
      default: return "sequence";
    }
  }

  // Refuses a value where `expected` was wanted: the failures that do not
  // depend on what was expected come first.
  [[noreturn]] void refuse_scalar(NodeId id, const std::string& expected) const {
    const Node& n = node(id);
    if (state_[id] == Grey) decoding_error("recursive structure found");
    if (n.kind == Kind::Global) decoding_error("unresolved global reference");
    if (n.kind == Kind::BigInt) decoding_error("invalid value: integer too large");
    decoding_error("invalid type: " + describe(n) + ", expected " + expected);
  }

  void convert(NodeId id, FieldType type, FieldValue& out) {
    const Node& n = node(id);
    static constexpr std::string_view names[] = {"usize", "u8", "f64", "a boolean", "a sequence"};
    const std::string expected(names[static_cast<int>(type)]);
    if (type == FieldType::F64Seq) {
      const bool sequence = n.kind == Kind::List || n.kind == Kind::Tuple || n.kind == Kind::Set || n.kind == Kind::FrozenSet;
      if (state_[id] == Grey || !sequence) refuse_scalar(id, expected);
      // Grey while its elements are read: a list holding itself is refused.
      state_[id] = Grey;
      out.seq.clear();
      out.seq.reserve(n.items.size());
      FieldValue element;
      for (NodeId item : n.items) {
        convert(item, FieldType::F64, element);
        out.seq.push_back(element.f);
      }
      state_[id] = Black;
      return;
    }
    if (type == FieldType::Bool) {
      if (state_[id] != Grey && n.kind == Kind::Bool) return void(out.u = n.boolean ? 1 : 0);
      refuse_scalar(id, expected);
    }
    if (state_[id] != Grey && n.kind == Kind::Int) {
      const std::int64_t v = n.integer;
      switch (type) {
        case FieldType::F64: out.f = static_cast<double>(v); return;
        case FieldType::Usize:
          if (v >= 0) return void(out.u = static_cast<std::uint64_t>(v));
          break;
        case FieldType::U8:
          if (v >= 0 && v <= 255) return void(out.u = static_cast<std::uint64_t>(v));
          break;
        default: break;
      }
      decoding_error("invalid value: " + describe(n) + ", expected " + expected);
    }
    if (state_[id] != Grey && n.kind == Kind::Float && type == FieldType::F64) {
      out.f = n.real;
      return;
    }
    refuse_scalar(id, expected);
  }

  void by_name(const RecordSpec& spec, const Node& dict, FieldValue* values) {
    std::vector<bool> filled(spec.count, false);
    state_[doc_.root] = Grey;
    for (std::size_t p = 0; p + 1 < dict.items.size(); p += 2) {
      const NodeId key = dict.items[p], value = dict.items[p + 1];
      const Node& k = node(key);
      if (state_[key] == Grey || (k.kind != Kind::Str && k.kind != Kind::Bytes)) refuse_scalar(key, "field identifier");
      std::size_t f = 0;
      while (f < spec.count && spec.fields[f].name != k.text) ++f;
      if (f == spec.count) {
        skip(value);
        continue;
      }
      if (filled[f]) decoding_error("duplicate field `" + std::string(spec.fields[f].name) + "`");
      convert(value, spec.fields[f].type, values[f]);
      filled[f] = true;
    }
    for (std::size_t f = 0; f < spec.count; ++f) {
      if (!filled[f]) decoding_error("missing field `" + std::string(spec.fields[f].name) + "`");
    }
  }

  // Reads a value only to drop it: globals and self-containing structures are
  // still refused. Grey marks the path from the top, Black what was already
  // checked, so shared sub-structures are walked once. The path is an
  // explicit stack: any nesting up to kMaxDepth costs no machine stack.
  void skip(NodeId top) {
    struct Step {
      NodeId id;
      std::size_t next;  // the child to visit next
    };
    std::vector<Step> path;
    auto enter = [&](NodeId id) {
      if (state_[id] == Black) return;
      if (state_[id] == Grey) decoding_error("recursive structure found");
      const Node& n = node(id);
      if (n.kind == Kind::Global) decoding_error("unresolved global reference");
      if (n.items.empty()) {
        state_[id] = Black;
        return;
      }
      if (path.size() >= kMaxDepth) decoding_error("recursion limit exceeded");
      state_[id] = Grey;
      path.push_back({id, 0});
    };
    enter(top);
    while (!path.empty()) {
      Step& step = path.back();
      const Node& n = node(step.id);
      if (step.next == n.items.size()) {
        state_[step.id] = Black;
        path.pop_back();
        continue;
      }
      enter(n.items[step.next++]);  // may grow the path: `step` is not used after
    }
  }

  const Document& doc_;
  std::vector<Mark> state_;
};

}  // namespace

void read_record(const RecordSpec& spec, const std::uint8_t* data, std::size_t len, FieldValue* values) {
  const Document doc = pickle::decode(data, len);
  Reader(doc).record(spec, values);
  if (doc.end != len) throw pickle::Error("eval error at offset " + std::to_string(doc.end) + ": trailing bytes found");
}

void read_positional(const RecordSpec& spec, const Document& doc, NodeId seq, FieldValue* values) {
  if (seq >= doc.nodes.size()) throw pickle::Error("decoding error: no such value in the pickle");
  Reader(doc).by_position(spec, seq, values);
}

std::string kwargs_error_text(std::string_view reader_message) {
  return "could not parse kwargs: '" + std::string(reader_message) + "'\n\nCheck: registration of kwargs in the plugin.";
}

}  // namespace norvalis_py::plugins::kwargs
