// Copyright 2026 The ORVELT Authors.
//
// What the runtime sees of the nanoapp: descriptor, build stamp, start and end, the free
// callback, and which events the dispatcher passes on.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <regex>

#include "nanoapp_test_fixture.h"
#include "orvelt_test/bytes.h"

namespace orvelt::testing {
namespace {

using sim::Call;

// Three-axis data with one reading, as a sensor event carries it.
struct OneReading {
  chreSensorDataHeader header;
  chreSensorThreeAxisData::chreSensorThreeAxisSampleData reading;
};

// Value-initialised, so every field not set here is zero. readingCount is 1 to agree with the
// single reading that follows the header in OneReading; a larger count would claim readings beyond
// the end of the struct.
OneReading oneReading() {
  OneReading data{};
  data.header.baseTimestamp = 1000;
  data.header.readingCount = 1;
  data.reading.timestampDelta = 5;
  data.reading.x = 1.5f;
  return data;
}

using NanoappShell = NanoappTest;

// Reads the descriptor through the loaded library and compares its three entry points with the
// functions found there by symbol name, so a descriptor wired to some other function fails even if
// every plain field is right. The casts to void * are needed because symbol() gives untyped
// addresses.
TEST_F(NanoappShell, DescriptorIdentifiesOrvelt) {
  const chreNslNanoappInfo &info = app_->info();
  EXPECT_EQ(info.magic, 0x50E69977u);
  EXPECT_EQ(info.structMinorVersion, 1);
  EXPECT_EQ(info.isSystemNanoapp, 0);
  EXPECT_EQ(info.isTcmNanoapp, 0);
  EXPECT_EQ(info.reservedFlags, 0);
  EXPECT_EQ(info.reserved, 0);
  EXPECT_EQ(info.targetApiVersion, 0x01020000u);
  EXPECT_STREQ(info.vendor, "TARV");
  EXPECT_STREQ(info.name, "ORVELT");
  EXPECT_EQ(info.appId, 0x2054415256000040u);
  EXPECT_EQ(info.appVersion, 0u);
  EXPECT_EQ(reinterpret_cast<void *>(info.entryPoints.start), app_->symbol("nanoappStart"));
  EXPECT_EQ(reinterpret_cast<void *>(info.entryPoints.handleEvent),
            app_->symbol("nanoappHandleEvent"));
  EXPECT_EQ(reinterpret_cast<void *>(info.entryPoints.end), app_->symbol("nanoappEnd"));
  // Little-endian on the wire: the low byte first.
  EXPECT_EQ(test::imageOf(info.appId),
            (test::Bytes{0x40, 0x00, 0x00, 0x56, 0x52, 0x41, 0x54, 0x20}));
}

// regex_match must cover the whole stamp, so stray text before or after it fails. Only the form is
// checked, since the time changes with each build:
// "abc_BUILD_TS_Mon_Jan_05_12:30:00_UTC_2026_img_ORVELT" would pass. The day has two digits, and
// the part before ORVELT cannot contain an underscore.
TEST_F(NanoappShell, BuildStampNamesTargetTimeImageAndApp) {
  const auto *stamp = static_cast<const char *>(app_->symbol("orvelt_engg_ts"));
  ASSERT_NE(stamp, nullptr);
  const std::regex form(
      "[a-z0-9]+_BUILD_TS_(Mon|Tue|Wed|Thu|Fri|Sat|Sun)_"
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)_[0-3][0-9]_"
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]_[A-Z]+_[0-9]{4}_[^_]+_ORVELT");
  EXPECT_TRUE(std::regex_match(stamp, form)) << stamp;
  // Sized exactly to its text and its terminator.
  Dl_info where;
  ElfW(Sym) *symbol = nullptr;
  // RTLD_DL_SYMENT makes dladdr1 hand back the ELF symbol entry as well, the one place where the
  // array's size can be read at run time. dladdr1 returns 0 on failure, hence the check against 0
  // before the entry is used.
  ASSERT_NE(dladdr1(stamp, &where, reinterpret_cast<void **>(&symbol), RTLD_DL_SYMENT), 0);
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(symbol->st_size, std::strlen(stamp) + 1);
}

// SetUp has already loaded and started the nanoapp, so the first empty call list covers load and
// start, and the second covers end. The event is delivered after end on purpose: it must still
// come out as a batch, which shows that end leaves forwarding on.
TEST_F(NanoappShell, StartAndEndDoNothingAndKeepForwarding) {
  EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
  app_->end();
  EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
  const OneReading data = oneReading();
  event(0x0101, &data);
  ASSERT_EQ(runtime_.messages().size(), 1u);
  EXPECT_EQ(runtime_.messages()[0].type, 0x0101u);
}

// Compares the complete call log, so the order counts too: one 256-byte block is allocated, sent,
// and freed only after the send. An extra allocation or a missing free would change the list.
TEST_F(NanoappShell, EveryMessageIsReleasedThroughTheFreeCallback) {
  command(NAPP_CMD_RESET_TESTAPP_V01);
  const std::vector<Call> want = {
      {"chreHeapAlloc", {256, 1}},
      {"chreSendMessageToHost", {256, NAPP_CMD_RESET_TESTAPP_V01, 1}},
      {"chreHeapFree", {}},
  };
  EXPECT_EQ(runtime_.calls(), want);
  EXPECT_EQ(runtime_.liveBlocks(), 0u);
}

// Takes the callback from a real message and calls it directly on a 16-byte block. None of the
// sizes passed is 16, so a callback that acted on its size argument, for instance by skipping the
// free when it is 0, would be caught.
TEST_F(NanoappShell, FreeCallbackFreesTheBlockWhateverTheSize) {
  command(NAPP_CMD_RESET_TESTAPP_V01);
  chreMessageFreeFunction *freeCallback = runtime_.messages().at(0).freeCallback;
  ASSERT_NE(freeCallback, nullptr);
  for (uint32_t size : {0u, 1u, 256u, 0xFFFFFFFFu}) {
    // Starts each pass with an empty log; otherwise the calls of the command and of earlier passes
    // would break the exact comparison below.
    runtime_.clearCalls();
    void *block = runtime_.heapAlloc(16);
    freeCallback(block, size);
    EXPECT_EQ(runtime_.calls(),
              (std::vector<Call>{{"chreHeapAlloc", {16, 1}}, {"chreHeapFree", {}}}));
    EXPECT_EQ(runtime_.liveBlocks(), 0u);
  }
}

// Covers an accepted and a refused send with the release set to happen within the send. Both
// blocks must be gone at the end, so a refused message may not leave its block behind.
TEST_F(NanoappShell, ReleasedInsideTheSendAllTheSame) {
  runtime_.settings().freeInsideSend = true;
  command(NAPP_CMD_GET_TESTAPP_INFO_V01);
  runtime_.failSend(1);
  command(NAPP_CMD_GET_TESTAPP_INFO_V01);
  // The refused send is still recorded, with accepted false, so two messages are expected rather
  // than one.
  ASSERT_EQ(runtime_.messages().size(), 2u);
  EXPECT_FALSE(runtime_.messages()[1].accepted);
  EXPECT_EQ(runtime_.liveBlocks(), 0u);
}

// Host message types and the command type they are answered under; 0 for dropped.
struct HostMessageCase {
  uint32_t messageType;
  uint32_t answeredAs;
};

// SetUp runs for each parameter, so every case meets a newly loaded nanoapp and no case depends on
// what an earlier one sent.
class HostMessageDispatch : public NanoappTest,
                            public ::testing::WithParamInterface<HostMessageCase> {};

TEST_P(HostMessageDispatch, AnsweredUnderTheFoldedTypeOrDroppedWithoutTrace) {
  const HostMessageCase c = GetParam();
  command(c.messageType);
  if (c.answeredAs == 0) {
    // An empty call log is stricter than an empty message list: a dropped type may not even
    // allocate a block. The return keeps the checks on messages()[0] away from an empty list.
    EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
    EXPECT_TRUE(runtime_.messages().empty());
    return;
  }
  ASSERT_EQ(runtime_.messages().size(), 1u);
  EXPECT_EQ(runtime_.messages()[0].type, c.answeredAs);
  EXPECT_EQ(runtime_.messages()[0].bytes.size(), 256u);
}

// The cases sit on the edges of two ranges. 0x10001 to 0x1000B are answered as they are, and
// 0x10401 to 0x1040B after 0x400 is taken off, so 0x10405 is answered as 0x10005. The neighbours
// just outside, such as 0x10000 and 0x1040C, are dropped, and so is 0x0101, which is accepted only
// as an event.
INSTANTIATE_TEST_SUITE_P(
    Types, HostMessageDispatch,
    ::testing::Values(HostMessageCase{0x10001, 0x10001}, HostMessageCase{0x10005, 0x10005},
                      HostMessageCase{0x1000B, 0x1000B}, HostMessageCase{0x10401, 0x10001},
                      HostMessageCase{0x10405, 0x10005}, HostMessageCase{0x1040B, 0x1000B},
                      HostMessageCase{0x00000, 0}, HostMessageCase{0x00001, 0},
                      HostMessageCase{0x10000, 0}, HostMessageCase{0x1000C, 0},
                      HostMessageCase{0x10400, 0}, HostMessageCase{0x1040C, 0},
                      HostMessageCase{0x10801, 0},  // folds once, to 0x10401: out of range
                      HostMessageCase{0x10805, 0}, HostMessageCase{0x0101, 0},
                      HostMessageCase{0xFFFFFFFF, 0}));

// Event types and the batch type a one-reading three-axis event comes out as; 0 for none.
struct EventCase {
  uint16_t eventType;
  uint32_t batchType;
};

class SensorEventDispatch : public NanoappTest, public ::testing::WithParamInterface<EventCase> {};

// The batch type is 0x100 plus the low byte of the event type, so 0x0237 comes out as 0x0137 and
// its sensorType field, four bytes at offset 16 of the batch, holds 0x37.
TEST_P(SensorEventDispatch, ForwardedAsTheLowByteOrDroppedWithoutTrace) {
  const EventCase c = GetParam();
  const OneReading data = oneReading();
  event(c.eventType, &data);
  if (c.batchType == 0) {
    EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
    EXPECT_TRUE(runtime_.messages().empty());
    return;
  }
  ASSERT_EQ(runtime_.messages().size(), 1u);
  EXPECT_EQ(runtime_.messages()[0].type, c.batchType);
  EXPECT_EQ(test::getLe<uint32_t>(runtime_.messages()[0].bytes, 16),
            c.batchType - 0x100);  // sensorType
}

// The two groups of dropped types expect the same result, no calls and no messages, so the test
// cannot tell which stage dropped an event.
INSTANTIATE_TEST_SUITE_P(Types, SensorEventDispatch,
                         ::testing::Values(EventCase{0x0101, 0x0101}, EventCase{0x0106, 0x0106},
                                           EventCase{0x0137, 0x0137}, EventCase{0x0201, 0x0101},
                                           EventCase{0x0206, 0x0106}, EventCase{0x0237, 0x0137},
                                           // Reach the forwarder as types it ignores:
                                           EventCase{0x01FF, 0}, EventCase{0x0200, 0},
                                           EventCase{0x02FE, 0}, EventCase{0x0104, 0},
                                           // Never reach it:
                                           EventCase{0x0000, 0}, EventCase{0x0002, 0},
                                           EventCase{0x0100, 0}, EventCase{0x02FF, 0},
                                           EventCase{0x0300, 0}, EventCase{0x0301, 0},
                                           EventCase{0x8000, 0}, EventCase{0xFFFF, 0}));

// Walks through the flag's states in order: on after load, off, still off after a repeated
// disable, on again. takeMessages empties the list each time, so every count covers only the step
// just before it.
TEST_F(NanoappShell, ForwardingFlagGatesSensorEventsButNotCommands) {
  const OneReading data = oneReading();
  event(0x0101, &data);  // on from load
  EXPECT_EQ(runtime_.takeMessages().size(), 1u);

  command(NAPP_CMD_EVENT_DISABLE_V01);
  command(NAPP_CMD_EVENT_DISABLE_V01);  // again: no change
  EXPECT_EQ(runtime_.takeMessages().size(), 2u);
  // The two disable commands logged calls of their own, which must go before the log can show that
  // the events caused none.
  runtime_.clearCalls();
  event(0x0101, &data);
  event(0x0201, &data);
  EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
  command(NAPP_CMD_GET_TESTAPP_INFO_V01);
  EXPECT_EQ(runtime_.takeMessages().size(), 1u);

  command(NAPP_CMD_EVENT_ENABLE_V01);
  // Discards the reply to the enable command, so that messages()[0] below is the event's batch.
  runtime_.takeMessages();
  event(0x0101, &data);
  ASSERT_EQ(runtime_.messages().size(), 1u);
  EXPECT_EQ(runtime_.messages()[0].type, 0x0101u);
}

// Uses plain TEST because the fixture loads the nanoapp just once. The inner scope destroys the
// first instance, with forwarding turned off, before the second load, while the runtime lives on
// through both. The second instance must start with forwarding on.
TEST(NanoappReload, FreshLoadForwardsAgain) {
  sim::Runtime runtime;
  std::string error;
  {
    auto app = sim::Nanoapp::load(nanoappPath(), &error);
    ASSERT_NE(app, nullptr) << error;
    ASSERT_TRUE(app->start());
    vrx_napp_cmd_msg_s_v01 cmd{};
    runtime.sendFromHost(*app, NAPP_CMD_EVENT_DISABLE_V01, &cmd, sizeof(cmd));
  }
  auto app = sim::Nanoapp::load(nanoappPath(), &error);
  ASSERT_NE(app, nullptr) << error;
  ASSERT_TRUE(app->start());
  // Drops the reply to the disable command sent to the first instance, leaving the batch as the
  // one message counted.
  runtime.takeMessages();
  const OneReading data = oneReading();
  runtime.deliver(*app, 0x0101, &data);
  EXPECT_EQ(runtime.messages().size(), 1u);
}

}  // namespace
}  // namespace orvelt::testing
