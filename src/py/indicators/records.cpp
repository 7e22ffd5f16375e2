// Python types of the record classes, generated from NORVALIS_RECORDS.
#include "py/indicators/records.hpp"

#include <utility>

#include "py/binding/binding.hpp"

namespace norvalis_py::indicators {
namespace {

using binding::Boxed;

// Getter of one field: a new Python object from the field's current value.
template <class C, class V, V C::*Member>
PyObject* get_field(PyObject* self, void*) {
  return binding::guarded([&] { return to_py(Boxed<C>::of(self)->value.*Member); });
}

template <auto Member>
struct FieldOf;
template <class C, class V, V C::*Member>
struct FieldOf<Member> {
  static constexpr getter get = &get_field<C, V, Member>;
};

// Records are built only by the library, except the HMM parameter object.
template <class T>
constexpr newfunc constructor_of = &binding::no_constructor;
template <class T>
constexpr const char* signature_of = nullptr;

PyObject* new_hmm_params(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* build_hmm_params(PyTypeObject* type, PyObject* args, PyObject* kwargs);
template <>
constexpr newfunc constructor_of<GaussianHmmParamsPy> = &new_hmm_params;
template <>
constexpr const char* signature_of<GaussianHmmParamsPy> = "(n_states, delta, gamma_flat, means, stds, lambdas=...)";

template <class T>
PyObject* make_record_type(const char* name, PyGetSetDef* getsets) {
  return binding::create_class(name, sizeof(Boxed<T>),
                               {{Py_tp_new, reinterpret_cast<void*>(constructor_of<T>)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(&Boxed<T>::dealloc)},
                                {Py_tp_getset, getsets}},
                               signature_of<T>);
}

template <class T>
PyObject* type_entry(PyObject*) {
  PyObject* t = record_type<T>();
  Py_XINCREF(t);
  return t;
}

// GaussianHmmParamsPy(n_states, delta, gamma_flat, means, stds, lambdas=...):
// stores the converted values unchanged; an omitted `lambdas` is empty. The
// lengths are checked here, so that no object exists that could never be
// used: gamma_flat holds n_states rows of n_states, delta, means and stds
// one value per state, lambdas none or one per state (ValueError naming the
// list). The values themselves are checked when the object is used.
PyObject* new_hmm_params(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return binding::guarded([&]() -> PyObject* { return build_hmm_params(type, args, kwargs); });
}

PyObject* build_hmm_params(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"n_states", "delta", "gamma_flat", "means", "stds", "lambdas"};
  static constexpr binding::Signature sig{"GaussianHmmParamsPy", "__new__", names, 6, 5};
  PyObject* slots[6];
  if (!binding::bind(sig, args, kwargs, slots)) return nullptr;
  GaussianHmmParamsPy p{};
  std::vector<double>* lists[] = {&p.delta, &p.gamma_flat, &p.means, &p.stds, &p.lambdas};
  if (!binding::to_u32(slots[0], p.n_states, names[0])) return nullptr;
  for (int i = 1; i < 6; ++i) {
    if (slots[i] && !binding::to_f64_vec(slots[i], *lists[i - 1], names[i])) return nullptr;
  }
  check_hmm_param_lengths(p);
  return Boxed<GaussianHmmParamsPy>::make(reinterpret_cast<PyObject*>(type), std::move(p));
}

}  // namespace

#define NORVALIS_RECORD_GETSET(type, field) {#field, FieldOf<&Self::field>::get, nullptr, nullptr, nullptr},
#define NORVALIS_RECORD_TYPE(Cls, PyName, FIELDS)                                                  \
  template <>                                                                                      \
  PyObject* record_type<Cls>() {                                                                   \
    using Self = Cls;                                                                              \
    static PyGetSetDef getsets[] = {FIELDS{nullptr, nullptr, nullptr, nullptr, nullptr}};         \
    static PyObject* type = nullptr;                                                               \
    if (!type) type = make_record_type<Cls>(PyName, getsets);                                      \
    return type;                                                                                   \
  }
NORVALIS_RECORDS(NORVALIS_RECORD_TYPE, NORVALIS_RECORD_GETSET)
#undef NORVALIS_RECORD_TYPE
#undef NORVALIS_RECORD_GETSET

namespace {
#define NORVALIS_RECORD_ENTRY(Cls, PyName, FIELDS) {PyName, binding::Kind::Class, &type_entry<Cls>},
#define NORVALIS_RECORD_NO_FIELDS(type, field)
const binding::Entry kRecords[] = {NORVALIS_RECORDS(NORVALIS_RECORD_ENTRY, NORVALIS_RECORD_NO_FIELDS)};
#undef NORVALIS_RECORD_ENTRY
#undef NORVALIS_RECORD_NO_FIELDS
const binding::Family kRecordsFamily(kRecords);
}  // namespace

}  // namespace norvalis_py::indicators
