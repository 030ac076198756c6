// Copyright 2026 The ORVELT Authors.
//
// The simulated sensors: the framework's configure rules, event timing on the virtual clock,
// batching by latency, and the signals. A recording nanoapp shows exactly what is delivered.
#include "orvelt_sim/sensor_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/bytes.h"

namespace orvelt::sim {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kAll = UINT64_MAX;
constexpr int32_t kDone = CHRE_SENSOR_CONFIGURE_MODE_DONE;
constexpr int32_t kPassiveContinuous = CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS;
constexpr int32_t kContinuous = CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS;
constexpr int32_t kPassiveOneShot = CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT;
constexpr int32_t kOneShot = CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT;

// One delivered data event: its type, header and readings.
struct Recorded {
  uint16_t type = 0;
  chreSensorDataHeader header{};
  std::vector<uint32_t> deltas;
  std::vector<std::vector<float>> values;  // three-axis: x, y, z; float: value
  std::vector<uint8_t> bytes;              // byte payload: the value byte
};

std::vector<Recorded> g_recorded;

void recordEvent(uint16_t eventType, const void *eventData) {
  Recorded r;
  r.type = eventType;
  std::memcpy(&r.header, eventData, sizeof(r.header));
  const auto *readings = static_cast<const uint8_t *>(eventData) + sizeof(chreSensorDataHeader);
  const uint8_t sensorType = static_cast<uint8_t>(eventType & 0xFF);
  // Reading size by type, as CHRE lays the records out: occurrence 4, byte and float 8,
  // three-axis 16 bytes.
  const size_t size = sensorType == 2 || sensorType == 3                         ? 4
                      : sensorType == 10 || sensorType == 11 || sensorType == 12 ? 8
                      : sensorType == 13                                         ? 8
                                                                                 : 16;
  for (uint16_t k = 0; k < r.header.readingCount; ++k) {
    const uint8_t *reading = readings + size * k;
    r.deltas.push_back(test::getLe<uint32_t>(reading, 0));
    if (sensorType == 13) {
      r.bytes.push_back(reading[4]);
    } else if (size == 8) {
      r.values.push_back({test::getLe<float>(reading, 4)});
    } else if (size == 16) {
      r.values.push_back({test::getLe<float>(reading, 4), test::getLe<float>(reading, 8),
                          test::getLe<float>(reading, 12)});
    }
  }
  g_recorded.push_back(std::move(r));
}

class SensorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Sensor &s : defaultSensors()) {
      runtime_.addSensor(std::move(s));
    }
    g_recorded.clear();
    std::string error;
    app_ = Nanoapp::load(RECORDER_PATH, &error);
    ASSERT_NE(app_, nullptr) << error;
    auto **sink =
        static_cast<void (**)(uint16_t, const void *)>(app_->symbol("event_recorder_sink"));
    ASSERT_NE(sink, nullptr);
    *sink = recordEvent;
    ASSERT_TRUE(app_->start());
  }

  uint32_t handleOf(uint8_t type) {
    uint32_t handle = 0;
    EXPECT_TRUE(chreSensorFindDefault(type, &handle));
    return handle;
  }
  bool configure(uint8_t type, int32_t mode, uint64_t interval, uint64_t latency = 0) {
    return runtime_.configure(handleOf(type), mode, interval, latency);
  }
  chreSensorSamplingStatus status(uint8_t type) {
    chreSensorSamplingStatus s{};
    EXPECT_TRUE(chreGetSensorSamplingStatus(handleOf(type), &s));
    return s;
  }
  void run(uint64_t duration) { runtime_.advance(*app_, duration); }
  const Sensor &sensorOf(uint8_t type) { return *runtime_.sensors().byType(type); }

  Runtime runtime_;
  std::unique_ptr<Nanoapp> app_;
};

TEST_F(SensorTableTest, DefaultSetIsFoundWithNamesHandlesAndMinimumIntervals) {
  std::set<uint32_t> handles;
  for (uint8_t type : {1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 55}) {
    SCOPED_TRACE(static_cast<int>(type));
    const uint32_t handle = handleOf(type);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, type);  // handles are not types, so a mix-up shows
    handles.insert(handle);
    chreSensorInfo info{};
    ASSERT_TRUE(chreGetSensorInfo(handle, &info));
    EXPECT_EQ(info.sensorType, type);
    EXPECT_GT(std::strlen(info.sensorName), 0u);
    EXPECT_LT(std::strlen(info.sensorName), 64u);  // held whole by a response
    EXPECT_GT(info.minInterval, 0u);
    const chreSensorSamplingStatus s = status(type);
    EXPECT_FALSE(s.enabled);
  }
  EXPECT_EQ(handles.size(), 12u);
  uint32_t handle = 0;
  EXPECT_FALSE(chreSensorFindDefault(4, &handle));
  EXPECT_FALSE(chreSensorFindDefault(0, &handle));
}

