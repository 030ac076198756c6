/*
 * Copyright 2026 The ORVELT Authors.
 */
#ifndef ORVELT_DSP_MEASURE_H_
#define ORVELT_DSP_MEASURE_H_

#include <stddef.h>

#include "elf_loader.h"

/* A runtime whose calls cost next to nothing, for counting what the nanoapp executes. */
const import_entry *measure_import_table(size_t *count);
/* Runs the workloads, each handleEvent between measure_begin() and measure_end(). */
int measure(const nanoapp_image *image);

#endif /* ORVELT_DSP_MEASURE_H_ */
