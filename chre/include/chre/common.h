/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_COMMON_H_
#define CHRE_COMMON_H_

#ifdef __cplusplus
#define CHRE_EXTERN_C_BEGIN extern "C" {
#define CHRE_EXTERN_C_END }
#else
#define CHRE_EXTERN_C_BEGIN
#define CHRE_EXTERN_C_END
#endif

// Symbols the runtime looks up in a nanoapp; everything else stays hidden.
#define CHRE_NANOAPP_EXPORT __attribute__((visibility("default")))

#endif  // CHRE_COMMON_H_
