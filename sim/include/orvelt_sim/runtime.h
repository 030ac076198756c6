// Copyright 2026 The ORVELT Authors.
//
// A simulated CHRE 1.2 runtime for the host. It implements the CHRE calls that libchre.so
// exports and keeps what a test needs to see: a checked heap, a log of every call, the
// messages sent to the host, a sensor table and fault injection. One Runtime is current at a
// time; the CHRE calls act on it.
#ifndef ORVELT_SIM_RUNTIME_H_
#define ORVELT_SIM_RUNTIME_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

//! A message the nanoapp sent to the host, copied at send time.
struct SentMessage {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  bool accepted = false;  // what chreSendMessageToHost returned
  chreMessageFreeFunction *freeCallback = nullptr;
};

//! One sensor of the runtime's table and how the runtime answers for it.
struct Sensor {
  uint32_t handle = 0;
  uint8_t type = 0;
  std::string name;
  uint64_t minInterval = 0;
  bool isOnChange = false;
  bool isOneShot = false;
  bool isDefault = true;        //!< found by chreSensorFindDefault for its type
  bool deliversInfo = true;     //!< chreGetSensorInfo fills the description
  bool statusResult = true;     //!< what chreGetSensorSamplingStatus returns
  bool configureResult = true;  //!< what chreSensorConfigure returns
  //! Reported by chreGetSensorSamplingStatus; a successful configure updates it.
  chreSensorSamplingStatus status{};
  //! The byte reported as the status's enabled flag when set, to test bit handling.
  int enabledByteOverride = -1;
};

struct Settings {
  //! Larger sends fail, as on a real hub.
  uint32_t maxMessageSize = 4000;
  //! Release messages from inside chreSendMessageToHost instead of after the event.
  bool freeInsideSend = false;
  //! Keep the call log; a long session turns it off.
  bool logCalls = true;
};

class Runtime {
 public:
  Runtime();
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
  //! Delivers a message from the host. The payload is 8-byte aligned, as a runtime heap block
  //! is, and ends right before a guard page (up to 7 bytes short of it when its size is not a
  //! multiple of 8), so a read past it faults. A null payload is delivered as a null message of
  //! the given size.
  void sendFromHost(Nanoapp &app, uint32_t messageType, const void *payload, uint32_t size,
                    uint16_t hostEndpoint = 0);
  //! Calls the free callbacks of messages not yet released.
  void releaseMessages();

  // --- Heap -----------------------------------------------------------------------------------
  void *heapAlloc(uint32_t bytes);
  void heapFree(void *ptr);
  //! Refuse the nth allocation from now on (1 is the next one); 0 clears.
  void refuseAllocation(size_t nth);
  //! Refuse every allocation from now on, or stop refusing.
  void refuseAllAllocations(bool refuse) { refuseAll_ = refuse; }
  size_t liveBlocks() const { return live_.size(); }
  size_t allocations() const { return allocationCount_; }

  // --- Host messages --------------------------------------------------------------------------
  bool sendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                         chreMessageFreeFunction *freeCallback);
  //! Make the nth send from now on fail (1 is the next one); 0 clears.
  void failSend(size_t nth);
  const std::vector<SentMessage> &messages() const { return messages_; }
  //! Returns the messages sent so far and forgets them.
  std::vector<SentMessage> takeMessages();

  // --- Sensors --------------------------------------------------------------------------------
  Sensor &addSensor(Sensor sensor);
  Sensor *sensor(uint32_t handle);
  bool findDefault(uint8_t sensorType, uint32_t *handle);
  bool getSensorInfo(uint32_t handle, chreSensorInfo *info);
  bool getSamplingStatus(uint32_t handle, chreSensorSamplingStatus *status);
  bool configure(uint32_t handle, chreSensorConfigureMode mode, uint64_t interval,
                 uint64_t latency);
  //! Replaces the default handling of a configure call: its result decides the call's.
  using ConfigureHook =
      std::function<bool(Sensor &, chreSensorConfigureMode, uint64_t interval, uint64_t latency)>;
  void setConfigureHook(ConfigureHook hook) { configureHook_ = std::move(hook); }

  // --- What happened --------------------------------------------------------------------------
  void log(std::string function, std::vector<uint64_t> args);
  const std::vector<Call> &calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  //! Faults seen: double or unknown frees, overruns, blocks not released exactly once.
  const std::vector<std::string> &errors() const { return errors_; }
  //! Errors plus blocks still live: empty when the nanoapp kept every rule.
  std::vector<std::string> problems() const;

 private:
  struct Pending {
    void *block;
    uint32_t size;
    chreMessageFreeFunction *freeCallback;
  };
  void release(const Pending &pending);

  Settings settings_;
  std::map<void *, uint32_t> live_;  // block -> size
  std::set<void *> freed_;
  std::set<void *> sentBlocks_;
  size_t allocationCount_ = 0;
  size_t refuseAt_ = 0;
  bool refuseAll_ = false;
  size_t sendCount_ = 0;
  size_t failSendAt_ = 0;
  std::vector<Pending> pending_;
  std::vector<SentMessage> messages_;
  std::deque<Sensor> sensors_;  // stable addresses: names are handed out as pointers
  ConfigureHook configureHook_;
  std::vector<Call> calls_;
  std::vector<std::string> errors_;
  Runtime *previous_ = nullptr;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_RUNTIME_H_
