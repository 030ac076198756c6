/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Transcripts: what passed between a runtime and a nanoapp, in an order that another runtime can
 * replay against another build of the nanoapp and check byte for byte. The simulated runtime
 * writes them on x86_64; the Hexagon driver (tests/dsp) replays them. Plain C, freestanding.
 *
 * A transcript file is the 8-byte head "ORVT" and TRANSCRIPT_VERSION (u32), then records. Each
 * record is a tag (u32), the payload's length in bytes (u32) and the payload, padded with zeros
 * to a multiple of 4. Every number is little-endian; u64 fields lie on 4-byte boundaries.
 *
 * The records form a nesting of actions and calls:
 *   - an action is something the runtime does to the nanoapp: an EVENT (nanoappHandleEvent) or
 *     a RELEASE (the free callback of a sent message). Each ends with a RETURN record; between
 *     them come the calls that the nanoapp made meanwhile, in order.
 *   - a call is a CHRE call made by the nanoapp: the arguments it must pass and what the runtime
 *     answered. A SEND can be followed, before its call returns, by RELEASE actions of its own
 *     (the runtime released the message inside the send).
 * Heap blocks are named by the order the heap handed them out (0, 1, ...) within a transcript.
 * Every transcript starts with a freshly loaded and started nanoapp.
 */
#ifndef ORVELT_SIM_TRANSCRIPT_FORMAT_H_
#define ORVELT_SIM_TRANSCRIPT_FORMAT_H_

#include <stdint.h>

#define TRANSCRIPT_MAGIC "ORVT"
#define TRANSCRIPT_VERSION 1u
#define TRANSCRIPT_HEAD_SIZE 8u

enum transcript_tag {
  /* Actions. */
  /* u32 sender, u32 eventType, u32 flags, u32 messageType, u32 messageSize, u32 hostEndpoint,
   * u32 dataSize, data. A host message (TRANSCRIPT_EVENT_HOST_MESSAGE) is delivered as a
   * chreMessageFromHostData whose message holds the data (null with
   * TRANSCRIPT_EVENT_NULL_PAYLOAD); any other event gets the data itself, which ends right where
   * the runtime's data ended for what the nanoapp may read. */
  TRANSCRIPT_EVENT = 1,
  /* u32 block: the runtime calls the free callback given with the block's send. */
  TRANSCRIPT_RELEASE = 2,
  /* Empty: the nanoapp returned from the current action. */
  TRANSCRIPT_RETURN = 3,

  /* Calls. */
  /* u32 size; answer u32 block, or TRANSCRIPT_NO_BLOCK when the heap refused. */
  TRANSCRIPT_ALLOC = 4,
  /* u32 block (TRANSCRIPT_UNKNOWN_BLOCK for a pointer the heap never handed out). */
  TRANSCRIPT_FREE = 5,
  /* u32 block, u32 size, u32 messageType, u32 has free callback; answer u32 result; then the
   * size bytes of the message as it was sent. */
  TRANSCRIPT_SEND = 6,
  /* u32 sensorType; answer u32 result, u32 handle written (0/1), u32 handle. */
  TRANSCRIPT_FIND_DEFAULT = 7,
  /* u32 handle; answer u32 result, u32 written (0/1), u32 sensorType, u32 flags byte (the bits
   * after sensorType), u64 minInterval, u32 name size (with its NUL; 0 for a null name), name. */
  TRANSCRIPT_SENSOR_INFO = 8,
  /* u32 handle; answer u32 result, u32 written (0/1), u64 interval, u64 latency, u32 enabled
   * byte (any value: the byte as the runtime stored it). */
  TRANSCRIPT_SAMPLING_STATUS = 9,
  /* u32 handle, u32 mode, u64 interval, u64 latency; answer u32 result. */
  TRANSCRIPT_CONFIGURE = 10,
};

#define TRANSCRIPT_EVENT_HOST_MESSAGE 1u
#define TRANSCRIPT_EVENT_NULL_PAYLOAD 2u
#define TRANSCRIPT_NO_BLOCK 0xFFFFFFFFu
#define TRANSCRIPT_UNKNOWN_BLOCK 0xFFFFFFFEu

#endif /* ORVELT_SIM_TRANSCRIPT_FORMAT_H_ */