// The simulated device delivers every forwarded type in the layout the nanoapp reads it as;
// a mismatch would feed the nanoapp readings of the wrong shape.
TEST(DefaultSensors, DeliverEachForwardedTypeAsTheNanoappReadsIt) {
  const std::vector<Sensor> sensors = defaultSensors();
  for (const protocol::ForwardedType &row : protocol::kForwardedTypes) {
    SCOPED_TRACE(row.shortName);
    const auto sensor = std::find_if(sensors.begin(), sensors.end(),
                                     [&](const Sensor &s) { return s.type == row.sensorType; });
    ASSERT_NE(sensor, sensors.end());
    EXPECT_EQ(sensor->payload, row.payload);
  }
}

// What each request answers and what the status then reports, from off or from sampling at
// 20 ms. Minimum and default intervals are those of the default set: accelerometer 2.5 ms and
// 20 ms, instant motion (a one-shot sensor) 20 ms and 20 ms.
struct ConfigureCase {
  const char *name;
  bool samplingBefore;  // the sensor samples at 20 ms when the request comes
  uint8_t type;
  int32_t mode;
  uint64_t interval;
  uint64_t latency;
  bool accepted;
  bool enabled;             // as the status then reports it
  uint64_t statusInterval;  // when enabled
  uint64_t statusLatency;   // when enabled
};

void PrintTo(const ConfigureCase &c, std::ostream *out) { *out << c.name; }

