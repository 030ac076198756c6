// Copyright 2026 The ORVELT Authors.
//
// orvelt._core: the compiled half of the `orvelt` package. The package's Python files import
// from here and add only presentation (reprs, plots, the pytest plugin).
#include <pybind11/pybind11.h>

#include "bindings.h"

namespace orvelt::python {

std::vector<uint8_t> bufferBytes(py::handle data, const char *what) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be a contiguous bytes-like object, not " +
                         py::str(py::type::of(data).attr("__name__")).cast<std::string>());
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(view.buf);
  std::vector<uint8_t> copy(bytes, bytes + view.len);
  PyBuffer_Release(&view);
  return copy;
}

}  // namespace orvelt::python

PYBIND11_MODULE(_core, m) {
  m.doc() = "ORVELT host libraries (use the `orvelt` package, not this module)";
  orvelt::python::bindProtocol(m);
  orvelt::python::bindSession(m);
  orvelt::python::bindSuite(m);
  orvelt::python::bindNoise(m);
  orvelt::python::bindCompare(m);
}
