// Copyright 2026 The ORVELT Authors.
//
// What the simulated device measures: each signal's value at a time, with seeded noise.
#include <cmath>
#include <cstring>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStandardGravity = 9.80665;
//! The slow rotation about z that the gyroscope and magnetometer see, rad/s.
constexpr double kTurnRate = 0.1;

// A value of about standard normal distribution drawn from the key: the sum of four uniform
// 16-bit parts of one hash (Irwin-Hall), centred and scaled to unit variance. Within 3.5
// standard deviations, which is all a simulated sensor's noise needs, at the cost of one hash.
double gaussian(uint64_t key) {
  const uint64_t bits = detail::mix(key);
  const uint64_t sum =
      (bits & 0xFFFF) + (bits >> 16 & 0xFFFF) + (bits >> 32 & 0xFFFF) + (bits >> 48);
  // Each part is uniform on [0, 65535]: mean 32767.5, variance (65536^2 - 1) / 12.
  constexpr double kMean = 4 * 32767.5;
  constexpr double kScale = 1.0 / (65536.0 * 0.57735026918962576);  // 1 / sqrt(4 * 65536^2 / 12)
  return (static_cast<double>(sum) - kMean) * kScale;
}

}  // namespace

// The reading's values after its timestampDelta, from the sensor's signal at time t.
void SensorTable::fillReading(const Sensor &sensor, uint64_t t, uint8_t *reading) const {
  const double seconds = static_cast<double>(t) / detail::kSecond;
  const uint64_t key = detail::drawKey(options_.seed, sensor, t);
  auto noise = [&](int axis, double sigma) {
    return sigma * gaussian(key + static_cast<uint64_t>(axis));
  };
  double v[3] = {0, 0, 0};
  switch (sensor.signal) {
    case Signal::kGravity:
    case Signal::kGravityUncal: {
      v[0] = noise(0, 0.03);
      v[1] = noise(1, 0.03);
      v[2] = kStandardGravity + noise(2, 0.03);
      if (sensor.signal == Signal::kGravityUncal) {
        v[0] += 0.12;
        v[1] -= 0.08;
        v[2] += 0.05;
      }
      break;
    }
    case Signal::kRotation:
    case Signal::kRotationUncal: {
      v[0] = noise(0, 0.002);
      v[1] = noise(1, 0.002);
      v[2] = kTurnRate + noise(2, 0.002);
      if (sensor.signal == Signal::kRotationUncal) {
        v[0] += 0.01;
        v[1] -= 0.02;
        v[2] += 0.005;
      }
      break;
    }
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal: {
      // The device turns, so the field it sees turns the other way; microtesla.
      const double heading = -kTurnRate * seconds;
      v[0] = 25.0 * std::cos(heading) + noise(0, 0.3);
      v[1] = 25.0 * std::sin(heading) + noise(1, 0.3);
      v[2] = -40.0 + noise(2, 0.3);
      if (sensor.signal == Signal::kMagneticFieldUncal) {
        v[0] += 12.0;
        v[1] -= 7.0;
        v[2] += 20.0;
      }
      break;
    }
    case Signal::kPressure:
      v[0] = 1013.25 - 0.5 * seconds / 3600.0 + 0.4 * std::sin(2.0 * kPi * seconds / 900.0) +
             noise(0, 0.01);
      break;
    case Signal::kTemperature:
      v[0] = 24.0 + 0.5 * std::sin(2.0 * kPi * seconds / 1800.0) + noise(0, 0.02);
      break;
    case Signal::kLight:
      v[0] = 320.0 + 40.0 * std::sin(2.0 * kPi * seconds / 60.0) + noise(0, 2.0);
      break;
    case Signal::kProximity: {
      const uint8_t isNear = sensor.sampling.lastSeen == 1 ? 1 : 0;
      std::memcpy(reading + sizeof(uint32_t), &isNear, 1);
      return;
    }
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return;  // an occurrence carries nothing but its time
  }
  const size_t axes = sensor.payload == Payload::kThreeAxis ? 3 : 1;
  for (size_t a = 0; a < axes; ++a) {
    const float f = static_cast<float>(v[a] + sensor.imperfection.bias);
    std::memcpy(reading + sizeof(uint32_t) + a * sizeof(float), &f, sizeof(f));
  }
}

}  // namespace orvelt::sim
