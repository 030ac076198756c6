/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The DSP toolchain is freestanding and has no <string.h>; the runtime provides these.
 */
#ifndef ORVELT_FREESTANDING_STRING_H_
#define ORVELT_FREESTANDING_STRING_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
size_t strlen(const char *s);

#ifdef __cplusplus
}
#endif

#endif  // ORVELT_FREESTANDING_STRING_H_
