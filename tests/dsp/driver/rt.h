/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The little of a C library that the freestanding Hexagon driver needs: Linux system calls by
 * trap0(#1), files, anonymous memory with guard pages, buffered output, memory and string
 * functions. No division anywhere: Hexagon has no divide instruction and there is no runtime
 * library to supply one.
 */
#ifndef ORVELT_DSP_RT_H_
#define ORVELT_DSP_RT_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define RT_PAGE_SIZE 65536u /* qemu-hexagon's target page: 64 KiB */

void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *dest, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

_Noreturn void rt_exit(int status);
/* Anonymous memory, zeroed, readable, writable and executable; null when refused. */
void *rt_map(size_t size);
void rt_unmap(void *p, size_t size);
/* Memory whose last byte lies right before an inaccessible page: rt_guarded_end(g) - n is
 * where n bytes go so that reading one byte more faults. */
typedef struct {
  uint8_t *base;
  size_t size; /* usable bytes, a multiple of the page size */
} rt_guarded;
bool rt_guarded_init(rt_guarded *g, size_t size);
/* Room for n bytes ending at the guard, aligned to `align` (a power of two), so up to
 * align - 1 bytes short of it; null when n does not fit. */
void *rt_guarded_place(const rt_guarded *g, size_t n, size_t align);

/* Reads a whole file into *buf (mapped here, *cap bytes, grown as needed). Returns its size,
 * or -1 with the error number in *err. */
long rt_read_file(const char *path, uint8_t **buf, size_t *cap, int *err);

/* Buffered standard output; rt_flush() writes it out (rt_exit does too). */
void out_str(const char *s);
void out_mem(const char *s, size_t n);
void out_dec(uint64_t v);
void out_hex(uint64_t v); /* 0x-prefixed */
void out_hex2(uint8_t v); /* two digits */
void rt_flush(void);

/* Little-endian reads at any alignment. */
uint32_t rd32(const uint8_t *p);
uint64_t rd64(const uint8_t *p);

/* The stack pointer of the caller's frame. */
static inline uintptr_t rt_sp(void) {
  uintptr_t sp;
  __asm__ volatile("%0 = r29" : "=r"(sp));
  return sp;
}

#endif /* ORVELT_DSP_RT_H_ */
