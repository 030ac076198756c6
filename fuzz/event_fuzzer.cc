// Copyright 2026 The ORVELT Authors.
//
// Coverage-guided fuzzing of the nanoapp's event entry point: the real nanoapp linked in, run in
// the simulated runtime, whose every answer comes from the input. One input is a sequence of
// events: host messages of any type and payload size (a null payload among them) and sensor
// events of any type whose data has the layout that the type selects. After every event the calls
// the nanoapp made and the messages it sent are compared with a model of what a host relies on,
// worked out here from the event and the runtime's answers; every message must pass the host's
// decoder, and the runtime must have seen no broken rule. Any difference aborts.
#include <chre.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/bytes.h"

//! The nanoapp's descriptor, linked in: the fuzzer reaches the nanoapp through it.
extern "C" const struct chreNslNanoappInfo _chreNslDsoNanoappInfo;

namespace {

// ---------------------------------------------------------------------------------------------
// The protocol as the host sees it: message types, sizes and byte offsets of the records.

constexpr uint32_t kFirstCommand = 0x10001;  // NAPP_CMD_RESET_TESTAPP_V01
constexpr uint32_t kLastCommand = 0x1000B;   // NAPP_CMD_SENS_TRIG_ON_DEMAND_V01
constexpr uint32_t kAliasOffset = 0x400;
//! An alias type folded onto its command type; any other type as it is.
uint32_t folded(uint32_t type) {
  return type >= kFirstCommand + kAliasOffset ? type - kAliasOffset : type;
}
enum Command : uint32_t {
  kReset = 0x10001,
  kGetInfo = 0x10002,
  kEnable = 0x10003,
  kDisable = 0x10004,
  kFind = 0x10005,
  kRequest = 0x10006,
  kSensEvent = 0x10007,
  kRateChange = 0x10008,
  kGetCurRate = 0x10009,
  kRelease = 0x1000A,
  kTrigOnDemand = 0x1000B,
};

constexpr uint32_t kCommandSize = 40;
constexpr uint32_t kResponseSize = 256;
constexpr uint32_t kBatchSize = 1648;
constexpr uint32_t kMaxSamples = 100;
constexpr uint32_t kSampleSize = 16;
constexpr uint32_t kMaxNameChars = 63;  // of the 64-byte name field, one stays zero
constexpr uint64_t kAppId = UINT64_C(0x2054415256000040);

// Command record: latency @0 (u64), rate @8, sensorType @12 (low byte), sensorHandle @20,
// mode @32 (low byte).
// Response record: rc @0, napp_version @4, sensorHandle @8, si.sensorName_len @12,
// si.sensorName @13 (64 bytes), si.sensorType @208, cur_rate @228, interval @232 (u64),
// latency @240 (u64), enabled @248; reserved 252..255.
// Batch record: hub_id @0, reserved 4..7, app_id @8 (u64), sensorType @16, numAxis @20,
// numSamples @21, numFlushes @22, biasBits @23, interrupt @24, reserved 25..31,
// firstSampleTs @32 (u64), samples_len @40, samples @44 + 16k (deltaTime, x, y, z),
// reserved 1644..1647.

enum class Kind { kIgnored, kThreeAxis, kFloat, kByte, kOccurrence };

//! Bytes of one reading of each kind as CHRE lays it out; ignored types get the smallest.
uint32_t readingSize(Kind kind) {
  switch (kind) {
    case Kind::kThreeAxis:
      return 16;  // timestampDelta, x, y, z
    case Kind::kFloat:
    case Kind::kByte:
      return 8;  // timestampDelta, value (the byte's three padding bytes included)
    default:
      return 4;  // timestampDelta
  }
}

Kind kindOf(uint32_t sensorType) {
  switch (sensorType) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 55:
      return Kind::kThreeAxis;
    case 10:
      return Kind::kFloat;
    case 13:
      return Kind::kByte;
    case 2:
    case 3:
      return Kind::kOccurrence;
    default:
      return Kind::kIgnored;
  }
}

constexpr uint32_t kHeaderSize = sizeof(chreSensorDataHeader);
static_assert(kHeaderSize == 16, "baseTimestamp, sensorHandle, readingCount, reserved");

