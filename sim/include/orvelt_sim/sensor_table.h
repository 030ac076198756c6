// Copyright 2026 The ORVELT Authors.
//
// The simulated runtime's sensors: one table holding, per sensor, what CHRE describes, how the
// runtime answers for it, the sampling in force and what it produced. The table applies the
// framework's configure rules and, on a virtual clock, produces the data events that fall due,
// in time order, with readings from a deterministic, seeded signal per sensor. Its parts:
// sensor_catalogue.cc (the simulated device's sensors), sensor_answers.cc (CHRE's calls),
// sensor_rules.cc (configure), sensor_schedule.cc (which event falls due), sensor_events.cc
// (building them) and sensor_signals.cc (the values).
#ifndef ORVELT_SIM_SENSOR_TABLE_H_
#define ORVELT_SIM_SENSOR_TABLE_H_

#include <chre.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::sim {

//! The CHRE record that a sensor's data events carry.
using Payload = protocol::PayloadKind;

//! What the simulated device measures for a sensor.
enum class Signal : uint8_t {
  kGravity,             //!< accelerometer at rest: gravity on z plus noise
  kGravityUncal,        //!< the same with a constant bias
  kRotation,            //!< gyroscope: still, or a slow rotation about z, plus noise
  kRotationUncal,       //!< the same with a constant bias
  kMagneticField,       //!< the earth's field: fixed, or turning with the slow rotation
  kMagneticFieldUncal,  //!< the same with a hard-iron offset
  kPressure,            //!< barometer in hPa: steady, or drifting as the weather does
  kTemperature,         //!< degrees Celsius
  kLight,               //!< lux
  kProximity,           //!< near / far, toggling every few seconds
  kMotionStart,         //!< an occurrence when the device starts moving
  kMotionStop,          //!< an occurrence when the device comes to rest
};

//! What a signal's values are, in words, its noise density among them: what an expect on
//! them can rely on. moving: the device turning (and the weather changing), not lying still.
std::string signalText(Signal signal, bool moving);
//! A signal's white noise density, in its unit per root hertz; 0 for those without noise.
double noiseDensity(Signal signal);
//! The sd of a reading's noise sampled at an interval: the density times the root of the
//! bandwidth, half the rate.
double noiseSd(Signal signal, uint64_t intervalNs);
//! Whether the signal changes when the device moves (the gyroscopes, the magnetometers, the
//! barometer's weather).
bool canMove(Signal signal);

//! The sampling a sensor is doing: set by a granted configure, advanced by the clock.
struct Sampling {
  bool active = false;
  uint64_t interval = 0;
  uint32_t perEvent = 1;    //!< readings gathered into one event
  uint64_t origin = 0;      //!< configure time: ticks at origin + k * interval, k >= 1
  uint64_t nextSample = 0;  //!< the time of the next event's first reading
  uint64_t due = UINT64_MAX;
  int lastSeen = -1;    //!< on-change: the state last reported, -1 before the first
  uint64_t queued = 0;  //!< the table's number for the due time it queued; 0 when none
};

//! What a sensor produced.
struct SensorStats {
  uint64_t samplesGenerated = 0;  //!< readings put into events; one per occurrence
  uint64_t events = 0;
  uint64_t readingsDropped = 0;  //!< readings the sensor left out on purpose (Imperfection)
};

//! How a sampling sensor falls short of a perfect one, deterministically from the seed.
struct Imperfection {
  double jitter = 0;    //!< each reading's time off its tick by up to this share of the interval
  double drop = 0;      //!< the share of readings left out of their events
  double bias = 0;      //!< added to every value
  uint64_t lateNs = 0;  //!< each event delivered up to this much after its last reading
  bool any() const { return jitter > 0 || drop > 0 || bias != 0 || lateNs > 0; }
};

