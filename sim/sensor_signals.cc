// Copyright 2026 The ORVELT Authors.
//
// What the simulated device measures: each signal's value at a time, with seeded noise. A
// reading's noise on all its axes comes from one hash of (seed, sensor, time), so that values do
// not depend on the order in which events are built; the signal is chosen once per event.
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

// Standard normal noise by table: 13 bits of a hash pick one of 8192 equally likely values, the
// normal quantiles at the middles of 8192 equal steps of probability (the outermost about 3.7
// standard deviations out), scaled to unit variance. One hash gives three axes; a draw is a
// shift, a mask and a load.
class NormalTable {
 public:
  static constexpr int kBits = 13;
  static constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;

  NormalTable() {
    constexpr int n = 1 << kBits;
    double z = 0;
    double second = 0;
    for (int k = n / 2; k < n; ++k) {
      z = quantile((k + 0.5) / n, z);
      values_[k] = static_cast<float>(z);
      second += 2 * z * z;
    }
    const double scale = 1.0 / std::sqrt(second / n);
    for (int k = n / 2; k < n; ++k) {
      values_[k] = static_cast<float>(values_[k] * scale);
      values_[n - 1 - k] = -values_[k];
    }
  }

  //! A draw from the low kBits of `bits`.
  float operator()(uint64_t bits) const { return values_[bits & kMask]; }

 private:
  // The normal quantile of p >= 0.5 by Newton's method from a guess below it (the last
  // quantile): the distribution function is concave above 0, so the steps rise to the root
  // without passing it.
  static double quantile(double p, double guess) {
    double z = guess;
    for (int i = 0; i < 100; ++i) {
      const double cdf = 0.5 * std::erfc(-z / std::sqrt(2.0));
      const double step = (p - cdf) / (std::exp(-0.5 * z * z) / std::sqrt(2.0 * kPi));
      z += step;
      if (step < 1e-12) {
        break;
      }
    }
    return z;
  }

  float values_[1 << kBits];
};

const NormalTable &normal() {
  static const NormalTable table;
  return table;
}

// The values of readings whose signal is a function of time and three noise draws; `value`
// fills v[0..axes) from the reading's time in seconds and the draws.
template <typename Value>
void fill(uint64_t seed, const Sensor &sensor, const uint64_t *ticks, uint32_t count,
          uint8_t *readings, size_t stride, Value value) {
  // Held in locals: the stores through `readings` could alias anything the loop reads.
  const NormalTable &gaussian = normal();
  const size_t axes = sensor.payload == Payload::kThreeAxis ? 3 : 1;
  const double bias = sensor.imperfection.bias;
  const uint64_t keyBase = detail::keyBase(seed, sensor);
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t t = ticks[k];
    const uint64_t key = detail::mix(keyBase ^ t);
    const double noise[3] = {gaussian(key), gaussian(key >> NormalTable::kBits),
                             gaussian(key >> (2 * NormalTable::kBits))};
    double v[3] = {0, 0, 0};
    value(t, noise, v);
    uint8_t *values = readings + k * stride + sizeof(uint32_t);
    for (size_t a = 0; a < axes; ++a) {
      const float f = static_cast<float>(v[a] + bias);
      std::memcpy(values + a * sizeof(float), &f, sizeof(f));
    }
  }
}

// A constant three-axis signal plus noise of one standard deviation on every axis.
void fillSteady(uint64_t seed, const Sensor &sensor, const uint64_t *ticks, uint32_t count,
                uint8_t *readings, size_t stride, const double (&mean)[3], double sigma) {
  fill(seed, sensor, ticks, count, readings, stride,
       [&](uint64_t, const double(&noise)[3], double(&v)[3]) {
         for (int a = 0; a < 3; ++a) {
           v[a] = mean[a] + sigma * noise[a];
         }
       });
}

double seconds(uint64_t t) { return static_cast<double>(t) / detail::kSecond; }

}  // namespace

