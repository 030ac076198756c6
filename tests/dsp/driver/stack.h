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

/* Called first thing in a runtime function: notes how deep the nanoapp's stack was when it
 * called that function. Being a call, it gives the function a frame of its own, whose frame
 * pointer lies 8 bytes below the caller's stack pointer (allocframe saved LR and FP there). */
void stack_note_caller(void);
#define STACK_NOTE_CALLER() stack_note_caller()

/* Fills `bytes` of stack below `below` with a pattern, and later tells how many of them were
 * written over (counted from `below` down to the deepest word touched). */
void stack_paint(uintptr_t below, uint32_t bytes);
uint32_t stack_painted_depth(uintptr_t below, uint32_t bytes);

#endif /* ORVELT_DSP_STACK_H_ */