class ConfigureRules : public SensorTableTest,
                       public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureRules, AnswerAndStatus) {
  const ConfigureCase c = GetParam();
  const int32_t sampling = c.type == 2 ? kOneShot : kContinuous;
  if (c.samplingBefore) {
    ASSERT_TRUE(configure(c.type, sampling, 20 * kMs));
  }
  EXPECT_EQ(configure(c.type, c.mode, c.interval, c.latency), c.accepted);
  const chreSensorSamplingStatus s = status(c.type);
  EXPECT_EQ(s.enabled, c.enabled);
  if (c.enabled) {
    EXPECT_EQ(s.interval, c.statusInterval);
    EXPECT_EQ(s.latency, c.statusLatency);
  }
  // The status tells the truth: a sampling sensor delivers exactly when it reports itself
  // enabled (the one-shot one waits for the device to move).
  run(std::max(kSecond, s.interval));
  EXPECT_EQ(!g_recorded.empty(), c.enabled && c.type != 2);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ConfigureRules,
    ::testing::Values(
        ConfigureCase{"AtTheMinimum", false, 1, kContinuous, 2500000, 0, true, true, 2500000, 0},
        ConfigureCase{"BelowTheMinimum", false, 1, kContinuous, 2499999, 0, false, false, 0, 0},
        ConfigureCase{"ZeroInterval", false, 1, kContinuous, 0, 0, false, false, 0, 0},
        ConfigureCase{"DefaultInterval", false, 1, kContinuous, kAll, 0, true, true, 20 * kMs, 0},
        ConfigureCase{"DefaultLatencyIsNone", false, 1, kContinuous, 20 * kMs, kAll, true, true,
                      20 * kMs, 0},
        ConfigureCase{"WithLatency", false, 6, kContinuous, 10 * kMs, 100 * kMs, true, true,
                      10 * kMs, 100 * kMs},
        ConfigureCase{"SlowestRate", false, 1, kContinuous, 1024 * kSecond, 0, true, true,
                      1024 * kSecond, 0},
        ConfigureCase{"DoneWhenOff", false, 1, kDone, kAll, kAll, true, false, 0, 0},
        ConfigureCase{"DoneStops", true, 1, kDone, kAll, kAll, true, false, 0, 0},
        // Below the minimum is refused whatever the mode, DONE and unknown modes included.
        ConfigureCase{"DoneBelowTheMinimum", true, 1, kDone, 1, 0, false, true, 20 * kMs, 0},
        ConfigureCase{"UnknownModeBelowTheMinimum", true, 1, 7, 1, 0, false, true, 20 * kMs, 0},
        ConfigureCase{"PassiveGrantedButIdle", false, 1, kPassiveContinuous, 20 * kMs, 0, true,
                      false, 0, 0},
        // The one-shot modes for one-shot sensors only, the continuous modes for the others.
        ConfigureCase{"OneShotOnAContinuousSensor", false, 1, kOneShot, 20 * kMs, 0, false, false,
                      0, 0},
        ConfigureCase{"PassiveOneShotOnAContinuousSensor", true, 1, kPassiveOneShot, 20 * kMs, 0,
                      false, true, 20 * kMs, 0},
        ConfigureCase{"OneShotOnAOneShotSensor", false, 2, kOneShot, 20 * kMs, 0, true, true,
                      20 * kMs, 0},
        ConfigureCase{"ContinuousOnAOneShotSensor", false, 2, kContinuous, 20 * kMs, 0, false,
                      false, 0, 0},
        ConfigureCase{"PassiveContinuousOnAOneShotSensor", false, 2, kPassiveContinuous, 20 * kMs,
                      0, false, false, 0, 0},
        // A mode the framework does not know is DONE: the sensor is released, the call succeeds.
        ConfigureCase{"UnknownMode1", true, 1, 1, 20 * kMs, 0, true, false, 0, 0},
        ConfigureCase{"UnknownMode6", true, 1, 6, kAll, kAll, true, false, 0, 0},
        ConfigureCase{"UnknownMode0x103", true, 1, 0x103, 20 * kMs, 0, true, false, 0, 0},
        ConfigureCase{"UnknownModeNegative", true, 1, -1, 20 * kMs, 0, true, false, 0, 0},
        ConfigureCase{"UnknownModeLargest", true, 1, INT32_MAX, 20 * kMs, 0, true, false, 0, 0},
        ConfigureCase{"UnknownModeOnAOneShotSensor", true, 2, 255, 20 * kMs, 0, true, false, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SensorTableTest, RefusedRequestKeepsWhatWasInForce) {
  ASSERT_TRUE(configure(1, kContinuous, 20 * kMs));
  EXPECT_FALSE(configure(1, kContinuous, 1 * kMs));
  EXPECT_TRUE(status(1).enabled);
  EXPECT_EQ(status(1).interval, 20 * kMs);
  run(100 * kMs);
  EXPECT_EQ(g_recorded.size(), 5u);
}

TEST_F(SensorTableTest, OneReadingPerEventAtTheIntervalWithoutLatency) {
  ASSERT_TRUE(configure(1, kContinuous, 20 * kMs));
  run(kSecond);
  ASSERT_EQ(g_recorded.size(), 50u);  // at 20, 40, ... 1000 ms
  for (size_t i = 0; i < g_recorded.size(); ++i) {
    const Recorded &r = g_recorded[i];
    EXPECT_EQ(r.type, 0x0101);
    EXPECT_EQ(r.header.baseTimestamp, (i + 1) * 20 * kMs);
    EXPECT_EQ(r.header.sensorHandle, handleOf(1));
    ASSERT_EQ(r.header.readingCount, 1);
    EXPECT_EQ(r.deltas[0], 0u);
  }
  EXPECT_EQ(runtime_.now(), kSecond);
  EXPECT_EQ(sensorOf(1).stats.samplesGenerated, 50u);
  EXPECT_EQ(sensorOf(1).stats.events, 50u);
}

TEST_F(SensorTableTest, LatencyGathersReadingsIntoEventsOnOneTimeline) {
  // 50 Hz with 100 ms latency: events of five readings, the event's base on its first.
  ASSERT_TRUE(configure(1, kContinuous, 20 * kMs, 100 * kMs));
  run(kSecond);
  ASSERT_EQ(g_recorded.size(), 10u);
  uint64_t expected = 20 * kMs;
  for (const Recorded &r : g_recorded) {
    ASSERT_EQ(r.header.readingCount, 5);
    uint64_t t = r.header.baseTimestamp;
    for (uint32_t delta : r.deltas) {
      t += delta;
      EXPECT_EQ(t, expected);
      expected += 20 * kMs;
    }
  }
  // A latency beyond what the fifo holds delivers it full: 500 readings at 400 Hz, 1.25 s.
  g_recorded.clear();
  ASSERT_TRUE(configure(1, kContinuous, 2500000, 1000 * kSecond));
  run(2 * kSecond);
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0].header.readingCount, 500);
  // Without a fifo's limit, the record's width caps the event at 65535 readings.
  g_recorded.clear();
  runtime_.sensors().byHandle(handleOf(1))->fifoDepth = 0;
  ASSERT_TRUE(configure(1, kContinuous, 2500000, 1000 * kSecond));
  run(200 * kSecond);
  ASSERT_EQ(g_recorded.size(), 2u);  // the 300 readings taken since the last event first
  EXPECT_EQ(g_recorded[0].header.readingCount, 300);
  EXPECT_EQ(g_recorded[1].header.readingCount, 65535);
}