const char *signalText(Signal signal) {
  switch (signal) {
    case Signal::kGravity:
      return "at rest: x 0, y 0, z 9.80665 m/s^2, noise sd 0.03";
    case Signal::kGravityUncal:
      return "as the accelerometer, plus a bias of 0.12, -0.08, 0.05 m/s^2";
    case Signal::kRotation:
      return "turning about z: x 0, y 0, z 0.1 rad/s, noise sd 0.002";
    case Signal::kRotationUncal:
      return "as the gyroscope, plus a bias of 0.01, -0.02, 0.005 rad/s";
    case Signal::kMagneticField:
      return "25 uT turning in x-y at -0.1 rad/s, z -40 uT, noise sd 0.3";
    case Signal::kMagneticFieldUncal:
      return "as the magnetometer, plus a bias of 12, -7, 20 uT";
    case Signal::kPressure:
      return "1013.25 hPa falling 0.5 an hour, +-0.4 over 15 min, noise sd 0.01";
    case Signal::kTemperature:
      return "24 C, +-0.5 over 30 min, noise sd 0.02";
    case Signal::kLight:
      return "320 lx, +-40 over a minute, noise sd 2";
    case Signal::kProximity:
      return "near or far, flipping at seeded times";
    case Signal::kMotionStart:
      return "an occurrence when seeded motion starts";
    case Signal::kMotionStop:
      return "an occurrence when seeded motion stops";
  }
  return "";
}

void SensorTable::fillValues(const Sensor &sensor, const uint64_t *ticks, uint32_t count,
                             uint8_t *readings, size_t stride) const {
  const uint64_t seed = options_.seed;
  switch (sensor.signal) {
    case Signal::kGravity:
      fillSteady(seed, sensor, ticks, count, readings, stride, {0, 0, kStandardGravity}, 0.03);
      return;
    case Signal::kGravityUncal:
      fillSteady(seed, sensor, ticks, count, readings, stride,
                 {0.12, -0.08, kStandardGravity + 0.05}, 0.03);
      return;
    case Signal::kRotation:
      fillSteady(seed, sensor, ticks, count, readings, stride, {0, 0, kTurnRate}, 0.002);
      return;
    case Signal::kRotationUncal:
      fillSteady(seed, sensor, ticks, count, readings, stride, {0.01, -0.02, kTurnRate + 0.005},
                 0.002);
      return;
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal: {
      // The device turns, so the field it sees turns the other way; microtesla, with a
      // hard-iron offset when uncalibrated.
      const bool uncal = sensor.signal == Signal::kMagneticFieldUncal;
      const double offset[3] = {uncal ? 12.0 : 0, uncal ? -7.0 : 0, uncal ? 20.0 : 0};
      fill(seed, sensor, ticks, count, readings, stride,
           [&](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             const double heading = -kTurnRate * seconds(t);
             v[0] = 25.0 * std::cos(heading) + 0.3 * noise[0] + offset[0];
             v[1] = 25.0 * std::sin(heading) + 0.3 * noise[1] + offset[1];
             v[2] = -40.0 + 0.3 * noise[2] + offset[2];
           });
      return;
    }
    case Signal::kPressure:
      fill(seed, sensor, ticks, count, readings, stride,
           [](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             const double s = seconds(t);
             v[0] = 1013.25 - 0.5 * s / 3600.0 + 0.4 * std::sin(2.0 * kPi * s / 900.0) +
                    0.01 * noise[0];
           });
      return;
    case Signal::kTemperature:
      fill(seed, sensor, ticks, count, readings, stride,
           [](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             v[0] = 24.0 + 0.5 * std::sin(2.0 * kPi * seconds(t) / 1800.0) + 0.02 * noise[0];
           });
      return;
    case Signal::kLight:
      fill(seed, sensor, ticks, count, readings, stride,
           [](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             v[0] = 320.0 + 40.0 * std::sin(2.0 * kPi * seconds(t) / 60.0) + 2.0 * noise[0];
           });
      return;
    case Signal::kProximity: {
      const uint8_t isNear = sensor.sampling.lastSeen == 1 ? 1 : 0;
      for (uint32_t k = 0; k < count; ++k) {
        std::memcpy(readings + k * stride + sizeof(uint32_t), &isNear, 1);
      }
      return;
    }
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return;  // an occurrence carries nothing but its time
  }
}

}  // namespace orvelt::sim
