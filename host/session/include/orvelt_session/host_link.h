// Copyright 2026 The ORVELT Authors.
//
// The host link: how a session reaches a nanoapp. A link sends host messages of a type with a
// payload and hands every message the host receives, with its receive time, to one receiver.
// The in-process simulator (sim_link.h) is one link, a platform daemon's socket another; the
// session engine, its tests and the bindings only ever talk to this interface.
//
// Time. A link has one clock, in nanoseconds, that now() reads and that stamps every message
// it receives (HostMessage::receiveTimeNs). It is the clock of the sample timestamps the
// nanoapp sends whenever the link can tell: the simulator's virtual clock, or on a device the
// boot-time clock that CHRE's timestamps follow. Receive times never go backwards.
//
// A missing answer. send() returns once the answer to the message has been received (a
// message whose type the protocol calls a response, see orvelt_host/protocol.h kindOf) or the
// link has given up waiting for one: the simulator knows at once, a device link waits for its
// timeout. A link never makes an answer up; SendResult::answered says whether one came. An
// answer that arrives after the link gave up is delivered like any other message, when it
// arrives.
#ifndef ORVELT_SESSION_HOST_LINK_H_
#define ORVELT_SESSION_HOST_LINK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvelt::session {

//! One message from the nanoapp, as the host received it. Its bytes are the link's, lent for
//! the onMessage() call that hands the message over and not a moment after: the simulator's
//! are the runtime's message block, read where the nanoapp wrote it; a device link's and a
//! replay's are storage the link owns and reuses. A receiver that keeps a message keeps a copy
//! (copyBytes()).
struct HostMessage {
  uint32_t type = 0;              //!< the message type the nanoapp sent it under
  const uint8_t *data = nullptr;  //!< the payload, exactly as received; null when size is 0
  size_t size = 0;
  uint64_t receiveTimeNs = 0;  //!< on the link's clock

  std::vector<uint8_t> copyBytes() const {
    return size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
  }
};

//! What a send came to.
struct SendResult {
  bool sent = false;      //!< the link passed the message on; when false, error says why
  bool answered = false;  //!< a response was received before send() returned
  std::string error;
  //! The nanoapp answered, but the link refused the answer (a simulated runtime's fault):
  //! error says why; not the session's failure, as the fault was asked for.
  bool answerRefused = false;
};

//! What a simulated sensor is and has done: known only to links with a simulated world, which
//! is why the stream checks never depend on it (they judge what the host received).
struct SimulatedSensor {
  uint8_t type = 0;
  std::string name;
  uint32_t handle = 0;
  uint64_t minIntervalNs = 0;
  uint64_t defaultIntervalNs = 0;
  bool onChange = false;         //!< reports changes, not samples at an interval
  bool oneShot = false;          //!< one reading per request
  bool occurrence = false;       //!< its events carry no readings (motion detectors)
  uint32_t fifoDepth = 0;        //!< samples its fifo holds for batching; 0 when not stated
  bool forwarded = false;        //!< of a type the nanoapp forwards: only those send batches
  std::string signal;            //!< what it measures, in words, its noise density among them
  uint64_t generated = 0;        //!< readings produced so far; one per occurrence
  uint64_t droppedBySensor = 0;  //!< readings it left out on purpose (an imperfection)
  bool enabled = false;          //!< sampling status now, as CHRE reports it
  uint64_t intervalNs = 0;
  uint64_t latencyNs = 0;
};

//! The readings of one sensor event that did not reach the host, by reason.
struct ReadingFate {
  uint64_t suppressed = 0;     //!< the nanoapp asked for no message at all: forwarding was off
  uint64_t droppedByHeap = 0;  //!< not sent: the heap refused a batch's block
  uint64_t droppedBySend = 0;  //!< in batches whose send the runtime refused
};

//! How a simulated sensor falls short of a perfect one; all zero is perfect.
struct SensorImperfection {
  double jitter = 0;    //!< each sample's time off its tick by up to this share of the interval
  double drop = 0;      //!< the share of readings the sensor leaves out
  double bias = 0;      //!< added to every value
  uint64_t lateNs = 0;  //!< each batch delivered up to this much late
};

