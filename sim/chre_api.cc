// Copyright 2026 The ORVELT Authors.
//
// The CHRE calls that libchre.so exports, forwarded to the current simulated runtime.
#include <chre.h>

#include "orvelt_sim/runtime.h"

using orvelt::sim::Runtime;

extern "C" {

void *chreHeapAlloc(uint32_t bytes) { return Runtime::current().heapAlloc(bytes); }

void chreHeapFree(void *ptr) { Runtime::current().heapFree(ptr); }

bool chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback) {
  return Runtime::current().sendMessageToHost(message, messageSize, messageType, freeCallback);
}

bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  return Runtime::current().findDefault(sensorType, handle);
}

bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  return Runtime::current().getSensorInfo(sensorHandle, info);
}

bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status) {
  return Runtime::current().getSamplingStatus(sensorHandle, status);
}

bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency) {
  return Runtime::current().configure(sensorHandle, mode, interval, latency);
}

}  // extern "C"
