// Copyright 2026 The ORVELT Authors.
//
// Host commands through the real nanoapp in the simulated runtime: the CHRE calls each command
// makes, in order and with their exact arguments, and the whole 256-byte response it sends.
//
// Expected responses and command records are built here from the protocol's byte offsets, one
// little-endian byte at a time, without the protocol header's structs, so that a layout fault
// in the header cannot hide behind the same fault in the expectation.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "nanoapp_test_fixture.h"
#include "orvelt_test/bytes.h"

namespace orvelt::sim {
// A call as a failure message shows it.
static void PrintTo(const Call &call, std::ostream *out) { *out << toString(call); }
}  // namespace orvelt::sim

namespace orvelt::testing {
namespace {

using sim::Call;
using sim::Sensor;

// --- Records by offset -------------------------------------------------------------------------

// Command record, 40 bytes.
constexpr size_t kCommandSize = 40;
constexpr size_t kCmdLatency = 0;
constexpr size_t kCmdRate = 8;
constexpr size_t kCmdSensorType = 12;
constexpr size_t kCmdIdx = 16;
constexpr size_t kCmdSensorHandle = 20;
constexpr size_t kCmdCmd = 24;
constexpr size_t kCmdFlags = 28;
constexpr size_t kCmdMode = 32;
constexpr size_t kCmdReserved = 36;
using Command = test::ByteImage<kCommandSize>;

// Response record, 256 bytes.
constexpr size_t kResponseSize = 256;
constexpr size_t kRc = 0;
constexpr size_t kNappVersion = 4;
constexpr size_t kSensorHandle = 8;
constexpr size_t kNameLen = 12;      // si.sensorName_len
constexpr size_t kName = 13;         // si.sensorName, 64 bytes
constexpr size_t kSensorType = 208;  // si.sensorType
constexpr size_t kCurRate = 228;
constexpr size_t kInterval = 232;
constexpr size_t kLatency = 240;
constexpr size_t kEnabled = 248;
using Response = test::ByteImage<kResponseSize>;

Response failed() { return Response().u32(kRc, 1); }

const test::FieldNamer kResponseField = test::fieldNamer({{kRc, 4, "rc"},
                                                          {kNappVersion, 4, "napp_version"},
                                                          {kSensorHandle, 4, "sensorHandle"},
                                                          {kNameLen, 1, "si.sensorName_len"},
                                                          {kName, 64, "si.sensorName"},
                                                          {kSensorType, 4, "si.sensorType"},
                                                          {kCurRate, 4, "cur_rate"},
                                                          {kInterval, 8, "interval"},
                                                          {kLatency, 8, "latency"},
                                                          {kEnabled, 4, "enabled"}});

//! Exactly one response went out: under `type`, 256 bytes, with a free callback, bytes as want.
::testing::AssertionResult answeredWith(const std::vector<sim::SentMessage> &messages,
                                        uint32_t type, const Response &want) {
  if (messages.size() != 1) {
    return ::testing::AssertionFailure() << messages.size() << " messages sent, not 1";
  }
  const sim::SentMessage &m = messages[0];
  if (m.type != type || m.bytes.size() != kResponseSize || m.freeCallback == nullptr) {
    return ::testing::AssertionFailure()
           << "type 0x" << std::hex << m.type << std::dec << ", " << m.bytes.size()
           << " bytes, free callback " << (m.freeCallback ? "set" : "missing");
  }
  const std::string diff = test::byteDiff(m.bytes, want.bytes(), kResponseField, kResponseSize);
  if (!diff.empty()) {
    return ::testing::AssertionFailure() << "response " << diff;
  }
  return ::testing::AssertionSuccess();
}

//! The calls that send one response under `type` and release it, after `sensorCalls`.
std::vector<Call> answered(std::vector<Call> sensorCalls, uint32_t type) {
  sensorCalls.push_back({"chreHeapAlloc", {kResponseSize, 1}});
  sensorCalls.push_back({"chreSendMessageToHost", {kResponseSize, type, 1}});
  sensorCalls.push_back({"chreHeapFree", {}});
  return sensorCalls;
}

//! The calls of a command whose response block the heap refused.
std::vector<Call> refused(std::vector<Call> sensorCalls) {
  sensorCalls.push_back({"chreHeapAlloc", {kResponseSize, 0}});
  return sensorCalls;
}

constexpr uint32_t kAliasOffset = 0x400;
constexpr uint64_t kAllOnes = UINT64_MAX;

// --- The sensor most commands address, and a command record that addresses it -----------------

constexpr uint32_t kAccelHandle = 42;
const char kAccelName[] = "ORV Accel 001";  // 13 characters
// A status and a configure request whose conversions are rows of the tables below:
// interval 20000000 ns is rate 51200 (50 Hz) and back.
constexpr uint64_t kAccelInterval = 20000000;
constexpr uint64_t kAccelLatency = 5000000;
constexpr uint32_t kRequestRate = 51200;
constexpr uint64_t kRequestLatency = 7000000;

Sensor accel() {
  Sensor s;
  s.handle = kAccelHandle;
  s.type = 1;
  s.name = kAccelName;
  s.status.interval = kAccelInterval;
  s.status.latency = kAccelLatency;
  s.status.enabled = true;
  return s;
}

//! Every field that some command reads, addressed to the accelerometer, with junk in the bytes
//! that no command reads (idx, cmd, flags, reserved, upper bytes of sensorType and mode).
Command fullCommand() {
  return Command()
      .u64(kCmdLatency, kRequestLatency)
      .u32(kCmdRate, kRequestRate)
      .u32(kCmdSensorType, 0x101)  // type 1: only the low byte counts
      .u32(kCmdIdx, 0xDEADBEEF)
      .u32(kCmdSensorHandle, kAccelHandle)
      .u32(kCmdCmd, 0xDEADBEEF)
      .u32(kCmdFlags, 0xDEADBEEF)
      .u32(kCmdMode, 0x103)  // mode 3
      .u32(kCmdReserved, 0xEEEEEEEE);
}

class CommandTest : public NanoappTest {
 protected:
  void send(uint32_t type, const Command &cmd) {
    runtime_.sendFromHost(*app_, type, cmd.bytes().data(), kCommandSize);
  }

