// Copyright 2026 The ORVELT Authors.
//
// The simulated device's sensors: what each describes, what its events carry and what it
// measures.
#include <utility>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {

using detail::kMs;
using detail::kSecond;

chreSensorSamplingStatus Sensor::offStatus() {
  chreSensorSamplingStatus status{};
  status.interval = CHRE_SENSOR_INTERVAL_DEFAULT;
  status.latency = CHRE_SENSOR_LATENCY_DEFAULT;
  status.enabled = false;
  return status;
}

std::vector<Sensor> defaultSensors(uint32_t firstHandle) {
  struct Row {
    uint8_t type;
    const char *name;
    Signal signal;
    uint64_t minInterval;
    uint64_t defaultInterval;
    bool onChange;
    bool oneShot;
    uint32_t fifoDepth;
  };
  // Rates of a typical phone IMU: 400 Hz inertial sensors, 100 Hz magnetometer, 25 Hz
  // barometer; the defaults are what a CHRE client gets when it states no preference. Motion
  // and stationary detection are one-shot sensors, as CHRE defines them. Fifo depths, in
  // readings, are what a batching sensor holds before it must deliver.
  static const Row kRows[] = {
      {1, "Simulated Accelerometer", Signal::kGravity, 2500000, 20 * kMs, false, false, 500},
      {2, "Simulated Instant Motion", Signal::kMotionStart, 20 * kMs, 20 * kMs, true, true, 1},
      {3, "Simulated Stationary Detect", Signal::kMotionStop, 20 * kMs, 20 * kMs, true, true, 1},
      {6, "Simulated Gyroscope", Signal::kRotation, 2500000, 20 * kMs, false, false, 500},
      {7, "Simulated Uncalibrated Gyroscope", Signal::kRotationUncal, 2500000, 20 * kMs, false,
       false, 500},
      {8, "Simulated Magnetometer", Signal::kMagneticField, 10 * kMs, 20 * kMs, false, false, 100},
      {9, "Simulated Uncalibrated Magnetometer", Signal::kMagneticFieldUncal, 10 * kMs, 20 * kMs,
       false, false, 100},
      {10, "Simulated Barometer", Signal::kPressure, 40 * kMs, 100 * kMs, false, false, 40},
      {11, "Simulated Temperature", Signal::kTemperature, kSecond, kSecond, false, false, 10},
      {12, "Simulated Light", Signal::kLight, 100 * kMs, 200 * kMs, false, false, 10},
      {13, "Simulated Proximity", Signal::kProximity, 100 * kMs, 200 * kMs, true, false, 1},
      {55, "Simulated Uncalibrated Accelerometer", Signal::kGravityUncal, 2500000, 20 * kMs, false,
       false, 500},
  };
  std::vector<Sensor> sensors;
  uint32_t handle = firstHandle;
  for (const Row &row : kRows) {
    Sensor s;
    s.handle = handle++;
    s.type = row.type;
    s.name = row.name;
    s.minInterval = row.minInterval;
    s.isOnChange = row.onChange;
    s.isOneShot = row.oneShot;
    s.fifoDepth = row.fifoDepth;
    // The forwarded types as the nanoapp reads them; temperature and light give a float.
    const protocol::ForwardedType *forwarded = protocol::findForwardedType(row.type);
    s.payload = forwarded != nullptr ? forwarded->payload : Payload::kFloat;
    s.signal = row.signal;
    s.defaultInterval = row.defaultInterval;
    sensors.push_back(std::move(s));
  }
  return sensors;
}

}  // namespace orvelt::sim
