/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "stack.h"

#define PAINT_WORD 0x5AA5C33Cu

stack_watch stack_now;

__attribute__((noinline)) void stack_paint(uintptr_t below, uint32_t bytes) {
  volatile uint32_t *w = (volatile uint32_t *)(below - bytes);
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    w[i] = PAINT_WORD;
  }
}

__attribute__((noinline)) uint32_t stack_painted_depth(uintptr_t below, uint32_t bytes) {
  volatile uint32_t *w = (volatile uint32_t *)(below - bytes);
  uint32_t i = 0;
  while (i < bytes / 4 && w[i] == PAINT_WORD) {
    ++i;
  }
  return bytes - 4 * i;
}
