// Hand-built Arrow C arrays standing in for a foreign producer: each array
// owns copies of its buffers and counts its releases.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/arrow_c.hpp"

namespace fixture {

// Counts calls of release_array. wire gives child arrays a release that does not count, so the
// counter sees only arrays wired with release_array.
inline int g_releases = 0;

// Owns everything the Arrow structures point at: the buffers, the pointer tables and the child
// nodes. wire takes raw pointers into these vectors, so a Node must stay in place and its vectors
// unchanged once wired.
struct Node {
  std::string format, name;
  std::vector<std::vector<uint8_t>> buffers;  // owned bytes; empty = null pointer
  std::vector<const void*> ptrs;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<ArrowArray*> child_arrays;
  std::vector<ArrowSchema*> child_schemas;
  std::unique_ptr<Node> dictionary;  // dictionary-encoded arrays: the values
  // In the Arrow C data interface a null_count of -1 means the count is unknown and left for the
  // consumer to derive.
  int64_t length = 0, offset = 0, null_count = -1;
  ArrowArray array{};
  ArrowSchema schema{};
};

template <class T>
std::vector<uint8_t> bytes(const std::vector<T>& v) {
  // An empty vector gives an empty buffer, which wire turns into a null pointer.
  std::vector<uint8_t> b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

inline std::vector<uint8_t> bitmap(const std::vector<bool>& bits) {
  // Validity bits go least significant first, so {1,1,1,0,1,1} gives the single byte 0b00110111.
  std::vector<uint8_t> b((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) b[i / 8] |= uint8_t(1u << (i % 8));
  return b;
}

inline void release_array(ArrowArray* a) {
  ++g_releases;
  // Children that still hold a release are released first. Nulling release marks this array as
  // released, as the Arrow protocol requires.
  for (int64_t k = 0; k < a->n_children; ++k)
    if (a->children[k]->release) a->children[k]->release(a->children[k]);
  a->release = nullptr;
}

inline void release_schema(ArrowSchema* s) {
  for (int64_t k = 0; k < s->n_children; ++k)
    if (s->children[k]->release) s->children[k]->release(s->children[k]);
  s->release = nullptr;
}

// Wires the Arrow structures of a node tree (call once, on the root).
inline void wire(Node& n) {
  n.ptrs.clear();
  // The pointer tables are rebuilt from the owned vectors and stay valid only while those vectors
  // are not resized.
  for (auto& b : n.buffers) n.ptrs.push_back(b.empty() ? nullptr : b.data());
  n.child_arrays.clear();
  n.child_schemas.clear();
  for (auto& c : n.children) {
    wire(*c);
    // A capture-less lambda converts to the C function pointer the struct expects. It releases
    // grandchildren but leaves g_releases alone.
    c->array.release = [](ArrowArray* a) {
      for (int64_t k = 0; k < a->n_children; ++k)
        if (a->children[k]->release) a->children[k]->release(a->children[k]);
      a->release = nullptr;
    };
    n.child_arrays.push_back(&c->array);
    n.child_schemas.push_back(&c->schema);
  }
  if (n.dictionary) wire(*n.dictionary);
  // The fields follow Arrow C order: length, null_count, offset, buffer and child counts, buffers,
  // children, dictionary, release and private_data.
  n.array = ArrowArray{n.length, n.null_count, n.offset, int64_t(n.ptrs.size()), int64_t(n.children.size()),
                       n.ptrs.data(), n.child_arrays.data(), n.dictionary ? &n.dictionary->array : nullptr,
                       release_array, &n};
  // The schema has no metadata and is always flagged nullable.
  n.schema = ArrowSchema{n.format.c_str(), n.name.c_str(), nullptr, ARROW_FLAG_NULLABLE, int64_t(n.children.size()),
                         n.child_schemas.data(), n.dictionary ? &n.dictionary->schema : nullptr, release_schema, &n};
}

inline std::unique_ptr<Node> node(std::string format, std::string name, int64_t length,
                                  std::vector<std::vector<uint8_t>> buffers, int64_t offset = 0) {
  auto n = std::make_unique<Node>();
  n->format = std::move(format);
  n->name = std::move(name);
  n->length = length;
  n->offset = offset;
  n->buffers = std::move(buffers);
  return n;
}

// A 16-byte string view: inline up to 12 bytes, else (prefix, buffer, offset).
inline void put_view(std::vector<uint8_t>& views, const std::string& s, int32_t buf, int32_t off) {
  uint8_t v[16] = {};
  const int32_t len = int32_t(s.size());
  // The length fills the first four bytes in host byte order. Short strings follow inline and
  // zero-padded; long ones store a four-byte prefix, the data buffer index and the byte offset.
  std::memcpy(v, &len, 4);
  if (len <= 12) {
    std::memcpy(v + 4, s.data(), s.size());
  } else {
    std::memcpy(v + 4, s.data(), 4);
    std::memcpy(v + 8, &buf, 4);
    std::memcpy(v + 12, &off, 4);
  }
  views.insert(views.end(), v, v + 16);
}

}  // namespace fixture
