// Copyright 2026 The ORVELT Authors.
//
// A simulated CHRE 1.2 runtime for the host. It implements the CHRE calls that libchre.so
// exports and keeps what a test needs to see: a checked heap, a log of every call, fault
// injection, and the sensor table with its virtual clock. Every message the nanoapp sends goes
// to the host sink as it is sent. One Runtime is current at a time; the CHRE calls act on it.
#ifndef ORVELT_SIM_RUNTIME_H_
#define ORVELT_SIM_RUNTIME_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "orvelt_sim/sensor_table.h"

namespace orvelt::sim {

class Nanoapp;

//! What chreGetVersion() returns: CHRE API 1.2, patch 1 of this simulated runtime.
constexpr uint32_t kRuntimeVersion = CHRE_API_VERSION_1_2 | 0x0001;

//! One CHRE call made by the nanoapp: the function and its numeric arguments (pointers left
//! out, as they differ from run to run).
struct Call {
  std::string function;
  std::vector<uint64_t> args;
  bool operator==(const Call &other) const {
    return function == other.function && args == other.args;
  }
};
std::string toString(const Call &call);

//! The CHRE calls the runtime logs: its log and its sensor-call sink are kept by index, and a
//! call's name is looked up only when a log entry is made. The sensor functions come last.
enum class CallId : uint8_t {
  kHeapAlloc,
  kHeapFree,
  kSendMessageToHost,
  kSensorFindDefault,
  kGetSensorInfo,
  kGetSensorSamplingStatus,
  kSensorConfigure,
};
//! The CHRE function's name, e.g. "chreSensorConfigure".
const char *callName(CallId id);
//! chreSensor... and chreGetSensor...: what the sensor-call sink is told of.
constexpr bool isSensorCall(CallId id) { return id >= CallId::kSensorFindDefault; }

//! A message the nanoapp sent, as the host sink sees it during the send.
struct MessageToHost {
  uint32_t type = 0;
  //! The message's bytes, valid during the call only; null when the block could not be read
  //! (not a live heap block, or smaller than the size sent).
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  //! What chreSendMessageToHost returned. A refused message (an injected failure, a size over
  //! the limit, a block that breaks a rule) never reaches the host: count it as dropped.
  bool accepted = false;
  chreMessageFreeFunction *freeCallback = nullptr;
};

//! Where the runtime puts each message as it is sent.
class HostSink {
 public:
  virtual ~HostSink() = default;
  virtual void onMessage(const MessageToHost &message) = 0;
};

//! A message as a recording sink keeps it.
struct SentMessage {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  bool accepted = false;  // what chreSendMessageToHost returned
  chreMessageFreeFunction *freeCallback = nullptr;
};

//! A sink that keeps a copy of every message, taken at send time.
class MessageRecorder : public HostSink {
 public:
  void onMessage(const MessageToHost &message) override;
  const std::vector<SentMessage> &messages() const { return messages_; }
  //! Returns the messages kept so far and forgets them.
  std::vector<SentMessage> take();

 private:
  std::vector<SentMessage> messages_;
};

struct Settings {
  //! Larger sends fail, as on a real hub.
  uint32_t maxMessageSize = 4000;
  //! Release messages from inside chreSendMessageToHost instead of after the event.
  bool freeInsideSend = false;
  //! Keep the call log; a long session turns it off.
  bool logCalls = true;
  //! chreSensorFindDefault writes this handle even when it finds nothing, when not -1.
  int64_t handleOnFailedFind = -1;
  //! An unload leaves the nanoapp's sensor requests in place, as a framework whose unload path
  //! does not release them: they sample on, and later requests are merged with them.
  bool requestsOutliveUnload = false;
};

class Runtime {
 public:
  explicit Runtime(SensorTable::Options sensorOptions = {});
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  //! The runtime the CHRE calls act on; aborts when there is none.
  static Runtime &current();

  Settings &settings() { return settings_; }

  // --- Events ---------------------------------------------------------------------------------
  //! Delivers one event to the nanoapp, then releases the messages it sent (unless they were
  //! released inside the send).
  void deliver(Nanoapp &app, uint16_t eventType, const void *eventData,
               uint32_t senderInstanceId = 0);
  //! Delivers a message from the host, then the readings that it cut short. The payload is
  //! 8-byte aligned, as a runtime heap block is, and ends right before a guard page (up to 7
  //! bytes short of it when its size is not a multiple of 8), so a read past it faults. A null
  //! payload is delivered as a null message of the given size.
  void sendFromHost(Nanoapp &app, uint32_t messageType, const void *payload, uint32_t size,
                    uint16_t hostEndpoint = 0);
  //! Calls the free callbacks of messages not yet released.
  void releaseMessages();

  // --- Unloading ------------------------------------------------------------------------------
  //! Unloads a nanoapp as the framework does: calls nanoappEnd if it started, releases the messages
  //! it sent (their free callbacks are its code), then drops every sensor request it held, the
  //! readings that cuts short discarded (with requestsOutliveUnload, leaves them in place). The
  //! caller destroys app afterwards. Returns how many sensors were released, or left sampling.
  size_t unload(Nanoapp &app);
  //! Moves the virtual clock on with no nanoapp loaded: sensor events that fall due meanwhile
  //! are dropped, as for no one.
  void idle(uint64_t duration);

