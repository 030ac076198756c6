/*
 * Copyright 2026 The ORVELT Authors.
 *
 * A CHRE runtime whose calls cost next to nothing, so that a measurement of the nanoapp counts
 * the nanoapp's own work: one static block serves every heap request, a send releases its
 * message at once and succeeds, and every sensor call succeeds with fixed answers. Freestanding
 * C, the same runtime on every ABI: on the host it is libchre.so in a directory of its own,
 * away from the simulated runtime's; on the DSP the measuring program links it in and hands
 * the nanoapp these functions as its imports.
 */
#include "trivial_chre.h"

// The send is defined below with the size as wide as the free callback's, under the declared
// name; the header's declaration gets another name so that the two do not clash.
#define chreSendMessageToHost trivialChreDeclaredSend
#include <chre.h>
#undef chreSendMessageToHost
#include <stdalign.h>
#include <stddef.h>
#include <stdint.h>

// A program that watches the nanoapp's stack defines this as its note of the caller's depth,
// called first thing in the calls that the forwarder makes.
#ifdef TRIVIAL_CHRE_NOTE_CALL
void TRIVIAL_CHRE_NOTE_CALL(void);
#define NOTE_CALL() TRIVIAL_CHRE_NOTE_CALL()
#else
#define NOTE_CALL() ((void)0)
#endif

//! Larger than any message; the nanoapp holds one block at a time here, as a send frees it.
#define TRIVIAL_CHRE_BLOCK_SIZE 2048

static alignas(16) uint8_t block[TRIVIAL_CHRE_BLOCK_SIZE];
//! Messages sent so far. The one figure kept: a driver reads each message from the block.
static uint32_t sends;

void *chreHeapAlloc(uint32_t bytes) {
  NOTE_CALL();
  return bytes <= sizeof(block) ? block : NULL;
}

void chreHeapFree(void *ptr) { (void)ptr; }

// The nanoapp passes a 32-bit size; taken as size_t, the register goes to the free callback as
// it came, where a 32-bit parameter would cost an instruction to widen on a 64-bit ABI: the
// runtime's cost, not the nanoapp's. The nanoapp's callback does not read the size.
bool chreSendMessageToHost(void *message, size_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback) {
  NOTE_CALL();
  (void)messageType;
  ++sends;
  freeCallback(message, messageSize);
  return true;
}

bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  *handle = sensorType;
  return true;
}

// The fields the nanoapp reads; it clears the record before the call.
bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  info->sensorName = "Accelerometer";
  info->sensorType = (uint8_t)sensorHandle;
  info->minInterval = UINT64_C(5000000);
  return true;
}

bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status) {
  (void)sensorHandle;
  status->interval = UINT64_C(20000000);  // 50 Hz
  status->latency = 0;
  status->enabled = true;
  return true;
}

bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency) {
  (void)sensorHandle;
  (void)mode;
  (void)interval;
  (void)latency;
  return true;
}

uint32_t trivialChreSends(void) { return sends; }

const void *trivialChreLastMessage(void) { return block; }