//! When a simulated sensor's batches reach the nanoapp, of the ways a sound framework has; a
//! field left unset stays as it is.
struct SensorTiming {
  //! Each batch at its window's end (true), or at its last reading (false, the default).
  std::optional<bool> atWindowEnd;
  //! A release drops the readings batched and not yet delivered (true), or delivers them first
  //! (false, the default).
  std::optional<bool> releaseDropsPending;
};

//! A fault of the simulated runtime. Heap and send faults count blocks or sends from the
//! moment they are set: the first `after` succeed, then `count` fail (0: every one after), or,
//! with `every`, each every-th fails.
struct RuntimeFault {
  enum class Kind { kHeapRefuse, kSendFail, kMaxMessageSize, kClear };
  Kind kind = Kind::kClear;
  uint64_t after = 0;
  uint64_t count = 0;
  uint64_t every = 0;
  uint32_t maxMessageSize = 0;
};

//! Receives what the host receives, in the order it arrives.
class LinkReceiver {
 public:
  virtual ~LinkReceiver() = default;
  virtual void onMessage(const HostMessage &message) = 0;
  //! A simulated sensor has just handed readings (count of them; 1 for an occurrence) to the
  //! nanoapp, before the messages that they cause are delivered. Links without a simulated
  //! world never call it.
  virtual void onGenerated(uint8_t sensorType, uint64_t count) {
    (void)sensorType;
    (void)count;
  }
  //! Where the readings of one sensor event went that did not reach the host, told once the
  //! event's messages are delivered. Only a simulator can tell: it sees the nanoapp's heap
  //! requests and the runtime's refusals. Never called for a type the nanoapp does not forward.
  virtual void onFate(uint8_t sensorType, const ReadingFate &fate) {
    (void)sensorType;
    (void)fate;
  }
  //! A link that waits in real time (a device's) calls this at least every 50 ms while a run
  //! waits, so that the wait can show its progress.
  virtual void onWaiting() {}
};

//! A call the nanoapp made of one of CHRE's sensor functions, at a time of the virtual clock.
//! Its arguments as the simulated runtime logs them: chreSensorFindDefault (type, found),
//! chreGetSensorInfo and chreGetSensorSamplingStatus (handle, result), chreSensorConfigure
//! (handle, mode, interval, latency, result).
struct RuntimeCall {
  std::string function;
  std::vector<uint64_t> args;
  uint64_t timeNs = 0;
};

//! What feeding a simulated sensor from a file came to.
enum class FeedResult { kFed, kRefused, kBadFile };

