// Copyright 2026 The ORVELT Authors.
//
// The simulated runtime's own checks: each fault a nanoapp can commit is reported.
#include "orvelt_sim/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orvelt_sim/guarded_buffer.h"

namespace orvelt::sim {
namespace {

// Plays the part of a nanoapp: it makes CHRE calls and checks what the simulated runtime returns,
// records and complains about. Apart from the guarded buffer test, each test builds its own
// Runtime, and the global chre functions act on it without being handed it. Faults are kept as
// texts, which mentions() searches for a fragment; problems() also tells of blocks still allocated
// when it is asked. Message tests follow a fixed order: send, call releaseMessages() unless blocks
// are freed inside the send, then look for faults and live blocks.
bool mentions(const std::vector<std::string> &problems, const std::string &what) {
  for (const std::string &p : problems) {
    if (p.find(what) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The well-behaved free callback: it gives the block back to the simulated heap.
void freeIt(void *message, size_t) { chreHeapFree(message); }
// Leaves the block alone. It serves to provoke the complaint about a callback that frees nothing,
// and suits stack buffers, which must not go to chreHeapFree.
void keepIt(void *, size_t) {}

TEST(SimHeap, ReportsLeaksDoubleAndUnknownFreesAndOverruns) {
  Runtime runtime;
  void *leaked = chreHeapAlloc(8);
  ASSERT_NE(leaked, nullptr);
  // A leak is judged by what is live at the moment of asking, so the block can still be freed
  // properly below.
  EXPECT_TRUE(mentions(runtime.problems(), "leaked block"));

  chreHeapFree(leaked);
  chreHeapFree(leaked);
  int local = 0;
  chreHeapFree(&local);
  auto *overrun = static_cast<uint8_t *>(chreHeapAlloc(8));
  // Index 8 is the first byte past an 8-byte block. The overrun is looked for in errors() after
  // the block has been freed.
  overrun[8] = 0;
  chreHeapFree(overrun);

  EXPECT_TRUE(mentions(runtime.errors(), "double free"));
  EXPECT_TRUE(mentions(runtime.errors(), "free of unknown block"));
  EXPECT_TRUE(mentions(runtime.errors(), "write past the end"));
  // The faulty frees leave the count right: the overrun block is still released, and the double
  // free is not subtracted twice.
  EXPECT_EQ(runtime.liveBlocks(), 0u);
}

// A write to any one byte of the 16 after a block is caught when it is freed, whatever the
// block's size (its end need not be aligned), and a block left alone frees clean.
TEST(SimHeap, EveryByteOfTheRedZoneIsChecked) {
  Runtime runtime;
  for (const uint32_t size : {8u, 13u, 1648u}) {
    for (size_t i = 0; i < 16; ++i) {
      const size_t before = runtime.errors().size();
      auto *block = static_cast<uint8_t *>(chreHeapAlloc(size));
      ASSERT_NE(block, nullptr);
      block[size + i] ^= 1;
      chreHeapFree(block);
      ASSERT_EQ(runtime.errors().size(), before + 1) << size << " bytes, byte " << i << " past it";
      EXPECT_NE(runtime.errors().back().find("write past the end"), std::string::npos);
    }
    const size_t before = runtime.errors().size();
    chreHeapFree(chreHeapAlloc(size));
    EXPECT_EQ(runtime.errors().size(), before) << size;
  }
}

// Freed blocks are kept and handed out again; each comes back full of stale bytes, and a second
// free of one is still a double free, whether or not it was handed out since.
TEST(SimHeap, ABlockHandedOutAgainIsStaleAndItsRulesHold) {
  Runtime runtime;
  auto *first = static_cast<uint8_t *>(chreHeapAlloc(64));
  // Zeroed so that the stale bytes checked below cannot be left over from this first use.
  std::memset(first, 0, 64);
  chreHeapFree(first);
  chreHeapFree(first);
  EXPECT_TRUE(mentions(runtime.errors(), "double free"));
  auto *again = static_cast<uint8_t *>(chreHeapAlloc(64));
  ASSERT_NE(again, nullptr);
  // All 64 bytes must be the fill value; a nanoapp that expects its old zeros, or cleared memory,
  // would be found out.
  EXPECT_EQ(std::count(again, again + 64, 0xCD), 64);
  auto *other = static_cast<uint8_t *>(chreHeapAlloc(32));  // another size, another block
  EXPECT_NE(other, again);
  again[64] = 0;  // past its end
  chreHeapFree(again);
  chreHeapFree(other);
  EXPECT_TRUE(mentions(runtime.errors(), "write past the end"));
  EXPECT_EQ(runtime.liveBlocks(), 0u);
}

TEST(SimHeap, RefusesTheNthAllocationOrAll) {
  Runtime runtime;
  // Counts from this call and strikes once: the first allocation succeeds, the second gets null,
  // the third succeeds again.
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
  // A refused allocation is an injected condition, not a fault of the nanoapp, so nothing is
  // reported.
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
  // Without freeInsideSend the free callback waits for releaseMessages(), so the block is still
  // live after a successful send.
  EXPECT_EQ(runtime.liveBlocks(), 1u);
  runtime.releaseMessages();
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

TEST(SimMessages, FailsInjectedAndOversizedSendsButStillReleasesThem) {
  Runtime runtime;
  // Blocks are freed during the send itself, which is why no releaseMessages() is needed before
  // liveBlocks() is checked.
  runtime.settings().freeInsideSend = true;
  runtime.failSend(1);
  EXPECT_FALSE(chreSendMessageToHost(chreHeapAlloc(16), 16, 1, freeIt));
  EXPECT_TRUE(chreSendMessageToHost(chreHeapAlloc(16), 16, 1, freeIt));
  // One byte count is tried on both sides of the limit: 4001 is refused under the default setting
  // and passes once maxMessageSize is 8000.
  EXPECT_FALSE(chreSendMessageToHost(chreHeapAlloc(4001), 4001, 1, freeIt));
  runtime.settings().maxMessageSize = 8000;
  EXPECT_TRUE(chreSendMessageToHost(chreHeapAlloc(4001), 4001, 1, freeIt));
  // Refused sends run the free callback too; otherwise the two failed blocks would still be live
  // here.
  EXPECT_EQ(runtime.liveBlocks(), 0u);
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

// A sink sees each message inside its send, with the verdict the sender gets; a refused
// message is marked so, whatever refused it.
struct Seen {
  uint32_t type;
  std::vector<uint8_t> bytes;
  // False when the message came without a data pointer, which tells unreadable bytes from an empty
  // message.
  bool readable;
  bool accepted;
  size_t liveBlocks;  // when the sink saw it
};

// Copies what it is shown, since the sender's block may be freed before the test compares. It
// keeps a reference to the runtime, so it must be declared after it.
class SeeingSink : public HostSink {
 public:
  explicit SeeingSink(const Runtime &runtime) : runtime_(runtime) {}
  void onMessage(const MessageToHost &m) override {
    // A message without data can still carry a size, so the pointer decides whether bytes are
    // copied.
    seen.push_back(
        {m.type,
         m.data != nullptr ? std::vector<uint8_t>(m.data, m.data + m.size) : std::vector<uint8_t>{},
         m.data != nullptr, m.accepted, runtime_.liveBlocks()});
  }
  std::vector<Seen> seen;

 private:
  const Runtime &runtime_;
};

TEST(SimMessages, PushedToTheSinkAsSentWithTheirVerdict) {
  Runtime runtime;
  SeeingSink sink(runtime);
  runtime.setHostSink(&sink);
  // Fills each block with its own type, so the bytes show which send they came from: type 2
  // arrives as 2, 2, 2, 2.
  auto send = [](uint32_t size, uint32_t type) {
    auto *block = static_cast<uint8_t *>(chreHeapAlloc(size));
    std::memset(block, static_cast<int>(type), size);
    return chreSendMessageToHost(block, size, type, freeIt);
  };
  EXPECT_TRUE(send(4, 1));
  runtime.failSend(1);
  EXPECT_FALSE(send(4, 2));         // an injected failure
  EXPECT_FALSE(send(4001, 3));      // over the size limit
  uint8_t local[4] = {9, 9, 9, 9};  // not a heap block
  EXPECT_FALSE(chreSendMessageToHost(local, 4, 4, keepIt));
  runtime.releaseMessages();
  ASSERT_EQ(sink.seen.size(), 4u);
  EXPECT_EQ(sink.seen[0].bytes, (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_TRUE(sink.seen[0].accepted);
  EXPECT_EQ(sink.seen[0].liveBlocks, 1u);  // inside the send: the block is not yet released
  EXPECT_FALSE(sink.seen[1].accepted);
  EXPECT_EQ(sink.seen[1].bytes, (std::vector<uint8_t>{2, 2, 2, 2}));
  EXPECT_FALSE(sink.seen[2].accepted);
  // A message over the limit is still shown in full, not cut to the limit.
  EXPECT_EQ(sink.seen[2].bytes.size(), 4001u);
  EXPECT_FALSE(sink.seen[3].accepted);
  EXPECT_FALSE(sink.seen[3].readable);
  EXPECT_TRUE(runtime.messages().empty());  // the runtime's own recorder got none of them

  runtime.setHostSink(nullptr);  // back to the recorder
  EXPECT_TRUE(send(4, 5));
  ASSERT_EQ(runtime.messages().size(), 1u);
  EXPECT_EQ(runtime.messages()[0].type, 5u);
  EXPECT_EQ(sink.seen.size(), 4u);
  runtime.releaseMessages();
  // Only the stack buffer counts as a fault. The injected failure and the oversized send add
  // nothing, and a heap block left unreleased would have added a second entry.
  ASSERT_EQ(runtime.problems().size(), 1u);
  EXPECT_TRUE(mentions(runtime.problems(), "is not a live heap block"));
}

TEST(SimFaults, DecidedByTheCountSinceTheyWereSet) {
  Runtime runtime;
  void *first = chreHeapAlloc(4);
  // The count starts at 1 with the first allocation after this call, so the block taken above does
  // not count: the next allocation is n = 1 and passes, those with n = 2 and 3 are refused.
  runtime.refuseAllocations([](size_t n) { return n >= 2; });  // from the second on
  void *second = chreHeapAlloc(4);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(chreHeapAlloc(4), nullptr);
  EXPECT_EQ(chreHeapAlloc(4), nullptr);
  // Passing false also lifts the rule set by refuseAllocations(); without that the third block
  // would be null.
  runtime.refuseAllAllocations(false);
  void *third = chreHeapAlloc(4);
  EXPECT_NE(third, nullptr);

  // Of the three sends below, n = 2 alone is even, which gives true, false, true.
  runtime.failSends([](size_t n) { return n % 2 == 0; });  // every second send
  std::vector<bool> results;
  for (void *block : {first, second, third}) {
    results.push_back(chreSendMessageToHost(block, 4, 1, freeIt));
  }
  EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
  runtime.releaseMessages();
  EXPECT_EQ(runtime.problems(), std::vector<std::string>{});
}

TEST(SimMessages, ReportsBlocksNotFromTheHeapSentTwiceOrNeverFreed) {
  Runtime runtime;
  uint8_t local[4] = {};
  EXPECT_FALSE(chreSendMessageToHost(local, 4, 1, keepIt));
  void *block = chreHeapAlloc(4);
  EXPECT_TRUE(chreSendMessageToHost(block, 4, 1, keepIt));
  // The first send of this block has not been released yet, so the runtime still holds it and
  // refuses the second.
  EXPECT_FALSE(chreSendMessageToHost(block, 4, 1, keepIt));
  runtime.releaseMessages();
  EXPECT_TRUE(mentions(runtime.errors(), "is not a live heap block"));
  EXPECT_TRUE(mentions(runtime.errors(), "sent twice"));
  EXPECT_TRUE(mentions(runtime.errors(), "not freed by its free callback"));
  // keepIt left the block allocated, so the test frees it itself.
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
  // The sensor exists under its handle, but a search for the default of type 6 must not find it.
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
  // The status is expected to mirror the accepted configuration, and to turn disabled after the
  // mode-only call with DONE.
  chreSensorSamplingStatus status{};
  EXPECT_TRUE(chreGetSensorSamplingStatus(7, &status));
  EXPECT_EQ(status.interval, 20000000u);
  EXPECT_EQ(status.latency, 5u);
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(chreSensorConfigureModeOnly(7, CHRE_SENSOR_CONFIGURE_MODE_DONE));
  EXPECT_TRUE(chreGetSensorSamplingStatus(7, &status));
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(chreSensorConfigure(99, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 1, 1));

  runtime.sensor(7)->answers.configureResult = false;  // scripted: refuses whatever is asked
  EXPECT_FALSE(chreSensorConfigure(7, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 1, 1));
  // Refused calls are logged too. The text holds handle 7, mode 3 (continuous), interval 1 and
  // latency 1, then the false result as 0.
  const Call last = runtime.calls().back();
  EXPECT_EQ(toString(last), "chreSensorConfigure(7, 3, 1, 1, 0)");
}

// Each answer of a sensor can be set on its own, so that a caller's handling of every
// combination can be tested: a call that fails but fills its record, or succeeds without.
struct AnswerCase {
  const char *name;
  // An empty optional leaves the choice to the runtime. The cases show that the unset half of a
  // pair follows the set one: infoFills false with no infoResult makes the call fail, and
  // statusResult true with no statusFills fills the record.
  std::optional<bool> infoFills;
  std::optional<bool> infoResult;
  std::optional<uint8_t> infoType;
  std::optional<bool> statusResult;
  std::optional<bool> statusFills;
  // What the test expects: the want fields are the calls' return values, the filled ones tell
  // whether the record was written.
  bool wantInfo, infoFilled, wantStatus, statusFilled;
  uint8_t wantType;
};
// Lets GoogleTest print a case by its name instead of as raw bytes.
void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

class SimSensorAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SimSensorAnswers, EachAsSet) {
  const AnswerCase c = GetParam();
  Runtime runtime;
  Sensor s;
  s.handle = 7;
  s.type = 1;
  s.name = "Accelerometer";
  // Positional, so the order must match the members of the sensor's answers; the last two are left
  // unset.
  s.answers = {c.infoFills, c.infoResult, c.infoType, c.statusResult, c.statusFills, {}, {}};
  // A marker: the caller's record starts zeroed, so 123 read back proves that it was filled and 0
  // that it was not.
  s.status.interval = 123;
  runtime.addSensor(s);
  chreSensorInfo info{};
  EXPECT_EQ(chreGetSensorInfo(7, &info), c.wantInfo);
  EXPECT_EQ(info.sensorName != nullptr, c.infoFilled);
  // Type 0 has two causes, an untouched record or infoType set to 0; the check of the name above
  // tells them apart.
  EXPECT_EQ(info.sensorType, c.wantType);
  chreSensorSamplingStatus status{};
  EXPECT_EQ(chreGetSensorSamplingStatus(7, &status), c.wantStatus);
  EXPECT_EQ(status.interval, c.statusFilled ? 123u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    All, SimSensorAnswers,
    ::testing::Values(
        AnswerCase{"AllGood", true, {}, {}, true, {}, true, true, true, true, 1},
        AnswerCase{"NoInfoNoStatus", false, {}, {}, false, {}, false, false, false, false, 0},
        AnswerCase{"InfoFailsButFills", true, false, {}, true, {}, false, true, true, true, 1},
        AnswerCase{"InfoSucceedsEmpty", false, true, {}, true, {}, true, false, true, true, 0},
        AnswerCase{"ReportsAnotherType", true, {}, 0, true, {}, true, true, true, true, 0},
        AnswerCase{"StatusFailsButFills", true, {}, {}, false, true, true, true, false, true, 1},
        AnswerCase{"StatusSucceedsEmpty", true, {}, {}, true, false, true, true, true, false, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimSensors, NameHandedOutExactlyAsLongAsItIs) {
  Runtime runtime;
  Sensor s;
  s.handle = 7;
  // The explicit length keeps the zero byte inside the name; a plain literal would end at "ab".
  // The comparison then covers 6 bytes, the five of the name and its terminator.
  s.name = std::string("ab\0cd", 5);
  Sensor &added = runtime.addSensor(s);
  chreSensorInfo info{};
  ASSERT_TRUE(chreGetSensorInfo(7, &info));
  EXPECT_EQ(std::memcmp(info.sensorName, "ab\0cd", 6), 0);
  // addSensor() returns a reference to the runtime's own sensor, so this changes what is
  // described, unlike a change to the local s.
  added.name = "renamed";  // a later change shows in the next description
  ASSERT_TRUE(chreGetSensorInfo(7, &info));
  EXPECT_STREQ(info.sensorName, "renamed");
}

TEST(SimSensors, AFailedFindCanStillWriteAHandle) {
  Runtime runtime;
  uint32_t handle = 5;
  EXPECT_FALSE(chreSensorFindDefault(1, &handle));
  // By default a failed search leaves the caller's handle as it was; with handleOnFailedFind set,
  // it overwrites it.
  EXPECT_EQ(handle, 5u);
  runtime.settings().handleOnFailedFind = 0xFFFFFFFF;
  EXPECT_FALSE(chreSensorFindDefault(1, &handle));
  EXPECT_EQ(handle, 0xFFFFFFFFu);
}

// With the log off (a long session) the heap and send calls leave no trace, and the sensor-call
// sink still hears of every sensor call, by its name, with its arguments and time.
TEST(SimCallLog, OffKeepsNothingButTheSinkHearsEverySensorCall) {
  Runtime runtime;
  Sensor s;
  s.handle = 7;
  s.type = CHRE_SENSOR_TYPE_ACCELEROMETER;
  runtime.addSensor(s);
  runtime.settings().logCalls = false;
  std::vector<std::string> heard;
  runtime.setSensorCallSink([&heard](const Call &call, uint64_t timeNs) {
    heard.push_back(toString(call) + " at " + std::to_string(timeNs));
  });
  void *block = chreHeapAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(chreSendMessageToHost(block, 16, 0x101, freeIt));
  runtime.releaseMessages();
  uint32_t handle = 0;
  EXPECT_TRUE(chreSensorFindDefault(CHRE_SENSOR_TYPE_ACCELEROMETER, &handle));
  chreSensorInfo info{};
  EXPECT_TRUE(chreGetSensorInfo(7, &info));
  chreSensorSamplingStatus status{};
  EXPECT_TRUE(chreGetSensorSamplingStatus(7, &status));
  EXPECT_TRUE(chreSensorConfigure(7, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 20000000, 0));
  EXPECT_TRUE(runtime.calls().empty());
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "chreSensorFindDefault(1, 1) at 0", "chreGetSensorInfo(7, 1) at 0",
                       "chreGetSensorSamplingStatus(7, 1) at 0",
                       "chreSensorConfigure(7, 3, 20000000, 0, 1) at 0",  // 3: continuous
                   }));
  // On again, every call is logged by its name.
  runtime.settings().logCalls = true;
  block = chreHeapAlloc(8);
  chreHeapFree(block);
  ASSERT_EQ(runtime.calls().size(), 2u);
  EXPECT_EQ(toString(runtime.calls()[0]), "chreHeapAlloc(8, 1)");
  EXPECT_EQ(toString(runtime.calls()[1]), "chreHeapFree()");
}

TEST(GuardedBuffer, EndsRightAtAnInaccessiblePage) {
  // The size is a multiple of the alignment, so the data can begin on an 8-byte boundary and still
  // end exactly at the page's edge.
  GuardedBuffer buffer(40, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 8, 0u);
  buffer.data()[39] = 1;  // the last byte is usable
  // The read dies in a child process, so the test itself goes on. The volatile pointer keeps the
  // compiler from dropping a read whose value is unused, and the empty pattern accepts whatever is
  // printed.
  EXPECT_DEATH(
      {
        volatile const uint8_t *past = buffer.data() + 40;
        (void)*past;
      },
      "");
}

}  // namespace
}  // namespace orvelt::sim
