// Copyright 2026 The ORVELT Authors.
//
// The battery's cells: which keys each kind of sensor gets, rates clamped to its range and
// run once, and the session text a failed cell is rerun from.
#include "orvelt_suite/cells.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvelt::suite {
namespace {

std::vector<std::string> keysOf(const std::vector<Cell> &cells) {
  std::vector<std::string> keys;
  for (const Cell &c : cells) {
    keys.push_back(c.key);
  }
  return keys;
}

TEST(SuiteCells, KeysPerSensorKindWithRatesClampedAndRunOnce) {
  struct Case {
    SuiteSensor sensor;
    bool twoClients;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{6, "gyro", 400, Reporting::kContinuous},
       false,
       {"gyro/rate/400hz", "gyro/rate/200hz", "gyro/rate/100hz", "gyro/rate/50hz", "gyro/rate/25hz",
        "gyro/rate/15hz", "gyro/rate/10hz", "gyro/rate/5hz", "gyro/rate/1hz",
        "gyro/batch/400hz-10s", "gyro/batch/50hz-10s", "gyro/rate-change/400hz-1hz",
        "gyro/forwarding", "gyro/release"}},
      // 200, 100, 50 and 25 Hz all clamp to 25 Hz: one cell; batching at 50 Hz is at 25 Hz too.
      {{10, "baro", 25, Reporting::kContinuous},
       true,
       {"baro/rate/25hz", "baro/rate/15hz", "baro/rate/10hz", "baro/rate/5hz", "baro/rate/1hz",
        "baro/batch/25hz-10s", "baro/rate-change/25hz-1hz", "baro/forwarding", "baro/two-clients",
        "baro/release"}},
      // A fastest rate between the battery's, and one that is no rate at all: clamped to 1 Hz.
      {{8, "mag", 12.5, Reporting::kContinuous},
       false,
       {"mag/rate/12.5hz", "mag/rate/10hz", "mag/rate/5hz", "mag/rate/1hz", "mag/batch/12.5hz-10s",
        "mag/rate-change/12.5hz-1hz", "mag/forwarding", "mag/release"}},
      {{13, "prox", 10, Reporting::kOnChange}, true, {"prox/on-change", "prox/release"}},
      {{2, "any-motion", 50, Reporting::kOneShot}, true, {"any-motion/one-shot"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keysOf(generateCells({c.sensor}, {}, c.twoClients)), c.keys) << c.sensor.name;
  }
}

TEST(SuiteCells, RatesThatMeetAtTheProtocolsResolutionAreOne) {
  // 1/1024 Hz apart at most: the same rate on the link.
  const SuiteSensor sensor{1, "accel", 200.0004, Reporting::kContinuous};
  const auto keys = keysOf(generateCells({sensor}, {}, false));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "accel/rate/200hz"), 1);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                          [](const std::string &k) { return k.rfind("accel/rate/", 0) == 0; }),
            8);
}

TEST(SuiteCells, SessionTextRunsTheSetupFirstAndShowsTheSecondClientAsComments) {
  const SuiteSensor sensor{1, "accel", 400, Reporting::kContinuous};
  const auto cells = generateCells({sensor}, {"sensor accel jitter 20%"}, true);
  const auto two = std::find_if(cells.begin(), cells.end(),
                                [](const Cell &c) { return c.kind == CellKind::kTwoClients; });
  ASSERT_NE(two, cells.end());
  const std::string text = sessionText(*two);
  EXPECT_EQ(text.rfind("# orvelt-sim suite cell accel/two-clients\nsensor accel jitter 20%\n"
                       "find accel\nconfigure accel 25\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("# second client: configure accel 400\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# second client: release accel\n"), std::string::npos) << text;
  // The estimate counts the first client's runs: 4 of 1 s and its last read of 100 ms.
  EXPECT_EQ(two->durationNs, 4100000000u);
}

TEST(SuiteCells, SelectingSensorsByNameRefusesAnUnknownOne) {
  std::vector<SuiteSensor> sensors{{1, "accel", 400, Reporting::kContinuous},
                                   {6, "gyro", 400, Reporting::kContinuous}};
  std::string error;
  auto chosen = sensors;
  ASSERT_TRUE(selectSensors(&chosen, "gyro", &error));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].name, "gyro");
  chosen = sensors;
  EXPECT_FALSE(selectSensors(&chosen, "gyro,temp", &error));
  EXPECT_EQ(error, "no sensor 'temp' on this link (there are: accel, gyro)");
}

}  // namespace
}  // namespace orvelt::suite