// A reading's delta is 32 bits of nanoseconds: where jitter or dropped readings put more than
// 4.29 s between two readings, the second starts an event of its own, and every time read back
// from the events is the time the reading was taken.
TEST_F(SensorTableTest, NoDeltaOver32BitsReadingsBeyondOneStartAnEvent) {
  struct Case {
    const char *label;
    uint64_t interval;
    Imperfection imperfection;
    uint64_t minSpacing, maxSpacing;
  } cases[] = {
      // 4 s +- 10%: spacings from 3.2 to 4.8 s, 4.8 past the delta's reach.
      {"jitter", 4 * kSecond, {0.10, 0, 0, 0}, 3200 * kMs, 4800 * kMs},
      // 3 s with half the readings dropped: 6 s and more between kept readings.
      {"drops", 3 * kSecond, {0, 0.5, 0, 0}, 3 * kSecond, 60 * kSecond},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    g_recorded.clear();
    runtime_.sensors().byHandle(handleOf(1))->imperfection = c.imperfection;
    ASSERT_TRUE(configure(1, kContinuous, c.interval, 60 * kSecond));
    run(20 * 60 * kSecond);
    ASSERT_TRUE(configure(1, kDone, kAll, kAll));
    std::vector<uint64_t> times;
    size_t longEvents = 0;
    for (const Recorded &r : g_recorded) {
      uint64_t t = r.header.baseTimestamp;
      for (uint32_t delta : r.deltas) {
        t += delta;
        times.push_back(t);
      }
      longEvents += r.header.readingCount > 1 ? 1 : 0;
    }
    ASSERT_GT(times.size(), 100u);
    EXPECT_GT(longEvents, 0u) << "the latency still gathers readings into events";
    size_t split = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const uint64_t spacing = times[i] - times[i - 1];
      EXPECT_GE(spacing, c.minSpacing) << "reading " << i;
      EXPECT_LE(spacing, c.maxSpacing) << "reading " << i;
      split += spacing > UINT32_MAX ? 1 : 0;
    }
    EXPECT_GT(split, 0u) << "no spacing past the delta's reach was made";
  }
}

TEST_F(SensorTableTest, SensorsInterleaveInTimeOrder) {
  ASSERT_TRUE(configure(1, kContinuous, 20 * kMs));
  ASSERT_TRUE(configure(10, kContinuous, 50 * kMs));
  ASSERT_TRUE(configure(6, kContinuous, 3 * kMs, 30 * kMs));
  std::vector<uint64_t> delivered;  // the clock at each delivery
  runtime_.setEventObserver([&](const DueEvent &) { delivered.push_back(runtime_.now()); });
  run(kSecond);
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
  size_t accel = 0, baro = 0, gyro = 0;
  for (const Recorded &r : g_recorded) {
    accel += r.type == 0x0101 ? r.header.readingCount : 0;
    baro += r.type == 0x010A ? r.header.readingCount : 0;
    gyro += r.type == 0x0106 ? r.header.readingCount : 0;
  }
  EXPECT_EQ(accel, 50u);
  EXPECT_EQ(baro, 20u);
  EXPECT_EQ(gyro, 330u);  // 33 events of 10 readings at 3 ms: the last ends at 990 ms
}

TEST_F(SensorTableTest, ReconfigurationDeliversTheReadingsAlreadyTaken) {
  // 50 Hz with 1 s latency, changed after 500 ms: the 25 readings taken come out at once, then
  // the new rate starts from the moment of the change.
  ASSERT_TRUE(configure(1, kContinuous, 20 * kMs, kSecond));
  run(500 * kMs);
  EXPECT_TRUE(g_recorded.empty());
  ASSERT_TRUE(configure(1, kContinuous, 10 * kMs));
  run(0);
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0].header.readingCount, 25);
  EXPECT_EQ(g_recorded[0].header.baseTimestamp, 20 * kMs);
  run(100 * kMs);
  ASSERT_EQ(g_recorded.size(), 11u);
  EXPECT_EQ(g_recorded[1].header.baseTimestamp, 510 * kMs);
  EXPECT_EQ(g_recorded[10].header.baseTimestamp, 600 * kMs);
}

TEST_F(SensorTableTest, DoneStopsSamplingAndReportsOff) {
  ASSERT_TRUE(configure(8, kContinuous, 20 * kMs, 100 * kMs));
  run(150 * kMs);  // one event of five, two readings taken
  ASSERT_TRUE(chreSensorConfigureModeOnly(handleOf(8), CHRE_SENSOR_CONFIGURE_MODE_DONE));
  EXPECT_FALSE(status(8).enabled);
  run(10 * kSecond);
  ASSERT_EQ(g_recorded.size(), 2u);
  EXPECT_EQ(g_recorded[1].header.readingCount, 2);
  EXPECT_EQ(runtime_.sensors().nextEventTime(), UINT64_MAX);
  EXPECT_EQ(sensorOf(8).stats.samplesGenerated, 7u);
}

