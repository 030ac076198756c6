// Copyright 2026 The ORVELT Authors.
//
// What the parts of the sensor table share: the seeded hash that every draw comes from, the
// clock's arithmetic, and the two-state quantities of the simulated world that change-reporting
// sensors observe. Private to sim/.
#ifndef ORVELT_SIM_SENSOR_WORLD_H_
#define ORVELT_SIM_SENSOR_WORLD_H_

#include <chre.h>

#include <cstddef>
#include <cstdint>
#include <deque>

#include "orvelt_sim/sensor_table.h"

namespace orvelt::sim::detail {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

// A well-mixed 64-bit hash (the splitmix64 finaliser): noise and schedules are functions of
// (seed, sensor, time), so they do not depend on the order in which events are built.
inline uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A uniform value in [0, 1) from a hash.
inline double unit(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// The key of a sensor's draws at one time: mix(keyBase ^ time).
inline uint64_t keyBase(uint64_t seed, const Sensor &sensor) {
  return seed ^ (uint64_t{sensor.type} << 56);
}
inline uint64_t drawKey(uint64_t seed, const Sensor &sensor, uint64_t time) {
  return mix(keyBase(seed, sensor) ^ time);
}

// Salts that keep the imperfections' draws apart from the signal's noise.
constexpr uint64_t kDropSalt = 0xD50F1A2B3C4D5E6Fu;
constexpr uint64_t kJitterSalt = 0x717E12E0A1B2C3D4u;
constexpr uint64_t kLateSalt = 0x1A7EBA7C11E5D00Du;

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

//! Bytes of one reading of a payload in CHRE's records.
size_t readingSize(Payload payload);

}  // namespace orvelt::sim::detail

namespace orvelt::sim {

// A two-state quantity of the simulated world (near/far, moving/still) that flips at seeded,
// irregular times. Boundaries are generated as far ahead as asked and forgotten once passed.
class SensorTable::Toggles {
 public:
  Toggles(uint64_t seed, uint64_t start, uint64_t offMin, uint64_t offSpan, uint64_t onMin,
          uint64_t onSpan);

  bool stateAt(uint64_t t);
  //! The first boundary after t.
  uint64_t boundaryAfter(uint64_t t);
  void forgetBefore(uint64_t t);

 private:
  // Makes sure that some boundary lies after t.
  void extendPast(uint64_t t);

  uint64_t seed_;
  uint64_t offMin_, offSpan_, onMin_, onSpan_;
  std::deque<uint64_t> boundaries_;
  bool firstState_ = false;  // the state before the first boundary kept
  uint64_t lastBoundary_;
  bool lastState_;  // the state after the last boundary generated
  uint64_t count_ = 0;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_SENSOR_WORLD_H_
