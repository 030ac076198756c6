// Copyright 2026 The ORVELT Authors.
//
// A data event as CHRE delivers it: the header and the readings kept, each at its tick or off
// it by the sensor's imperfections, stamped on the hub's clock, with the values of its signal
// (sensor_signals.cc).
#include <algorithm>
#include <cstring>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {

using detail::drawKey;
using detail::mix;
using detail::unit;

size_t detail::readingSize(Payload payload) {
  switch (payload) {
    case Payload::kThreeAxis:
      return sizeof(chreSensorThreeAxisData::chreSensorThreeAxisSampleData);
    case Payload::kFloat:
      return sizeof(chreSensorFloatData::chreSensorFloatSampleData);
    case Payload::kByte:
      return sizeof(chreSensorByteData::chreSensorByteSampleData);
    case Payload::kOccurrence:
      return sizeof(chreSensorOccurrenceData::chreSensorOccurrenceSampleData);
  }
  return 0;
}

namespace {

// The readings' times, built on the host's clock, restamped on the hub's: the one place where
// sample times leave the host's. They stay increasing.
void stampOnHubClock(const HubClock &clock, chreSensorDataHeader &header, uint8_t *readings,
                     uint32_t count, size_t size) {
  if (clock.offsetNs == 0 && clock.driftPpm == 0) {
    return;
  }
  uint64_t host = header.baseTimestamp;
  uint64_t previous = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t *reading = readings + k * size;
    uint32_t delta = 0;
    std::memcpy(&delta, reading, sizeof(delta));
    host += k == 0 ? 0 : delta;
    uint64_t stamp = clock.hubTime(host);
    if (k != 0 && stamp <= previous) {
      stamp = previous + 1;
    }
    if (k == 0) {
      header.baseTimestamp = stamp;
    } else {
      const auto hubDelta = static_cast<uint32_t>(stamp - previous);
      std::memcpy(reading, &hubDelta, sizeof(hubDelta));
    }
    previous = stamp;
  }
}

// An imperfect sensor leaves the reading of a tick out on purpose when its key says so.
bool leftOut(const Imperfection &imperfect, uint64_t key) {
  return imperfect.drop > 0 && unit(mix(key ^ detail::kDropSalt)) < imperfect.drop;
}

// The time of the reading of a tick: off it by the sensor's jitter, never before 0 nor after
// the event's last tick.
uint64_t jittered(const Imperfection &imperfect, uint64_t key, uint64_t tick, uint64_t interval,
                  uint64_t lastTick) {
  if (imperfect.jitter <= 0) {
    return tick;
  }
  const double offset = (2.0 * unit(mix(key ^ detail::kJitterSalt)) - 1.0) * imperfect.jitter *
                        static_cast<double>(interval);
  const uint64_t t = offset < 0 && static_cast<double>(tick) < -offset
                         ? 0
                         : static_cast<uint64_t>(static_cast<double>(tick) + offset);
  return std::min(t, lastTick);
}

}  // namespace

// A reading's delta is 32 bits of nanoseconds (4.29 s) on the hub's clock: a reading further
// from the one kept before it (by jitter, or readings dropped between) starts an event of its
// own, delivered next, as a driver must do. Its readings, from tick on, are built then.
bool SensorTable::deltaFits(uint64_t previous, uint64_t t) const {
  return hubClock_.hubTime(t) - hubClock_.hubTime(previous) <= UINT32_MAX;
}

void SensorTable::splitAt(Sensor &sensor, uint64_t tick, uint64_t interval, uint32_t count) {
  flushes_.push_front({&sensor, tick, interval, count});
}