template <typename T>
T get(const uint8_t *bytes, size_t offset) {
  return orvelt::test::getLe<T>(bytes, offset);
}

template <typename T>
void put(std::vector<uint8_t> &bytes, size_t offset, T value) {
  orvelt::test::putLe<T>(bytes.data(), offset, value);
}

// The two rate conversions in the host's own IEEE 754 single-precision arithmetic (SSE on
// x86_64: every operation rounded to nearest, ties to even), saturating to all ones.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

uint64_t intervalForRate(uint32_t rate) {
  const float q = rate == 0 ? kInfinity : 1.024e12f / static_cast<float>(rate);
  return q >= 18446744073709551616.0f ? UINT64_MAX : static_cast<uint64_t>(q);
}

uint32_t rateForInterval(uint64_t interval) {
  const float f = static_cast<float>(interval);
  const float p = (f == 0.0f ? kInfinity : 1e9f / f) * 1024.0f;
  return p >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(p);
}

// ---------------------------------------------------------------------------------------------
// What the runtime answers during one event, decided by the input before the event.

struct Answers {
  uint64_t refuseAllocFrom = UINT64_MAX;  //!< allocation requests from this one on are refused
  uint64_t sendRefusedMask = 0;           //!< bit n % 64: the nth send is refused
  bool freeInsideSend = false;            //!< release each message inside the send call
  bool findResult = false;
  bool findWritesHandle = false;  //!< write the handle also when the find fails
  uint32_t findHandle = 0;
  bool infoResult = false;
  bool infoFills = false;  //!< fill the description (whatever the result says)
  uint8_t infoType = 0;
  std::string name;
  bool statusResult = false;
  bool statusWrites = false;  //!< fill the status record (whatever the result says)
  uint64_t interval = 0;
  uint64_t latency = 0;
  uint8_t enabledByte = 0;  //!< stored as the status's bool: any byte, of which bit 0 counts
  bool configureResult = false;
};

// ---------------------------------------------------------------------------------------------
// The CHRE calls as the simulated runtime logs them, and the messages it saw sent.

using orvelt::sim::Call;
using orvelt::sim::SentMessage;

Call allocCall(uint32_t size, bool granted) { return {"chreHeapAlloc", {size, granted}}; }
Call sendCall(uint32_t size, uint32_t type, bool accepted) {
  return {"chreSendMessageToHost", {size, type, accepted}};
}
Call freeCall() { return {"chreHeapFree", {}}; }

