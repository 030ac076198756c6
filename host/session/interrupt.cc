// Copyright 2026 The ORVELT Authors.
#include "orvelt_session/interrupt.h"

#include <atomic>

namespace orvelt::session {
namespace {

// One flag for the whole process: repeated requests collapse into one, which stays pending until
// clearInterrupt(). Relaxed order publishes the flag alone, so a reader may infer nothing about
// other writes.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

}  // namespace

void requestInterrupt() noexcept { requested.store(true, std::memory_order_relaxed); }
bool interruptRequested() noexcept { return requested.load(std::memory_order_relaxed); }
void clearInterrupt() noexcept { requested.store(false, std::memory_order_relaxed); }

}  // namespace orvelt::session
