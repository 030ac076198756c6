// Copyright 2026 The ORVELT Authors.
//
// The CHRE calls that libchre.so exports, forwarded to the current simulated runtime, and
// reported to a transcript recorder when one is active.
#include <chre.h>

#include <cstring>

#include "orvelt_sim/runtime.h"
#include "orvelt_sim/transcript_recorder.h"

using orvelt::sim::Runtime;
using orvelt::sim::TranscriptRecorder;

namespace {

template <typename T>
bool changed(const T &before, const T &after) {
  return std::memcmp(&before, &after, sizeof(T)) != 0;
}

}  // namespace

extern "C" {

void *chreHeapAlloc(uint32_t bytes) {
  void *block = Runtime::current().heapAlloc(bytes);
  if (auto *r = TranscriptRecorder::active()) r->alloc(bytes, block);
  return block;
}

void chreHeapFree(void *ptr) {
  if (auto *r = TranscriptRecorder::active()) r->free(ptr);
  Runtime::current().heapFree(ptr);
}

bool chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                           chreMessageFreeFunction *freeCallback) {
  auto *r = TranscriptRecorder::active();
  if (r) r->send(message, messageSize, messageType, freeCallback != nullptr);
  const bool accepted =
      Runtime::current().sendMessageToHost(message, messageSize, messageType, freeCallback);
  if (r) r->sendResult(accepted);
  return accepted;
}

// A sensor's answers may fill an out-parameter whatever the call returns: the recorder is told
// what was written, and a true result always counts as written.
bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  const uint32_t before = *handle;
  const bool found = Runtime::current().findDefault(sensorType, handle);
  if (auto *r = TranscriptRecorder::active())
    r->findDefault(sensorType, found, found || *handle != before ? handle : nullptr);
  return found;
}

bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  const chreSensorInfo before = *info;
  const bool delivered = Runtime::current().getSensorInfo(sensorHandle, info);
  if (auto *r = TranscriptRecorder::active())
    r->sensorInfo(sensorHandle, delivered, delivered || changed(before, *info) ? info : nullptr);
  return delivered;
}

bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status) {
  const chreSensorSamplingStatus before = *status;
  const bool result = Runtime::current().getSamplingStatus(sensorHandle, status);
  if (auto *r = TranscriptRecorder::active())
    r->samplingStatus(sensorHandle, result, result || changed(before, *status) ? status : nullptr);
  return result;
}

// chreSensorConfigure itself is defined in C (chre_sensor_configure.c), where a mode value
// that CHRE does not declare is a valid enum value to read.
__attribute__((visibility("hidden"))) bool orvelt_sim_sensor_configure(uint32_t sensorHandle,
                                                                       int32_t mode,
                                                                       uint64_t interval,
                                                                       uint64_t latency) {
  const bool result = Runtime::current().configure(sensorHandle, mode, interval, latency);
  if (auto *r = TranscriptRecorder::active())
    r->configure(sensorHandle, static_cast<uint8_t>(mode), interval, latency, result);
  return result;
}

uint32_t chreGetVersion(void) { return orvelt::sim::kRuntimeVersion; }

uint64_t chreGetTime(void) { return Runtime::current().hubNow(); }

int64_t chreGetEstimatedHostTimeOffset(void) {
  return Runtime::current().estimatedHostTimeOffset();
}

}  // extern "C"
