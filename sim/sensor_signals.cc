// Copyright 2026 The ORVELT Authors.
//
// What the simulated device measures: each signal's value at a time, with seeded noise of a
// density (its sd grows with the square root of the sampling rate's bandwidth). The device lies
// still unless motion is asked for. A reading's noise on all its axes comes from one hash of
// (seed, sensor, time), so that values do not depend on the order in which events are built;
// the signal is chosen once per event.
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

double seconds(uint64_t t) { return static_cast<double>(t) / detail::kSecond; }

// Each signal's white noise as a density, in its unit per root hertz, and the words for it.
// A sensor sampling at f Hz sees the band up to f / 2, so its noise sd is the density times
// sqrt(f / 2): the slower it samples, the quieter each reading, as a real sensor's filter makes
// it. The densities are those of a good phone IMU, well inside the high-fidelity limits.
struct Noise {
  double density;
  const char *text;
};
Noise noiseOf(Signal signal) {
  switch (signal) {
    case Signal::kGravity:
    case Signal::kGravityUncal:
      return {0.001, "noise density 0.001 m/s^2/sqrt(Hz)"};
    case Signal::kRotation:
    case Signal::kRotationUncal:
      return {0.0001, "noise density 0.0001 rad/s/sqrt(Hz)"};
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal:
      return {0.05, "noise density 0.05 uT/sqrt(Hz)"};
    case Signal::kPressure:
      return {0.002, "noise density 0.002 hPa/sqrt(Hz)"};
    case Signal::kTemperature:
      return {0.005, "noise density 0.005 C/sqrt(Hz)"};
    case Signal::kLight:
      return {0.5, "noise density 0.5 lx/sqrt(Hz)"};
    case Signal::kProximity:
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      break;
  }
  return {0, ""};
}

}  // namespace

double noiseDensity(Signal signal) { return noiseOf(signal).density; }

double noiseSd(Signal signal, uint64_t intervalNs) {
  if (intervalNs == 0) {
    return 0;
  }
  const double bandwidthHz = 0.5 * 1e9 / static_cast<double>(intervalNs);
  return noiseOf(signal).density * std::sqrt(bandwidthHz);
}

std::string signalText(Signal signal, bool moving) {
  const std::string noise = noiseOf(signal).text;
  switch (signal) {
    case Signal::kGravity:
      return "lying still: x 0, y 0, z 9.80665 m/s^2, " + noise;
    case Signal::kGravityUncal:
      return "as the accelerometer, plus a bias of 0.12, -0.08, 0.05 m/s^2, " + noise;
    case Signal::kRotation:
      return std::string(moving ? "turning about z: x 0, y 0, z 0.1 rad/s, "
                                : "lying still: x 0, y 0, z 0 rad/s, ") +
             noise;
    case Signal::kRotationUncal:
      return std::string(moving ? "turning about z at 0.1 rad/s" : "lying still") +
             ", plus a bias of 0.01, -0.02, 0.005 rad/s, " + noise;
    case Signal::kMagneticField:
      return std::string(moving ? "25 uT turning in x-y at -0.1 rad/s" : "x 25, y 0") +
             ", z -40 uT, " + noise;
    case Signal::kMagneticFieldUncal:
      return std::string(moving ? "25 uT turning in x-y at -0.1 rad/s" : "x 25, y 0") +
             ", z -40 uT, plus a bias of 12, -7, 20 uT, " + noise;
    case Signal::kPressure:
      return std::string(moving ? "1013.25 hPa falling 0.5 an hour, +-0.4 over 15 min"
                                : "1013.25 hPa") +
             ", " + noise;
    case Signal::kTemperature:
      return "24 C, +-0.5 over 30 min, " + noise;
    case Signal::kLight:
      return "320 lx, +-40 over a minute, " + noise;
    case Signal::kProximity:
      return "near or far, flipping at seeded times";
    case Signal::kMotionStart:
      return "an occurrence when seeded motion starts";
    case Signal::kMotionStop:
      return "an occurrence when seeded motion stops";
  }
  return "";
}

bool canMove(Signal signal) {
  switch (signal) {
    case Signal::kRotation:
    case Signal::kRotationUncal:
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal:
    case Signal::kPressure:
      return true;
    default:
      return false;
  }
}

