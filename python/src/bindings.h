// Copyright 2026 The ORVELT Authors.
//
// The pieces of the `orvelt._core` extension, and the argument checks they share: Python
// values become the exact C++ types here, with a ValueError that names the argument when a
// value does not fit, so that nothing is silently truncated on its way to the wire.
#ifndef ORVELT_PYTHON_BINDINGS_H_
#define ORVELT_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace orvelt::python {

namespace py = pybind11;

void bindProtocol(py::module_ &m);
//! The record classes of orvelt.protocol, into its module m.
void bindRecords(py::module_ &m);
void bindSession(py::module_ &m);
void bindSuite(py::module_ &m);
void bindNoise(py::module_ &m);
void bindCompare(py::module_ &m);
//! Whether an orvelt.Session holds the process's one simulated runtime.
bool simulationOpen();

//! An integer argument as T: any Python integer (or object with __index__) in T's range. A
//! value out of range is a ValueError naming `what`; a non-integer a TypeError.
template <typename T>
T toInt(py::handle value, const char *what) {
  static_assert(std::is_integral_v<T>);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    throw py::error_already_set();
  }
  int overflow = 0;
  const long long asSigned = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow == 0) {
    if (asSigned >= static_cast<long long>(std::numeric_limits<T>::min()) &&
        (asSigned < 0 || static_cast<unsigned long long>(asSigned) <=
                             static_cast<unsigned long long>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(asSigned);
    }
  } else if (overflow > 0 && std::is_same_v<T, uint64_t>) {
    const unsigned long long asUnsigned = PyLong_AsUnsignedLongLong(index.ptr());
    if (!PyErr_Occurred()) {
      return static_cast<T>(asUnsigned);
    }
    PyErr_Clear();
  }
  throw py::value_error(std::string(what) + " " + py::str(index).cast<std::string>() +
                        " is out of range (" + std::to_string(std::numeric_limits<T>::min()) +
                        " to " + std::to_string(std::numeric_limits<T>::max()) + ")");
}

//! The bytes of any contiguous buffer (bytes, bytearray, memoryview, a numpy array).
std::vector<uint8_t> bufferBytes(py::handle data, const char *what);

//! A byte image as Python bytes.
inline py::bytes bytesOf(const std::vector<uint8_t> &image) {
  return py::bytes(reinterpret_cast<const char *>(image.data()), image.size());
}

}  // namespace orvelt::python

#endif  // ORVELT_PYTHON_BINDINGS_H_
