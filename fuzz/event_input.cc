// Copyright 2026 The ORVELT Authors.
#include "event_input.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace orvelt::fuzz {

// Turns the fuzzer's bytes into events and the simulated runtime's answers to them. The order of
// the draws is the input format: adding, removing or moving one changes what saved inputs mean. An
// exhausted provider yields zeros or a range's lowest value, so short inputs still decode. The
// harness draws a host message before its answers, because sensorAnswers needs the folded command.
Answers heapAnswers(FuzzedDataProvider &in) {
  Answers a;
  if (in.ConsumeBool()) {
    // The number of allocations granted before refusals begin: 0 refuses the first, 2 grants two.
    // The largest event takes 656 blocks, so 700 can also mean no refusal.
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
      // A successful status call must fill the record, since the model then reads its values. A
      // failed one may fill it too, and the answer must not show that.
      a.statusWrites = a.statusResult || in.ConsumeBool();
      a.interval = in.ConsumeIntegral<uint64_t>();
      a.latency = in.ConsumeIntegral<uint64_t>();
      a.enabledByte = in.ConsumeIntegral<uint8_t>();
      break;
    default:
      break;
  }
}

MessageFromHost messageFromHost(FuzzedDataProvider &in) {
  MessageFromHost m;
  // Types around the command and alias ranges and the folds beyond them, or any at all.
  static constexpr uint32_t kAnchors[] = {0x10000, 0x10400, 0x10800, 0x00000, 0xFFFFFFF0, 0x100};
  // The upper bound is inclusive: the extra index, 6, selects the unrestricted type.
  const auto pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kAnchors));
  m.type = pick < std::size(kAnchors) ? kAnchors[pick] + in.ConsumeIntegralInRange<uint32_t>(0, 15)
                                      : in.ConsumeIntegral<uint32_t>();
  m.null = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
  m.size = in.ConsumeIntegralInRange<uint32_t>(0, 80);
  if (!m.null) {
    m.payload = in.ConsumeBytes<uint8_t>(m.size);
    // ConsumeBytes returns fewer bytes when the input runs out; padding keeps the payload as long
    // as the announced size.
    m.payload.resize(m.size, 0);
  }
  return m;
}

// Sensor data in the layout that the event type's low byte selects: a header and readingCount
// readings, as many as the input holds, or as many as asked with the input's bytes repeated.
SensorEvent sensorEvent(FuzzedDataProvider &in, uint16_t type) {
  SensorEvent ev{type, wire::payloadOf(type & 0xFFu), false, {}};
  if (!isForwarderEvent(type) && in.ConsumeBool()) {
    ev.opaque = true;
    ev.data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
    return ev;
  }
  const auto base = in.ConsumeIntegral<uint64_t>();
  const auto handle = in.ConsumeIntegral<uint32_t>();
  const auto wanted = in.ConsumeIntegral<uint16_t>();
  const size_t stride = wire::chreReadingSize(ev.layout);
  // With 100 bytes left and 16-byte readings, at most 6 are kept.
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
  // Repetition goes by bytes, not readings: with 20 held, byte 20 copies byte 0. Without the held
  // test, an empty input would divide by zero.
  for (size_t i = held; held != 0 && i < readings.size(); ++i) {
    readings[i] = readings[i % held];
  }
  ev.data.resize(wire::kChreHeaderSize);
  put<uint64_t>(ev.data, 0, base);
  put<uint32_t>(ev.data, 8, handle);
  put<uint16_t>(ev.data, 12, count);
  ev.data.insert(ev.data.end(), readings.begin(), readings.end());
  return ev;
}

uint16_t sensorEventType(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return static_cast<uint16_t>(0x0100 | in.PickValueInArray(wire::kForwardedSensorTypes));
    case 1:
      return static_cast<uint16_t>(0x0200 | in.PickValueInArray(wire::kForwardedSensorTypes));
    case 2:
      return static_cast<uint16_t>(0x0100 + in.ConsumeIntegralInRange<int>(0, 0x200));
    default:
      // This may yield CHRE_EVENT_MESSAGE_FROM_HOST, for which runInput draws a host message
      // instead.
      return in.ConsumeIntegral<uint16_t>();
  }
}

}  // namespace orvelt::fuzz
