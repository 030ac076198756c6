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

CHRE_EXTERN_C_END

#endif  // CHRE_RE_H_