//! When a sampling sensor's batches reach the nanoapp, of the sound ways a framework has.
struct Timing {
  //! A batching request's readings go in windows of its batch's length from the request on,
  //! each delivered at its window's end (a reading exactly at the end opens the next window);
  //! off, each batch is delivered at its last reading.
  bool atWindowEnd = false;
  //! A release drops the readings batched and not yet delivered (the framework flushes them,
  //! then ends the nanoapp's subscription before they arrive); off, they are delivered first.
  bool releaseDropsPending = false;
};

//! Readings a sensor takes from data instead of its signal: sample times relative to the
//! first (0, increasing) and up to three values each, in the sensor's unit. At the interval
//! the data was sampled at (within 1% of its median step) the readings are its samples one by
//! one, in order; at any other interval each reading is the data linearly interpolated at its
//! time since the first reading taken from it. At the end the data starts over (loop) or the
//! sensor leaves its readings out (counted as readings it left out on purpose).
struct Feed {
  std::vector<uint64_t> timesNs;
  std::vector<std::array<float, 3>> values;
  bool loop = false;
  uint64_t stepNs = 0;  //!< the median step between the times, worked out once (makeFeed)
};
//! A feed of these readings, its median step worked out (0 below two readings).
std::shared_ptr<const Feed> makeFeed(std::vector<uint64_t> timesNs,
                                     std::vector<std::array<float, 3>> values, bool loop);

//! Where a sensor is in its feed.
struct FeedState {
  std::shared_ptr<const Feed> feed;
  uint64_t taken = 0;    //!< readings taken from it so far
  uint64_t firstNs = 0;  //!< the time of the first reading taken from it
};

//! Answers to the CHRE calls scripted for one sensor, to test a caller's handling of each answer
//! and of every combination (a call that fails but fills its record, or succeeds without). A
//! field left unset gives the honest answer.
struct ScriptedAnswers {
  std::optional<bool> infoFills;       //!< chreGetSensorInfo fills the description; unset: it does
  std::optional<bool> infoResult;      //!< what chreGetSensorInfo returns; unset: whether it filled
  std::optional<uint8_t> infoType;     //!< the description's sensorType; unset: the sensor's type
  std::optional<bool> statusResult;    //!< what chreGetSensorSamplingStatus returns; unset: true
  std::optional<bool> statusFills;     //!< it fills the record; unset: what it returns
  std::optional<uint8_t> enabledByte;  //!< the byte stored as the status's `enabled` bool
  //! Every configure call granted as it stands (the status takes its interval and latency,
  //! enabled unless the mode is DONE) or refused. Unset, the framework's rules decide and a
  //! granted request starts the sampling.
  std::optional<bool> configureResult;
};

//! One sensor: its description, the runtime's answers for it, and its state.
struct Sensor {
  // What chreGetSensorInfo describes.
  uint32_t handle = 0;
  uint8_t type = 0;
  std::string name;
  uint64_t minInterval = 0;  //!< the fastest sampling granted, ns (at least 1 in effect)
  bool isOnChange = false;   //!< reports changes only, one reading per event
  bool isOneShot = false;    //!< takes the one-shot modes only, and stops after one event
  uint32_t fifoDepth = 0;    //!< readings it batches at most before delivering; 0: no limit
  // What its events carry and what they measure.
  Payload payload = Payload::kThreeAxis;
  Signal signal = Signal::kGravity;
  bool moving = false;                  //!< lying still unless motion was asked for (canMove)
  uint64_t defaultInterval = 20000000;  //!< what CHRE_SENSOR_INTERVAL_DEFAULT asks for, ns
  Imperfection imperfection;            //!< none by default
  Timing timing;                        //!< at the last reading, flushed on release
  FeedState feed;                       //!< no feed by default: its signal
  // How the runtime answers for it.
  bool isDefault = true;    //!< found by chreSensorFindDefault for its type
  ScriptedAnswers answers;  //!< the honest answers unless a test scripts others

