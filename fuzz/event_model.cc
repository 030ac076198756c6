// Copyright 2026 The ORVELT Authors.
#include "event_model.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace orvelt::fuzz {
namespace {

using sim::Call;
using sim::SentMessage;

// Predicts, from an event and the runtime's answers, the CHRE calls and messages the nanoapp must
// produce. Host messages become one response, sensor events a run of batches, and both go through
// expectMessage, which records the allocation, send and free. The harness compares calls in order
// and messages byte for byte, so the sequence of pushes matters. It starts each event with a new
// Expectation but carries the forwarding flag from one event to the next.
Call allocCall(uint32_t size, bool granted) { return {"chreHeapAlloc", {size, granted}}; }
Call sendCall(uint32_t size, uint32_t type, bool accepted) {
  return {"chreSendMessageToHost", {size, type, accepted}};
}
Call freeCall() { return {"chreHeapFree", {}}; }

// Stands in for a quotient with a zero divisor, which C++ leaves undefined.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// One message through the heap: false when the heap refuses its block.
bool expectMessage(Expectation &e, const Answers &a, uint32_t type, std::vector<uint8_t> bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  // The count starts at 0 here and at 1 in the runtime's callback, hence < here and > there for
  // refusal. With refuseAllocFrom 2, requests 0 and 1 are granted and the third is refused.
  const bool granted = e.allocRequests++ < a.refuseAllocFrom;
  e.calls.push_back(allocCall(size, granted));
  if (!granted) {
    return false;
  }
  // Counts granted blocks, not requests, so a refused allocation uses up no bit of the send mask.
  // Block 64 takes bit 0 again.
  const uint64_t block = e.blocks++;
  const bool accepted = ((a.sendRefusedMask >> (block % 64)) & 1) == 0;
  e.calls.push_back(sendCall(size, type, accepted));
  (a.freeInsideSend ? e.calls : e.afterEvent).push_back(freeCall());
  e.messages.push_back({type, std::move(bytes), accepted, nullptr});
  // A refused send still counts as success here: its block is freed and later batches follow.
  return true;
}

// kTrigOnDemand is absent because its answer is a failure whatever the payload.
bool readsCommandFields(uint32_t command) {
  return command == kFind || command == kRequest || command == kRateChange ||
         command == kGetCurRate || command == kRelease;
}

std::vector<uint8_t> batchHead(uint32_t sensorType, uint8_t numAxis) {
  std::vector<uint8_t> batch(wire::kBatchSize, 0);
  put<uint64_t>(batch, 8, wire::kAppId);
  put<uint32_t>(batch, 16, sensorType);
  batch[20] = numAxis;
  return batch;
}

}  // namespace

// Rates are in 1/1024 Hz, so the constant is 1e9 times 1024. Single precision is part of the
// result: 26624 gives 38461540, as floats of that size are 4 apart. Only rate 0 reaches the 2^64
// bound, where the cast would be undefined.
uint64_t intervalForRate(uint32_t rate) {
  const float q = rate == 0 ? kInfinity : 1.024e12f / static_cast<float>(rate);
  return q >= 18446744073709551616.0f ? UINT64_MAX : static_cast<uint64_t>(q);
}

// Not an exact inverse of intervalForRate: 38461540 gives just under 26 Hz, which truncates to
// 26623 rather than 26624. An interval of 238 exceeds the 32-bit range and saturates, while 239
// still fits.
uint32_t rateForInterval(uint64_t interval) {
  const float f = static_cast<float>(interval);
  const float p = (f == 0.0f ? kInfinity : 1e9f / f) * 1024.0f;
  return p >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(p);
}

