// Copyright 2026 The ORVELT Authors.
//
// Coverage-guided fuzzing of the nanoapp's event entry point: the real nanoapp linked in, run in
// the simulated runtime, whose every answer comes from the input. One input is a sequence of
// events: host messages of any type and payload size (a null payload among them) and sensor
// events of any type whose data has the layout that the type selects. After every event the calls
// the nanoapp made and the messages it sent are compared with a model of what a host relies on,
// worked out here from the event and the runtime's answers; every message must pass the host's
// decoder, and the runtime must have seen no broken rule. Any difference aborts.
//
// The model is event_model.cc, the decoding of an input event_input.cc; this file is the
// harness: it delivers each event and checks what came out.
#include <chre.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "event_input.h"
#include "event_model.h"
#include "orvelt_host/protocol.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/bytes.h"

//! The nanoapp's descriptor, linked in: the fuzzer reaches the nanoapp through it.
extern "C" const struct chreNslNanoappInfo _chreNslDsoNanoappInfo;

namespace orvelt::fuzz {
namespace {

using sim::Call;
using sim::SentMessage;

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
void addSensorAnswers(orvelt::sim::Runtime &runtime, uint32_t command, const MessageFromHost &m,
                      const Answers &a) {
  if (m.null || m.size < wire::kCommandSize) {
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

void deliverMessageFromHost(const MessageFromHost &m, const Answers &answers, bool &forwarding) {
  char line[96];
  std::snprintf(line, sizeof(line), "host message 0x%" PRIX32 ", %" PRIu32 " bytes%s", m.type,
                m.size, m.null ? ", null payload" : "");
  g_trace.emplace_back(line);

  Expectation e;
  expectMessageFromHost(e, forwarding, m, answers);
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

//! Events per input: enough for sequences of commands and data, few enough to stay fast.
constexpr int kMaxEvents = 32;

void runInput(FuzzedDataProvider &in) {
  g_trace.clear();
  // The flag is the nanoapp's one state and outlives an input: set it by command first.
  bool forwarding = true;
  MessageFromHost first{in.ConsumeBool() ? kDisable : kEnable, wire::kCommandSize, false,
                        std::vector<uint8_t>(wire::kCommandSize, 0)};
  deliverMessageFromHost(first, Answers{}, forwarding);

  for (int n = 0; n < kMaxEvents && in.remaining_bytes() > 0; ++n) {
    const bool host = in.ConsumeBool();
    const uint16_t type = host ? CHRE_EVENT_MESSAGE_FROM_HOST : sensorEventType(in);
    if (type == CHRE_EVENT_MESSAGE_FROM_HOST) {
      const MessageFromHost m = messageFromHost(in);
      Answers answers = heapAnswers(in);
      sensorAnswers(in, folded(m.type), answers);
      deliverMessageFromHost(m, answers, forwarding);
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
}  // namespace orvelt::fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvelt::fuzz::checkOracle();
  std::string error;
  auto &nanoapp = orvelt::fuzz::g_nanoapp;
  nanoapp = orvelt::sim::Nanoapp::linked(_chreNslDsoNanoappInfo, &error);
  if (nanoapp == nullptr) {
    orvelt::fuzz::fail(error);
  }
  orvelt::sim::Runtime runtime;  // for its start, which makes no CHRE call
  if (!nanoapp->start()) {
    orvelt::fuzz::fail("the nanoapp does not start");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  orvelt::fuzz::runInput(in);
  static const bool trace = std::getenv("ORVELT_FUZZ_TRACE") != nullptr;
  if (trace) {  // to see what an input holds, when replaying it
    for (const std::string &line : orvelt::fuzz::g_trace) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return 0;
}