  //! Whether a one-reading accelerometer event is forwarded now; leaves no messages or calls.
  bool forwards() {
    struct {
      chreSensorDataHeader header;
      chreSensorThreeAxisData::chreSensorThreeAxisSampleData reading;
    } data{};
    data.header.readingCount = 1;
    event(0x0101, &data);
    const bool sent = !runtime_.takeMessages().empty();
    runtime_.clearCalls();
    return sent;
  }

  void forwardingOff() {
    send(NAPP_CMD_EVENT_DISABLE_V01, Command());
    runtime_.takeMessages();
    runtime_.clearCalls();
  }

  //! Leaves a fully set response (63-character name, every status field) where the handler
  //! keeps its local record, so that a field it fails to clear shows in the next response.
  void dirtyStack() {
    Sensor s;
    s.handle = 0xD1D1D1D1;
    s.type = 200;
    s.name = std::string(63, 'Z');
    s.status.interval = 239;
    s.status.latency = kAllOnes;
    s.status.enabled = true;
    runtime_.addSensor(s);
    send(NAPP_CMD_SENS_FIND_V01, Command().u32(kCmdSensorType, 200));
    send(NAPP_CMD_SENS_GET_CUR_RATE_V01, Command().u32(kCmdSensorHandle, s.handle));
    ASSERT_EQ(runtime_.takeMessages().size(), 2u);
    runtime_.clearCalls();
  }
};

// --- The eleven commands -----------------------------------------------------------------------

struct CommandCase {
  const char *name;
  uint32_t type;
  bool readsFields;  // reads the command record (lookup, configure, status, release)
  std::vector<Call> sensorCalls;
  Response response;  // to fullCommand() with accel() present
};
void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.name; }

// Each command by its message type, and its response as the protocol's command table gives
// it, at the protocol's offsets.
std::vector<CommandCase> commandCases() {
  return {
      {"Reset", 0x10001, false, {}, Response()},
      {"GetTestappInfo", 0x10002, false, {}, Response().u32(kNappVersion, 1)},
      {"EventEnable", 0x10003, false, {}, Response()},
      {"EventDisable", 0x10004, false, {}, Response()},
      {"SensFind",
       0x10005,
       true,
       {{"chreSensorFindDefault", {1, 1}}, {"chreGetSensorInfo", {kAccelHandle, 1}}},
       Response()
           .u32(kSensorHandle, kAccelHandle)
           .u8(kNameLen, 13)
           .text(kName, kAccelName)
           .u32(kSensorType, 1)},
      {"SensRequest",
       0x10006,
       true,
       {{"chreSensorConfigure", {kAccelHandle, 3, 20000000, kRequestLatency, 1}}},
       Response()},
      {"SensEvent", 0x10007, false, {}, Response()},
      {"SensReqRateChange",
       0x10008,
       true,
       {{"chreSensorConfigure", {kAccelHandle, 3, 20000000, kRequestLatency, 1}}},
       Response()},
      {"SensGetCurRate",
       0x10009,
       true,
       {{"chreGetSensorSamplingStatus", {kAccelHandle, 1}}},
       Response()
           .u32(kCurRate, 51200)
           .u64(kInterval, kAccelInterval)
           .u64(kLatency, kAccelLatency)
           .u32(kEnabled, 1)},
      {"SensRelease",
       0x1000A,
       true,
       {{"chreSensorConfigure", {kAccelHandle, 0, kAllOnes, kAllOnes, 1}}},
       Response()},
      {"SensTrigOnDemand", 0x1000B, false, {}, failed()},
  };
}

//! Sent under the command type or under its alias type.
class CommandAnswers : public CommandTest,
                       public ::testing::WithParamInterface<std::tuple<CommandCase, bool>> {
 protected:
  const CommandCase &c() const { return std::get<0>(GetParam()); }
  uint32_t sentType() const { return c().type + (std::get<1>(GetParam()) ? kAliasOffset : 0); }
};

TEST_P(CommandAnswers, OneResponseUnderTheCommandType) {
  runtime_.addSensor(accel());
  dirtyStack();
  send(sentType(), fullCommand());
  EXPECT_EQ(runtime_.calls(), answered(c().sensorCalls, c().type));
  EXPECT_TRUE(answeredWith(runtime_.messages(), c().type, c().response));
}

TEST_P(CommandAnswers, RefusedBlockSendsNothingAndTheNextCommandIsAnswered) {
  runtime_.addSensor(accel());
  runtime_.refuseAllocation(1);
  send(sentType(), fullCommand());
  EXPECT_EQ(runtime_.calls(), refused(c().sensorCalls));
  EXPECT_TRUE(runtime_.messages().empty());

  runtime_.clearCalls();
  send(sentType(), fullCommand());
  EXPECT_EQ(runtime_.calls(), answered(c().sensorCalls, c().type));
  EXPECT_TRUE(answeredWith(runtime_.messages(), c().type, c().response));
}

std::string commandName(const ::testing::TestParamInfo<std::tuple<CommandCase, bool>> &info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Alias" : "");
}

INSTANTIATE_TEST_SUITE_P(All, CommandAnswers,
                         ::testing::Combine(::testing::ValuesIn(commandCases()), ::testing::Bool()),
                         commandName);

// --- Forwarding flag ---------------------------------------------------------------------------

// Only the two forwarding commands touch the flag, also when the heap refuses their response.
class ForwardingFlag : public CommandTest,
                       public ::testing::WithParamInterface<std::tuple<CommandCase, bool, bool>> {};

TEST_P(ForwardingFlag, SwitchedOnlyByTheForwardingCommands) {
  const auto &[c, initiallyOn, heapRefuses] = GetParam();
  runtime_.addSensor(accel());
  if (!initiallyOn) {
    forwardingOff();
  }
  runtime_.refuseAllAllocations(heapRefuses);
  send(c.type, fullCommand());
  EXPECT_EQ(runtime_.messages().size(), heapRefuses ? 0u : 1u);
  runtime_.refuseAllAllocations(false);
  runtime_.takeMessages();

  bool want = initiallyOn;
  if (c.type == NAPP_CMD_EVENT_ENABLE_V01) {
    want = true;
  } else if (c.type == NAPP_CMD_EVENT_DISABLE_V01) {
    want = false;
  }
  EXPECT_EQ(forwards(), want);
}

INSTANTIATE_TEST_SUITE_P(All, ForwardingFlag,
                         ::testing::Combine(::testing::ValuesIn(commandCases()), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_FromOn" : "_FromOff") +
                                  (std::get<2>(info.param) ? "_HeapRefused" : "");
                         });

// --- Payloads too short for a command record ---------------------------------------------------

struct PayloadCase {
  const char *name;
  bool null;
  uint32_t size;
};
void PrintTo(const PayloadCase &c, std::ostream *out) { *out << c.name; }

// A payload of fewer than 40 bytes, or none, holds no command record: the commands that read
// one answer rc 1 without a CHRE sensor call; the others are handled as usual. A payload longer
// than the record is a record like any other.
class ShortPayload
    : public CommandTest,
      public ::testing::WithParamInterface<std::tuple<CommandCase, bool, PayloadCase>> {};

TEST_P(ShortPayload, FieldCommandsFailTheOthersAreHandledAsUsual) {
  const auto &[c, alias, payload] = GetParam();
  runtime_.addSensor(accel());
  dirtyStack();
  // The payload's bytes are those of fullCommand(), the rest of a longer one zero. The runtime
  // places it before a guard page, right at it for the multiples of 8: there a read of the next
  // field (rate at 8, mode at 32) faults.
  std::vector<uint8_t> bytes = fullCommand().bytes();
  bytes.resize(std::max<size_t>(payload.size, kCommandSize), 0);
  runtime_.sendFromHost(*app_, c.type + (alias ? kAliasOffset : 0),
                        payload.null ? nullptr : bytes.data(), payload.size);
  const bool holdsRecord = !payload.null && payload.size >= kCommandSize;
  if (c.readsFields && !holdsRecord) {
    EXPECT_EQ(runtime_.calls(), answered({}, c.type));
    EXPECT_TRUE(answeredWith(runtime_.messages(), c.type, failed()));
  } else {
    EXPECT_EQ(runtime_.calls(), answered(c.sensorCalls, c.type));
    EXPECT_TRUE(answeredWith(runtime_.messages(), c.type, c.response));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, ShortPayload,
    ::testing::Combine(
        ::testing::ValuesIn(commandCases()), ::testing::Bool(),
        ::testing::Values(PayloadCase{"NullEmpty", true, 0},
                          PayloadCase{"NullClaiming40", true, 40}, PayloadCase{"Empty", false, 0},
                          PayloadCase{"Size1", false, 1}, PayloadCase{"Size8", false, 8},
                          PayloadCase{"Size32", false, 32}, PayloadCase{"Size33", false, 33},
                          PayloadCase{"Size39", false, 39}, PayloadCase{"Size41", false, 41},
                          PayloadCase{"Size256", false, 256})),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Alias" : "") +
             "_" + std::get<2>(info.param).name;
    });

TEST_F(CommandTest, DisableWithoutPayloadStillSwitchesForwardingOff) {
  runtime_.sendFromHost(*app_, NAPP_CMD_EVENT_DISABLE_V01, nullptr, 0);
  EXPECT_TRUE(answeredWith(runtime_.messages(), NAPP_CMD_EVENT_DISABLE_V01, Response()));
  runtime_.takeMessages();
  EXPECT_FALSE(forwards());
}

// --- Sensor lookup -----------------------------------------------------------------------------

struct FindCase {
  const char *name;
  std::vector<Sensor> sensors;
  uint32_t sensorTypeField;
  std::vector<Call> sensorCalls;
  Response response;
};
void PrintTo(const FindCase &c, std::ostream *out) { *out << c.name; }

Sensor named(uint32_t handle, uint8_t type, std::string name) {
  Sensor s;
  s.handle = handle;
  s.type = type;
  s.name = std::move(name);
  return s;
}

//! 'A' to 'Z', 'a' to 'z', '0' to '9' over and over: n characters in which a shift shows.
std::string nameOf(size_t n) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += alphabet[i % alphabet.size()];
  }
  return s;
}

