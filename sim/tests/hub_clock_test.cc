// Copyright 2026 The ORVELT Authors.
//
// The hub's clock apart from the host's: the arithmetic, the sample times the table stamps on
// it, and what the runtime's clock calls read.
#include <chre.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "orvelt_sim/runtime.h"
#include "orvelt_sim/sensor_table.h"

namespace orvelt::sim {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

TEST(HubClock, HubTimeFromOffsetAndDrift) {
  struct Case {
    HubClock clock;
    uint64_t host;
    uint64_t hub;
  } cases[] = {
      {{0, 0, 0}, 5 * kSecond, 5 * kSecond},
      {{100 * kMs, 0, 0}, 5 * kSecond, 5 * kSecond - 100 * kMs},  // behind
      {{-100 * static_cast<int64_t>(kMs), 0, 0}, 5 * kSecond, 5 * kSecond + 100 * kMs},
      // 50 ppm faster: 10 s after `since`, 0.5 ms gained on the offset.
      {{100 * kMs, 50, kSecond}, 11 * kSecond, 11 * kSecond - 100 * kMs + 500000},
      {{0, -50, 0}, 10 * kSecond, 10 * kSecond - 500000},
      // Ten times as fast: 9 s gained each second.
      {{0, 9e6, 0}, kSecond, 10 * kSecond},
      // A hub behind by more than the host's time reads 0, not a wrapped value.
      {{100 * kMs, 0, 0}, 50 * kMs, 0},
      {{-100 * static_cast<int64_t>(kMs), 0, 0}, UINT64_MAX - kMs, UINT64_MAX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.clock.hubTime(c.host), c.hub)
        << c.clock.offsetNs << " ns, " << c.clock.driftPpm << " ppm at " << c.host;
  }
  const HubClock drifting{100 * kMs, 50, kSecond};
  EXPECT_EQ(drifting.offsetAt(11 * kSecond), static_cast<int64_t>(100 * kMs - 500000));
  EXPECT_EQ(drifting.offsetAt(0), static_cast<int64_t>(100 * kMs + 50000));  // before `since`
}

// Every reading of a data event, as host times become hub times.
std::vector<uint64_t> sampleTimes(const DueEvent &event) {
  chreSensorDataHeader header{};
  std::memcpy(&header, event.data, sizeof(header));
  std::vector<uint64_t> times;
  uint64_t t = header.baseTimestamp;
  const auto *readings = static_cast<const uint8_t *>(event.data) + sizeof(header);
  for (uint16_t k = 0; k < header.readingCount; ++k) {
    uint32_t delta = 0;
    std::memcpy(&delta,
                readings + k * sizeof(chreSensorThreeAxisData::chreSensorThreeAxisSampleData),
                sizeof(delta));
    t += delta;
    times.push_back(t);
  }
  return times;
}

TEST(HubClock, SampleTimesAndChreGetTimeAreOnTheHubsClock) {
  Runtime runtime(SensorTable::Options{1, 10 * kSecond});
  for (Sensor &s : defaultSensors()) {
    runtime.addSensor(std::move(s));
  }
  SensorTable &table = runtime.sensors();
  EXPECT_EQ(chreGetTime(), 10 * kSecond);
  EXPECT_EQ(chreGetEstimatedHostTimeOffset(), 0);
  table.setHubClock(-250 * static_cast<int64_t>(kMs), 100);
  runtime.setEstimatedHostTimeOffset(-250 * static_cast<int64_t>(kMs));
  EXPECT_EQ(chreGetTime(), 10 * kSecond + 250 * kMs);
  EXPECT_EQ(chreGetEstimatedHostTimeOffset(), -250 * static_cast<int64_t>(kMs));
  EXPECT_EQ(runtime.now(), 10 * kSecond);  // the host's clock is the virtual one

  const uint32_t accel = table.findDefault(CHRE_SENSOR_TYPE_ACCELEROMETER)->handle;
  ASSERT_TRUE(table.configure(accel, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 20 * kMs, 100 * kMs));
  std::vector<uint64_t> hub;
  while (auto due = table.nextDue(10 * kSecond + 20 * kSecond)) {
    for (uint64_t t : sampleTimes(*due)) {
      hub.push_back(t);
    }
    // Delivered at the host time of its last reading, stamped at that reading's hub time.
    EXPECT_EQ(hub.back(), table.hubClock().hubTime(table.now()));
  }
  ASSERT_EQ(hub.size(), 1000u);
  // The kth tick at host 10 s + 20k ms, on a hub 250 ms ahead gaining 100 ppm.
  for (size_t k = 0; k < hub.size(); k += 97) {
    const uint64_t host = 10 * kSecond + 20 * kMs * (k + 1);
    EXPECT_EQ(hub[k], host + 250 * kMs + (host - 10 * kSecond) / 10000) << k;
  }
}

}  // namespace
}  // namespace orvelt::sim
