/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_NANOAPP_H_
#define CHRE_NANOAPP_H_

#include <chre/common.h>
#include <stdbool.h>
#include <stdint.h>

CHRE_EXTERN_C_BEGIN

typedef bool(chreNanoappStartFunction)(void);
typedef void(chreNanoappHandleEventFunction)(uint32_t senderInstanceId, uint16_t eventType,
                                             const void *eventData);
typedef void(chreNanoappEndFunction)(void);

//! Identifies a nanoapp descriptor to the loader.
#define CHRE_NSL_NANOAPP_INFO_MAGIC UINT32_C(0x50E69977)
//! The descriptor layout below.
#define CHRE_NSL_NANOAPP_INFO_STRUCT_MINOR_VERSION UINT8_C(1)
//! Name of the exported descriptor symbol.
#define CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME "_chreNslDsoNanoappInfo"

struct chreNslNanoappInfo {
  uint32_t magic;
  uint8_t structMinorVersion;
  uint8_t isSystemNanoapp : 1;
  uint8_t isTcmNanoapp : 1;
  uint8_t reservedFlags : 6;
  uint8_t reserved;
  uint32_t targetApiVersion;
  const char *vendor;
  const char *name;
  uint64_t appId;
  uint32_t appVersion;
  struct {
    chreNanoappStartFunction *start;
    chreNanoappHandleEventFunction *handleEvent;
    chreNanoappEndFunction *end;
  } entryPoints;
};

// Provided by every nanoapp, with its descriptor, which each nanoapp declares itself: the runtime
// finds it by name (CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME).
CHRE_NANOAPP_EXPORT bool nanoappStart(void);
CHRE_NANOAPP_EXPORT void nanoappHandleEvent(uint32_t senderInstanceId, uint16_t eventType,
                                            const void *eventData);
CHRE_NANOAPP_EXPORT void nanoappEnd(void);

CHRE_EXTERN_C_END

#endif  // CHRE_NANOAPP_H_
