/*
 * Copyright 2026 The ORVELT Authors.
 *
 * A CHRE runtime whose calls cost next to nothing, so that a measurement of the nanoapp counts
 * the nanoapp's own work: one static block serves every heap request, a send releases its
 * message at once and succeeds, and every sensor call succeeds with fixed answers. Built as
 * libchre.so in a directory of its own, away from the simulated runtime's.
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

//! Larger than any message; the nanoapp holds one block at a time here, as a send frees it.
#define TRIVIAL_CHRE_BLOCK_SIZE 2048

static alignas(16) uint8_t block[TRIVIAL_CHRE_BLOCK_SIZE];
static uint32_t sends;
static uint32_t last_type;

void *chreHeapAlloc(uint32_t bytes) { return bytes <= sizeof(block) ? block : NULL; }

void chreHeapFree(void *ptr) { (void)ptr; }

// The nanoapp passes a 32-bit size; taken as size_t, the register goes to the free callback as
// it came, where a 32-bit parameter would cost an instruction to widen on a 64-bit ABI: the
// runtime's cost, not the nanoapp's. The nanoapp's callback does not read the size.
bool chreSendMessageToHost(void *message, size_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback) {
  ++sends;
  last_type = messageType;
  freeCallback(message, messageSize);
  return true;
}

bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  *handle = sensorType;
  return true;
}

bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  info->sensorName = "Accelerometer";
  info->sensorType = (uint8_t)sensorHandle;
  info->isOnChange = 0;
  info->isOneShot = 0;
  info->unusedFlags = 0;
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

uint32_t trivialChreLastType(void) { return last_type; }

const void *trivialChreLastMessage(void) { return block; }
