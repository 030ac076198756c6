// Copyright 2026 The ORVELT Authors.
//
// The wire as a test sees it from outside: which sensor types the nanoapp forwards and with
// which payload, the sizes of the records, and the message types. Written here by hand, apart
// from protocol/ and host/protocol/ and never derived from them, so that the fuzzers' models and
// the name tests that check those libraries take nothing from what they check.
#ifndef ORVELT_TEST_WIRE_MODEL_H_
#define ORVELT_TEST_WIRE_MODEL_H_

#include <cstdint>

namespace orvelt::test::wire {

//! What a sensor type's data events carry, and so what its batches hold.
enum class Payload : uint8_t {
  kNone,        //!< not forwarded: its events send nothing
  kThreeAxis,   //!< x, y, z per reading
  kFloat,       //!< one float per reading, in x
  kByte,        //!< one byte per reading, bit 0 isNear: 1.0 or +0.0 in x
  kOccurrence,  //!< the event alone: one batch without samples
};

//! Every sensor type forwarded: three-axis 1, 6 to 9 and 55; one value 10 and 13; none 2, 3.
inline constexpr uint8_t kForwardedSensorTypes[] = {1, 2, 3, 6, 7, 8, 9, 10, 13, 55};

constexpr Payload payloadOf(uint32_t sensorType) {
  switch (sensorType) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 55:
      return Payload::kThreeAxis;
    case 10:
      return Payload::kFloat;
    case 13:
      return Payload::kByte;
    case 2:
    case 3:
      return Payload::kOccurrence;
    default:
      return Payload::kNone;
  }
}

//! A batch's numAxis for the payload (0 for an occurrence's, and for none).
constexpr uint8_t numAxisOf(Payload payload) {
  return payload == Payload::kThreeAxis                            ? 3
         : payload == Payload::kFloat || payload == Payload::kByte ? 1
                                                                   : 0;
}

//! Bytes of one reading in CHRE's data record: the 4-byte timestampDelta and the values (a
//! byte's three padding bytes included); a type not forwarded gets the smallest.
constexpr uint32_t chreReadingSize(Payload payload) {
  return payload == Payload::kThreeAxis                            ? 16
         : payload == Payload::kFloat || payload == Payload::kByte ? 8
                                                                   : 4;
}

//! The header of CHRE's sensor data records: baseTimestamp, sensorHandle, readingCount, padding.
constexpr uint32_t kChreHeaderSize = 16;

// Message types: commands 0x10001 (reset) to 0x1000B (trigger on demand), each also taken 0x400
// higher; a batch goes out as 0x100 plus its sensor type.
constexpr uint32_t kFirstCommand = 0x10001;
constexpr uint32_t kLastCommand = 0x1000B;
constexpr uint32_t kAliasOffset = 0x400;
constexpr uint32_t kBatchTypeBase = 0x100;

// Record sizes and the batch's samples.
constexpr uint32_t kCommandSize = 40;
constexpr uint32_t kResponseSize = 256;
constexpr uint32_t kBatchSize = 1648;
constexpr uint32_t kMaxSamples = 100;
constexpr uint32_t kSamplesOffset = 44;
constexpr uint32_t kSampleSize = 16;  //!< deltaTime, x, y, z
//! The app ID every batch carries at offset 8.
constexpr uint64_t kAppId = UINT64_C(0x2054415256000040);

}  // namespace orvelt::test::wire

#endif  // ORVELT_TEST_WIRE_MODEL_H_
