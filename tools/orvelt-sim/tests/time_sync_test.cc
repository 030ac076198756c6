// Copyright 2026 The ORVELT Authors.
//
// serve as the daemon: its time sync with the hub keeps the estimate within the platform's
// +/-10 ms, and a session over the socket finds a hub's offset from what it receives.
#include "time_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "orvelt_links/links.h"
#include "orvelt_session/session.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/temp_dir.h"
#include "serve.h"

namespace orvelt::tool {
namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

TEST(TimeSync, EstimatesWithinTheRoundTripsErrorAndAgainEachPeriod) {
  sim::Runtime runtime(sim::SensorTable::Options{1, 1000 * kSecond});
  runtime.sensors().setHubClock(100 * kMs, 50);
  TimeSync sync(7);
  EXPECT_TRUE(sync.due(1000 * kSecond));
  int64_t smallest = INT64_MAX, largest = INT64_MIN;
  for (uint64_t k = 0; k < 200; ++k) {
    const uint64_t host = 1000 * kSecond + k * TimeSync::kPeriodNs;
    runtime.sensors().finishAt(host);  // the virtual clock follows the host's here
    std::string error;
    ASSERT_TRUE(sync.exchange(runtime, host, &error)) << error;
    EXPECT_FALSE(sync.due(host + TimeSync::kPeriodNs - 1));
    EXPECT_TRUE(sync.due(host + TimeSync::kPeriodNs));
    // What the runtime returns to a nanoapp is the estimate, which misses the offset at the
    // hub's reading by half the legs' difference.
    EXPECT_EQ(chreGetEstimatedHostTimeOffset(), sync.lastEstimateNs());
    EXPECT_LE(std::abs(sync.lastErrorNs()),
              static_cast<int64_t>(TimeSync::kMaxLegNs - TimeSync::kMinLegNs) / 2);
    EXPECT_NEAR(static_cast<double>(sync.lastEstimateNs()),
                static_cast<double>(runtime.sensors().hubClock().offsetAt(host)), 10.0 * kMs);
    smallest = std::min(smallest, sync.lastErrorNs());
    largest = std::max(largest, sync.lastErrorNs());
  }
  // A modelled error, not a constant: both signs over the exchanges.
  EXPECT_LT(smallest, -kMs / 2);
  EXPECT_GT(largest, kMs / 2);
  EXPECT_EQ(sync.exchanges(), 200u);
}

// Over the socket at speed 1, a hub 100 ms behind is found within 3 ms from two seconds of
// batches (the serve's own clock follows the wall clock, so this is the real link's accuracy).
TEST(TimeSyncSocket, ASessionFindsTheHubsOffsetOverTheSocket) {
  if (ORVELT_UNDER_EMULATOR) {
    GTEST_SKIP() << "real-time delivery is the host's, not an emulator's";
  }
  orvelt::test::TempDir dir("time_sync");
  ServeOptions options;
  options.socketPath = dir.file("chre");
  options.link.nanoapp = ORVELT_NANOAPP_PATH;
  options.link.clockOffsetNs = 100 * kMs;
  options.log = [](const std::string &) {};
  std::string error;
  auto hub = SimulatedHub::open(options, &error);
  ASSERT_NE(hub, nullptr) << error;
  EXPECT_NEAR(static_cast<double>(hub->timeSync().lastEstimateNs()), 100.0 * kMs, 10.0 * kMs);
  std::thread thread([&] { hub->run(); });
  {
    session::LinkOptions link;
    link.name = "chre-socket:" + options.socketPath;
    link.timeout = std::chrono::milliseconds(5000);
    std::string description;
    auto opened = session::openLink(link, &description, &error);
    ASSERT_NE(opened, nullptr) << error;
    session::Session session(std::move(opened));
    std::istringstream script("configure accel 50 100ms\nrun 2s\nrelease accel\n");
    session.runScript(script, "test");
    const session::ClockFigures clock = session.clock();
    ASSERT_TRUE(clock.known);
    EXPECT_NEAR(static_cast<double>(clock.offsetNs), 100.0 * kMs, 3.0 * kMs);
  }
  hub->requestStop();
  thread.join();
}

}  // namespace
}  // namespace orvelt::tool
