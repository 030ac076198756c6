// Copyright 2026 The ORVELT Authors.
//
// Records a transcript (orvelt_sim/transcript_format.h) of what passes between the simulated
// runtime and the nanoapp: the events and releases the runtime makes, every CHRE call with its
// arguments and the runtime's answers, and every message byte for byte. While a recorder exists
// it is the active one, and the runtime's hooks report to it.
#ifndef ORVELT_SIM_TRANSCRIPT_RECORDER_H_
#define ORVELT_SIM_TRANSCRIPT_RECORDER_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvelt::sim {

class TranscriptRecorder {
 public:
  TranscriptRecorder();
  ~TranscriptRecorder();
  TranscriptRecorder(const TranscriptRecorder &) = delete;
  TranscriptRecorder &operator=(const TranscriptRecorder &) = delete;

  //! The recorder that the runtime's hooks report to, or null.
  static TranscriptRecorder *active();

  // --- Actions of the runtime, each ended by actionReturned() ------------------------------
  //! Records the event's data as far as the nanoapp may read it: a host message's payload by
  //! its size; a sensor event's header and, for sensor types with readings, readingCount
  //! readings; nothing for any other event.
  void event(uint32_t senderInstanceId, uint16_t eventType, const void *eventData);
  void release(const void *block);
  void actionReturned();

  // --- CHRE calls and what the runtime answered ---------------------------------------------
  void alloc(uint32_t size, const void *block);
  void free(const void *block);
  //! A send, recorded with its message bytes; releases inside it may follow before sendResult.
  void send(const void *block, uint32_t size, uint32_t messageType, bool hasFreeCallback);
  void sendResult(bool accepted);
  //! handle is what the runtime wrote, or null when it wrote nothing.
  void findDefault(uint8_t sensorType, bool result, const uint32_t *handle);
  //! info is the record as the runtime filled it, or null when it wrote nothing.
  void sensorInfo(uint32_t handle, bool result, const chreSensorInfo *info);
  void samplingStatus(uint32_t handle, bool result, const chreSensorSamplingStatus *status);
  void configure(uint32_t handle, uint8_t mode, uint64_t interval, uint64_t latency, bool result);

  const std::vector<uint8_t> &bytes() const { return bytes_; }
  //! False once the nanoapp was called outside any event or release of the runtime (a test
  //! calling its free callback itself): a transcript cannot express that.
  bool replayable() const { return replayable_; }
  size_t events() const { return events_; }
  //! Writes the transcript to path; false (and why in *error) when it cannot.
  bool write(const std::string &path, std::string *error) const;

 private:
  class Record;
  uint32_t blockId(const void *block) const;
  void call() { replayable_ = replayable_ && depth_ > 0; }

  std::vector<uint8_t> bytes_;
  std::map<const void *, uint32_t> blocks_;  // live block -> its number
  uint32_t blocksGiven_ = 0;
  std::vector<size_t> openSends_;  // offsets of the result fields of sends not yet returned
  size_t events_ = 0;
  int depth_ = 0;  // actions under way
  bool replayable_ = true;
  TranscriptRecorder *previous_ = nullptr;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_TRANSCRIPT_RECORDER_H_