//! The part of a link that only a simulator has. Faults and sensor imperfections are added
//! here as the simulator gains them.
class Simulator {
 public:
  virtual ~Simulator() = default;
  //! Every simulated sensor, as it is now.
  virtual std::vector<SimulatedSensor> sensors() const = 0;
  //! Rules the nanoapp broke in the runtime (bad frees, leaked blocks); empty when none.
  virtual std::vector<std::string> runtimeProblems() const = 0;
  //! Makes the sensors of a type imperfect from now on; false (and why) when it cannot.
  virtual bool setImperfection(uint8_t sensorType, const SensorImperfection &imperfection,
                               std::string *error) {
    (void)sensorType;
    (void)imperfection;
    *error = "this simulator has no imperfect sensors";
    return false;
  }
  //! Sets when the sensors of a type deliver their batches from now on; false (and why) when
  //! it cannot.
  virtual bool setTiming(uint8_t sensorType, const SensorTiming &timing, std::string *error) {
    (void)sensorType;
    (void)timing;
    *error = "this simulator has no delivery timings";
    return false;
  }
  //! Sets the sensors of a type lying still (the default) or moving from now on: the device
  //! turning about z, and the weather moving the pressure. False (and why) for a sensor that
  //! motion does not change.
  virtual bool setMotion(uint8_t sensorType, bool moving, std::string *error) {
    (void)sensorType;
    (void)moving;
    *error = "this simulator has no motion";
    return false;
  }
  //! Feeds the sensors of a type from a recording or a CSV file of the tool's (see
  //! orvelt_sim/sensor_table.h, Feed) from now on; *samples says how many the file held.
  //! Anything but kFed comes with why in *error (a bad file's error names it and where).
  virtual FeedResult setFeed(uint8_t sensorType, const std::string &path, bool loop,
                             size_t *samples, std::string *error) {
    (void)sensorType;
    (void)path;
    (void)loop;
    (void)samples;
    *error = "this simulator takes no feeds";
    return FeedResult::kRefused;
  }
  //! The last call of a CHRE sensor function the nanoapp made for the sensors of a type (by
  //! its type for chreSensorFindDefault, by their handles for the others); none when it made
  //! none.
  virtual std::optional<RuntimeCall> lastCall(const std::string &function,
                                              uint8_t sensorType) const {
    (void)function;
    (void)sensorType;
    return std::nullopt;
  }
  //! Sets (or, kClear, clears every) runtime fault; false (and why) when it cannot.
  virtual bool injectFault(const RuntimeFault &fault, std::string *error) {
    (void)fault;
    *error = "this simulator injects no faults";
    return false;
  }
  //! Sets the hub's clock against the host's from now on: host time minus hub time, and how
  //! much faster the hub's runs; false (and why) when it cannot.
  virtual bool setHubClock(int64_t offsetNs, double driftPpm, std::string *error) {
    (void)offsetNs;
    (void)driftPpm;
    *error = "this simulator has one clock";
    return false;
  }
};

class HostLink {
 public:
  virtual ~HostLink() = default;
  //! Where received messages go from now on; null drops them. The receiver outlives its use.
  virtual void setReceiver(LinkReceiver *receiver) = 0;
  //! Sends one message to the nanoapp and delivers what arrives until its answer (see above).
  virtual SendResult send(uint32_t messageType, const std::vector<uint8_t> &payload) = 0;
  //! Lets duration pass on the link's clock, delivering what arrives meanwhile: the simulator
  //! advances its virtual clock, a device link waits in real time. False (and why in *error)
  //! when the link cannot.
  virtual bool run(uint64_t durationNs, std::string *error) = 0;
  //! The link's clock.
  virtual uint64_t now() const = 0;
  //! True once the connection is gone for good (a device whose daemon went away): nothing
  //! more can be sent or received, and the session stops.
  virtual bool closed() const { return false; }
  //! What the link received and did not deliver, as (what, count) pairs for the summary:
  //! on a device, other nanoapps' messages and other clients' traffic. Empty when it delivers
  //! everything.
  virtual std::vector<std::pair<std::string, uint64_t>> ignored() const { return {}; }
  //! The bytes of the nanoapp file at path, for loadNanoapp; why not (without the path) when
  //! it cannot be read, or empty. A link reads the file itself (regular files only, bounded);
  //! a replay reads nothing but its recording.
  virtual std::string readNanoapp(const std::string &path, std::vector<uint8_t> *bytes);
  //! Loads a nanoapp from the bytes of its shared object in place of the one running, and
  //! starts it: in process for the simulator, through the daemon's load transaction on a
  //! device. False (and why in *error) when it is refused; the running nanoapp then stays.
  virtual bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) {
    (void)image;
    *error = "this link cannot load nanoapps";
    return false;
  }
  //! Unloads the nanoapp under test; later messages to it are dropped, as for any app that is
  //! not loaded. False (and why) when it cannot, or none is loaded.
  virtual bool unloadNanoapp(std::string *error) {
    *error = "this link cannot unload nanoapps";
    return false;
  }
  //! The simulator behind the link; null for a link to a real device.
  virtual Simulator *simulator() { return nullptr; }
  virtual const Simulator *simulator() const { return nullptr; }
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_HOST_LINK_H_
