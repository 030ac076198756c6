/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_VERSION_H_
#define CHRE_VERSION_H_

#define CHRE_API_VERSION_1_2 UINT32_C(0x01020000)
#define CHRE_API_VERSION CHRE_API_VERSION_1_2

//! The major version sits in the top byte of an API version.
#define CHRE_API_MAJOR_VERSION(v) (((v) >> 24) & 0xffu)

#endif  // CHRE_VERSION_H_