// The framework's other sound timings: 50 Hz with 100 ms latency in windows of 100 ms from the
// request, each delivered at its end (the reading at 100 ms opens the second window: 4, then 5
// a window); a release then drops the three readings taken in the window it cuts short, or,
// as by default, delivers them first.
TEST_F(SensorTableTest, BatchesAtTheirWindowsEndAndAReleaseThatDropsWhatIsPending) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop-pending" : "flush-pending");
    g_recorded.clear();
    Sensor &accel = *runtime_.sensors().byHandle(handleOf(1));
    accel.timing = {true, drop};
    accel.stats = {};
    const uint64_t start = runtime_.now();
    ASSERT_TRUE(configure(1, kContinuous, 20 * kMs, 100 * kMs));
    run(99 * kMs);
    EXPECT_TRUE(g_recorded.empty());  // due at the window's end, not at the last reading (80)
    run(kMs);
    ASSERT_EQ(g_recorded.size(), 1u);
    EXPECT_EQ(g_recorded[0].header.readingCount, 4);
    EXPECT_EQ(g_recorded[0].header.baseTimestamp, start + 20 * kMs);
    run(900 * kMs + 50 * kMs);  // windows to 1 s, then readings at 1000, 1020 and 1040 ms
    ASSERT_EQ(g_recorded.size(), 10u);
    for (size_t i = 1; i < g_recorded.size(); ++i) {
      EXPECT_EQ(g_recorded[i].header.readingCount, 5);
      EXPECT_EQ(g_recorded[i].header.baseTimestamp, start + (100 * i) * kMs);
    }
    ASSERT_TRUE(chreSensorConfigureModeOnly(handleOf(1), CHRE_SENSOR_CONFIGURE_MODE_DONE));
    run(kSecond);
    EXPECT_FALSE(status(1).enabled);
    ASSERT_EQ(g_recorded.size(), drop ? 10u : 11u);
    if (!drop) {
      EXPECT_EQ(g_recorded[10].header.readingCount, 3);
      EXPECT_EQ(g_recorded[10].header.baseTimestamp, start + 1000 * kMs);
    }
    EXPECT_EQ(sensorOf(1).stats.samplesGenerated, drop ? 49u : 52u);
  }
}

TEST_F(SensorTableTest, PassiveRequestDeliversNothing) {
  ASSERT_TRUE(configure(1, kPassiveContinuous, 20 * kMs));
  run(kSecond);
  EXPECT_TRUE(g_recorded.empty());
}

TEST_F(SensorTableTest, SignalsAreThoseOfADeviceLyingStillUnlessMotionIsAskedFor) {
  ASSERT_TRUE(configure(1, kContinuous, 10 * kMs, 100 * kMs));
  ASSERT_TRUE(configure(6, kContinuous, 10 * kMs, 100 * kMs));
  ASSERT_TRUE(configure(8, kContinuous, 10 * kMs, 100 * kMs));
  ASSERT_TRUE(configure(10, kContinuous, 100 * kMs, kSecond));
  // The sums of each sensor's axes, and the spread of the magnetometer's x.
  auto measure = [&](double(&sum)[4][3], size_t(&n)[4], double *magLow, double *magHigh) {
    *magLow = 1e9;
    *magHigh = -1e9;
    for (const Recorded &r : g_recorded) {
      const int which = r.type == 0x0101 ? 0 : r.type == 0x0106 ? 1 : r.type == 0x0108 ? 2 : 3;
      for (const auto &v : r.values) {
        for (size_t a = 0; a < v.size(); ++a) {
          sum[which][a] += v[a];
        }
        if (which == 2) {
          *magLow = std::min(*magLow, double{v[0]});
          *magHigh = std::max(*magHigh, double{v[0]});
        }
        ++n[which];
      }
    }
  };
  run(10 * kSecond);
  double sum[4][3] = {};
  size_t n[4] = {};
  double low = 0, high = 0;
  measure(sum, n, &low, &high);
  ASSERT_EQ(n[0], 1000u);
  ASSERT_EQ(n[1], 1000u);
  ASSERT_EQ(n[2], 1000u);
  ASSERT_EQ(n[3], 100u);
  // Standard gravity on z; no rotation; a fixed field; sea-level pressure in hPa.
  EXPECT_NEAR(sum[0][2] / 1000, 9.80665, 0.001);
  EXPECT_NEAR(sum[0][0] / 1000, 0.0, 0.001);
  EXPECT_NEAR(sum[1][2] / 1000, 0.0, 0.0001);
  EXPECT_NEAR(sum[2][0] / 1000, 25.0, 0.01);
  EXPECT_LT(high - low, 3.0);  // noise only: 0.35 uT sd at 100 Hz
  EXPECT_NEAR(sum[3][0] / 100, 1013.25, 0.01);

  // Moving: the gyroscope reads the turn and the field turns the other way.
  runtime_.sensors().byHandle(handleOf(6))->moving = true;
  runtime_.sensors().byHandle(handleOf(8))->moving = true;
  g_recorded.clear();
  run(10 * kSecond);
  double moved[4][3] = {};
  size_t m[4] = {};
  measure(moved, m, &low, &high);
  EXPECT_NEAR(moved[1][2] / 1000, 0.1, 0.001);
  EXPECT_NEAR(moved[0][2] / 1000, 9.80665, 0.001);
  EXPECT_GT(high - low, 10.0);  // 25 uT turned by 1 rad over the 10 s
}

