// Copyright 2026 The ORVELT Authors.
//
// Transcripts of the event fuzzer's seeds: the fuzz harness (fuzz/event_fuzzer.cc, built here
// without libFuzzer), with the nanoapp compiled in, runs each seed once while a recorder listens
// at the boundary between the two. The link wraps the boundary's symbols (--wrap): the nanoapp's
// CHRE calls reach the __wrap_ functions below before the harness's runtime, and the harness
// reaches the nanoapp through a copy of its descriptor whose entry points are recorded.
//
//   corpus_transcripts OUT_DIR SEED...   writes OUT_DIR/<seed name>.orvt for each seed
#include <chre.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_sim/transcript_recorder.h"

using orvelt::sim::TranscriptRecorder;

extern "C" {
int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern const chreNslNanoappInfo __real__chreNslDsoNanoappInfo;
void *__real_chreHeapAlloc(uint32_t bytes);
void __real_chreHeapFree(void *ptr);
bool __real_chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                                  chreMessageFreeFunction *freeCallback);
bool __real_chreSensorFindDefault(uint8_t sensorType, uint32_t *handle);
bool __real_chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info);
bool __real_chreGetSensorSamplingStatus(uint32_t sensorHandle,
                                        struct chreSensorSamplingStatus *status);
bool __real_chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                                uint64_t interval, uint64_t latency);
}

namespace {

std::unique_ptr<TranscriptRecorder> g_recorder;
//! The nanoapp's free callback of each block in flight; the runtime is given releaseRecorded.
std::map<void *, chreMessageFreeFunction *> g_freeCallbacks;

void releaseRecorded(void *message, uint32_t messageSize) {
  chreMessageFreeFunction *callback = g_freeCallbacks[message];
  g_freeCallbacks.erase(message);
  if (g_recorder) g_recorder->release(message);
  callback(message, messageSize);
  if (g_recorder) g_recorder->actionReturned();
}

bool startRecorded() { return __real__chreNslDsoNanoappInfo.entryPoints.start(); }

void handleEventRecorded(uint32_t senderInstanceId, uint16_t eventType, const void *eventData) {
  if (g_recorder) g_recorder->event(senderInstanceId, eventType, eventData);
  __real__chreNslDsoNanoappInfo.entryPoints.handleEvent(senderInstanceId, eventType, eventData);
  if (g_recorder) g_recorder->actionReturned();
}

void endRecorded() { __real__chreNslDsoNanoappInfo.entryPoints.end(); }

chreNslNanoappInfo recordedInfo() {
  chreNslNanoappInfo info = __real__chreNslDsoNanoappInfo;
  info.entryPoints = {startRecorded, handleEventRecorded, endRecorded};
  return info;
}

template <typename T>
bool sameBytes(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

extern "C" {

// What the harness (and, for its app ID, the nanoapp itself) reads as the descriptor.
extern const chreNslNanoappInfo __wrap__chreNslDsoNanoappInfo;
const chreNslNanoappInfo __wrap__chreNslDsoNanoappInfo = recordedInfo();

void *__wrap_chreHeapAlloc(uint32_t bytes) {
  void *block = __real_chreHeapAlloc(bytes);
  if (g_recorder) g_recorder->alloc(bytes, block);
  return block;
}

void __wrap_chreHeapFree(void *ptr) {
  if (g_recorder) g_recorder->free(ptr);
  __real_chreHeapFree(ptr);
}

bool __wrap_chreSendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                                  chreMessageFreeFunction *freeCallback) {
  if (g_recorder) g_recorder->send(message, messageSize, messageType, freeCallback != nullptr);
  if (freeCallback != nullptr) g_freeCallbacks[message] = freeCallback;
  const bool accepted = __real_chreSendMessageToHost(message, messageSize, messageType,
                                                     freeCallback ? releaseRecorded : nullptr);
  if (g_recorder) g_recorder->sendResult(accepted);
  return accepted;
}

// The harness's runtime may write an out-parameter whatever it returns: what it wrote is what
// changed, and a true result always counts as written.
bool __wrap_chreSensorFindDefault(uint8_t sensorType, uint32_t *handle) {
  const uint32_t before = *handle;
  const bool found = __real_chreSensorFindDefault(sensorType, handle);
  const bool written = found || *handle != before;
  if (g_recorder) g_recorder->findDefault(sensorType, found, written ? handle : nullptr);
  return found;
}

bool __wrap_chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info) {
  const chreSensorInfo before = *info;
  const bool result = __real_chreGetSensorInfo(sensorHandle, info);
  const bool written = result || !sameBytes(before, *info);
  if (g_recorder) g_recorder->sensorInfo(sensorHandle, result, written ? info : nullptr);
  return result;
}

bool __wrap_chreGetSensorSamplingStatus(uint32_t sensorHandle,
                                        struct chreSensorSamplingStatus *status) {
  const chreSensorSamplingStatus before = *status;
  const bool result = __real_chreGetSensorSamplingStatus(sensorHandle, status);
  const bool written = result || !sameBytes(before, *status);
  if (g_recorder) g_recorder->samplingStatus(sensorHandle, result, written ? status : nullptr);
  return result;
}

bool __wrap_chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                                uint64_t interval, uint64_t latency) {
  const bool result = __real_chreSensorConfigure(sensorHandle, mode, interval, latency);
  if (g_recorder) g_recorder->configure(sensorHandle, mode, interval, latency, result);
  return result;
}

}  // extern "C"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corpus_transcripts OUT_DIR SEED...\n");
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  const std::string out = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    g_recorder = std::make_unique<TranscriptRecorder>();
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::string error;
    if (g_recorder->replayable() && !g_recorder->write(out + "/" + name + ".orvt", &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    g_recorder.reset();
  }
  return 0;
}