  // --- Sensors and the clock ------------------------------------------------------------------
  SensorTable &sensors() { return sensors_; }
  const SensorTable &sensors() const { return sensors_; }
  Sensor &addSensor(Sensor sensor) { return sensors_.add(std::move(sensor)); }
  Sensor *sensor(uint32_t handle) { return sensors_.byHandle(handle); }
  //! The host's clock, which the virtual clock is; the hub's is hubNow().
  uint64_t now() const { return sensors_.now(); }
  //! The hub's clock, what chreGetTime() reads and every sample time is stamped on.
  uint64_t hubNow() const { return sensors_.hubNow(); }
  //! What chreGetEstimatedHostTimeOffset() returns: the host's latest estimate of host time
  //! minus hub time, as its time sync last sent it; 0 until one came.
  int64_t estimatedHostTimeOffset() const { return estimatedHostTimeOffset_; }
  void setEstimatedHostTimeOffset(int64_t offsetNs) { estimatedHostTimeOffset_ = offsetNs; }
  //! Called for each sensor event the runtime delivers, just before it is delivered.
  using EventObserver = std::function<void(const DueEvent &)>;
  void setEventObserver(EventObserver observer) { observer_ = std::move(observer); }
  //! Moves the virtual clock on by duration, delivering every sensor event due by then to app
  //! in time order (readings cut short by a reconfiguration first).
  void advance(Nanoapp &app, uint64_t duration);

  // --- Heap -----------------------------------------------------------------------------------
  void *heapAlloc(uint32_t bytes);
  void heapFree(void *ptr);
  //! Decides, for the nth allocation or send from now on (1 is the next), whether it fails.
  using Fault = std::function<bool(size_t nth)>;
  void refuseAllocations(Fault which);
  //! Refuse the nth allocation from now on (1 is the next one); 0 clears.
  void refuseAllocation(size_t nth);
  //! Refuse every allocation from now on, or stop refusing.
  void refuseAllAllocations(bool refuse);
  size_t liveBlocks() const { return live_.size(); }
  size_t allocations() const { return allocationCount_; }
  //! Allocations answered with null, refused by a fault or by the host's own heap.
  size_t refusedAllocations() const { return refusedCount_; }

  // --- Host messages --------------------------------------------------------------------------
  bool sendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                         chreMessageFreeFunction *freeCallback);
  void failSends(Fault which);
  //! Make the nth send from now on fail (1 is the next one); 0 clears.
  void failSend(size_t nth);
  //! Where messages go from now on; null puts them back in the runtime's own recorder.
  void setHostSink(HostSink *sink) { sink_ = sink != nullptr ? sink : &recorder_; }
  //! What the runtime's own recorder kept (nothing while another sink is set).
  const std::vector<SentMessage> &messages() const { return recorder_.messages(); }
  std::vector<SentMessage> takeMessages() { return recorder_.take(); }

  // --- The CHRE sensor calls ------------------------------------------------------------------
  bool findDefault(uint8_t sensorType, uint32_t *handle);
  bool getSensorInfo(uint32_t handle, chreSensorInfo *info);
  bool getSamplingStatus(uint32_t handle, chreSensorSamplingStatus *status);
  //! mode is whatever integer the caller passed, known to CHRE or not.
  bool configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency);

  // --- What happened --------------------------------------------------------------------------
  //! Logs a call when the log is kept, and tells the sensor-call sink of a sensor call; builds
  //! nothing when neither wants it.
  void log(CallId id, std::initializer_list<uint64_t> args) {
    if (settings_.logCalls || (isSensorCall(id) && sensorCallSink_)) {
      record(id, args);
    }
  }
  //! Told of each call of CHRE's sensor functions (chreSensor..., chreGetSensor...) and the
  //! virtual time it was made at, whether the call log is kept or not.
  using SensorCallSink = std::function<void(const Call &call, uint64_t timeNs)>;
  void setSensorCallSink(SensorCallSink sink) { sensorCallSink_ = std::move(sink); }
  const std::vector<Call> &calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  //! Faults seen: double or unknown frees, overruns, blocks not released exactly once.
  const std::vector<std::string> &errors() const { return errors_; }
  //! Errors plus blocks still live: empty when the nanoapp kept every rule.
  std::vector<std::string> problems() const;

 private:
  struct Block {
    uint8_t *memory;
    uint32_t size;
    bool sent;  // handed to chreSendMessageToHost and not yet released
  };
  struct Pending {
    void *block;
    uint32_t size;
    chreMessageFreeFunction *freeCallback;
  };
  void release(const Pending &pending);
  void record(CallId id, std::initializer_list<uint64_t> args);
  Block *liveBlock(const void *ptr);
  static void poison(const Block &block);
  static void unpoison(const Block &block);
  void deliverDue(Nanoapp &app, uint64_t end);

  Settings settings_;
  std::vector<Block> live_;
  std::vector<Block> pool_;  // freed blocks, their memory kept for the next of their size
  size_t allocationCount_ = 0;
  size_t refusedCount_ = 0;
  Fault refuse_;
  size_t allocationsSinceFault_ = 0;
  Fault failSend_;
  size_t sendsSinceFault_ = 0;
  std::vector<Pending> pending_;
  std::vector<Pending> releasing_;
  MessageRecorder recorder_;
  HostSink *sink_ = &recorder_;
  SensorTable sensors_;
  int64_t estimatedHostTimeOffset_ = 0;
  EventObserver observer_;
  std::vector<Call> calls_;
  SensorCallSink sensorCallSink_;
  std::vector<std::string> errors_;
  Runtime *previous_ = nullptr;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_RUNTIME_H_
