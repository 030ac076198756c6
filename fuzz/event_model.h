// Copyright 2026 The ORVELT Authors.
//
// The event fuzzer's model of the nanoapp: from one event, the runtime's answers and the
// forwarding flag, the CHRE calls it must make and the messages it must send, worked out from
// the wire model (orvelt_test/wire_model.h) and raw byte offsets, never from the nanoapp's or
// the host library's code.
#ifndef ORVELT_FUZZ_EVENT_MODEL_H_
#define ORVELT_FUZZ_EVENT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvelt_sim/runtime.h"
#include "orvelt_test/bytes.h"
#include "orvelt_test/wire_model.h"

namespace orvelt::fuzz {

namespace wire = test::wire;
using wire::Payload;

//! An alias type folded onto its command type; any other type as it is.
constexpr uint32_t folded(uint32_t type) {
  return type >= wire::kFirstCommand + wire::kAliasOffset ? type - wire::kAliasOffset : type;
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

// Command record: latency @0 (u64), rate @8, sensorType @12 (low byte), sensorHandle @20,
// mode @32 (low byte).
// Response record: rc @0, napp_version @4, sensorHandle @8, si.sensorName_len @12,
// si.sensorName @13 (64 bytes), si.sensorType @208, cur_rate @228, interval @232 (u64),
// latency @240 (u64), enabled @248; reserved 252..255.
// Batch record: hub_id @0, reserved 4..7, app_id @8 (u64), sensorType @16, numAxis @20,
// numSamples @21, numFlushes @22, biasBits @23, interrupt @24, reserved 25..31,
// firstSampleTs @32 (u64), samples_len @40, samples @44 + 16k (deltaTime, x, y, z),
// reserved 1644..1647.
constexpr uint32_t kMaxNameChars = 63;  // of the 64-byte name field, one stays zero

template <typename T>
T get(const uint8_t *bytes, size_t offset) {
  return test::getLe<T>(bytes, offset);
}

template <typename T>
void put(std::vector<uint8_t> &bytes, size_t offset, T value) {
  test::putLe<T>(bytes.data(), offset, value);
}

// The two rate conversions in the host's own IEEE 754 single-precision arithmetic (SSE on
// x86_64: every operation rounded to nearest, ties to even), saturating to all ones.
uint64_t intervalForRate(uint32_t rate);
uint32_t rateForInterval(uint64_t interval);

//! What the runtime answers during one event, decided by the input before the event.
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

struct MessageFromHost {
  uint32_t type;
  uint32_t size;
  bool null;
  std::vector<uint8_t> payload;  // size bytes unless null
};

struct SensorEvent {
  uint16_t type;
  Payload layout;
  bool opaque;                // data is any bytes, as for an event the nanoapp has no use for
  std::vector<uint8_t> data;  // header and readings unless opaque
};

//! The calls and messages that one event must give.
struct Expectation {
  std::vector<sim::Call> calls;
  std::vector<sim::Call> afterEvent;  // frees when the messages are released after the event
  std::vector<sim::SentMessage> messages;
  uint64_t allocRequests = 0;
  uint64_t blocks = 0;
};

//! The event types that reach the nanoapp's forwarder; it drops every other.
constexpr bool isForwarderEvent(uint16_t type) { return type >= 0x0101 && type <= 0x02FE; }

//! A host message: its command's calls and answer, the forwarding flag changed by enable and
//! disable; nothing for a type that is no command.
void expectMessageFromHost(Expectation &e, bool &forwarding, const MessageFromHost &m,
                           const Answers &a);
//! A sensor event: its batches while forwarding is on, as far as the heap and sends allow.
void expectSensorEvent(Expectation &e, bool forwarding, const SensorEvent &ev, const Answers &a);

}  // namespace orvelt::fuzz

#endif  // ORVELT_FUZZ_EVENT_MODEL_H_
