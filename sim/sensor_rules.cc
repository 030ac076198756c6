// Copyright 2026 The ORVELT Authors.
//
// The framework's configure rules, for a sensor without a scripted configure answer.
#include <algorithm>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {

using detail::saturatingAdd;

// A mode the framework does not know is taken as DONE. An interval below the sensor's minimum
// is refused whatever the mode; the continuous modes are refused for a one-shot sensor and the
// one-shot modes for any other. A refused request changes nothing; DONE stops; a granted
// request samples at the interval asked for (the default interval for
// CHRE_SENSOR_INTERVAL_DEFAULT). A passive request is granted but samples nothing, as no other
// client of this runtime drives the sensor.
bool SensorTable::applyRules(Sensor &sensor, int32_t mode, uint64_t interval, uint64_t latency) {
  bool passive = false;
  bool oneShot = false;
  switch (mode) {
    case CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS:
      passive = true;
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS:
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT:
      passive = true;
      oneShot = true;
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT:
      oneShot = true;
      break;
    default:
      mode = CHRE_SENSOR_CONFIGURE_MODE_DONE;
      break;
  }
  // A sampling interval of 0 cannot be run, whatever a sensor says its minimum is.
  const uint64_t minimum = std::max<uint64_t>(sensor.minInterval, 1);
  if (interval < minimum) {
    return false;
  }
  if (sensor.orphan) {
    // A request left by an unloaded nanoapp still drives the sensor: a release or a passive
    // request leaves it sampling as that one asked, an active one gets the faster of the two.
    const Sensor::OrphanRequest &o = *sensor.orphan;
    if (mode == CHRE_SENSOR_CONFIGURE_MODE_DONE || passive) {
      mode = CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS;
      passive = false;
      interval = o.interval;
      latency = o.latency;
    } else {
      interval = interval == CHRE_SENSOR_INTERVAL_DEFAULT
                     ? std::min(std::max(sensor.defaultInterval, minimum), o.interval)
                     : std::min(interval, o.interval);
      latency = latency == CHRE_SENSOR_LATENCY_DEFAULT ? 0 : std::min(latency, o.latency);
    }
    oneShot = sensor.isOneShot;
  }
  if (mode == CHRE_SENSOR_CONFIGURE_MODE_DONE) {
    if (!sensor.timing.releaseDropsPending) {
      cutShort(sensor);
    }
    sensor.sampling = Sampling{};
    sensor.status = Sensor::offStatus();
    return true;
  }
  if (oneShot != sensor.isOneShot) {
    return false;
  }
  if (interval == CHRE_SENSOR_INTERVAL_DEFAULT) {
    interval = std::max(sensor.defaultInterval, minimum);
  }
  if (latency == CHRE_SENSOR_LATENCY_DEFAULT) {
    latency = 0;
  }
  cutShort(sensor);
  sensor.sampling = Sampling{};
  if (passive) {
    sensor.status = Sensor::offStatus();
    return true;
  }
  Sampling &s = sensor.sampling;
  s.active = true;
  s.interval = interval;
  // About latency / interval readings per event, no more than its fifo holds; one when the
  // deltas would not fit 32 bits.
  const uint64_t perEvent = interval > UINT32_MAX ? 1 : std::max<uint64_t>(1, latency / interval);
  const uint64_t fifo = sensor.fifoDepth != 0 ? sensor.fifoDepth : kMaxReadingsPerEvent;
  s.perEvent = static_cast<uint32_t>(std::min<uint64_t>({perEvent, fifo, kMaxReadingsPerEvent}));
  if (worldOf(sensor) != nullptr) {
    s.perEvent = 1;
  }
  s.origin = now_;
  s.nextSample = saturatingAdd(now_, interval);
  schedule(sensor);
  sensor.status.interval = interval;
  sensor.status.latency = latency;
  sensor.status.enabled = true;
  return true;
}

size_t SensorTable::orphanRequests() {
  size_t count = 0;
  for (Sensor &sensor : sensors_) {
    if (sensor.status.enabled) {
      sensor.orphan = Sensor::OrphanRequest{sensor.status.interval, sensor.status.latency};
      ++count;
    }
  }
  return count;
}

}  // namespace orvelt::sim
