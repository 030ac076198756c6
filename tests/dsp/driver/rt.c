/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "rt.h"

/* Generic Linux system call numbers, as Hexagon Linux uses them. */
enum {
  SYS_openat = 56,
  SYS_close = 57,
  SYS_read = 63,
  SYS_write = 64,
  SYS_exit_group = 94,
  SYS_munmap = 215,
  SYS_mmap = 222,
};
#define AT_FDCWD (-100)
#define PROT_NONE 0
#define PROT_RWX 7
#define MAP_PRIVATE 0x02
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20

// The kernel takes the call number in r6 and the arguments in r0 to r5, and returns the result or
// a negative error number in r0. The memory clobber makes the compiler store buffers before the
// trap and reload them after it.
static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r3 __asm__("r3") = d;
  register long r4 __asm__("r4") = e;
  register long r5 __asm__("r5") = f;
  register long r6 __asm__("r6") = n;
  __asm__ volatile("trap0(#1)"
                   : "+r"(r0)
                   : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r6)
                   : "memory");
  return r0;
}

/* The process starts here with the stack pointer at argc, argv[], NULL, envp[]. */
int driver_main(int argc, char **argv);
void rt_start(long *sp) { rt_exit(driver_main((int)sp[0], (char **)(sp + 1))); }
// Written in assembly because the stack pointer must be taken before a C function's prologue moves
// it; r0 carries it as the first argument of rt_start().
__asm__(
    ".globl _start\n"
    ".type _start,@function\n"
    "_start:\n"
    "  r0 = r29\n"
    "  call rt_start\n");

/* --- Memory and strings: also what the nanoapp gets for its memcpy and memset ------------- */

// Aligned copies move a word a packet: each load is paired with the store of the word before.
void *memcpy(void *dest, const void *src, size_t n) {
  uint8_t *d = dest;
  const uint8_t *s = src;
  if ((((uintptr_t)d | (uintptr_t)s) & 7u) == 0 && n >= 8) {
    uint64_t *dw = (uint64_t *)d;
    const uint64_t *sw = (const uint64_t *)s;
    size_t words = n >> 3;
    // For 24 bytes, words is 3: the first word is loaded here, two rounds store one word and load
    // the next, and the last store follows the loop. Exactly three words are read, none past the
    // source.
    uint64_t next = *sw++;
    while (--words != 0) {
      const uint64_t w = next;
      next = *sw++;
      *dw++ = w;
    }
    *dw++ = next;
    d = (uint8_t *)dw;
    s = (const uint8_t *)sw;
    n &= 7;
  }
  for (; n != 0; --n) {
    *d++ = *s++;
  }
  return dest;
}

void *memset(void *dest, int c, size_t n) {
  uint8_t *d = dest;
  if (((uintptr_t)d & 7u) == 0) {
    // The multiplication repeats the byte eight times: A5 becomes A5A5A5A5A5A5A5A5. The cast to
    // uint8_t first drops the upper bits of c, which would spoil the pattern.
    const uint64_t v = (uint64_t)(uint8_t)c * UINT64_C(0x0101010101010101);
    for (; n >= 8; n -= 8, d += 8) {
      *(uint64_t *)d = v;
    }
  }
  for (; n != 0; --n) {
    *d++ = (uint8_t)c;
  }
  return dest;
}

int memcmp(const void *a, const void *b, size_t n) {
  const uint8_t *p = a, *q = b;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) {
      return p[i] < q[i] ? -1 : 1;
    }
  }
  return 0;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') {
    ++n;
  }
  return n;
}

// The casts come before the shifts, as a byte promoted to int and shifted by 24 could overflow.
// The bytes 02 04 01 00 give 0x10402.
uint32_t rd32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t rd64(const uint8_t *p) { return rd32(p) | (uint64_t)rd32(p + 4) << 32; }

/* --- Processes, memory, files --------------------------------------------------------------- */

_Noreturn void rt_exit(int status) {
  rt_flush();
  for (;;) {
    sys6(SYS_exit_group, status, 0, 0, 0, 0, 0);
  }
}

// With 64 KiB pages 1 becomes 65536, 65537 becomes 131072, and 0 stays 0.
static size_t round_pages(size_t n) { return (n + RT_PAGE_SIZE - 1) & ~(size_t)(RT_PAGE_SIZE - 1); }

