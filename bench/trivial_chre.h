/*
 * Copyright 2026 The ORVELT Authors.
 *
 * What the trivial runtime lets a driver check after the fact.
 */
#ifndef ORVELT_BENCH_TRIVIAL_CHRE_H_
#define ORVELT_BENCH_TRIVIAL_CHRE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

//! Messages sent so far.
uint32_t trivialChreSends(void);
//! The last message sent, still in the one heap block.
const void *trivialChreLastMessage(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ORVELT_BENCH_TRIVIAL_CHRE_H_
