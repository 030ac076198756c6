// Copyright 2026 The ORVELT Authors.
//
// The simulated runtime's own checks: each fault a nanoapp can commit is reported.
#include "orvelt_sim/runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvelt_sim/guarded_buffer.h"

namespace orvelt::sim {
namespace {

bool mentions(const std::vector<std::string> &problems, const std::string &what) {
  for (const std::string &p : problems) {
    if (p.find(what) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void freeIt(void *message, uint32_t) { chreHeapFree(message); }
void keepIt(void *, uint32_t) {}

TEST(SimHeap, ReportsLeaksDoubleAndUnknownFreesAndOverruns) {
  Runtime runtime;
  void *leaked = chreHeapAlloc(8);
  ASSERT_NE(leaked, nullptr);
  EXPECT_TRUE(mentions(runtime.problems(), "leaked block"));

  chreHeapFree(leaked);
  chreHeapFree(leaked);
  int local = 0;
  chreHeapFree(&local);
  auto *overrun = static_cast<uint8_t *>(chreHeapAlloc(8));
  overrun[8] = 0;
  chreHeapFree(overrun);

  EXPECT_TRUE(mentions(runtime.errors(), "double free"));
  EXPECT_TRUE(mentions(runtime.errors(), "free of unknown block"));
  EXPECT_TRUE(mentions(runtime.errors(), "write past the end"));
  EXPECT_EQ(runtime.liveBlocks(), 0u);
}

TEST(SimHeap, RefusesTheNthAllocationOrAll) {
  Runtime runtime;
  runtime.refuseAllocation(2);
  void *first = chreHeapAlloc(4);
  void *second = chreHeapAlloc(4);
  void *third = chreHeapAlloc(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  runtime.refuseAllAllocations(true);
  EXPECT_EQ(chreHeapAlloc(4), nullptr);
  chreHeapFree(first);
  chreHeapFree(third);
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

TEST(SimMessages, CopiedAtSendAndReleasedAfterTheEvent) {
  Runtime runtime;
  auto *block = static_cast<uint8_t *>(chreHeapAlloc(4));
  std::memcpy(block, "abcd", 4);
  EXPECT_TRUE(chreSendMessageToHost(block, 4, 0x77, freeIt));
  block[0] = 'z';  // still the sender's to scribble on until released; the copy is kept
  ASSERT_EQ(runtime.messages().size(), 1u);
  EXPECT_EQ(runtime.messages()[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(runtime.messages()[0].type, 0x77u);
  EXPECT_EQ(runtime.liveBlocks(), 1u);
  runtime.releaseMessages();
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

TEST(SimMessages, FailsInjectedAndOversizedSendsButStillReleasesThem) {
  Runtime runtime;
  runtime.settings().freeInsideSend = true;
  runtime.failSend(1);
  EXPECT_FALSE(chreSendMessageToHost(chreHeapAlloc(16), 16, 1, freeIt));
  EXPECT_TRUE(chreSendMessageToHost(chreHeapAlloc(16), 16, 1, freeIt));
  EXPECT_FALSE(chreSendMessageToHost(chreHeapAlloc(4001), 4001, 1, freeIt));
  runtime.settings().maxMessageSize = 8000;
  EXPECT_TRUE(chreSendMessageToHost(chreHeapAlloc(4001), 4001, 1, freeIt));
  EXPECT_EQ(runtime.liveBlocks(), 0u);
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

TEST(SimMessages, ReportsBlocksNotFromTheHeapSentTwiceOrNeverFreed) {
  Runtime runtime;
  uint8_t local[4] = {};
  EXPECT_FALSE(chreSendMessageToHost(local, 4, 1, keepIt));
  void *block = chreHeapAlloc(4);
  EXPECT_TRUE(chreSendMessageToHost(block, 4, 1, keepIt));
  EXPECT_FALSE(chreSendMessageToHost(block, 4, 1, keepIt));
  runtime.releaseMessages();
  EXPECT_TRUE(mentions(runtime.errors(), "is not a live heap block"));
  EXPECT_TRUE(mentions(runtime.errors(), "sent twice"));
  EXPECT_TRUE(mentions(runtime.errors(), "not freed by its free callback"));
  chreHeapFree(block);
}

TEST(SimSensors, FindDescribeConfigureAndStatus) {
  Runtime runtime;
  Sensor accel;
  accel.handle = 7;
  accel.type = 1;
  accel.name = "Accelerometer";
  runtime.addSensor(accel);
  Sensor hidden;
  hidden.handle = 8;
  hidden.type = 6;
  hidden.isDefault = false;
  runtime.addSensor(hidden);

  uint32_t handle = 0;
  EXPECT_TRUE(chreSensorFindDefault(1, &handle));
  EXPECT_EQ(handle, 7u);
  EXPECT_FALSE(chreSensorFindDefault(6, &handle));
  chreSensorInfo info{};
  EXPECT_TRUE(chreGetSensorInfo(7, &info));
  EXPECT_STREQ(info.sensorName, "Accelerometer");
  EXPECT_FALSE(chreGetSensorInfo(99, &info));

  EXPECT_TRUE(chreSensorConfigure(7, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 20000000, 5));
  chreSensorSamplingStatus status{};
  EXPECT_TRUE(chreGetSensorSamplingStatus(7, &status));
  EXPECT_EQ(status.interval, 20000000u);
  EXPECT_EQ(status.latency, 5u);
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(chreSensorConfigureModeOnly(7, CHRE_SENSOR_CONFIGURE_MODE_DONE));
  EXPECT_TRUE(chreGetSensorSamplingStatus(7, &status));
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(chreSensorConfigure(99, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 1, 1));

  runtime.sensor(7)->configureResult = false;
  EXPECT_FALSE(chreSensorConfigure(7, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 1, 1));
  const Call last = runtime.calls().back();
  EXPECT_EQ(toString(last), "chreSensorConfigure(7, 3, 1, 1, 0)");
}

TEST(GuardedBuffer, EndsRightAtAnInaccessiblePage) {
  GuardedBuffer buffer(40, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 8, 0u);
  buffer.data()[39] = 1;  // the last byte is usable
  EXPECT_DEATH(
      {
        volatile const uint8_t *past = buffer.data() + 40;
        (void)*past;
      },
      "");
}

}  // namespace
}  // namespace orvelt::sim