  // State.
  //! A request whose nanoapp was unloaded without releasing it (Settings::requestsOutliveUnload):
  //! nobody can release it any more, and every later request is merged with it.
  struct OrphanRequest {
    uint64_t interval = 0;
    uint64_t latency = 0;
  };
  std::optional<OrphanRequest> orphan;
  chreSensorSamplingStatus status = offStatus();  //!< what chreGetSensorSamplingStatus reports
  Sampling sampling;
  SensorStats stats;
  uint32_t position = 0;  //!< its place in the table, set when added: a tie in time goes first
  //! The name as handed out: exactly as long as it is, so that a read past it shows.
  std::shared_ptr<const char[]> nameCopy;
  size_t nameCopySize = 0;  //!< its bytes, the terminator included

  static chreSensorSamplingStatus offStatus();
};

//! Every type that the nanoapp forwards (orvelt::protocol::kForwardedTypes), each with the
//! payload the nanoapp reads it as, and 11 and 12, which it does not forward; handles from
//! firstHandle on.
std::vector<Sensor> defaultSensors(uint32_t firstHandle = 1001);

//! The hub's clock against the host's. The table's virtual clock is the host's; every sample
//! time it stamps is the hub's: from host time `since` on, hub = host - offset + drift.
struct HubClock {
  int64_t offsetNs = 0;  //!< host time minus hub time at `since`; positive: the hub is behind
  double driftPpm = 0;   //!< how much faster the hub's clock runs, parts per million
  uint64_t since = 0;    //!< host time from which the offset and drift hold

  //! The hub's time at a host time; a hub clock does not read below 0 (nor past its end).
  uint64_t hubTime(uint64_t hostTime) const;
  //! Host time minus hub time at a host time, as the drift has moved it.
  int64_t offsetAt(uint64_t hostTime) const;
};

//! A data event due, built in the table's storage: valid until the next call of nextDue().
struct DueEvent {
  const Sensor *sensor = nullptr;
  uint16_t eventType = 0;
  const void *data = nullptr;
  uint64_t baseTimestamp = 0;
  uint16_t readingCount = 0;
};

class SensorTable {
 public:
  struct Options {
    uint64_t seed = 1;       //!< of the signals and of the world's changes
    uint64_t startTime = 0;  //!< the virtual clock at construction, ns
  };
  //! Readings per event are at most this many (the width of readingCount).
  static constexpr uint32_t kMaxReadingsPerEvent = 65535;

  explicit SensorTable(Options options);
  ~SensorTable();
  SensorTable(const SensorTable &) = delete;
  SensorTable &operator=(const SensorTable &) = delete;

  //! Adds a sensor; the reference stays valid for the table's life. Of two sensors with the
  //! same handle the first answers.
  Sensor &add(Sensor sensor);
  Sensor *byHandle(uint32_t handle);
  const Sensor *byHandle(uint32_t handle) const;
  //! The first sensor of the type, default or not.
  const Sensor *byType(uint8_t type) const;
  size_t size() const { return sensors_.size(); }
  auto begin() const { return sensors_.begin(); }
  auto end() const { return sensors_.end(); }

