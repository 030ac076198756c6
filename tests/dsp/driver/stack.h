/*
 * Copyright 2026 The ORVELT Authors.
 *
 * How much stack the nanoapp uses: the stack below the caller is painted before an event and
 * read back after it, and every runtime function notes how deep the nanoapp's stack was when
 * it was called.
 */
#ifndef ORVELT_DSP_STACK_H_
#define ORVELT_DSP_STACK_H_

#include <stdint.h>

typedef struct {
  uintptr_t event_sp;    /* the stack pointer the event was delivered at; 0 between events */
  uint32_t deepest_call; /* bytes below event_sp at the deepest call into the runtime */
} stack_watch;
extern stack_watch stack_now;

/* In a runtime function: the caller's stack pointer is 8 bytes above the frame pointer, where
 * allocframe saved LR and FP. */
#define STACK_NOTE_CALLER() stack_note((uintptr_t)__builtin_frame_address(0) + 8)

static inline void stack_note(uintptr_t caller_sp) {
  if (stack_now.event_sp > caller_sp && stack_now.event_sp - caller_sp > stack_now.deepest_call) {
    stack_now.deepest_call = (uint32_t)(stack_now.event_sp - caller_sp);
  }
}

/* Fills `bytes` of stack below `below` with a pattern, and later tells how many of them were
 * written over (counted from `below` down to the deepest word touched). */
void stack_paint(uintptr_t below, uint32_t bytes);
uint32_t stack_painted_depth(uintptr_t below, uint32_t bytes);

#endif /* ORVELT_DSP_STACK_H_ */
