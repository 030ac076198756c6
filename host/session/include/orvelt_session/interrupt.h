// Copyright 2026 The ORVELT Authors.
//
// A request to stop what the session is doing, from a signal handler (Ctrl-C): a run ends
// within a slice of it, a device link's wait within 50 ms, and a script stops before its next
// line. One flag for the process, as signals are.
#ifndef ORVELT_SESSION_INTERRUPT_H_
#define ORVELT_SESSION_INTERRUPT_H_

namespace orvelt::session {

//! Async-signal-safe.
void requestInterrupt() noexcept;
bool interruptRequested() noexcept;
//! Once the interrupt is dealt with: the session goes on from here.
void clearInterrupt() noexcept;

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_INTERRUPT_H_