// A reading's noise sd is the density times the root of half the rate: the slower a sensor
// samples, the quieter each reading. Expected: 0.001 m/s^2/sqrt(Hz) x sqrt(f / 2), worked out
// by hand (400 Hz: 0.01414, 100 Hz: 0.00707, 1 Hz: 0.000707).
TEST_F(SensorTableTest, NoiseSdGrowsWithTheRootOfTheBandwidth) {
  struct Case {
    uint64_t interval;
    double sd;
  };
  for (const Case c :
       {Case{2500000, 0.014142}, Case{10 * kMs, 0.0070711}, Case{kSecond, 0.00070711}}) {
    SCOPED_TRACE(c.interval);
    EXPECT_NEAR(noiseSd(Signal::kGravity, c.interval), c.sd, 1e-6);
    g_recorded.clear();
    ASSERT_TRUE(configure(1, kContinuous, c.interval, 0));
    run(c.interval * 2000);
    double sumSq = 0;
    size_t count = 0;
    for (const Recorded &r : g_recorded) {
      for (const auto &v : r.values) {
        sumSq += (v[0] - 0.0) * (v[0] - 0.0);
        ++count;
      }
    }
    ASSERT_GE(count, 1999u);
    EXPECT_NEAR(std::sqrt(sumSq / static_cast<double>(count)) / c.sd, 1.0, 0.06);
  }
  EXPECT_EQ(noiseSd(Signal::kGravity, 0), 0.0);
  EXPECT_NE(signalText(Signal::kGravity, false).find("noise density 0.001 m/s^2/sqrt(Hz)"),
            std::string::npos);
}

// A steady signal's values follow its settings from the next event on: a bias set, or a rate
// changed, between two events gives values of the new settings.
TEST_F(SensorTableTest, ASteadySignalFollowsABiasOrARateChangedBetweenEvents) {
  Sensor &accel = *runtime_.sensors().byHandle(handleOf(1));
  const auto zValues = [&] {
    std::vector<float> z;
    for (const Recorded &r : g_recorded) {
      for (const auto &v : r.values) z.push_back(v[2]);
    }
    g_recorded.clear();
    return z;
  };
  ASSERT_TRUE(configure(1, kContinuous, 10 * kMs, 100 * kMs));
  run(kSecond);
  const std::vector<float> plain = zValues();
  ASSERT_EQ(plain.size(), 100u);
  accel.imperfection.bias = 0.5;
  run(kSecond);
  const std::vector<float> biased = zValues();
  ASSERT_EQ(biased.size(), 100u);
  double shift = 0;
  for (size_t k = 0; k < 100; ++k) shift += biased[k] - plain[k];
  EXPECT_GT(shift / 100, 0.45);  // other ticks, other draws: the mean moves by the bias
  EXPECT_LT(shift / 100, 0.55);
  // A tenth of the rate: a quieter reading (sd 0.00707 at 100 Hz, 0.00224 at 10 Hz).
  accel.imperfection.bias = 0;
  ASSERT_TRUE(configure(1, kContinuous, 100 * kMs, 0));
  run(100 * kSecond);
  const std::vector<float> slow = zValues();
  ASSERT_GE(slow.size(), 999u);
  double sumSq = 0;
  for (float z : slow) sumSq += (z - 9.80665) * (z - 9.80665);
  EXPECT_NEAR(std::sqrt(sumSq / static_cast<double>(slow.size())), 0.00224, 0.0003);
}