  // --- The CHRE sensor calls ------------------------------------------------------------------
  const Sensor *findDefault(uint8_t type) const;
  //! chreGetSensorInfo: whether the call succeeds, *info filled as the sensor's answers say.
  bool describe(uint32_t handle, chreSensorInfo *info);
  bool samplingStatus(uint32_t handle, chreSensorSamplingStatus *status) const;
  //! chreSensorConfigure, mode taken as any integer the caller passed.
  bool configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency);
  //! Every sensor's request in force becomes an orphan, left sampling; how many there are.
  size_t orphanRequests();

  // --- The clock ------------------------------------------------------------------------------
  uint64_t now() const { return now_; }
  //! When the next event falls due; UINT64_MAX when nothing is sampling.
  uint64_t nextEventTime() const;
  //! The next event due by `end`, in time order (readings cut short by a reconfiguration
  //! first), with the clock moved to its time; nothing when none is due by then.
  std::optional<DueEvent> nextDue(uint64_t end);
  //! Moves the clock to `end` once nothing more is due by then.
  void finishAt(uint64_t end);
  //! Sets the hub's clock against the host's from now on.
  void setHubClock(int64_t offsetNs, double driftPpm);
  const HubClock &hubClock() const { return hubClock_; }
  //! The hub's clock now: what chreGetTime() reads.
  uint64_t hubNow() const { return hubClock_.hubTime(now_); }

 private:
  class Toggles;
  //! Readings that a reconfiguration cut short, delivered at the time it happened.
  struct Flush {
    Sensor *sensor;
    uint64_t firstSample;
    uint64_t interval;
    uint32_t count;
  };

  //! A sensor's next due time, queued: the queue holds each time a sensor was given, and an
  //! entry is current while its number is the sensor's `sampling.queued`.
  struct Queued {
    uint64_t due;
    uint32_t position;
    uint64_t number;
    Sensor *sensor;
    //! The heap's order: the latest first, so that the front is the earliest (ties to the
    //! sensor added first).
    bool operator<(const Queued &other) const {
      return due != other.due ? due > other.due : position > other.position;
    }
  };

  bool applyRules(Sensor &sensor, int32_t mode, uint64_t interval, uint64_t latency);
  //! How many readings a sampling sensor's next event holds, and when its window ends (the
  //! time of its last reading unless the sensor delivers at its window's end).
  uint32_t eventReadings(const Sensor &sensor, uint64_t *deliverAt) const;
  void cutShort(Sensor &sensor);
  //! Sets the sensor's due time and queues it.
  void schedule(Sensor &sensor);
  void setDue(Sensor &sensor);
  //! Queues the sensor's due time, when it has one.
  void enqueue(Sensor &sensor);
  std::optional<DueEvent> nextBuilt(uint64_t end);
  //! How late the event whose last reading is at `last` is delivered (Imperfection::lateNs).
  uint64_t lateness(const Sensor &sensor, uint64_t last) const;
  Toggles *worldOf(const Sensor &sensor) const;
  DueEvent build(Sensor &sensor, uint64_t firstSample, uint64_t interval, uint32_t count);
  bool deltaFits(uint64_t previous, uint64_t t) const;
  void splitAt(Sensor &sensor, uint64_t tick, uint64_t interval, uint32_t count);
  //! The values of `count` readings `stride` bytes apart from `readings` on, each after its
  //! timestampDelta, from the sensor's signal at the reading's tick, sampled at `interval`.
  void fillValues(const Sensor &sensor, uint64_t interval, const uint64_t *ticks, uint32_t count,
                  uint8_t *readings, size_t stride) const;
  //! fillValues for a constant three-axis signal plus its noise, from values worked out once.
  void fillSteady(const Sensor &sensor, uint64_t interval, const uint64_t *ticks, uint32_t count,
                  uint8_t *readings, size_t stride, const double (&mean)[3]) const;
  //! The reading from the sensor's feed at tick (sensor_feed.cc); false when the feed is over.
  bool feedReading(Sensor &sensor, uint64_t tick, uint64_t interval, uint8_t *reading) const;

  Options options_;
  uint64_t now_;
  HubClock hubClock_;
  std::deque<Sensor> sensors_;  // stable addresses
  std::unordered_map<uint32_t, Sensor *> byHandle_;
  std::deque<Flush> flushes_;
  std::vector<Queued> queue_;  // a heap (std::push_heap) of due times
  uint64_t queuedCount_ = 0;
  std::unique_ptr<Toggles> proximity_;
  std::unique_ptr<Toggles> motion_;
  std::vector<uint64_t> eventBuffer_;  // 8-byte aligned storage for one event's data
  std::vector<uint64_t> ticks_;        // the ticks of the event's readings kept
  //! A steady signal's reading values, one for each noise draw of each axis, worked out once
  //! for the settings they hold for (sensor_signals.cc); by the sensor's position.
  struct SteadyValues {
    uint64_t interval = 0;
    double sigma = 0;
    double mean[3] = {0, 0, 0};
    double bias = 0;
    std::vector<float> values;  // empty until worked out
  };
  mutable std::vector<SteadyValues> steady_;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_SENSOR_TABLE_H_