// A constant three-axis signal plus noise of one standard deviation on every axis: each axis's
// value depends on its noise draw alone, so the values of all 8192 draws are worked out once
// for the settings, exactly as fill works out a value, and each reading looks its three up.
void SensorTable::fillSteady(const Sensor &sensor, uint64_t interval, const uint64_t *ticks,
                             uint32_t count, uint8_t *readings, size_t stride,
                             const double (&mean)[3]) const {
  if (steady_.size() <= sensor.position) {
    steady_.resize(sensor.position + 1);
  }
  SteadyValues &steady = steady_[sensor.position];
  const double bias = sensor.imperfection.bias;
  if (steady.values.empty() || steady.interval != interval || steady.bias != bias ||
      std::memcmp(steady.mean, mean, sizeof(mean)) != 0) {
    steady.interval = interval;
    steady.sigma = noiseSd(sensor.signal, interval);
    std::memcpy(steady.mean, mean, sizeof(mean));
    steady.bias = bias;
    constexpr size_t kDraws = size_t{1} << NormalTable::kBits;
    steady.values.resize(3 * kDraws);
    const NormalTable &gaussian = normal();
    for (size_t a = 0; a < 3; ++a) {
      for (size_t draw = 0; draw < kDraws; ++draw) {
        const double v = mean[a] + steady.sigma * double{gaussian(draw)};
        steady.values[a * kDraws + draw] = static_cast<float>(v + bias);
      }
    }
  }
  const float *x = steady.values.data();
  const float *y = x + (size_t{1} << NormalTable::kBits);
  const float *z = y + (size_t{1} << NormalTable::kBits);
  const uint64_t keyBase = detail::keyBase(options_.seed, sensor);
  // A reading of one value (a test's sensor may pair this signal with such a payload) takes x.
  const bool threeAxis = sensor.payload == Payload::kThreeAxis;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t key = detail::mix(keyBase ^ ticks[k]);
    const float v[3] = {x[key & NormalTable::kMask],
                        y[(key >> NormalTable::kBits) & NormalTable::kMask],
                        z[(key >> (2 * NormalTable::kBits)) & NormalTable::kMask]};
    uint8_t *values = readings + k * stride + sizeof(uint32_t);
    if (threeAxis) {
      std::memcpy(values, v, sizeof(v));
    } else {
      std::memcpy(values, v, sizeof(v[0]));
    }
  }
}

void SensorTable::fillValues(const Sensor &sensor, uint64_t interval, const uint64_t *ticks,
                             uint32_t count, uint8_t *readings, size_t stride) const {
  const uint64_t seed = options_.seed;
  // Still unless motion was asked for: a device turning about z at kTurnRate, and the
  // weather moving the pressure.
  const double turn = sensor.moving ? kTurnRate : 0;
  switch (sensor.signal) {
    case Signal::kGravity:
      fillSteady(sensor, interval, ticks, count, readings, stride, {0, 0, kStandardGravity});
      return;
    case Signal::kGravityUncal:
      fillSteady(sensor, interval, ticks, count, readings, stride,
                 {0.12, -0.08, kStandardGravity + 0.05});
      return;
    case Signal::kRotation:
      fillSteady(sensor, interval, ticks, count, readings, stride, {0, 0, turn});
      return;
    case Signal::kRotationUncal:
      fillSteady(sensor, interval, ticks, count, readings, stride, {0.01, -0.02, turn + 0.005});
      return;
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal: {
      // A turning device sees the field turn the other way; microtesla, with a hard-iron
      // offset when uncalibrated.
      const bool uncal = sensor.signal == Signal::kMagneticFieldUncal;
      const double sigma = noiseSd(sensor.signal, interval);
      const double offset[3] = {uncal ? 12.0 : 0, uncal ? -7.0 : 0, uncal ? 20.0 : 0};
      fill(seed, sensor, ticks, count, readings, stride,
           [&](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             const double heading = -turn * seconds(t);
             v[0] = 25.0 * std::cos(heading) + sigma * noise[0] + offset[0];
             v[1] = 25.0 * std::sin(heading) + sigma * noise[1] + offset[1];
             v[2] = -40.0 + sigma * noise[2] + offset[2];
           });
      return;
    }
    case Signal::kPressure: {
      const bool weather = sensor.moving;
      const double sigma = noiseSd(sensor.signal, interval);
      fill(seed, sensor, ticks, count, readings, stride,
           [&](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             const double s = seconds(t);
             const double drift =
                 weather ? -0.5 * s / 3600.0 + 0.4 * std::sin(2.0 * kPi * s / 900.0) : 0.0;
             v[0] = 1013.25 + drift + sigma * noise[0];
           });
      return;
    }
    case Signal::kTemperature: {
      const double sigma = noiseSd(sensor.signal, interval);
      fill(seed, sensor, ticks, count, readings, stride,
           [&](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             v[0] = 24.0 + 0.5 * std::sin(2.0 * kPi * seconds(t) / 1800.0) + sigma * noise[0];
           });
      return;
    }
    case Signal::kLight: {
      const double sigma = noiseSd(sensor.signal, interval);
      fill(seed, sensor, ticks, count, readings, stride,
           [&](uint64_t t, const double(&noise)[3], double(&v)[3]) {
             v[0] = 320.0 + 40.0 * std::sin(2.0 * kPi * seconds(t) / 60.0) + sigma * noise[0];
           });
      return;
    }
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
