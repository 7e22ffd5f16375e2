/*
 * Links every constructed Family into one process-wide list, newest first, walked from first()
 * through next().
 */
#include "py/binding/registry.hpp"

namespace norvalis_py::binding {
namespace {
const Family*& head() {
  static const Family* h = nullptr;
  return h;
}
}  // namespace

Family::Family(std::span<const Entry> entries) : entries_(entries), next_(head()) { head() = this; }

const Family* Family::first() { return head(); }

}  // namespace norvalis_py::binding
