// Copyright 2026 The ORVELT Authors.
//
// Which event falls due next: each sensor's due time, from its sampling or from the world's
// changes it reports, and the readings that a reconfiguration cut short.
#include <algorithm>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {

using detail::mix;
using detail::saturatingAdd;
using detail::unit;

SensorTable::Toggles::Toggles(uint64_t seed, uint64_t start, uint64_t offMin, uint64_t offSpan,
                              uint64_t onMin, uint64_t onSpan)
    : seed_(seed), offMin_(offMin), offSpan_(offSpan), onMin_(onMin), onSpan_(onSpan) {
  lastBoundary_ = start;
  lastState_ = false;
}

bool SensorTable::Toggles::stateAt(uint64_t t) {
  extendPast(t);
  bool state = firstState_;
  for (uint64_t b : boundaries_) {
    if (b > t) {
      break;
    }
    state = !state;
  }
  return state;
}

uint64_t SensorTable::Toggles::boundaryAfter(uint64_t t) {
  extendPast(t);
  return *std::upper_bound(boundaries_.begin(), boundaries_.end(), t);
}

void SensorTable::Toggles::forgetBefore(uint64_t t) {
  while (!boundaries_.empty() && boundaries_.front() <= t) {
    boundaries_.pop_front();
    firstState_ = !firstState_;
  }
}

void SensorTable::Toggles::extendPast(uint64_t t) {
  while (boundaries_.empty() || boundaries_.back() <= t) {
    const uint64_t r = mix(seed_ ^ mix(count_++));
    const uint64_t span = lastState_ ? onSpan_ : offSpan_;
    const uint64_t length = (lastState_ ? onMin_ : offMin_) + r % span;
    lastBoundary_ = saturatingAdd(lastBoundary_, length);
    lastState_ = !lastState_;
    boundaries_.push_back(lastBoundary_);
  }
}

// The state that a change-reporting sensor observes; null for a sampling sensor.
SensorTable::Toggles *SensorTable::worldOf(const Sensor &sensor) const {
  switch (sensor.signal) {
    case Signal::kProximity:
      return proximity_.get();
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return motion_.get();
    default:
      return nullptr;
  }
}

// Readings already taken by a sampling sensor whose event is not yet full go out at once,
// ahead of the new configuration.
void SensorTable::cutShort(Sensor &sensor) {
  const Sampling &s = sensor.sampling;
  if (!s.active || worldOf(sensor) != nullptr || s.nextSample > now_) {
    return;
  }
  uint64_t deliverAt = 0;
  const uint64_t count =
      std::min<uint64_t>((now_ - s.nextSample) / s.interval + 1, eventReadings(sensor, &deliverAt));
  flushes_.push_back({&sensor, s.nextSample, s.interval, static_cast<uint32_t>(count)});
}

void SensorTable::schedule(Sensor &sensor) {
  setDue(sensor);
  enqueue(sensor);
}

void SensorTable::enqueue(Sensor &sensor) {
  Sampling &s = sensor.sampling;
  if (s.due == UINT64_MAX) {
    s.queued = 0;
    return;
  }
  s.queued = ++queuedCount_;
  queue_.push_back({s.due, sensor.position, s.queued, &sensor});
  std::push_heap(queue_.begin(), queue_.end());
}