// The name field holds 64 bytes and stays a terminated string: a name of up to 63 characters
// is held whole, a longer one cut to its first 63, with sensorName_len the characters held.
std::vector<FindCase> findCases() {
  Sensor notDefault = named(9, 8, "mag");
  notDefault.isDefault = false;
  Sensor silent = named(5, 6, "gyro");
  silent.answers.infoFills = false;
  const auto found = [](uint32_t handle, uint8_t type, const std::string &name) {
    const std::string held = name.substr(0, 63);
    return Response()
        .u32(kSensorHandle, handle)
        .u8(kNameLen, static_cast<uint8_t>(held.size()))
        .text(kName, held)
        .u32(kSensorType, type);
  };
  return {
      {"Name13Characters",
       {named(42, 1, kAccelName)},
       0x101,  // type 1: the upper bytes do not count
       {{"chreSensorFindDefault", {1, 1}}, {"chreGetSensorInfo", {42, 1}}},
       found(42, 1, kAccelName)},
      {"UpperBytesOfTheTypeIgnored",
       {named(7, 13, "prox")},
       0xA5A5A50D,
       {{"chreSensorFindDefault", {13, 1}}, {"chreGetSensorInfo", {7, 1}}},
       found(7, 13, "prox")},
      {"NoDefaultSensorOfTheType",
       {named(42, 1, kAccelName), notDefault},
       8,
       {{"chreSensorFindDefault", {8, 0}}},
       Response()},
      {"DescriptionNotDelivered",
       {silent},
       6,
       {{"chreSensorFindDefault", {6, 1}}, {"chreGetSensorInfo", {5, 0}}},
       Response()},
      {"Name63Characters",
       {named(3, 2, nameOf(63))},
       2,
       {{"chreSensorFindDefault", {2, 1}}, {"chreGetSensorInfo", {3, 1}}},
       found(3, 2, nameOf(63))},
      {"Name64CharactersCutTo63",
       {named(3, 2, nameOf(64))},
       2,
       {{"chreSensorFindDefault", {2, 1}}, {"chreGetSensorInfo", {3, 1}}},
       Response()
           .u32(kSensorHandle, 3)
           .u8(kNameLen, 63)
           .text(kName, nameOf(63))
           .u32(kSensorType, 2)},
      {"Name200CharactersCutTo63",
       {named(3, 2, nameOf(200))},
       2,
       {{"chreSensorFindDefault", {2, 1}}, {"chreGetSensorInfo", {3, 1}}},
       found(3, 2, nameOf(200))},
      {"EmptyName",
       {named(11, 10, "")},
       10,
       {{"chreSensorFindDefault", {10, 1}}, {"chreGetSensorInfo", {11, 1}}},
       Response().u32(kSensorHandle, 11).u32(kSensorType, 10)},
      {"Type255WidenedWithZeros",
       {named(0xFFFFFFFE, 255, "t")},
       0xFF,
       {{"chreSensorFindDefault", {255, 1}}, {"chreGetSensorInfo", {0xFFFFFFFE, 1}}},
       Response()
           .u32(kSensorHandle, 0xFFFFFFFE)
           .u8(kNameLen, 1)
           .text(kName, "t")
           .u32(kSensorType, 0x000000FF)},
  };
}