void *rt_map(size_t size) {
  const long p =
      sys6(SYS_mmap, 0, (long)round_pages(size), PROT_RWX, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Errors come back as -4095 to -1. The sign alone does not tell, because an address in the upper
  // half of the address space is negative as a long too.
  return (p < 0 && p > -4096) ? NULL : (void *)p;
}

void rt_unmap(void *p, size_t size) {
  sys6(SYS_munmap, (long)p, (long)round_pages(size), 0, 0, 0, 0);
}

bool rt_guarded_init(rt_guarded *g, size_t size) {
  size = round_pages(size);
  uint8_t *p = rt_map(size + RT_PAGE_SIZE);
  if (p == NULL) {
    return false;
  }
  // The mapping above was made one page longer than asked, so MAP_FIXED replaces a page that
  // belongs to it and not a neighbour's.
  const long guard = sys6(SYS_mmap, (long)(p + size), RT_PAGE_SIZE, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (guard != (long)(p + size)) {
    return false;
  }
  g->base = p;
  g->size = size;
  return true;
}

void *rt_guarded_place(const rt_guarded *g, size_t n, size_t align) {
  if (n > g->size) {
    return NULL;
  }
  // Rounding goes down, away from the guard: 20 bytes at alignment 8 start 24 bytes before it and
  // leave 4 unused.
  return (void *)(((uintptr_t)(g->base + g->size) - n) & ~(uintptr_t)(align - 1));
}

long rt_read_file(const char *path, uint8_t **buf, size_t *cap, int *err) {
  const long fd = sys6(SYS_openat, AT_FDCWD, (long)path, 0, 0, 0, 0);
  if (fd < 0) {
    *err = (int)-fd;
    return -1;
  }
  size_t size = 0;
  for (;;) {
    // A full buffer grows even when the file ends exactly there, since only a further read that
    // returns 0 shows the end. The buffer stays with the caller and is reused by the next call.
    if (*buf == NULL || size == *cap) {
      const size_t grown = *cap == 0 ? (size_t)1 << 20 : *cap * 2;
      uint8_t *bigger = rt_map(grown);
      if (bigger == NULL) {
        sys6(SYS_close, fd, 0, 0, 0, 0, 0);
        *err = 12; /* ENOMEM */
        return -1;
      }
      if (*buf != NULL) {
        memcpy(bigger, *buf, size);
        rt_unmap(*buf, *cap);
      }
      *buf = bigger;
      *cap = grown;
    }
    const long got = sys6(SYS_read, fd, (long)(*buf + size), (long)(*cap - size), 0, 0, 0);
    if (got < 0) {
      sys6(SYS_close, fd, 0, 0, 0, 0, 0);
      *err = (int)-got;
      return -1;
    }
    if (got == 0) {
      break;
    }
    size += (size_t)got;
  }
  sys6(SYS_close, fd, 0, 0, 0, 0, 0);
  return (long)size;
}

/* --- Output ---------------------------------------------------------------------------------- */

static char out_buf[8192];
static size_t out_len;

void rt_flush(void) {
  size_t done = 0;
  // A write may take just part of the buffer, so it is repeated from where it stopped. On an error
  // the rest is dropped, which keeps the loop finite.
  while (done < out_len) {
    const long n = sys6(SYS_write, 1, (long)(out_buf + done), (long)(out_len - done), 0, 0, 0);
    if (n <= 0) {
      break;
    }
    done += (size_t)n;
  }
  out_len = 0;
}

void out_mem(const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (out_len == sizeof(out_buf)) {
      rt_flush();
    }
    out_buf[out_len++] = s[i];
  }
}

void out_str(const char *s) { out_mem(s, strlen(s)); }

void out_dec(uint64_t v) {
  char digits[20];
  size_t n = 0;
  // The largest power of ten that fits in 64 bits. Each digit is found by subtracting its power at
  // most 9 times; for 307 the leading zeros are skipped, and the inner 0 is kept because started
  // is set.
  uint64_t power = UINT64_C(10000000000000000000);
  bool started = false;
  for (int i = 0; i < 20; ++i) {
    char d = '0';
    while (v >= power) {
      v -= power;
      ++d;
    }
    if (d != '0' || started || i == 19) {
      digits[n++] = d;
      started = true;
    }
    /* power /= 10 without a division: the next power down, found by multiplying. */
    uint64_t next = 1;
    // From 1000 this goes 1, 10, 100 and stops, as 100 * 10 is not below 1000. At power 1 it stays
    // 1, which is harmless after the last digit.
    while (next * 10 < power) {
      next *= 10;
    }
    power = next;
  }
  out_mem(digits, n);
}

void out_hex(uint64_t v) {
  char text[18] = {'0', 'x'};
  size_t n = 2;
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned d = (unsigned)(v >> shift) & 15u;
    // The lowest digit is printed even when it is zero, so that 0 comes out as 0x0.
    if (d != 0 || started || shift == 0) {
      text[n++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
      started = true;
    }
  }
  out_mem(text, n);
}

void out_hex2(uint8_t v) {
  const char text[2] = {"0123456789ABCDEF"[v >> 4], "0123456789ABCDEF"[v & 15]};
  out_mem(text, 2);
}