// When the sensor's next event falls due.
void SensorTable::setDue(Sensor &sensor) {
  Sampling &s = sensor.sampling;
  if (!s.active) {
    s.due = UINT64_MAX;
    return;
  }
  Toggles *world = worldOf(sensor);
  if (world == nullptr) {
    uint64_t deliverAt = 0;
    const uint32_t count = eventReadings(sensor, &deliverAt);
    const uint64_t last = saturatingAdd(s.nextSample, (count - 1) * s.interval);
    s.due = saturatingAdd(deliverAt, lateness(sensor, last));
    return;
  }
  // The first tick after the last one seen at which the state differs from what was last
  // seen and is one that the sensor reports.
  auto tickAtOrAfter = [&](uint64_t t) {
    const uint64_t k = std::max<uint64_t>(1, (t - s.origin + s.interval - 1) / s.interval);
    return saturatingAdd(s.origin, k * s.interval);
  };
  const int reported = sensor.signal == Signal::kMotionStart  ? 1
                       : sensor.signal == Signal::kMotionStop ? 0
                                                              : -1;
  if (s.lastSeen < 0 && reported >= 0) {
    s.lastSeen = 1 - reported;  // an occurrence fires on the first tick that sees it
  }
  uint64_t tick = s.due == UINT64_MAX ? s.nextSample : saturatingAdd(s.due, s.interval);
  for (;;) {
    const int state = world->stateAt(tick) ? 1 : 0;
    if (state != s.lastSeen) {
      s.lastSeen = state;
      if (reported < 0 || state == reported) {
        s.due = tick;
        return;
      }
    }
    tick = tickAtOrAfter(world->boundaryAfter(tick));
    if (tick == UINT64_MAX) {
      s.due = UINT64_MAX;
      return;
    }
  }
}

uint32_t SensorTable::eventReadings(const Sensor &sensor, uint64_t *deliverAt) const {
  const Sampling &s = sensor.sampling;
  if (!sensor.timing.atWindowEnd || s.perEvent <= 1) {
    *deliverAt = saturatingAdd(s.nextSample, (s.perEvent - 1) * s.interval);
    return s.perEvent;
  }
  // Windows of perEvent intervals from the request: the readings before the end of the one
  // the next reading falls in (at most perEvent of them, fewer in the first).
  const uint64_t window = s.perEvent * s.interval;
  const uint64_t end = saturatingAdd(s.nextSample, window - (s.nextSample - s.origin) % window);
  *deliverAt = end;
  const uint64_t count = (end - s.nextSample + s.interval - 1) / s.interval;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(count, 1), s.perEvent));
}

uint64_t SensorTable::lateness(const Sensor &sensor, uint64_t last) const {
  const uint64_t late = sensor.imperfection.lateNs;
  if (late == 0) {
    return 0;
  }
  const uint64_t key =
      mix(options_.seed ^ (uint64_t{sensor.type} << 56) ^ last ^ detail::kLateSalt);
  return static_cast<uint64_t>(unit(key) * static_cast<double>(late));
}

uint64_t SensorTable::nextEventTime() const {
  uint64_t next = flushes_.empty() ? UINT64_MAX : now_;
  for (const Sensor &s : sensors_) {
    next = std::min(next, s.sampling.due);
  }
  return next;
}

std::optional<DueEvent> SensorTable::nextDue(uint64_t end) {
  // An event whose every reading the sensor dropped is never delivered.
  for (;;) {
    std::optional<DueEvent> event = nextBuilt(end);
    if (!event || event->readingCount != 0) {
      return event;
    }
  }
}

std::optional<DueEvent> SensorTable::nextBuilt(uint64_t end) {
  if (!flushes_.empty()) {
    const Flush f = flushes_.front();
    flushes_.pop_front();
    return build(*f.sensor, f.firstSample, f.interval, f.count);
  }
  // The earliest current entry; those of sensors rescheduled or stopped since are dropped.
  while (!queue_.empty() && queue_.front().number != queue_.front().sensor->sampling.queued) {
    std::pop_heap(queue_.begin(), queue_.end());
    queue_.pop_back();
  }
  if (queue_.empty() || queue_.front().due > end) {
    return std::nullopt;
  }
  Sensor *next = queue_.front().sensor;
  std::pop_heap(queue_.begin(), queue_.end());
  queue_.pop_back();
  Sampling &s = next->sampling;
  now_ = s.due;
  proximity_->forgetBefore(now_);
  motion_->forgetBefore(now_);
  DueEvent event;
  if (worldOf(*next) != nullptr) {
    event = build(*next, s.due, s.interval, 1);
    if (next->isOneShot) {
      s = Sampling{};
      next->status = Sensor::offStatus();
    }
  } else {
    uint64_t deliverAt = 0;
    const uint32_t count = eventReadings(*next, &deliverAt);
    event = build(*next, s.nextSample, s.interval, count);
    s.nextSample = saturatingAdd(s.nextSample, count * s.interval);
  }
  schedule(*next);
  return event;
}

}  // namespace orvelt::sim
