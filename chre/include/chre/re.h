/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_RE_H_
#define CHRE_RE_H_

#include <chre/common.h>
#include <chre/event.h>
#include <stdbool.h>
#include <stdint.h>

CHRE_EXTERN_C_BEGIN

void *chreHeapAlloc(uint32_t bytes);
void chreHeapFree(void *ptr);

//! Hands message to the runtime, which calls freeCallback once it is done with it,
//! whether or not the send succeeds.
bool chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback);

//! The hub's clock, in nanoseconds. It is not the host's: sample timestamps are on it.
uint64_t chreGetTime(void);

//! The runtime's latest estimate of host time minus hub time, in nanoseconds, as the host's
//! time sync last gave it (API 1.1 and up); within +/-10 ms of the truth once one came.
int64_t chreGetEstimatedHostTimeOffset(void);

CHRE_EXTERN_C_END

#endif  // CHRE_RE_H_
