/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "stack.h"

#define PAINT_WORD 0x5AA5C33Cu

stack_watch stack_now;

void stack_note(uintptr_t caller_sp);  // for the assembly below
void stack_note(uintptr_t caller_sp) {
  if (stack_now.event_sp > caller_sp && stack_now.event_sp - caller_sp > stack_now.deepest_call) {
    stack_now.deepest_call = (uint32_t)(stack_now.event_sp - caller_sp);
  }
}

/* Frameless, so that r30 is still the calling runtime function's frame pointer: 8 bytes below
 * the stack pointer that the nanoapp called it with. */
__asm__(
    ".globl stack_note_caller\n"
    ".type stack_note_caller,@function\n"
    "stack_note_caller:\n"
    "  r0 = add(r30, #8)\n"
    "  jump stack_note\n");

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