//! The nanoapp, linked in and started once for the whole run.
std::unique_ptr<orvelt::sim::Nanoapp> g_nanoapp;
//! What the current input has delivered so far, for the report of a failed check.
std::vector<std::string> g_trace;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "\n*** nanoapp check failed: %s\nEvents of this input:\n", what.c_str());
  for (const std::string &line : g_trace) {
    std::fprintf(stderr, "  %s\n", line.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// The model: the calls and messages that one event must give, from the event, the runtime's
// answers and the forwarding flag.

struct Expectation {
  std::vector<Call> calls;
  std::vector<Call> afterEvent;  // frees when the messages are released after the event
  std::vector<SentMessage> messages;
  uint64_t allocRequests = 0;
  uint64_t blocks = 0;
};

// One message through the heap: false when the heap refuses its block.
bool expectMessage(Expectation &e, const Answers &a, uint32_t type, std::vector<uint8_t> bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  const bool granted = e.allocRequests++ < a.refuseAllocFrom;
  e.calls.push_back(allocCall(size, granted));
  if (!granted) {
    return false;
  }
  const uint64_t block = e.blocks++;
  const bool accepted = ((a.sendRefusedMask >> (block % 64)) & 1) == 0;
  e.calls.push_back(sendCall(size, type, accepted));
  (a.freeInsideSend ? e.calls : e.afterEvent).push_back(freeCall());
  e.messages.push_back({type, std::move(bytes), accepted, nullptr});
  return true;
}

struct HostMessage {
  uint32_t type;
  uint32_t size;
  bool null;
  std::vector<uint8_t> payload;  // size bytes unless null
};

bool readsCommandFields(uint32_t command) {
  return command == kFind || command == kRequest || command == kRateChange ||
         command == kGetCurRate || command == kRelease;
}

void expectHostMessage(Expectation &e, bool &forwarding, const HostMessage &m, const Answers &a) {
  const uint32_t command = folded(m.type);
  if (command < kFirstCommand || command > kLastCommand) {
    return;  // dropped
  }
  std::vector<uint8_t> response(kResponseSize, 0);
  const uint8_t *cmd = m.payload.data();
  // A payload too short for a command record counts as none: the commands that read its fields
  // fail without a CHRE call, the others are answered as usual.
  if (readsCommandFields(command) && (m.null || m.size < kCommandSize)) {
    put<int32_t>(response, 0, 1);
    expectMessage(e, a, command, std::move(response));
    return;
  }
  switch (command) {
    case kGetInfo:
      put<uint32_t>(response, 4, 1);
      break;
    case kEnable:
      forwarding = true;
      break;
    case kDisable:
      forwarding = false;
      break;
    case kFind: {
      e.calls.push_back({"chreSensorFindDefault", {cmd[12], a.findResult}});
      if (!a.findResult) {
        break;
      }
      e.calls.push_back({"chreGetSensorInfo", {a.findHandle, a.infoResult}});
      if (!a.infoFills || a.infoType == 0) {
        break;  // not found: all zero, si.sensorType 0 included
      }
      const size_t len = std::min<size_t>(std::strlen(a.name.c_str()), kMaxNameChars);
      put<uint32_t>(response, 8, a.findHandle);
      response[12] = static_cast<uint8_t>(len);
      std::memcpy(response.data() + 13, a.name.data(), len);
      put<uint32_t>(response, 208, a.infoType);
      break;
    }
    case kRequest:
    case kRateChange:
      e.calls.push_back({"chreSensorConfigure",
                         {get<uint32_t>(cmd, 20), cmd[32], intervalForRate(get<uint32_t>(cmd, 8)),
                          get<uint64_t>(cmd, 0), a.configureResult}});
      put<int32_t>(response, 0, a.configureResult ? 0 : 1);
      break;
    case kGetCurRate:
      e.calls.push_back({"chreGetSensorSamplingStatus", {get<uint32_t>(cmd, 20), a.statusResult}});
      if (!a.statusResult) {
        put<int32_t>(response, 0, 1);
        break;
      }
      // statusResult true: the runtime filled the record.
      put<uint32_t>(response, 228, rateForInterval(a.interval));
      put<uint64_t>(response, 232, a.interval);
      put<uint64_t>(response, 240, a.latency);
      put<uint32_t>(response, 248, a.enabledByte & 1u);
      break;
    case kRelease:
      e.calls.push_back({"chreSensorConfigure",
                         {get<uint32_t>(cmd, 20), 0, UINT64_MAX, UINT64_MAX, a.configureResult}});
      put<int32_t>(response, 0, a.configureResult ? 0 : 1);
      break;
    case kTrigOnDemand:
      put<int32_t>(response, 0, 1);
      break;
    default:  // reset, sensor event: nothing but the answer
      break;
  }
  expectMessage(e, a, command, std::move(response));
}

struct SensorEvent {
  uint16_t type;
  Kind layout;
  bool opaque;                // data is any bytes, as for an event the nanoapp has no use for
  std::vector<uint8_t> data;  // header and readings unless opaque
};

bool isForwarderEvent(uint16_t type) { return type >= 0x0101 && type <= 0x02FE; }

std::vector<uint8_t> batchHead(uint32_t sensorType, uint8_t numAxis) {
  std::vector<uint8_t> batch(kBatchSize, 0);
  put<uint64_t>(batch, 8, kAppId);
  put<uint32_t>(batch, 16, sensorType);
  batch[20] = numAxis;
  return batch;
}

void expectSensorEvent(Expectation &e, bool forwarding, const SensorEvent &ev, const Answers &a) {
  if (!isForwarderEvent(ev.type) || !forwarding) {
    return;  // dropped
  }
  const uint32_t sensorType = ev.type & 0xFFu;
  const Kind kind = kindOf(sensorType);
  const uint32_t messageType = 0x100 + sensorType;
  const uint8_t *data = ev.data.data();
  const auto base = get<uint64_t>(data, 0);
  if (kind == Kind::kIgnored) {
    return;
  }
  if (kind == Kind::kOccurrence) {  // one batch without samples, at the event's base time
    std::vector<uint8_t> batch = batchHead(sensorType, 0);
    put<uint64_t>(batch, 32, base);
    expectMessage(e, a, messageType, std::move(batch));
    return;
  }
  const uint32_t count = get<uint16_t>(data, 12);
  const uint32_t stride = readingSize(kind);
  const uint8_t numAxis = kind == Kind::kThreeAxis ? 3 : 1;
  // The time of reading k is the base plus the deltas of readings 0 to k; an event without
  // readings gives one empty batch at its base time.
  uint64_t time = base;
  for (uint32_t first = 0; first == 0 || first < count; first += kMaxSamples) {
    const uint32_t n = std::min(kMaxSamples, count - first);
    std::vector<uint8_t> batch = batchHead(sensorType, numAxis);
    batch[21] = static_cast<uint8_t>(n);
    put<uint32_t>(batch, 40, n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *reading = data + kHeaderSize + size_t{first + i} * stride;
      const auto delta = get<uint32_t>(reading, 0);
      time += delta;
      if (i == 0) {
        put<uint64_t>(batch, 32, time);
      }
      const size_t sample = 44 + size_t{i} * kSampleSize;
      put<uint32_t>(batch, sample, i == 0 ? 0 : delta);
      if (kind == Kind::kThreeAxis) {
        std::memcpy(batch.data() + sample + 4, reading + 4, 12);  // x, y, z bit for bit
      } else if (kind == Kind::kFloat) {
        std::memcpy(batch.data() + sample + 4, reading + 4, 4);  // y and z stay +0.0
      } else {
        put<float>(batch, sample + 4, (reading[4] & 1u) != 0 ? 1.0f : 0.0f);  // isNear
      }
    }
    if (n == 0) {
      put<uint64_t>(batch, 32, base);
    }
    if (!expectMessage(e, a, messageType, std::move(batch))) {
      return;  // the rest of the event is dropped
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Checks after each event.

std::string hexType(uint32_t type) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%" PRIX32, type);
  return text;
}

// What the host relies on in any message, whatever the event was: its own decoder takes it.
void checkHostContract(const SentMessage &m) {
  namespace host = orvelt::host;
  std::string error;
  switch (host::kindOf(m.type)) {
    case host::MessageKind::Response:
      error = host::decodeResponse(m.type, m.bytes.data(), m.bytes.size()).error;
      break;
    case host::MessageKind::Batch:
      error = host::decodeBatch(m.type, m.bytes.data(), m.bytes.size()).error;
      break;
    default:
      error = "a type that is neither a response nor a batch";
      break;
  }
  if (!error.empty()) {
    fail("message " + hexType(m.type) + " refused by the host's decoder: " + error);
  }
}

// The calls and messages against the model, the messages against the host's decoder, and the
// runtime's own checks (frees, red zones, leaks).
void check(orvelt::sim::Runtime &runtime, const Expectation &e,
           const std::vector<uint8_t> &dataBefore, const void *data, size_t dataSize) {
  runtime.releaseMessages();
  std::vector<Call> want = e.calls;
  want.insert(want.end(), e.afterEvent.begin(), e.afterEvent.end());
  const std::vector<Call> &got = runtime.calls();
  if (got != want) {
    std::string text = "CHRE calls differ\n  expected:";
    for (const Call &c : want) text += "\n    " + toString(c);
    text += "\n  made:";
    for (const Call &c : got) text += "\n    " + toString(c);
    fail(text);
  }
  const std::vector<SentMessage> &sent = runtime.messages();
  if (sent.size() != e.messages.size()) {
    fail(std::to_string(sent.size()) + " messages sent, expected " +
         std::to_string(e.messages.size()));
  }
  for (size_t i = 0; i < e.messages.size(); ++i) {
    const SentMessage &m = sent[i];
    checkHostContract(m);
    const SentMessage &w = e.messages[i];
    if (m.type != w.type || m.bytes != w.bytes || m.accepted != w.accepted) {
      fail("message " + std::to_string(i) + " of type " + hexType(m.type) + " (expected " +
           hexType(w.type) + (m.accepted == w.accepted ? "" : ", another send result") +
           "): " + orvelt::test::byteDiff(m.bytes, w.bytes, {}, 4));
    }
  }
  if (dataSize != 0 && std::memcmp(dataBefore.data(), data, dataSize) != 0) {
    fail("the nanoapp wrote to the event's data");
  }
  for (const std::string &problem : runtime.problems()) {
    fail("the runtime saw a broken rule: " + problem);
  }
}

// ---------------------------------------------------------------------------------------------
// Events from the input.

//! Event data on the heap, exactly as large as it says (none for no bytes at all), so that any
//! read past it is caught.
struct Buffer {
  explicit Buffer(const std::vector<uint8_t> &bytes)
      : size(bytes.size()), owner(new uint8_t[size]), data(owner.get()) {
    std::copy(bytes.begin(), bytes.end(), data);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> owner;
  uint8_t *data;
};

Answers heapAnswers(FuzzedDataProvider &in) {
  Answers a;
  if (in.ConsumeBool()) {
    a.refuseAllocFrom = in.ConsumeIntegralInRange<uint64_t>(0, 700);
  }
  if (in.ConsumeBool()) {
    a.sendRefusedMask = in.ConsumeIntegral<uint64_t>();
  }
  a.freeInsideSend = in.ConsumeBool();
  return a;
}

void sensorAnswers(FuzzedDataProvider &in, uint32_t command, Answers &a) {
  switch (command) {
    case kFind:
      a.findResult = in.ConsumeBool();
      a.findWritesHandle = in.ConsumeBool();
      a.findHandle = in.ConsumeIntegral<uint32_t>();
      a.infoResult = in.ConsumeBool();
      a.infoFills = in.ConsumeBool();
      a.infoType = in.ConsumeIntegral<uint8_t>();
      a.name = in.ConsumeRandomLengthString(300);
      break;
    case kRequest:
    case kRateChange:
    case kRelease:
      a.configureResult = in.ConsumeBool();
      break;
    case kGetCurRate:
      a.statusResult = in.ConsumeBool();
      a.statusWrites = a.statusResult || in.ConsumeBool();
      a.interval = in.ConsumeIntegral<uint64_t>();
      a.latency = in.ConsumeIntegral<uint64_t>();
      a.enabledByte = in.ConsumeIntegral<uint8_t>();
      break;
    default:
      break;
  }
}

// The runtime's heap and send answers, as the input decided them.
void applyHeapAnswers(orvelt::sim::Runtime &runtime, const Answers &a) {
  runtime.settings().freeInsideSend = a.freeInsideSend;
  if (a.refuseAllocFrom != UINT64_MAX) {
    runtime.refuseAllocations([from = a.refuseAllocFrom](size_t nth) { return nth > from; });
  }
  if (a.sendRefusedMask != 0) {
    runtime.failSends(
        [mask = a.sendRefusedMask](size_t nth) { return ((mask >> ((nth - 1) % 64)) & 1) != 0; });
  }
}

// The one sensor that the command asks about, answering as the input decided; none when the
// payload holds no command record.
void addSensorAnswers(orvelt::sim::Runtime &runtime, uint32_t command, const HostMessage &m,
                      const Answers &a) {
  if (m.null || m.size < kCommandSize) {
    return;
  }
  const uint8_t *cmd = m.payload.data();
  orvelt::sim::Sensor s;
  s.handle = get<uint32_t>(cmd, 20);
  s.answers.configureResult = a.configureResult;
  switch (command) {
    case kFind:
      s.handle = a.findHandle;
      s.type = cmd[12];
      s.isDefault = a.findResult;
      s.answers.infoFills = a.infoFills;
      s.answers.infoResult = a.infoResult;
      s.answers.infoType = a.infoType;
      s.name = a.name;
      if (a.findWritesHandle) {
        runtime.settings().handleOnFailedFind = a.findHandle;
      }
      break;
    case kGetCurRate:
      s.answers.statusResult = a.statusResult;
      s.answers.statusFills = a.statusWrites;
      s.status.interval = a.interval;
      s.status.latency = a.latency;
      s.answers.enabledByte = a.enabledByte;
      break;
    default:
      break;
  }
  runtime.addSensor(std::move(s));
}

void deliverHostMessage(const HostMessage &m, const Answers &answers, bool &forwarding) {
  char line[96];
  std::snprintf(line, sizeof(line), "host message 0x%" PRIX32 ", %" PRIu32 " bytes%s", m.type,
                m.size, m.null ? ", null payload" : "");
  g_trace.emplace_back(line);

  Expectation e;
  expectHostMessage(e, forwarding, m, answers);
  orvelt::sim::Runtime runtime;
  applyHeapAnswers(runtime, answers);
  addSensorAnswers(runtime, folded(m.type), m, answers);
  Buffer payload(m.payload);
  const auto event = std::make_unique<chreMessageFromHostData>();
  event->messageType = m.type;
  event->messageSize = m.size;
  event->message = m.null ? nullptr : payload.data;
  runtime.deliver(*g_nanoapp, CHRE_EVENT_MESSAGE_FROM_HOST, event.get());
  check(runtime, e, m.payload, payload.data, m.null ? 0 : m.size);
}

HostMessage hostMessage(FuzzedDataProvider &in) {
  HostMessage m;
  // Types around the command and alias ranges and the folds beyond them, or any at all.
  static constexpr uint32_t kAnchors[] = {0x10000, 0x10400, 0x10800, 0x00000, 0xFFFFFFF0, 0x100};
  const auto pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kAnchors));
  m.type = pick < std::size(kAnchors) ? kAnchors[pick] + in.ConsumeIntegralInRange<uint32_t>(0, 15)
                                      : in.ConsumeIntegral<uint32_t>();
  m.null = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
  m.size = in.ConsumeIntegralInRange<uint32_t>(0, 80);
  if (!m.null) {
    m.payload = in.ConsumeBytes<uint8_t>(m.size);
    m.payload.resize(m.size, 0);
  }
  return m;
}

void deliverSensorEvent(const SensorEvent &ev, const Answers &answers, bool forwarding) {
  char line[96];
  const uint16_t count = ev.opaque ? 0 : get<uint16_t>(ev.data.data(), 12);
  std::snprintf(line, sizeof(line), "event 0x%04X, %zu bytes, readingCount %u%s", ev.type,
                ev.data.size(), count, forwarding ? "" : ", forwarding off");
  g_trace.emplace_back(line);

  Expectation e;
  expectSensorEvent(e, forwarding, ev, answers);
  orvelt::sim::Runtime runtime;
  applyHeapAnswers(runtime, answers);
  Buffer data(ev.data);
  runtime.deliver(*g_nanoapp, ev.type, data.data);
  check(runtime, e, ev.data, data.data, data.size);
}

// Sensor data in the layout that the event type's low byte selects: a header and readingCount
// readings, as many as the input holds, or as many as asked with the input's bytes repeated.
SensorEvent sensorEvent(FuzzedDataProvider &in, uint16_t type) {
  SensorEvent ev{type, kindOf(type & 0xFFu), false, {}};
  if (!isForwarderEvent(type) && in.ConsumeBool()) {
    ev.opaque = true;
    ev.data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
    return ev;
  }
  const auto base = in.ConsumeIntegral<uint64_t>();
  const auto handle = in.ConsumeIntegral<uint32_t>();
  const auto wanted = in.ConsumeIntegral<uint16_t>();
  const size_t stride = readingSize(ev.layout);
  uint16_t count = static_cast<uint16_t>(std::min<size_t>(wanted, in.remaining_bytes() / stride));
  // Now and then the input's readings repeated: many chunks, and rarely (they are slow) up to
  // the largest event, 656 batches.
  switch (in.ConsumeIntegralInRange<int>(0, 255)) {
    case 0:
    case 1:
    case 2:
    case 3:
      count = wanted % 1024;
      break;
    case 4:
      count = static_cast<uint16_t>(0xFFFF - wanted % 100);
      break;
    default:
      break;
  }
  std::vector<uint8_t> readings = in.ConsumeBytes<uint8_t>(count * stride);
  const size_t held = readings.size();
  readings.resize(count * stride, 0);
  for (size_t i = held; held != 0 && i < readings.size(); ++i) {
    readings[i] = readings[i % held];
  }
  ev.data.resize(kHeaderSize);
  put<uint64_t>(ev.data, 0, base);
  put<uint32_t>(ev.data, 8, handle);
  put<uint16_t>(ev.data, 12, count);
  ev.data.insert(ev.data.end(), readings.begin(), readings.end());
  return ev;
}

uint16_t sensorEventType(FuzzedDataProvider &in) {
  static constexpr uint8_t kForwarded[] = {1, 2, 3, 6, 7, 8, 9, 10, 13, 55};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return static_cast<uint16_t>(0x0100 | in.PickValueInArray(kForwarded));
    case 1:
      return static_cast<uint16_t>(0x0200 | in.PickValueInArray(kForwarded));
    case 2:
      return static_cast<uint16_t>(0x0100 + in.ConsumeIntegralInRange<int>(0, 0x200));
    default:
      return in.ConsumeIntegral<uint16_t>();
  }
}

//! Events per input: enough for sequences of commands and data, few enough to stay fast.
constexpr int kMaxEvents = 32;

void runInput(FuzzedDataProvider &in) {
  g_trace.clear();
  // The flag is the nanoapp's one state and outlives an input: set it by command first.
  bool forwarding = true;
  HostMessage first{in.ConsumeBool() ? kDisable : kEnable, kCommandSize, false,
                    std::vector<uint8_t>(kCommandSize, 0)};
  deliverHostMessage(first, Answers{}, forwarding);

  for (int n = 0; n < kMaxEvents && in.remaining_bytes() > 0; ++n) {
    const bool host = in.ConsumeBool();
    const uint16_t type = host ? CHRE_EVENT_MESSAGE_FROM_HOST : sensorEventType(in);
    if (type == CHRE_EVENT_MESSAGE_FROM_HOST) {
      const HostMessage m = hostMessage(in);
      Answers answers = heapAnswers(in);
      sensorAnswers(in, folded(m.type), answers);
      deliverHostMessage(m, answers, forwarding);
    } else {
      const SensorEvent ev = sensorEvent(in, type);
      deliverSensorEvent(ev, heapAnswers(in), forwarding);
    }
  }
}

// The oracle's arithmetic against conversions worked out apart from it, in exact rational
// arithmetic (Python's fractions): each operand and quotient rounded to 24 significant bits,
// to nearest with ties to even, then truncated.
void checkOracle() {
  struct {
    uint32_t rate;
    uint64_t interval;
  } constexpr kRates[] = {{0, UINT64_MAX},    {1, 1024000000000}, {3, 341333344256},
                          {1024, 1000000000}, {26624, 38461540},  {51200, 20000000},
                          {4294967295u, 238}};
  struct {
    uint64_t interval;
    uint32_t rate;
  } constexpr kIntervals[] = {{0, UINT32_MAX},    {238, UINT32_MAX},  {239, 4284518912u},
                              {20000000, 51200},  {38461540, 26623},  {66666667, 15360},
                              {1000000001, 1024}, {1024000032768, 1}, {1024000032769, 0},
                              {UINT64_MAX, 0}};
  for (const auto &c : kRates) {
    if (intervalForRate(c.rate) != c.interval) {
      fail("harness: interval for rate " + std::to_string(c.rate));
    }
  }
  for (const auto &c : kIntervals) {
    if (rateForInterval(c.interval) != c.rate) {
      fail("harness: rate for interval " + std::to_string(c.interval));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  checkOracle();
  std::string error;
  g_nanoapp = orvelt::sim::Nanoapp::linked(_chreNslDsoNanoappInfo, &error);
  if (g_nanoapp == nullptr) {
    fail(error);
  }
  orvelt::sim::Runtime runtime;  // for its start, which makes no CHRE call
  if (!g_nanoapp->start()) {
    fail("the nanoapp does not start");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  runInput(in);
  static const bool trace = std::getenv("ORVELT_FUZZ_TRACE") != nullptr;
  if (trace) {  // to see what an input holds, when replaying it
    for (const std::string &line : g_trace) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return 0;
}
