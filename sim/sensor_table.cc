// Copyright 2026 The ORVELT Authors.
//
// The table itself: its sensors, found by handle and type, and the virtual clock. The CHRE
// answers, the configure rules, the schedule, the events and the signals are each in a file
// of their own (sensor_*.cc).
#include "orvelt_sim/sensor_table.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "sensor_world.h"

namespace orvelt::sim {

using detail::kSecond;
using detail::mix;

SensorTable::SensorTable(Options options) : options_(options), now_(options.startTime) {
  // Far for 3 to 8 s, near for 1 to 3 s; still for 5 to 20 s, moving for 1 to 5 s.
  proximity_ = std::make_unique<Toggles>(mix(options.seed ^ 0x50524F58u), now_, 3 * kSecond,
                                         5 * kSecond, kSecond, 2 * kSecond);
  motion_ = std::make_unique<Toggles>(mix(options.seed ^ 0x4D4F5449u), now_, 5 * kSecond,
                                      15 * kSecond, kSecond, 4 * kSecond);
}

SensorTable::~SensorTable() = default;

Sensor &SensorTable::add(Sensor sensor) {
  sensors_.push_back(std::move(sensor));
  Sensor &added = sensors_.back();
  added.position = static_cast<uint32_t>(sensors_.size() - 1);
  enqueue(added);  // a sensor added while sampling goes on
  byHandle_.emplace(added.handle, &added);
  return added;
}

Sensor *SensorTable::byHandle(uint32_t handle) {
  const auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

const Sensor *SensorTable::byHandle(uint32_t handle) const {
  const auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

const Sensor *SensorTable::byType(uint8_t type) const {
  for (const Sensor &s : sensors_) {
    if (s.type == type) {
      return &s;
    }
  }
  return nullptr;
}

void SensorTable::finishAt(uint64_t end) { now_ = std::max(now_, end); }

void SensorTable::setHubClock(int64_t offsetNs, double driftPpm) {
  hubClock_ = HubClock{offsetNs, driftPpm, now_};
}

// The drift's share in long double: 2^64 ns times a ppm is still exact to well under 1 ns.
int64_t HubClock::offsetAt(uint64_t hostTime) const {
  const long double elapsed = hostTime >= since ? static_cast<long double>(hostTime - since)
                                                : -static_cast<long double>(since - hostTime);
  const long double offset = static_cast<long double>(offsetNs) - elapsed * driftPpm * 1e-6L;
  return offset >= 0x1p63L ? INT64_MAX : offset <= -0x1p63L ? INT64_MIN : std::llround(offset);
}

uint64_t HubClock::hubTime(uint64_t hostTime) const {
  const int64_t offset = offsetAt(hostTime);
  if (offset >= 0) {
    return hostTime > static_cast<uint64_t>(offset) ? hostTime - static_cast<uint64_t>(offset) : 0;
  }
  return detail::saturatingAdd(hostTime, static_cast<uint64_t>(-(offset + 1)) + 1);
}

}  // namespace orvelt::sim
