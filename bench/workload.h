/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The input of every cost figure of the nanoapp, the same on every ABI: events of
 * WORKLOAD_READINGS three-axis, float and byte readings, and one of each host command, handed to
 * the nanoapp beside the trivial runtime (trivial_chre.c). Freestanding C: the host's
 * callgrind driver and the DSP's packet counter run this very code.
 */
#ifndef ORVELT_BENCH_WORKLOAD_H_
#define ORVELT_BENCH_WORKLOAD_H_

#include <chre.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

//! Readings of each sensor event: 100 full batches.
#define WORKLOAD_READINGS 10000u

typedef enum {
  WORKLOAD_THREE_AXIS,  // an accelerometer event
  WORKLOAD_FLOAT,       // a pressure event
  WORKLOAD_BYTE,        // a proximity event
  WORKLOAD_COMMANDS,    // the eleven host commands, 0x10001 to 0x1000B, one event each
} workload_kind;

//! One event of a workload: the CHRE event type and its data.
typedef struct {
  uint16_t type;
  const void *data;
} workload_event;

//! "three-axis", "float", "byte" or "commands".
const char *workload_name(workload_kind kind);

//! The sensor data event of a kind (not WORKLOAD_COMMANDS) with `readings` readings (at most
//! WORKLOAD_READINGS), built in storage of the workload's own that the next event reuses.
//! Readings are 20 ms apart, from 1 s; every value word holds bits of a fixed sequence, so a
//! byte reading is near in every other reading and its padding bytes are not zero.
workload_event workload_sensor_event(workload_kind kind, uint16_t readings);

//! The events of a workload in order: the index-th in *event, or false past the last. Index 0
//! starts the workload: what workload_check() judges is counted from there.
bool workload_event_at(workload_kind kind, uint32_t index, workload_event *event);

//! After the last event of a workload: null when, by what the trivial runtime saw, the nanoapp
//! did the whole job; what went wrong when not.
const char *workload_check(workload_kind kind);

//! Hands the nanoapp every event of a workload, each between measure_begin() and
//! measure_end(), and checks the result (workload_check).
const char *workload_run(const struct chreNslNanoappInfo *app, workload_kind kind);

//! The markers around each event: a counter starts at the first and stops at the second.
void measure_begin(void);
void measure_end(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ORVELT_BENCH_WORKLOAD_H_