class SensorFind : public CommandTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(SensorFind, AnswersRcZeroWithTheDescriptionOrNone) {
  const FindCase &c = GetParam();
  dirtyStack();
  for (const Sensor &s : c.sensors) {
    runtime_.addSensor(s);
  }
  send(NAPP_CMD_SENS_FIND_V01, fullCommand().u32(kCmdSensorType, c.sensorTypeField));
  EXPECT_EQ(runtime_.calls(), answered(c.sensorCalls, NAPP_CMD_SENS_FIND_V01));
  EXPECT_TRUE(answeredWith(runtime_.messages(), NAPP_CMD_SENS_FIND_V01, c.response));
}

INSTANTIATE_TEST_SUITE_P(All, SensorFind, ::testing::ValuesIn(findCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Configure ---------------------------------------------------------------------------------

struct ConfigureCase {
  const char *name;
  bool sensorPresent;
  bool configureResult;
  uint32_t handle;
  uint32_t modeField;
  uint32_t rate;
  uint64_t latency;
  uint64_t wantMode;
  uint64_t wantInterval;  // by the rate-to-interval table below
};
void PrintTo(const ConfigureCase &c, std::ostream *out) { *out << c.name; }

// Handle, mode low byte and latency go to CHRE as received; CHRE's answer is the rc.
const ConfigureCase kConfigureCases[] = {
    {"PassesArguments", true, true, 0x12345678, 0x103, 1024, 0x0123456789ABCDEF, 3, 1000000000},
    {"ModeLowByteOnly", true, true, 7, 0xFFFFFF05, 51200, 0, 5, 20000000},
    {"ModeUnchecked", true, true, 7, 0xFF, 3, kAllOnes, 0xFF, 341333344256},
    {"RateZeroIsNotRefused", true, true, 7, 2, 0, 1, 2, kAllOnes},
    {"RefusedByChre", true, false, 7, 3, 1024, 0, 3, 1000000000},
    {"UnknownHandle", false, false, 99, 3, 1024, 0, 3, 1000000000},
};

class SensorConfigure : public CommandTest,
                        public ::testing::WithParamInterface<std::tuple<ConfigureCase, uint32_t>> {
};

TEST_P(SensorConfigure, BothConfigureCommandsMakeTheSameCallAndAnswer) {
  const auto &[c, type] = GetParam();
  const uint32_t answerType = type & ~kAliasOffset;
  if (c.sensorPresent) {
    Sensor s = named(c.handle, 1, "accel");
    s.answers.configureResult = c.configureResult;
    runtime_.addSensor(s);
  }
  // Only the fields read are set here; fullCommand() elsewhere fills the others with junk.
  send(type, Command()
                 .u32(kCmdSensorHandle, c.handle)
                 .u32(kCmdMode, c.modeField)
                 .u32(kCmdRate, c.rate)
                 .u64(kCmdLatency, c.latency));
  EXPECT_EQ(runtime_.calls(),
            answered({{"chreSensorConfigure",
                       {c.handle, c.wantMode, c.wantInterval, c.latency, c.configureResult}}},
                     answerType));
  EXPECT_TRUE(answeredWith(runtime_.messages(), answerType,
                           Response().u32(kRc, c.configureResult ? 0 : 1)));
}

INSTANTIATE_TEST_SUITE_P(
    All, SensorConfigure,
    ::testing::Combine(::testing::ValuesIn(kConfigureCases),
                       ::testing::Values(uint32_t{NAPP_CMD_SENS_REQUEST_V01},
                                         uint32_t{NAPP_CMD_SENS_REQ_RATE_CHANGE_V01},
                                         NAPP_CMD_SENS_REQUEST_V01 + kAliasOffset,
                                         NAPP_CMD_SENS_REQ_RATE_CHANGE_V01 + kAliasOffset)),
    [](const auto &info) {
      char type[16];
      std::snprintf(type, sizeof(type), "_0x%X", std::get<1>(info.param));
      return std::string(std::get<0>(info.param).name) + type;
    });

// Every byte of the mode field reaches CHRE as that value, the ones CHRE does not know included;
// under the sanitizers this also shows that no step on the way holds a mode that its type
// cannot.
TEST_F(CommandTest, EveryModeByteReachesChreUnchanged) {
  runtime_.addSensor(accel());
  for (uint32_t mode = 0; mode <= 0xFF; ++mode) {
    SCOPED_TRACE(mode);
    runtime_.clearCalls();
    runtime_.takeMessages();
    send(NAPP_CMD_SENS_REQUEST_V01, Command()
                                        .u32(kCmdSensorHandle, kAccelHandle)
                                        .u32(kCmdMode, 0xA5A5A500 | mode)
                                        .u32(kCmdRate, kRequestRate));
    // Which modes CHRE grants is the runtime's business; what the nanoapp passed is checked.
    ASSERT_FALSE(runtime_.calls().empty());
    const Call &call = runtime_.calls()[0];
    ASSERT_EQ(call.function, "chreSensorConfigure");
    ASSERT_EQ(call.args.size(), 5u);
    EXPECT_EQ(call.args[0], kAccelHandle);
    EXPECT_EQ(call.args[1], mode);
    EXPECT_EQ(call.args[2], 20000000u);
  }
}

// --- Rate and interval conversions -------------------------------------------------------------
//
// Every expected value was worked out apart from the nanoapp, with exact rational arithmetic
// (Python's fractions) rounded to single precision by hand: to 24 significant bits, to nearest,
// ties to even, after each step; then truncated toward zero, and all ones when too large.

struct RateRow {
  uint32_t rate;
  uint64_t interval;
};
void PrintTo(const RateRow &r, std::ostream *out) {
  *out << "rate " << r.rate << ", interval " << r.interval;
}

// clang-format off
const RateRow kRateRows[] = {
    {0, kAllOnes},          // 1.024e12 / 0 is +infinity
    {1, 1024000000000},
    {2, 512000000000},
    {3, 341333344256},      // 341333333333.3 to the nearest multiple of 2^15
    {7, 146285707264},
    {1024, 1000000000},
    {26588, 38513616},      // 38513615.2 to the nearest multiple of 4; rounding down gives ...612
    {26624, 38461540},
    {51200, 20000000},
    {18824223, 54397},      // the rate is a tie and rounds up to even, 18824224
    {51141190, 20022},      // the rate rounds to 51141192; unrounded it would give 20023
    {720112544, 1422},      // the rate is a tie and rounds down to even, 720112512
    {4294967295, 238},      // the rate rounds to 2^32
};
// clang-format on

class RateToInterval : public CommandTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(RateToInterval, IntervalPassedToChre) {
  runtime_.addSensor(accel());
  send(NAPP_CMD_SENS_REQUEST_V01, fullCommand().u32(kCmdRate, GetParam().rate));
  ASSERT_FALSE(runtime_.calls().empty());
  EXPECT_EQ(
      runtime_.calls()[0],
      (Call{"chreSensorConfigure", {kAccelHandle, 3, GetParam().interval, kRequestLatency, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Table, RateToInterval, ::testing::ValuesIn(kRateRows),
                         [](const auto &info) { return std::to_string(info.param.rate); });

struct IntervalRow {
  uint64_t interval;
  uint32_t rate;
};
void PrintTo(const IntervalRow &r, std::ostream *out) {
  *out << "interval " << r.interval << ", rate " << r.rate;
}

const IntervalRow kIntervalRows[] = {
    {0, 0xFFFFFFFF},  // +infinity
    {1, 0xFFFFFFFF},
    {238, 0xFFFFFFFF},  // 4302521008.4: beyond 32 bits
    {239, 4284518912},
    {240, 4266666752},
    {1000, 1024000000},
    {230409, 4444271},  // 1e9 / 230409 rounds up; rounding down gives 4444270
    {20000000, 51200},
    {28561867, 35851},  // the interval is a tie and rounds up to even, 28561868
    {38461540, 26623},
    {66666667, 15360},
    {77823380, 13158},  // the interval is a tie and rounds down to even, 77823376
    {1000000001, 1024},
    {1024000000000, 1},
    {1024000032768, 1},
    {1024000032769, 0},
    {UINT64_C(9223372036854775808), 0},
    {kAllOnes, 0},  // rounds to 2^64
};

class IntervalToRate : public CommandTest, public ::testing::WithParamInterface<IntervalRow> {};

TEST_P(IntervalToRate, CurRateInTheResponse) {
  Sensor s = accel();
  s.status.interval = GetParam().interval;
  runtime_.addSensor(s);
  send(NAPP_CMD_SENS_GET_CUR_RATE_V01, fullCommand());
  EXPECT_TRUE(answeredWith(runtime_.messages(), NAPP_CMD_SENS_GET_CUR_RATE_V01,
                           Response()
                               .u32(kCurRate, GetParam().rate)
                               .u64(kInterval, GetParam().interval)
                               .u64(kLatency, kAccelLatency)
                               .u32(kEnabled, 1)));
}

INSTANTIATE_TEST_SUITE_P(Table, IntervalToRate, ::testing::ValuesIn(kIntervalRows),
                         [](const auto &info) { return std::to_string(info.param.interval); });

// The host's own single-precision arithmetic as a second, independent reference. Only where
// float expressions are evaluated in single precision: x87 keeps wider intermediates.
uint64_t hostRateToInterval(uint32_t rate) {
  volatile float r = static_cast<float>(rate);
  volatile float q = 1.024e12f / r;
  return q < 18446744073709551616.0f ? static_cast<uint64_t>(q) : kAllOnes;
}

uint32_t hostIntervalToRate(uint64_t interval) {
  volatile float f = static_cast<float>(interval);
  volatile float q = 1e9f / f;
  volatile float p = q * 1024.0f;
  return p < 4294967296.0f ? static_cast<uint32_t>(p) : UINT32_MAX;
}

//! Values of every bit length up to `bits`, uniformly within each length.
template <typename T>
T anyLength(std::mt19937_64 &gen, int bits) {
  const int length = std::uniform_int_distribution<int>(0, bits)(gen);
  if (length == 0) {
    return 0;
  }
  return static_cast<T>((gen() >> (64 - length)) | (UINT64_C(1) << (length - 1)));
}

TEST_F(CommandTest, ConversionsMatchTheHostsSinglePrecisionArithmetic) {
  if (FLT_EVAL_METHOD != 0) {
    GTEST_SKIP() << "float expressions are not evaluated in single precision here";
  }
  runtime_.settings().logCalls = false;
  Sensor s = accel();
  s.answers.configureResult = true;  // takes every interval as it stands, into the status
  Sensor &sensor = runtime_.addSensor(s);
  std::mt19937_64 gen(0x0E1E17);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t rate = anyLength<uint32_t>(gen, 32);
    send(NAPP_CMD_SENS_REQUEST_V01, fullCommand().u32(kCmdRate, rate));
    ASSERT_EQ(sensor.status.interval, hostRateToInterval(rate)) << "rate " << rate;

    sensor.status.interval = anyLength<uint64_t>(gen, 64);
    send(NAPP_CMD_SENS_GET_CUR_RATE_V01, fullCommand());
    const std::vector<sim::SentMessage> sent = runtime_.takeMessages();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(test::getLe<uint32_t>(sent[1].bytes, kCurRate),
              hostIntervalToRate(sensor.status.interval))
        << "interval " << sensor.status.interval;
  }
}

// --- Sampling status ---------------------------------------------------------------------------

struct StatusCase {
  const char *name;
  bool sensorPresent;
  bool statusResult;
  bool enabled;
  std::optional<uint8_t> enabledByte;  // the byte reported as the flag; unset: `enabled`
  Response response;
};
void PrintTo(const StatusCase &c, std::ostream *out) { *out << c.name; }

constexpr uint32_t kStatusHandle = 0x0BADF00D;
// interval 66666667 is rate 15360 by the interval-to-rate table; the latency's eight distinct
// bytes show their order.
constexpr uint64_t kStatusInterval = 66666667;
constexpr uint64_t kStatusLatency = 0x0123456789ABCDEF;

Response status(uint32_t enabled) {
  return Response()
      .u32(kCurRate, 15360)
      .u64(kInterval, kStatusInterval)
      .u64(kLatency, kStatusLatency)
      .u32(kEnabled, enabled);
}

// enabled is bit 0 of the runtime's flag byte.
const StatusCase kStatusCases[] = {
    {"Enabled", true, true, true, std::nullopt, status(1)},
    {"Disabled", true, true, false, std::nullopt, status(0)},
    {"FlagByte2", true, true, true, 2, status(0)},
    {"FlagByte3", true, true, true, 3, status(1)},
    {"FlagByteFE", true, true, true, 0xFE, status(0)},
    {"FlagByteFF", true, true, false, 0xFF, status(1)},
    {"RefusedByChre", true, false, true, std::nullopt, failed()},
    {"UnknownHandle", false, false, true, std::nullopt, failed()},
};

class SamplingStatus : public CommandTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SamplingStatus, FourFieldsWhenChreReportsElseRcOne) {
  const StatusCase &c = GetParam();
  dirtyStack();
  if (c.sensorPresent) {
    Sensor s = named(kStatusHandle, 1, "accel");
    s.answers.statusResult = c.statusResult;
    s.status.interval = kStatusInterval;
    s.status.latency = kStatusLatency;
    s.status.enabled = c.enabled;
    s.answers.enabledByte = c.enabledByte;
    runtime_.addSensor(s);
  }
  send(NAPP_CMD_SENS_GET_CUR_RATE_V01 + kAliasOffset,
       fullCommand().u32(kCmdSensorHandle, kStatusHandle));
  EXPECT_EQ(runtime_.calls(),
            answered({{"chreGetSensorSamplingStatus", {kStatusHandle, c.statusResult}}},
                     NAPP_CMD_SENS_GET_CUR_RATE_V01));
  EXPECT_TRUE(answeredWith(runtime_.messages(), NAPP_CMD_SENS_GET_CUR_RATE_V01, c.response));
}

INSTANTIATE_TEST_SUITE_P(All, SamplingStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Release -----------------------------------------------------------------------------------

struct ReleaseCase {
  const char *name;
  bool sensorPresent;
  bool configureResult;
};
void PrintTo(const ReleaseCase &c, std::ostream *out) { *out << c.name; }

const ReleaseCase kReleaseCases[] = {
    {"Released", true, true},
    {"RefusedByChre", true, false},
    {"UnknownHandle", false, false},
};

class SensorRelease : public CommandTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Mode done with the all-ones interval and latency, whatever the record's rate, mode and
// latency hold.
TEST_P(SensorRelease, ConfiguresModeDoneAndAnswersTheResult) {
  const ReleaseCase &c = GetParam();
  if (c.sensorPresent) {
    Sensor s = accel();
    s.answers.configureResult = c.configureResult;
    runtime_.addSensor(s);
  }
  send(NAPP_CMD_SENS_RELEASE_V01,
       fullCommand().u32(kCmdMode, 5).u32(kCmdRate, 1).u64(kCmdLatency, 9));
  EXPECT_EQ(
      runtime_.calls(),
      answered({{"chreSensorConfigure", {kAccelHandle, 0, kAllOnes, kAllOnes, c.configureResult}}},
               NAPP_CMD_SENS_RELEASE_V01));
  EXPECT_TRUE(answeredWith(runtime_.messages(), NAPP_CMD_SENS_RELEASE_V01,
                           Response().u32(kRc, c.configureResult ? 0 : 1)));
}

INSTANTIATE_TEST_SUITE_P(All, SensorRelease, ::testing::ValuesIn(kReleaseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Heap refusal ------------------------------------------------------------------------------

// What a command did stays done when its response cannot be sent: the host sees it in the
// next status.
TEST_F(CommandTest, RefusedResponseKeepsTheConfigurationAndTheRelease) {
  runtime_.addSensor(accel());
  runtime_.refuseAllocation(1);
  send(NAPP_CMD_SENS_REQUEST_V01, fullCommand());
  EXPECT_TRUE(runtime_.messages().empty());
  send(NAPP_CMD_SENS_GET_CUR_RATE_V01, fullCommand());
  EXPECT_TRUE(answeredWith(runtime_.takeMessages(), NAPP_CMD_SENS_GET_CUR_RATE_V01,
                           Response()
                               .u32(kCurRate, kRequestRate)
                               .u64(kInterval, 20000000)
                               .u64(kLatency, kRequestLatency)
                               .u32(kEnabled, 1)));

  runtime_.refuseAllocation(1);
  send(NAPP_CMD_SENS_RELEASE_V01, fullCommand());
  EXPECT_TRUE(runtime_.messages().empty());
  send(NAPP_CMD_SENS_GET_CUR_RATE_V01, fullCommand());
  EXPECT_TRUE(answeredWith(runtime_.takeMessages(), NAPP_CMD_SENS_GET_CUR_RATE_V01,
                           Response()
                               .u32(kCurRate, 0)  // the all-ones interval stands for rate 0
                               .u64(kInterval, kAllOnes)
                               .u64(kLatency, kAllOnes)
                               .u32(kEnabled, 0)));
}

}  // namespace
}  // namespace orvelt::testing