void expectMessageFromHost(Expectation &e, bool &forwarding, const MessageFromHost &m,
                           const Answers &a) {
  // The answer carries the folded command as its type, so an alias is answered like the command
  // itself.
  const uint32_t command = folded(m.type);
  if (command < wire::kFirstCommand || command > wire::kLastCommand) {
    return;  // dropped
  }
  std::vector<uint8_t> response(wire::kResponseSize, 0);
  // May be null or too short; the check below must come before any read through it.
  const uint8_t *cmd = m.payload.data();
  // A payload too short for a command record counts as none: the commands that read its fields
  // fail without a CHRE call, the others are answered as usual.
  if (readsCommandFields(command) && (m.null || m.size < wire::kCommandSize)) {
    put<int32_t>(response, 0, 1);
    expectMessage(e, a, command, std::move(response));
    return;
  }
  switch (command) {
    case kGetInfo:
      put<uint32_t>(response, 4, 1);
      break;
    case kEnable:
      // The flag changes before the response is allocated, so it holds even when the heap refuses
      // the answer.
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
      // infoResult appears in the recorded call but does not decide the outcome; what was written
      // to the record does.
      if (!a.infoFills || a.infoType == 0) {
        break;  // not found: all zero, si.sensorType 0 included
      }
      // strlen stops at an embedded zero byte, which the fuzzed name may contain. The length byte
      // delimits the copied name.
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
      // On failure the other fields stay zero, even if the runtime wrote to the record.
      if (!a.statusResult) {
        put<int32_t>(response, 0, 1);
        break;
      }
      // statusResult true: the runtime filled the record.
      put<uint32_t>(response, 228, rateForInterval(a.interval));
      put<uint64_t>(response, 232, a.interval);
      put<uint64_t>(response, 240, a.latency);
      // Bit 0 alone counts: 2 reads as disabled, 3 as enabled.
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

void expectSensorEvent(Expectation &e, bool forwarding, const SensorEvent &ev, const Answers &a) {
  if (!isForwarderEvent(ev.type) || !forwarding) {
    return;  // dropped
  }
  const uint32_t sensorType = ev.type & 0xFFu;
  const Payload kind = wire::payloadOf(sensorType);
  const uint32_t messageType = wire::kBatchTypeBase + sensorType;
  const uint8_t *data = ev.data.data();
  const auto base = get<uint64_t>(data, 0);
  if (kind == Payload::kNone) {
    return;
  }
  if (kind == Payload::kOccurrence) {  // one batch without samples, at the event's base time
    std::vector<uint8_t> batch = batchHead(sensorType, 0);
    put<uint64_t>(batch, 32, base);
    expectMessage(e, a, messageType, std::move(batch));
    return;
  }
  const uint32_t count = get<uint16_t>(data, 12);
  const uint32_t stride = wire::chreReadingSize(kind);
  const uint8_t numAxis = wire::numAxisOf(kind);
  // The time of reading k is the base plus the deltas of readings 0 to k; an event without
  // readings gives one empty batch at its base time.
  uint64_t time = base;
  // With 100 samples to a batch, 250 readings give 100, 100 and 50, and 200 give two batches with
  // no empty third.
  for (uint32_t first = 0; first == 0 || first < count; first += wire::kMaxSamples) {
    const uint32_t n = std::min(wire::kMaxSamples, count - first);
    std::vector<uint8_t> batch = batchHead(sensorType, numAxis);
    batch[21] = static_cast<uint8_t>(n);
    put<uint32_t>(batch, 40, n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *reading = data + wire::kChreHeaderSize + size_t{first + i} * stride;
      const auto delta = get<uint32_t>(reading, 0);
      // Runs on across batches, so a later batch's time includes all earlier deltas.
      time += delta;
      if (i == 0) {
        put<uint64_t>(batch, 32, time);
      }
      const size_t sample = wire::kSamplesOffset + size_t{i} * wire::kSampleSize;
      // The first delta is already in the batch time. Base 1000 with deltas 10 and 20 gives time
      // 1010 and sample deltas 0 and 20.
      put<uint32_t>(batch, sample, i == 0 ? 0 : delta);
      if (kind == Payload::kThreeAxis) {
        std::memcpy(batch.data() + sample + 4, reading + 4, 12);  // x, y, z bit for bit
      } else if (kind == Payload::kFloat) {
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

}  // namespace orvelt::fuzz