DueEvent SensorTable::build(Sensor &sensor, uint64_t firstSample, uint64_t interval,
                            uint32_t count) {
  const size_t size = detail::readingSize(sensor.payload);
  const size_t bytes = sizeof(chreSensorDataHeader) + count * size;
  // Storage kept from event to event; zeroed, as the padding of byte readings is never written.
  if (eventBuffer_.size() < (bytes + 7) / 8) {
    eventBuffer_.resize((bytes + 7) / 8);
  }
  auto *data = reinterpret_cast<uint8_t *>(eventBuffer_.data());
  std::memset(data, 0, bytes);
  chreSensorDataHeader header{};
  header.baseTimestamp = firstSample;
  header.sensorHandle = sensor.handle;
  header.readingCount = static_cast<uint16_t>(count);
  std::memcpy(data, &header, sizeof(header));
  // The readings kept, each at its tick or, with jitter, off it; times stay increasing and
  // never pass the last tick, when the event is delivered: no sample is stamped after it. Their
  // values come after, in one pass over the event (fillValues).
  const Imperfection &imperfect = sensor.imperfection;
  const bool sampled = worldOf(sensor) == nullptr;
  const uint64_t lastTick = firstSample + (count == 0 ? 0 : count - 1) * interval;
  uint8_t *readings = data + sizeof(header);
  if (ticks_.size() < count) {
    ticks_.resize(count);
  }
  uint32_t kept = 0;
  if (sensor.feed.feed != nullptr) {
    // Readings from a feed, one at a time: the feed may end within the event.
    uint64_t previous = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t tick = firstSample + k * interval;
      const uint64_t key = drawKey(options_.seed, sensor, tick);
      if (sampled && leftOut(imperfect, key)) {
        sensor.stats.readingsDropped += 1;
        continue;
      }
      uint64_t t = sampled ? jittered(imperfect, key, tick, interval, lastTick) : tick;
      if (kept != 0 && t <= previous) {
        t = previous + 1;
      }
      if (kept != 0 && !deltaFits(previous, t)) {
        splitAt(sensor, tick, interval, count - k);
        break;
      }
      uint8_t *reading = readings + kept * size;
      if (!feedReading(sensor, tick, interval, reading)) {
        sensor.stats.readingsDropped += 1;  // the feed is over
        continue;
      }
      const uint32_t delta = kept == 0 ? 0 : static_cast<uint32_t>(t - previous);
      std::memcpy(reading, &delta, sizeof(delta));
      if (kept == 0) {
        header.baseTimestamp = t;
      }
      previous = t;
      ++kept;
    }
  } else if (!sampled || (imperfect.drop <= 0 && imperfect.jitter <= 0)) {
    // Every reading on its tick: the deltas are the interval, which fits 32 bits whenever an
    // event holds more than one reading.
    const auto delta = static_cast<uint32_t>(interval);
    for (uint32_t k = 0; k < count; ++k) {
      ticks_[k] = firstSample + k * interval;
      const uint32_t d = k == 0 ? 0 : delta;
      std::memcpy(readings + k * size, &d, sizeof(d));
    }
    kept = count;
  } else {
    uint64_t previous = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t tick = firstSample + k * interval;
      const uint64_t key = drawKey(options_.seed, sensor, tick);
      if (leftOut(imperfect, key)) {
        sensor.stats.readingsDropped += 1;
        continue;
      }
      uint64_t t = jittered(imperfect, key, tick, interval, lastTick);
      if (kept != 0 && t <= previous) {
        t = previous + 1;
      }
      if (kept != 0 && !deltaFits(previous, t)) {
        splitAt(sensor, tick, interval, count - k);
        break;
      }
      if (kept == 0) {
        header.baseTimestamp = t;
      }
      const uint32_t delta = kept == 0 ? 0 : static_cast<uint32_t>(t - previous);
      std::memcpy(readings + kept * size, &delta, sizeof(delta));
      ticks_[kept] = tick;
      previous = t;
      ++kept;
    }
  }
  if (sensor.feed.feed == nullptr) {
    fillValues(sensor, interval, ticks_.data(), kept, readings, size);
  }
  stampOnHubClock(hubClock_, header, readings, kept, size);
  count = kept;
  header.readingCount = static_cast<uint16_t>(count);
  std::memcpy(data, &header, sizeof(header));
  sensor.stats.samplesGenerated += count;
  sensor.stats.events += 1;
  DueEvent event;
  event.sensor = &sensor;
  event.eventType = static_cast<uint16_t>(CHRE_EVENT_SENSOR_DATA_EVENT_BASE + sensor.type);
  event.data = data;
  event.baseTimestamp = header.baseTimestamp;
  event.readingCount = static_cast<uint16_t>(count);
  return event;
}

}  // namespace orvelt::sim
