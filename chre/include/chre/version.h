/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_VERSION_H_
#define CHRE_VERSION_H_

#include <chre/common.h>
#include <stdint.h>

#define CHRE_API_VERSION_1_2 UINT32_C(0x01020000)
#define CHRE_API_VERSION CHRE_API_VERSION_1_2

//! The major version sits in the top byte of an API version.
#define CHRE_API_MAJOR_VERSION(v) (((v) >> 24) & 0xffu)

CHRE_EXTERN_C_BEGIN

//! The runtime's version: the API major and minor version in the top 16 bits (0x0102 for
//! 1.2), the platform's patch version below.
uint32_t chreGetVersion(void);

CHRE_EXTERN_C_END

#endif  // CHRE_VERSION_H_
