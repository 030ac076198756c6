// Copyright 2026 The ORVELT Authors.
//
// Simulated sensors on a virtual clock. A SensorWorld adds its sensors to a Runtime, answers
// the nanoapp's configure calls as CHRE does, and on advance() delivers the data events that
// fall due, in time order, with readings from a deterministic, seeded signal per sensor.
#ifndef ORVELT_SIM_SENSOR_WORLD_H_
#define ORVELT_SIM_SENSOR_WORLD_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::sim {

class Nanoapp;

//! The CHRE record that a sensor's data events carry.
using Payload = protocol::PayloadKind;

//! What the simulated device measures for a sensor.
enum class Signal : uint8_t {
  kGravity,             //!< accelerometer at rest: gravity on z plus noise
  kGravityUncal,        //!< the same with a constant bias
  kRotation,            //!< gyroscope: slow rotation about z plus noise
  kRotationUncal,       //!< the same with a constant bias
  kMagneticField,       //!< the earth's field, turning with the slow rotation
  kMagneticFieldUncal,  //!< the same with a hard-iron offset
  kPressure,            //!< barometer: drifting pressure in hPa
  kTemperature,         //!< degrees Celsius
  kLight,               //!< lux
  kProximity,           //!< near / far, toggling every few seconds
  kMotionStart,         //!< an occurrence when the device starts moving
  kMotionStop,          //!< an occurrence when the device comes to rest
};

struct SensorModel {
  uint8_t type = 0;
  std::string name;
  Payload payload = Payload::kThreeAxis;
  Signal signal = Signal::kGravity;
  uint64_t minInterval = 0;      //!< the fastest sampling accepted, ns
  uint64_t defaultInterval = 0;  //!< what CHRE_SENSOR_INTERVAL_DEFAULT asks for, ns
  //! Reports only changes (proximity, motion), one reading per event, instead of sampling.
  bool onChange = false;
};

//! Every type that the nanoapp forwards (orvelt::protocol::kForwardedTypes), each with the
//! payload the nanoapp reads it as, and 11 and 12, which it does not forward.
std::vector<SensorModel> defaultSensorModels();

//! What a sensor produced.
struct SensorStats {
  uint64_t samplesGenerated = 0;  //!< readings put into events; one per occurrence
  uint64_t events = 0;
};

//! A data event just delivered to the nanoapp.
struct DeliveredEvent {
  size_t sensor = 0;  //!< index in the world
  uint16_t eventType = 0;
  uint64_t baseTimestamp = 0;
  uint16_t readingCount = 0;
};

class SensorWorld {
 public:
  struct Options {
    uint64_t seed = 1;
    uint64_t startTime = 0;  //!< the virtual clock at construction, ns
    uint32_t firstHandle = 1001;
  };
  //! Readings per event are at most this many (the width of readingCount).
  static constexpr uint32_t kMaxReadingsPerEvent = 65535;

  //! Adds the sensors to the runtime and takes over its configure calls; the runtime must
  //! outlive the world.
  explicit SensorWorld(Runtime &runtime);
  SensorWorld(Runtime &runtime, Options options,
              std::vector<SensorModel> models = defaultSensorModels());
  ~SensorWorld();  // hands configure calls back to the runtime's default handling
  SensorWorld(const SensorWorld &) = delete;
  SensorWorld &operator=(const SensorWorld &) = delete;

  uint64_t now() const { return now_; }
  //! Moves the virtual clock on by duration, delivering every event due by then to app in
  //! time order (readings cut short by a reconfiguration first); afterEach is called after
  //! each delivery, before the next, so that the messages it caused can be taken.
  using Observer = std::function<void(const DeliveredEvent &)>;
  void advance(Nanoapp &app, uint64_t duration, const Observer &afterEach = {});
  //! When the next event falls due; UINT64_MAX when nothing is sampling.
  uint64_t nextEventTime() const;

  size_t size() const { return sensors_.size(); }
  const SensorModel &model(size_t i) const { return sensors_[i].model; }
  uint32_t handle(size_t i) const { return sensors_[i].handle; }
  const SensorStats &stats(size_t i) const { return sensors_[i].stats; }
  //! The sensor's sampling as CHRE reports it.
  const chreSensorSamplingStatus &status(size_t i) const;
  //! Index of the sensor with that handle, or of the first of that type; -1 when none.
  int indexOfHandle(uint32_t handle) const;
  int indexOfType(uint8_t type) const;

 private:
  class Toggles;
  struct Stream {
    bool active = false;
    bool oneShot = false;
    uint64_t interval = 0;
    uint32_t perEvent = 1;
    uint64_t origin = 0;      // configure time: ticks at origin + k * interval, k >= 1
    uint64_t nextSample = 0;  // sampling: time of the next event's first reading
    uint64_t due = UINT64_MAX;
    int lastSeen = -1;  // on-change: the state last observed, -1 before the first
  };
  struct Entry {
    SensorModel model;
    uint32_t handle = 0;
    SensorStats stats;
    Stream stream;
    Toggles *world = nullptr;  // on-change sensors: the state they observe
  };
  //! Readings that a reconfiguration cut short, delivered at the time it happened.
  struct Flush {
    size_t sensor;
    uint64_t firstSample;
    uint64_t interval;
    uint32_t count;
    uint64_t time;
  };

  bool configure(Entry &entry, Sensor &sensor, chreSensorConfigureMode mode, uint64_t interval,
                 uint64_t latency);
  void cutShort(size_t index);
  void schedule(Entry &entry);
  void deliver(Nanoapp &app, size_t index, uint64_t firstSample, uint64_t interval, uint32_t count,
               const Observer &afterEach);
  void fillReading(const Entry &entry, uint64_t time, uint8_t *reading) const;

  Runtime &runtime_;
  Options options_;
  uint64_t now_;
  std::vector<Entry> sensors_;
  std::deque<Flush> flushes_;
  std::unique_ptr<Toggles> proximity_;
  std::unique_ptr<Toggles> motion_;
  std::vector<uint64_t> eventBuffer_;  // 8-byte aligned storage for one event's data
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_SENSOR_WORLD_H_