// The noise over many readings: of standard deviation sigma on each axis, the axes
// uncorrelated, about as often beyond 2 and 3 sigma as a normal draw, and never past 4.
TEST_F(SensorTableTest, NoiseIsNormalOnEveryAxisAndTheAxesIndependent) {
  ASSERT_TRUE(configure(1, kContinuous, 2500000, 250 * kMs));
  run(250 * kSecond);
  const double mean[3] = {0, 0, 9.80665};
  const double sigma = noiseSd(Signal::kGravity, 2500000);
  double sumSq[3] = {}, cross = 0;
  size_t n = 0, beyond2 = 0, beyond3 = 0;
  double largest = 0;
  for (const Recorded &r : g_recorded) {
    for (const auto &v : r.values) {
      double z[3];
      for (int a = 0; a < 3; ++a) {
        z[a] = (v[a] - mean[a]) / sigma;
        sumSq[a] += z[a] * z[a];
        beyond2 += std::fabs(z[a]) > 2 ? 1 : 0;
        beyond3 += std::fabs(z[a]) > 3 ? 1 : 0;
        largest = std::max(largest, std::fabs(z[a]));
      }
      cross += z[0] * z[1] + z[1] * z[2];
      ++n;
    }
  }
  ASSERT_EQ(n, 100000u);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(std::sqrt(sumSq[a] / n), 1.0, 0.01) << a;
  }
  EXPECT_NEAR(cross / (2.0 * n), 0.0, 0.01);
  // A normal draw: 4.55% beyond 2 sigma, 0.27% beyond 3.
  EXPECT_NEAR(beyond2 / (3.0 * n), 0.0455, 0.002);
  EXPECT_NEAR(beyond3 / (3.0 * n), 0.0027, 0.0005);
  EXPECT_GT(largest, 3.4);
  EXPECT_LT(largest, 4.0);
}

// Two sensors due at the same times deliver in the table's order, whichever was configured
// first; a rescheduled or stopped sensor gives nothing at the times it had before.
TEST_F(SensorTableTest, TiesGoInTableOrderAndOldDueTimesLapse) {
  ASSERT_TRUE(configure(6, kContinuous, 100 * kMs));
  ASSERT_TRUE(configure(1, kContinuous, 100 * kMs));
  ASSERT_TRUE(configure(8, kContinuous, 100 * kMs));
  run(50 * kMs);
  ASSERT_TRUE(configure(8, kContinuous, 300 * kMs));  // due at 350, 650, 950 ms now
  run(250 * kMs);
  ASSERT_TRUE(configure(6, kDone, 100 * kMs));
  run(700 * kMs);
  std::vector<std::pair<uint64_t, uint16_t>> order;
  for (const Recorded &r : g_recorded) {
    order.emplace_back(r.header.baseTimestamp / kMs, r.type);
  }
  const std::vector<std::pair<uint64_t, uint16_t>> want = {
      {100, 0x0101}, {100, 0x0106}, {200, 0x0101}, {200, 0x0106}, {300, 0x0101}, {300, 0x0106},
      {350, 0x0108}, {400, 0x0101}, {500, 0x0101}, {600, 0x0101}, {650, 0x0108}, {700, 0x0101},
      {800, 0x0101}, {900, 0x0101}, {950, 0x0108}, {1000, 0x0101}};
  EXPECT_EQ(order, want);
}

TEST_F(SensorTableTest, ProximityReportsItsStateThenEachChange) {
  ASSERT_TRUE(configure(13, kContinuous, 100 * kMs));
  run(60 * kSecond);
  // Far for 3 to 8 s, near for 1 to 3 s: a change every 1 to 8 s, the first report at once.
  ASSERT_GE(g_recorded.size(), 60u / 8u);
  ASSERT_LE(g_recorded.size(), 61u);
  EXPECT_EQ(g_recorded[0].header.baseTimestamp, 100 * kMs);
  EXPECT_EQ(g_recorded[0].bytes.at(0), 0);  // far at the start
  for (size_t i = 1; i < g_recorded.size(); ++i) {
    EXPECT_NE(g_recorded[i].bytes.at(0), g_recorded[i - 1].bytes.at(0));
    EXPECT_EQ(g_recorded[i].header.baseTimestamp % (100 * kMs), 0u);  // on the sampling ticks
    EXPECT_GE(g_recorded[i].header.baseTimestamp - g_recorded[i - 1].header.baseTimestamp, kSecond);
  }
}

TEST_F(SensorTableTest, OneShotMotionFiresOnceAtTheNextChangeThenReportsOff) {
  // Still for 5 to 20 s, moving for 1 to 5 s, still at the start: the stationary detector fires
  // on its first tick, the motion detector when the device first moves; armed again in turn,
  // each fires on the next change it reports.
  uint64_t last = 0;
  for (int i = 0; i < 6; ++i) {
    const uint8_t type = i % 2 == 0 ? 3 : 2;
    SCOPED_TRACE(i);
    g_recorded.clear();
    ASSERT_TRUE(configure(type, kOneShot, 20 * kMs));
    EXPECT_TRUE(status(type).enabled);
    run(60 * kSecond);
    ASSERT_EQ(g_recorded.size(), 1u);
    EXPECT_EQ(g_recorded[0].type, 0x0100 + type);
    EXPECT_EQ(g_recorded[0].header.readingCount, 1);
    EXPECT_GT(g_recorded[0].header.baseTimestamp, last);
    if (i == 0) {
      EXPECT_EQ(g_recorded[0].header.baseTimestamp, 20 * kMs);
    }
    last = g_recorded[0].header.baseTimestamp;
    EXPECT_FALSE(status(type).enabled);
    EXPECT_EQ(sensorOf(type).sampling.due, UINT64_MAX);
  }
}

