// Copyright 2026 The ORVELT Authors.
//
// Readings fed from data (a recording, a CSV file) in place of a sensor's signal: the data's
// samples in order at the interval they were taken at, and linearly interpolated at any other.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvelt_sim/sensor_table.h"
#include "sensor_world.h"

namespace orvelt::sim {

std::shared_ptr<const Feed> makeFeed(std::vector<uint64_t> timesNs,
                                     std::vector<std::array<float, 3>> values, bool loop) {
  auto feed = std::make_shared<Feed>();
  if (timesNs.size() >= 2) {
    std::vector<uint64_t> steps;
    steps.reserve(timesNs.size() - 1);
    for (size_t i = 1; i < timesNs.size(); ++i) steps.push_back(timesNs[i] - timesNs[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2),
                     steps.end());
    feed->stepNs = steps[steps.size() / 2];
  }
  feed->timesNs = std::move(timesNs);
  feed->values = std::move(values);
  feed->loop = loop;
  return feed;
}

namespace {

// The data's values at t since its first sample, between the two samples around it; false
// past its end when it does not loop. A looping feed's period is its length plus one step, so
// that the last sample is followed by the first as by any other.
bool interpolate(const Feed &feed, uint64_t step, uint64_t t, std::array<float, 3> *out) {
  const uint64_t length = feed.timesNs.back();
  if (t > length) {
    if (!feed.loop) {
      return false;
    }
    t %= length + step;
    if (t > length) {  // between the last sample and the first again
      const double share = static_cast<double>(t - length) / static_cast<double>(step);
      for (size_t a = 0; a < 3; ++a) {
        (*out)[a] = static_cast<float>(feed.values.back()[a] +
                                       share * (feed.values.front()[a] - feed.values.back()[a]));
      }
      return true;
    }
  }
  const auto after = std::lower_bound(feed.timesNs.begin(), feed.timesNs.end(), t);
  const size_t i = static_cast<size_t>(after - feed.timesNs.begin());
  if (feed.timesNs[i] == t || i == 0) {
    *out = feed.values[i];
    return true;
  }
  const double share = static_cast<double>(t - feed.timesNs[i - 1]) /
                       static_cast<double>(feed.timesNs[i] - feed.timesNs[i - 1]);
  for (size_t a = 0; a < 3; ++a) {
    (*out)[a] = static_cast<float>(feed.values[i - 1][a] +
                                   share * (feed.values[i][a] - feed.values[i - 1][a]));
  }
  return true;
}

}  // namespace

bool SensorTable::feedReading(Sensor &sensor, uint64_t tick, uint64_t interval,
                              uint8_t *reading) const {
  FeedState &state = sensor.feed;
  const Feed &feed = *state.feed;
  if (feed.timesNs.empty()) {
    return false;
  }
  if (state.taken == 0) {
    state.firstNs = tick;
  }
  const uint64_t step = feed.stepNs;
  const bool inOrder =
      step == 0 ||
      std::llabs(static_cast<long long>(interval) - static_cast<long long>(step)) * 100 <=
          static_cast<long long>(step);
  std::array<float, 3> values{};
  if (inOrder) {
    if (state.taken >= feed.values.size() && !feed.loop) {
      return false;
    }
    values = feed.values[state.taken % feed.values.size()];
  } else if (!interpolate(feed, step, tick - state.firstNs, &values)) {
    return false;
  }
  state.taken += 1;
  if (sensor.payload == Payload::kByte) {
    const uint8_t isNear = values[0] >= 0.5f ? 1 : 0;
    std::memcpy(reading + sizeof(uint32_t), &isNear, 1);
    return true;
  }
  const size_t axes = sensor.payload == Payload::kThreeAxis ? 3
                      : sensor.payload == Payload::kFloat   ? 1
                                                            : 0;
  for (size_t a = 0; a < axes; ++a) {
    const float f = static_cast<float>(values[a] + sensor.imperfection.bias);
    std::memcpy(reading + sizeof(uint32_t) + a * sizeof(float), &f, sizeof(f));
  }
  return true;
}

}  // namespace orvelt::sim
