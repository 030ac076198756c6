/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Link-time stand-in for the CHRE runtime's libchre.so: the same symbols, no behaviour.
 */
#include <chre.h>
#include <stddef.h>

/* Gives the linker a definition for each runtime function a nanoapp may call, with constant
   results: null, false or zero. No function keeps state or writes through a pointer it is given,
   and including chre.h makes the compiler check every signature against its declaration. */
void *chreHeapAlloc(uint32_t bytes) {
  (void)bytes;
  return NULL;
}

void chreHeapFree(void *ptr) { (void)ptr; }

bool chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback) {
  (void)message;
  (void)messageSize;
  (void)messageType;
  (void)freeCallback;
  return false;
}

bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  (void)sensorType;
  (void)handle;
  return false;
}

/* *info keeps whatever the caller put there, so its fields mean nothing after this false. */
bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  (void)sensorHandle;
  (void)info;
  return false;
}

bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status) {
  (void)sensorHandle;
  (void)status;
  return false;
}

bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency) {
  (void)sensorHandle;
  (void)mode;
  (void)interval;
  (void)latency;
  return false;
}

/* CHRE_API_MAJOR_VERSION gives 0 for this, below the 1 of API 1.2. */
uint32_t chreGetVersion(void) { return 0; }

uint64_t chreGetTime(void) { return 0; }

int64_t chreGetEstimatedHostTimeOffset(void) { return 0; }
