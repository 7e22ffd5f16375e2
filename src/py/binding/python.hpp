// The one place that includes Python.h: always against the limited API, so
// the extension is a single abi3 object for Python 3.9 and later.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03090000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
