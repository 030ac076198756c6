// Copyright 2026 The ORVELT Authors.
//
// Ctrl-C while the engine runs with the GIL released: the engine is asked to stop, and the
// interpreter's KeyboardInterrupt follows once it has.
#ifndef ORVELT_PYTHON_INTERRUPT_GUARD_H_
#define ORVELT_PYTHON_INTERRUPT_GUARD_H_

#include <pybind11/pybind11.h>
#include <signal.h>

#include "orvelt_session/interrupt.h"

namespace orvelt::python {

namespace py = pybind11;

//! While an engine call runs with the GIL released, SIGINT also asks the engine to stop; the
//! interpreter's own handler still runs, and its KeyboardInterrupt is raised once the engine
//! returns. Only on the main thread, where Python acts on signals, and only where SIGINT has
//! a handler (not ignored, not the default).
class InterruptGuard {
 public:
  InterruptGuard() {
    const py::module_ threading = py::module_::import("threading");
    if (!threading.attr("main_thread")().is(threading.attr("current_thread")())) {
      return;
    }
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || isPlain(current)) {
      return;
    }
    previous() = current;
    struct sigaction ours = current;
    ours.sa_flags = (current.sa_flags & ~SA_RESTART) | SA_SIGINFO;
    ours.sa_sigaction = onInterrupt;
    installed_ = ::sigaction(SIGINT, &ours, nullptr) == 0;
  }
  ~InterruptGuard() { restore(); }
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;

  //! Puts the interpreter's handler back; true when the call was interrupted and the
  //! interpreter's exception (KeyboardInterrupt) is set.
  bool restore() {
    if (!installed_) {
      return false;
    }
    installed_ = false;
    ::sigaction(SIGINT, &previous(), nullptr);
    if (!session::interruptRequested()) {
      return false;
    }
    session::clearInterrupt();
    return PyErr_CheckSignals() != 0;
  }

 private:
  static bool isPlain(const struct sigaction &action) {
    return !(action.sa_flags & SA_SIGINFO) &&
           (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL);
  }
  static struct sigaction &previous() {
    static struct sigaction saved {};
    return saved;
  }
  static void onInterrupt(int signal, siginfo_t *info, void *context) {
    session::requestInterrupt();
    const struct sigaction &before = previous();
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(signal, info, context);
    } else {
      before.sa_handler(signal);
    }
  }

  bool installed_ = false;
};

}  // namespace orvelt::python

#endif  // ORVELT_PYTHON_INTERRUPT_GUARD_H_
