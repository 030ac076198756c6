/*
 * Copyright 2026 The ORVELT Authors.
 */
#ifndef ORVELT_DSP_REPLAY_H_
#define ORVELT_DSP_REPLAY_H_

#include <chre.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "elf_loader.h"

typedef struct {
  uint32_t transcripts;
  uint32_t events;
  uint32_t calls;
  uint32_t messages;
  uint64_t message_bytes;
  uint32_t allocations;
  uint32_t heap_peak;      /* bytes live at once */
  uint32_t stack_at_calls; /* deepest nanoapp stack at a call into the runtime, bytes */
  uint32_t stack_painted;  /* deepest painted stack of an event, runtime calls included */
} replay_totals;

/* The runtime that the nanoapp's imports resolve to while replaying. */
const import_entry *replay_import_table(size_t *count);
bool replay_init(void);
/* Replays one transcript against a freshly loaded nanoapp; false (and the first difference
 * printed) when the nanoapp's behaviour differs. */
bool replay_transcript(const struct chreNslNanoappInfo *nanoapp, const char *name,
                       const uint8_t *bytes, size_t size, replay_totals *totals);

#endif /* ORVELT_DSP_REPLAY_H_ */