TEST(SensorTableSeed, SameSeedSameReadingsOtherSeedOthers) {
  auto readings = [](uint64_t seed) {
    SensorTable::Options options;
    options.seed = seed;
    Runtime runtime(options);
    for (Sensor &s : defaultSensors()) {
      runtime.addSensor(std::move(s));
    }
    g_recorded.clear();
    std::string error;
    auto app = Nanoapp::load(RECORDER_PATH, &error);
    *static_cast<void (**)(uint16_t, const void *)>(app->symbol("event_recorder_sink")) =
        recordEvent;
    for (uint8_t type : {1, 13}) {
      uint32_t handle = 0;
      chreSensorFindDefault(type, &handle);
      runtime.configure(handle, kContinuous, 100 * kMs, 0);
    }
    runtime.advance(*app, 30 * kSecond);
    std::vector<std::vector<float>> values;
    std::vector<uint64_t> proximityTimes;
    for (const Recorded &r : g_recorded) {
      if (r.type == 0x010D) {
        proximityTimes.push_back(r.header.baseTimestamp);
      } else {
        values.insert(values.end(), r.values.begin(), r.values.end());
      }
    }
    return std::make_pair(values, proximityTimes);
  };
  EXPECT_EQ(readings(7), readings(7));
  EXPECT_NE(readings(7).first, readings(8).first);
  EXPECT_NE(readings(7).second, readings(8).second);
}

// A scripted answer takes any request as it stands, or refuses it, without the rules; the
// other sensors keep them.
TEST(SensorTableScripted, AnswersAsToldWithoutTheRules) {
  Runtime runtime;
  Sensor granting;
  granting.handle = 7;
  granting.answers.configureResult = true;
  runtime.addSensor(granting);
  Sensor refusing = granting;
  refusing.handle = 8;
  refusing.answers.configureResult = false;
  runtime.addSensor(refusing);
  Sensor ruled = granting;
  ruled.handle = 9;
  ruled.minInterval = 1000;
  ruled.answers.configureResult.reset();
  runtime.addSensor(ruled);

  chreSensorSamplingStatus s{};
  EXPECT_TRUE(runtime.configure(7, 0xFF, 1, 5));
  ASSERT_TRUE(runtime.getSamplingStatus(7, &s));
  EXPECT_TRUE(s.enabled);  // not DONE
  EXPECT_EQ(s.interval, 1u);
  EXPECT_EQ(s.latency, 5u);
  EXPECT_TRUE(runtime.configure(7, kDone, 1, 5));
  ASSERT_TRUE(runtime.getSamplingStatus(7, &s));
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(runtime.configure(8, kContinuous, kAll, 0));
  EXPECT_FALSE(runtime.configure(9, kContinuous, 999, 0));
  EXPECT_TRUE(runtime.configure(9, kContinuous, 1000, 0));
  EXPECT_FALSE(runtime.configure(999, kContinuous, kAll, 0));
  EXPECT_EQ(toString(runtime.calls().back()),
            "chreSensorConfigure(999, 3, " + std::to_string(kAll) + ", 0, 0)");
}

// The virtual clock ends at 2^64-1 ns, which also stands for "never": a run to the end
// returns there, whatever is sampling, and takes no reading at or past it.
TEST(SensorTableEnd, ARunToTheLastNanosecondEnds) {
  for (const bool sampling : {false, true}) {
    SCOPED_TRACE(sampling ? "an accelerometer at 50 Hz" : "nothing sampling");
    SensorTable::Options options;
    options.startTime = UINT64_MAX - kSecond;
    Runtime runtime(options);
    for (Sensor &s : defaultSensors()) {
      runtime.addSensor(std::move(s));
    }
    std::string error;
    std::unique_ptr<Nanoapp> app = Nanoapp::load(RECORDER_PATH, &error);
    ASSERT_NE(app, nullptr) << error;
    ASSERT_TRUE(app->start());
    if (sampling) {
      uint32_t handle = 0;
      ASSERT_TRUE(chreSensorFindDefault(1, &handle));
      ASSERT_TRUE(runtime.configure(handle, kContinuous, 20 * kMs, 0));
    }
    size_t events = 0;
    runtime.setEventObserver([&](const DueEvent &) { ++events; });
    runtime.advance(*app, kAll);
    EXPECT_EQ(runtime.now(), kAll);
    EXPECT_EQ(events, sampling ? 49u : 0u);  // the 50th reading would fall on 2^64-1
    runtime.advance(*app, kAll);
    EXPECT_EQ(events, sampling ? 49u : 0u);
  }
}

}  // namespace
}  // namespace orvelt::sim
