/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_test/bytes.h"

// Offsets in these tests are those of the records' layout tables: in a response rc at 0,
// napp_version 4, sensorHandle 8, si at 12 (sensorName_len 12, sensorName 13 to 76,
// num_supportedRates 77, reserved 78 and 79, supportedRates 80 to 207, sensorType 208, numAxis
// 212, interrupt 216, flags1 217, minSamples 218, biasType 220, rawType 221, pad 222, rawScale
// 224), cur_rate 228, interval 232, latency 240, enabled 248, reserved 252 to 255; in a batch
// hub_id 0, reserved 4 to 7, app_id 8, sensorType 16, numAxis 20, numSamples 21, numFlushes 22,
// biasBits 23, interrupt 24, reserved 25 to 31, firstSampleTs 32, samples_len 40, sample k at
// 44 + 16k (deltaTime, x, y, z), reserved 1644 to 1647.

namespace orvelt::host {
namespace {

using test::Bytes;
using test::putLe;

// Written as a bit pattern because word() puts raw 32-bit values into an encoded image, and the
// expected errors quote these same bits in hexadecimal.
constexpr uint32_t kOneBits = 0x3F800000;  // 1.0f
// Compares equal to 0.0f as a float, yet its top byte is 0x80. The cases that write it expect a
// refusal, so a decoder that tested these fields with a float comparison would let it through and
// fail the test.
constexpr uint32_t kMinusZeroBits = 0x80000000;

float floatOf(uint32_t bits) {
  // Copies the bits instead of converting the number: floatOf(1) is the smallest positive
  // subnormal, not 1.0f. memcpy is the defined way to do this, where reading through a cast
  // pointer would break the aliasing rules.
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

//! "" when the record's bytes are `bytes`, else where they differ.
template <typename Record>
std::string diffOf(const Record &record, const Bytes &bytes) {
  // Comparing images instead of fields covers the reserved bytes too, and lets a NaN match itself,
  // which a float comparison would not.
  return test::byteDiff(test::imageOf(record), bytes);
}

// --- Answers as the nanoapp sends them --------------------------------------------------------

vrx_napp_evt_msg_s_v01 failed() {
  // The braces zero every other field. A failed answer has to leave them all 0, so this is the
  // complete good form of a refusal and not just a record with its rc set.
  vrx_napp_evt_msg_s_v01 r{};
  r.rc = VRX_RC_FAILED_V01;
  return r;
}

vrx_napp_evt_msg_s_v01 info() {
  // 1 is the one version the decoder takes; the cases further down expect 0 and 2 to be refused.
  vrx_napp_evt_msg_s_v01 r{};
  r.napp_version = 1;
  return r;
}

// A sensor lookup that found a sensor with this name (at most 64 characters).
vrx_napp_evt_msg_s_v01 found(const std::string &name, int32_t type = SENS_TYPE_ACCEL_V01,
                             uint32_t handle = 0x42) {
  vrx_napp_evt_msg_s_v01 r{};
  r.sensorHandle = handle;
  r.si.sensorName_len = static_cast<uint8_t>(name.size());
  // No terminator is written: 64 characters fill offsets 13 to 76 exactly, and for a shorter name
  // the remaining bytes keep the zeros from above, which the decoder demands past sensorName_len.
  // An empty name copies nothing.
  std::memcpy(r.si.sensorName, name.data(), name.size());
  r.si.sensorType = static_cast<vrx_senstype_e_v01>(type);
  return r;
}

// "Accel-BMI160", 12 characters, as handle 0x42.
vrx_napp_evt_msg_s_v01 foundAccel() { return found("Accel-BMI160"); }

// The rate is an argument and is not computed from the interval here, so the accepted cases rest
// on literal figures. The two must agree: 1e9 / 20000000 is 50 Hz, times 1024 gives the 51200 that
// accelStatus passes.
vrx_napp_evt_msg_s_v01 status(uint64_t interval, uint32_t curRate, uint64_t latency,
                              uint32_t enabled) {
  vrx_napp_evt_msg_s_v01 r{};
  r.cur_rate = curRate;
  r.interval = interval;
  r.latency = latency;
  r.enabled = enabled;
  return r;
}

// A 50 Hz accelerometer with 100 ms latency, sampling.
vrx_napp_evt_msg_s_v01 accelStatus() { return status(20000000, 51200, 100000000, 1); }

// --- Batches as the nanoapp sends them --------------------------------------------------------

// A batch of n samples of a sensor type with numAxis axes; values from `value(k, axis)`.
vrx_sensor_event_msg_v01 batch(int32_t type, uint8_t numAxis, uint32_t n,
                               const std::function<float(uint32_t, int)> &value) {
  // Starts from zeros, and only the first n of the 100 sample slots are filled, so the unused
  // slots are zero as the decoder requires. n must not exceed 100, the number of slots.
  vrx_sensor_event_msg_v01 b{};
  b.app_id = kOrveltAppId;
  b.sensorType = static_cast<vrx_senstype_e_v01>(type);
  b.numAxis = numAxis;
  // The count goes into the record twice, here in one byte and below in the 32-bit samples_len.
  // The decoder refuses a batch whose two counts differ, so they have to be set from the same n.
  b.samplesInfo.numSamples = static_cast<uint8_t>(n);
  b.firstSampleTs = 1000;
  b.samples_len = n;
  for (uint32_t k = 0; k < n; ++k) {
    // The first sample's time is firstSampleTs itself, so its delta must be 0. Later deltas are
    // 11, 12 and so on, all different: with the start at 1000, sample 1 falls at 1011 and sample 2
    // at 1023.
    b.samples[k].deltaTime = k == 0 ? 0 : 10 + k;
    // value is asked for all three axes whatever numAxis says, so a generator for a one-axis
    // sensor has to return +0.0f for axes 1 and 2 or the batch is refused.
    b.samples[k].x = value(k, 0);
    b.samples[k].y = value(k, 1);
    b.samples[k].z = value(k, 2);
  }
  return b;
}

vrx_sensor_event_msg_v01 accelBatch(uint32_t n) {
  // Sample k holds (k, -k, 0.5). For k = 0 the negation gives -0.0f, so every one of these batches
  // that has a sample also shows that three-axis values may be negative zero.
  return batch(SENS_TYPE_ACCEL_V01, NUM_AXIS_THREE_V01, n, [](uint32_t k, int axis) {
    return axis == 0 ? static_cast<float>(k) : axis == 1 ? -static_cast<float>(k) : 0.5f;
  });
}

vrx_sensor_event_msg_v01 pressureBatch(uint32_t n) {
  // x runs 1013.25, 1014.25 and on, each exact in single precision, while y and z are +0.0f as a
  // one-value batch requires.
  return batch(SENS_TYPE_BARO_V01, NUM_AXIS_ONE_V01, n, [](uint32_t k, int axis) {
    return axis == 0 ? 1013.25f + static_cast<float>(k) : 0.0f;
  });
}

// Near on every other sample.
vrx_sensor_event_msg_v01 proximityBatch(uint32_t n) {
  // Sample 0 is 0.0 and sample 1 is 1.0, so two samples are enough to exercise both values a
  // proximity x may take. Sample 3, which later cases damage, holds 1.0 beforehand.
  return batch(SENS_TYPE_PROX_V01, NUM_AXIS_ONE_V01, n,
               [](uint32_t k, int axis) { return axis == 0 && k % 2 == 1 ? 1.0f : 0.0f; });
}

vrx_sensor_event_msg_v01 occurrenceBatch(int32_t type) {
  // With n at 0 the generator is never called and both counts stay 0. The time of the occurrence
  // in firstSampleTs is then the only payload, which is why it gets a value of its own in place of
  // the common 1000.
  vrx_sensor_event_msg_v01 b =
      batch(type, NUM_AXIS_EMBEDDED_V01, 0, [](uint32_t, int) { return 0.0f; });
  b.firstSampleTs = 123456789;
  return b;
}

// Sets each byte of a good image in turn to 2 (or 4 where it holds 2) and expects the decoder
// to accept exactly the offsets that `accepted` names.
template <typename Decode>
void expectOnlyAcceptedBytesPass(const char *label, const Bytes &good,
                                 const std::function<bool(size_t)> &accepted, Decode decode) {
  // The check works both ways: a byte that passes without being listed fails the test, and so does
  // a listed byte that is refused. Each round starts from a fresh copy of the good image, so no
  // more than one byte ever differs.
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bytes = good;
    // 2 lies outside fields limited to 0 or 1, so changing enabled from 1 to 2 must be refused. A
    // byte that already holds 2, such as the low byte of the sensor type in an any-motion batch,
    // gets 4 instead; otherwise the image would be unchanged and would pass for the wrong reason.
    bytes[i] = bytes[i] != 2 ? 2 : 4;
    const auto decoded = decode(bytes);
    EXPECT_EQ(decoded.ok(), accepted(i)) << label << ", byte " << i << ": " << decoded.error;
  }
}

TEST(MessageKind, ByType) {
  // Boundaries of the two ranges, and alias types, which never come back from the nanoapp.
  EXPECT_EQ(kindOf(0x0000), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x0100), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x0101), MessageKind::Batch);
  EXPECT_EQ(kindOf(0x0137), MessageKind::Batch);
  // The kind goes by range alone. 0x01FF is a Batch here although decodeBatch refuses it further
  // down, because sensor type 255 is not forwarded.
  EXPECT_EQ(kindOf(0x01FF), MessageKind::Batch);
  EXPECT_EQ(kindOf(0x0200), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x10000), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x10001), MessageKind::Response);
  EXPECT_EQ(kindOf(0x1000B), MessageKind::Response);
  EXPECT_EQ(kindOf(0x1000C), MessageKind::Unknown);
  // This is the reset command's type 0x10001 plus the alias offset 0x400.
  EXPECT_EQ(kindOf(0x10401), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0xFFFFFFFF), MessageKind::Unknown);
}

// --- Responses --------------------------------------------------------------------------------

struct Answer {
  const char *label;
  uint32_t type;
  vrx_napp_evt_msg_s_v01 record;
};

// Every answer the nanoapp can send, at the edges of what each field may hold.
std::vector<Answer> answersTheNanoappSends() {
  // Entries with {} rely on the all-zero record being the whole answer. The status rows pair an
  // interval with the rate the nanoapp computes for it: 238 ns gives 4302521008, which does not
  // fit in 32 bits and becomes all ones; 38461540 ns gives 26623.998, cut to 26623; an all-ones
  // interval gives 0. The trigger appears only as failed, since that command never succeeds.
  std::vector<Answer> answers = {
      {"reset", NAPP_CMD_RESET_TESTAPP_V01, {}},
      {"info", NAPP_CMD_GET_TESTAPP_INFO_V01, info()},
      {"enable", NAPP_CMD_EVENT_ENABLE_V01, {}},
      {"disable", NAPP_CMD_EVENT_DISABLE_V01, {}},
      {"found", NAPP_CMD_SENS_FIND_V01, foundAccel()},
      {"found, 63 characters", NAPP_CMD_SENS_FIND_V01, found(std::string(63, 'n'))},
      {"found, 64 characters", NAPP_CMD_SENS_FIND_V01, found(std::string(64, '\xFF'))},
      {"found, no name", NAPP_CMD_SENS_FIND_V01, found("")},
      {"found, handle 0", NAPP_CMD_SENS_FIND_V01, found("a", SENS_TYPE_ACCEL_V01, 0)},
      {"found, handle all ones", NAPP_CMD_SENS_FIND_V01, found("a", 1, 0xFFFFFFFF)},
      {"found, type 55", NAPP_CMD_SENS_FIND_V01, found("Gyro/Accel", 55)},
      {"found, type 255", NAPP_CMD_SENS_FIND_V01, found("x", 255)},
      {"not found", NAPP_CMD_SENS_FIND_V01, {}},
      {"find of a short command", NAPP_CMD_SENS_FIND_V01, failed()},
      {"configured", NAPP_CMD_SENS_REQUEST_V01, {}},
      {"configure refused", NAPP_CMD_SENS_REQUEST_V01, failed()},
      {"rate changed", NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, {}},
      {"rate change refused", NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, failed()},
      {"sensor event", NAPP_CMD_SENS_EVENT_V01, {}},
      {"status", NAPP_CMD_SENS_GET_CUR_RATE_V01, accelStatus()},
      {"status, disabled", NAPP_CMD_SENS_GET_CUR_RATE_V01, status(20000000, 51200, 0, 0)},
      {"status, interval 0", NAPP_CMD_SENS_GET_CUR_RATE_V01, status(0, 0xFFFFFFFF, 0, 0)},
      {"status, interval 238", NAPP_CMD_SENS_GET_CUR_RATE_V01, status(238, 0xFFFFFFFF, 0, 1)},
      {"status, truncated rate", NAPP_CMD_SENS_GET_CUR_RATE_V01, status(38461540, 26623, 0, 1)},
      {"status, all ones", NAPP_CMD_SENS_GET_CUR_RATE_V01, status(UINT64_MAX, 0, UINT64_MAX, 1)},
      {"status refused", NAPP_CMD_SENS_GET_CUR_RATE_V01, failed()},
      {"released", NAPP_CMD_SENS_RELEASE_V01, {}},
      {"release refused", NAPP_CMD_SENS_RELEASE_V01, failed()},
      {"trigger", NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, failed()},
  };
  return answers;
}

TEST(ResponseDecode, EveryAnswerTheNanoappSendsIsAccepted) {
  for (const Answer &a : answersTheNanoappSends()) {
    SCOPED_TRACE(a.label);
    const Bytes bytes = encodeResponse(a.record);
    // Checks the encoder first, so that a refusal below can be put down to the decoder. ASSERT
    // leaves the test at once, as the remaining checks would mean nothing with altered bytes.
    ASSERT_EQ(diffOf(a.record, bytes), "");
    const auto decoded = decodeResponse(a.type, bytes.data(), bytes.size());
    EXPECT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(diffOf(decoded.record, bytes), "");
  }
}

struct Malformed {
  // Unlike MalformedAnswer below, this struct carries no record: the batch test that uses it
  // damages the same six-sample accelerometer batch in every case.
  const char *label;
  uint32_t type;
  // Works on the encoded image and not on the record, so that a case can reach reserved bytes,
  // single bytes of a wider field and numbers an enum does not name.
  std::function<void(Bytes &)> damage;
  std::string error;
};

// The returned closure captures by value because it runs long after this call's parameters are
// gone. Neither lambda checks the offset, so it has to lie within the image being damaged.
const auto at = [](size_t offset, uint8_t value) { return [=](Bytes &b) { b[offset] = value; }; };
// A damaged message is refused with `error`. The record comes back as received when the
// message type is of the decoder's kind (for display), all zero when it is not.
template <typename Decode>
void expectRefused(Decode decode, uint32_t type, MessageKind kind, const Bytes &bytes,
                   const std::string &error) {
  // Meant for messages of the right size, since a wrong size also gives an all-zero record. An
  // error alone does not clear the record: type 0x0104 is refused as not forwarded but lies in the
  // batch range, so the bytes come back, whereas 0x0100 is of no kind and gives zeros.
  const auto decoded = decode(type, bytes.data(), bytes.size());
  EXPECT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error, error);
  const Bytes zero(sizeof(decoded.record), 0);
  EXPECT_EQ(diffOf(decoded.record, kindOf(type) == kind ? bytes : zero), "");
}

// Writes all four bytes, lowest first, so one call can place a value in any byte of a field:
// word(248, 0x01000001) sets bytes 248 and 251 to 1 and clears the two between them.
const auto word = [](size_t offset, uint32_t value) {
  return [=](Bytes &b) { putLe<uint32_t>(b, offset, value); };
};
// Replaces all eight bytes of a 64-bit field such as interval, so nothing of the earlier value is
// left in its upper half.
const auto quad = [](size_t offset, uint64_t value) {
  return [=](Bytes &b) { putLe<uint64_t>(b, offset, value); };
};
// For cases where the message type or the record as built is already the problem.
const auto none = [](Bytes &) {};

struct MalformedAnswer {
  const char *label;
  uint32_t type;
  vrx_napp_evt_msg_s_v01 record;  // a good answer, then damaged
  std::function<void(Bytes &)> damage;
  std::string error;
};

// The texts are compared whole, so they also fix which problem is named when there are several.
// foundAccel with rc set to 1 has its handle, name and type all out of place, and the error names
// sensorHandle, the lowest offset of these. A status with rc 1 likewise names cur_rate at 228
// before interval at 232.
TEST(ResponseDecode, EachProblemIsNamed) {
  constexpr uint32_t kFind = NAPP_CMD_SENS_FIND_V01;
  constexpr uint32_t kStatus = NAPP_CMD_SENS_GET_CUR_RATE_V01;
  const vrx_napp_evt_msg_s_v01 zero{};
  // Many expected numbers follow from little-endian order. Byte 207 is the top byte of
  // supportedRates[31], which starts at 80 + 4 * 31 = 204, so 0x01 there reads as 16777216. Byte
  // 219 is the high byte of the 16-bit minSamples, so 1 reads as 256. Bit 7 of byte 247 is the top
  // bit of latency, 2^63. All ones in a signed field such as rc reads as -1.
  const std::vector<MalformedAnswer> cases = {
      {"below the commands", 0x10000, zero, none,
       "message type 0x00010000 is not a response type (0x00010001 to 0x0001000B)"},
      {"above the commands", 0x1000C, zero, none,
       "message type 0x0001000C is not a response type (0x00010001 to 0x0001000B)"},
      {"alias type", 0x10405, zero, none,
       "message type 0x00010405 is not a response type (0x00010001 to 0x0001000B)"},
      {"batch type", 0x0101, zero, none,
       "message type 0x00000101 is not a response type (0x00010001 to 0x0001000B)"},

      // rc: 0 or 1, and only where the command can fail or succeed.
      {"rc 2", kFind, foundAccel(), word(0, 2), "rc 2 (VRX_RC_FIRST_FOPEN_V01) is neither 0 nor 1"},
      {"rc in the gap", kFind, foundAccel(), word(0, 14), "rc 14 is neither 0 nor 1"},
      {"rc 263", kFind, foundAccel(), word(0, 263),
       "rc 263 (VRX_RC_DIAG_EMEMORY_V01) is neither 0 nor 1"},
      {"rc -1", kFind, foundAccel(), word(0, 0xFFFFFFFF), "rc -1 is neither 0 nor 1"},
      {"rc 0x101", kFind, foundAccel(), word(0, 0x101),
       "rc 257 (VRX_RC_DIAG_HEADER_VERSION_V01) "
       "is neither 0 nor 1"},
      {"rc max sentinel", kFind, foundAccel(), word(0, 0x7FFFFFFF),
       "rc 2147483647 (VRX_RC_E_MAX_ENUM_VAL_V01) is neither 0 nor 1"},
      {"failed reset", NAPP_CMD_RESET_TESTAPP_V01, failed(), none,
       "rc 1 in the answer to NAPP_CMD_RESET_TESTAPP_V01, which always succeeds"},
      {"failed info", NAPP_CMD_GET_TESTAPP_INFO_V01, info(), word(0, 1),
       "rc 1 in the answer to NAPP_CMD_GET_TESTAPP_INFO_V01, which always succeeds"},
      {"failed enable", NAPP_CMD_EVENT_ENABLE_V01, failed(), none,
       "rc 1 in the answer to NAPP_CMD_EVENT_ENABLE_V01, which always succeeds"},
      {"failed sensor event", NAPP_CMD_SENS_EVENT_V01, failed(), none,
       "rc 1 in the answer to NAPP_CMD_SENS_EVENT_V01, which always succeeds"},
      {"trigger succeeded", NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, zero, none,
       "rc 0 in the answer to NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, which always fails"},

      // Fields an answer leaves zero.
      {"version in a reset", NAPP_CMD_RESET_TESTAPP_V01, zero, word(4, 1),
       "napp_version is 1; the answer to NAPP_CMD_RESET_TESTAPP_V01 leaves it 0"},
      {"handle in an info", NAPP_CMD_GET_TESTAPP_INFO_V01, info(), word(8, 7),
       "sensorHandle is 7; the answer to NAPP_CMD_GET_TESTAPP_INFO_V01 leaves it 0"},
      {"version in a find", kFind, foundAccel(), word(4, 1),
       "napp_version is 1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"a count of rates", kFind, foundAccel(), at(77, 1),
       "si.num_supportedRates is 1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"si reserved 78", kFind, foundAccel(), at(78, 0x01), "reserved byte 78 is 0x01"},
      {"si reserved 79", kFind, foundAccel(), at(79, 0x80), "reserved byte 79 is 0x80"},
      {"a rate", kFind, foundAccel(), word(84, 7),
       "si.supportedRates[1] is 7; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"last rate entry", kFind, foundAccel(), at(207, 0x01),
       "si.supportedRates[31] is 16777216; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"numAxis 3", kFind, foundAccel(), word(212, 3),
       "si.numAxis is 3; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"numAxis -1", kFind, foundAccel(), word(212, 0xFFFFFFFF),
       "si.numAxis is -1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"interrupt", kFind, foundAccel(), at(216, 1),
       "si.interrupt is 1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"flags1", kFind, foundAccel(), at(217, 2),
       "si.flags1 is 2; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"minSamples", kFind, foundAccel(), at(219, 1),
       "si.minSamples is 256; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"biasType", kFind, foundAccel(), at(220, 1),
       "si.biasType is 1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"rawType", kFind, foundAccel(), at(221, 1),
       "si.rawType is 1; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"pad", kFind, foundAccel(), at(223, 0xFF),
       "si.pad is 65280; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"rawScale 1.0", kFind, foundAccel(), word(224, kOneBits),
       "si.rawScale is 0x3F800000; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"rawScale -0.0", kFind, foundAccel(), word(224, kMinusZeroBits),
       "si.rawScale is 0x80000000; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"a rate in a find", kFind, foundAccel(), word(228, 51200),
       "cur_rate is 51200; the answer to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"an interval in a configure", NAPP_CMD_SENS_REQUEST_V01, zero, quad(232, 20000000),
       "interval is 20000000; the answer to NAPP_CMD_SENS_REQUEST_V01 leaves it 0"},
      {"a latency in a release", NAPP_CMD_SENS_RELEASE_V01, zero, at(247, 0x80),
       "latency is 9223372036854775808; the answer to NAPP_CMD_SENS_RELEASE_V01 leaves it 0"},
      {"enabled in a rate change", NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, zero, word(248, 1),
       "enabled is 1; the answer to NAPP_CMD_SENS_REQ_RATE_CHANGE_V01 leaves it 0"},
      {"trailing reserved 252", kFind, foundAccel(), at(252, 0x01), "reserved byte 252 is 0x01"},
      {"trailing reserved 255", NAPP_CMD_RESET_TESTAPP_V01, zero, at(255, 0xFF),
       "reserved byte 255 is 0xFF"},

      // Failed answers set nothing.
      {"a status that failed", kStatus, accelStatus(), word(0, 1),
       "cur_rate is 51200; a failed answer (rc 1) to NAPP_CMD_SENS_GET_CUR_RATE_V01 leaves it 0"},
      {"a find that failed", kFind, foundAccel(), word(0, 1),
       "sensorHandle is 66; a failed answer (rc 1) to NAPP_CMD_SENS_FIND_V01 leaves it 0"},
      {"trigger with a handle", NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, failed(), word(8, 1),
       "sensorHandle is 1; the answer to NAPP_CMD_SENS_TRIG_ON_DEMAND_V01 leaves it 0"},

      // A find: what it sets, and nothing when it found nothing.
      {"not found with a handle", kFind, foundAccel(), word(208, 0),
       "sensorHandle is 66; the answer to NAPP_CMD_SENS_FIND_V01 for a sensor not found "
       "(si.sensorType 0) leaves it 0"},
      {"not found with a name", kFind, found("Accel", 1, 0), word(208, 0),
       "si.sensorName_len is 5; the answer to NAPP_CMD_SENS_FIND_V01 for a sensor not found "
       "(si.sensorType 0) leaves it 0"},
      {"not found with name bytes", kFind, zero, at(13, 'A'),
       "si.sensorName[0] is 0x41; the answer to NAPP_CMD_SENS_FIND_V01 for a sensor not found "
       "(si.sensorType 0) leaves it 0"},
      {"type 256", kFind, foundAccel(), word(208, 256),
       "si.sensorType 256 is not a CHRE sensor type (1 to 255)"},
      {"type -1", kFind, foundAccel(), word(208, 0xFFFFFFFF),
       "si.sensorType -1 is not a CHRE sensor type (1 to 255)"},
      {"type 0x101", kFind, foundAccel(), word(208, 0x101),
       "si.sensorType 257 is not a CHRE sensor type (1 to 255)"},
      {"name length 65", kFind, foundAccel(), at(12, 65), "si.sensorName_len 65 is over 64"},
      {"name length 255", kFind, foundAccel(), at(12, 255), "si.sensorName_len 255 is over 64"},
      {"name byte right past the length", kFind, foundAccel(), at(13 + 12, 'X'),
       "si.sensorName[12] is 0x58 past si.sensorName_len 12"},
      {"last name byte", kFind, foundAccel(), at(76, 0x01),
       "si.sensorName[63] is 0x01 past si.sensorName_len 12"},
      {"shortened name length", kFind, foundAccel(), at(12, 11),
       "si.sensorName[11] is 0x30 past si.sensorName_len 11"},  // '0' of "BMI160"
      {"a zero within the name", kFind, foundAccel(), at(13 + 5, 0),
       "si.sensorName[5] is 0x00 within si.sensorName_len 12"},
      {"name length without a name", kFind, found(""), at(12, 1),
       "si.sensorName[0] is 0x00 within si.sensorName_len 1"},

      // Version and status values.
      {"version 0", NAPP_CMD_GET_TESTAPP_INFO_V01, info(), word(4, 0),
       "napp_version is 0; the nanoapp's version is 1"},
      {"version 2", NAPP_CMD_GET_TESTAPP_INFO_V01, info(), word(4, 2),
       "napp_version is 2; the nanoapp's version is 1"},
      {"enabled 2", kStatus, accelStatus(), word(248, 2), "enabled is 2; it is 0 or 1"},
      {"enabled in the top byte", kStatus, accelStatus(), word(248, 0x01000001),
       "enabled is 16777217; it is 0 or 1"},
      {"rate off by one", kStatus, accelStatus(), word(228, 51201),
       "cur_rate 51201 does not match interval 20000000 ns, which gives 51200"},
      {"exact rate where the nanoapp truncates", kStatus, status(38461540, 26623, 0, 1),
       word(228, 26624), "cur_rate 26624 does not match interval 38461540 ns, which gives 26623"},
      {"no rate for interval 0", kStatus, status(0, 0xFFFFFFFF, 0, 0), word(228, 0),
       "cur_rate 0 does not match interval 0 ns, which gives 4294967295"},
      {"a status with everything zero", kStatus, zero, none,
       "cur_rate 0 does not match interval 0 ns, which gives 4294967295"},
  };
  for (const MalformedAnswer &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = encodeResponse(c.record);
    c.damage(bytes);
    // The kind has to be the decoder's own, because it decides which record is expected back. For
    // the case with type 0x0101, kindOf gives Batch and not Response, so the record must be all
    // zero.
    expectRefused([](auto... a) { return decodeResponse(a...); }, c.type, MessageKind::Response,
                  bytes, c.error);
  }
}

// Which bytes the checks look at: the offsets accepted must be exactly those of fields that the
// answer sets to a value that may be anything. In a found-sensor answer these are sensorHandle (8
// to 11), the 12 name characters (13 to 24) and the low byte of si.sensorType (208: type 2 is a
// type).
TEST(ResponseDecode, OnlyTheFieldsAnAnswerSetsMayChange) {
  struct Sweep {
    const char *label;
    uint32_t type;
    vrx_napp_evt_msg_s_v01 record;
    std::function<bool(size_t)> accepted;
  };
  // For answers whose every byte is fixed: changing any byte of a reset, an info or a refusal must
  // be refused.
  const auto nothing = [](size_t) { return false; };
  // A byte of a settable field can still be fixed by another field. The name length 12 becomes 2,
  // which leaves the 'c' of "Accel" past the length. In the status, setting the lowest interval
  // byte to 2 gives 20000002 ns, whose rate truncates to 51199 and no longer matches 51200. The
  // all-zero answer passes only at 208, where type 2 turns it into a found sensor with handle 0
  // and no name.
  const std::vector<Sweep> sweeps = {
      {"found", NAPP_CMD_SENS_FIND_V01, foundAccel(),
       [](size_t i) { return (i >= 8 && i <= 11) || (i >= 13 && i <= 24) || i == 208; }},
      {"not found", NAPP_CMD_SENS_FIND_V01, {}, [](size_t i) { return i == 208; }},  // found
      {"info", NAPP_CMD_GET_TESTAPP_INFO_V01, info(), nothing},
      {"reset", NAPP_CMD_RESET_TESTAPP_V01, {}, nothing},
      {"release refused", NAPP_CMD_SENS_RELEASE_V01, failed(), nothing},
      {"trigger", NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, failed(), nothing},
      // Latency may be anything; any other change of the interval changes the rate it gives.
      {"status", NAPP_CMD_SENS_GET_CUR_RATE_V01, accelStatus(),
       [](size_t i) { return i >= 240 && i <= 247; }},
  };
  for (const Sweep &s : sweeps) {
    expectOnlyAcceptedBytesPass(s.label, encodeResponse(s.record), s.accepted, [&](const Bytes &b) {
      return decodeResponse(s.type, b.data(), b.size());
    });
  }
}

// --- Batches ----------------------------------------------------------------------------------

TEST(BatchDecode, EveryBatchTheNanoappSendsIsAccepted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<uint32_t, vrx_sensor_event_msg_v01>> cases;
  // Covers an empty batch, a single sample, one slot short of full and the full 100. An empty
  // batch is valid for these sensors as well, not just for occurrences.
  for (uint32_t n : {0u, 1u, 50u, 99u, 100u}) {
    cases.push_back({0x0101, accelBatch(n)});
    cases.push_back({0x010A, pressureBatch(n)});
    cases.push_back({0x010D, proximityBatch(n)});
  }
  // These sensors share the accelerometer's three-axis payload, so its batch serves once
  // sensorType is replaced. The message type must move with it, as it is 0x0100 plus the sensor
  // type: 55 goes out as 0x0137.
  for (int32_t type : {6, 7, 8, 9, 55}) {
    vrx_sensor_event_msg_v01 b = accelBatch(3);
    b.sensorType = static_cast<vrx_senstype_e_v01>(type);
    cases.push_back({0x0100 + static_cast<uint32_t>(type), b});
  }
  cases.push_back({0x0102, occurrenceBatch(SENS_TYPE_ANY_MOTION_V01)});
  cases.push_back({0x0103, occurrenceBatch(SENS_TYPE_NO_MOTION_V01)});
  // Values are copied as bits: anything goes in three-axis samples and a pressure's x.
  cases.push_back({0x0101, batch(1, 3, 4, [&](uint32_t k, int axis) {
                     // Adding the axis to k rotates the list, so over the four samples each of the
                     // four values lands once in x, once in y and once in z.
                     const float odd[] = {nan, -inf, -0.0f, floatOf(1)};
                     return odd[(k + static_cast<uint32_t>(axis)) % 4];
                   })});
  cases.push_back({0x010A, batch(10, 1, 3, [&](uint32_t k, int axis) {
                     const float odd[] = {nan, -0.0f, inf};
                     // Only x may hold odd values; y and z stay +0.0f because a one-value batch is
                     // refused otherwise. k indexes the array directly, so the sample count has to
                     // stay at its three entries.
                     return axis == 0 ? odd[k] : 0.0f;
                   })});
  vrx_sensor_event_msg_v01 b = accelBatch(2);
  // The decoder sets no limit on times, even where their sum wraps: UINT64_MAX plus a delta of
  // UINT32_MAX comes to 4294967294 modulo 2^64, which is how sampleTimesInto adds them up.
  b.firstSampleTs = UINT64_MAX;
  b.samples[1].deltaTime = UINT32_MAX;
  cases.push_back({0x0101, b});
  b = occurrenceBatch(SENS_TYPE_ANY_MOTION_V01);
  b.firstSampleTs = 0;
  cases.push_back({0x0102, b});
  for (const auto &[type, record] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << type << ", " << record.samples_len << " samples");
    const Bytes bytes = encodeBatch(record);
    ASSERT_EQ(diffOf(record, bytes), "");
    const auto decoded = decodeBatch(type, bytes.data(), bytes.size());
    EXPECT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(diffOf(decoded.record, bytes), "");
  }
}

TEST(BatchDecode, EachProblemIsNamed) {
  // The app ID images: the wrong last digit, none, and ORVELT's written big-endian
  // (20 54 41 52 56 00 00 40 read little-endian).
  const auto appId = [](std::vector<uint8_t> image) {
    // The image must be eight bytes long to replace app_id, at offsets 8 to 15, completely. It is
    // captured by value, so each case keeps its own copy. The good identifier is stored as 40 00
    // 00 56 52 41 54 20.
    return [=](Bytes &b) { std::copy(image.begin(), image.end(), b.begin() + 8); };
  };
  // Sets both counts together, so that the limit on samples_len is what the case meets and not a
  // difference between the counts.
  const auto samples = [](uint32_t n) {
    return [=](Bytes &b) {
      b[21] = static_cast<uint8_t>(n);
      putLe<uint32_t>(b, 40, n);
    };
  };
  // Several cases break more than one rule and so fix the order of the checks. With type 0x0104
  // the record still says sensor type 1, yet the error is that type 4 is not forwarded. With
  // samples_len cut to 5, sample 5 holds data past the count, yet the differing counts are named
  // first. Slot 6, the first unused one, starts at 44 + 16 * 6 = 140.
  std::vector<Malformed> cases = {
      {"type 0x0100", 0x0100, none, "message type 0x0100 is not a batch type (0x0101 to 0x01FF)"},
      {"type 0x0200", 0x0200, none, "message type 0x0200 is not a batch type (0x0101 to 0x01FF)"},
      {"response type", 0x10001, none,
       "message type 0x10001 is not a batch type (0x0101 to 0x01FF)"},
      {"significant motion", 0x0104, none,
       "message type 0x0104 is not a batch the nanoapp sends (sensor type 4 is not forwarded)"},
      {"temperature", 0x010B, none,
       "message type 0x010B is not a batch the nanoapp sends (sensor type 11 is not forwarded)"},
      {"type 54", 0x0136, none,
       "message type 0x0136 is not a batch the nanoapp sends (sensor type 54 is not forwarded)"},
      {"type 56", 0x0138, none,
       "message type 0x0138 is not a batch the nanoapp sends (sensor type 56 is not forwarded)"},
      {"type 255", 0x01FF, none,
       "message type 0x01FF is not a batch the nanoapp sends (sensor type 255 is not forwarded)"},
      {"hub 7", 0x0101, word(0, 7), "hub_id is 7; the nanoapp sends 0"},
      {"hub in the top byte", 0x0101, at(3, 1), "hub_id is 16777216; the nanoapp sends 0"},
      {"app id off by one", 0x0101, appId({0x41, 0, 0, 0x56, 0x52, 0x41, 0x54, 0x20}),
       "app_id 0x2054415256000041 is not ORVELT's (0x2054415256000040)"},
      {"no app id", 0x0101, appId({0, 0, 0, 0, 0, 0, 0, 0}),
       "app_id 0x0000000000000000 is not ORVELT's (0x2054415256000040)"},
      {"app id big-endian", 0x0101, appId({0x20, 0x54, 0x41, 0x52, 0x56, 0, 0, 0x40}),
       "app_id 0x4000005652415420 is not ORVELT's (0x2054415256000040)"},
      {"other sensor type", 0x0101, word(16, 2),
       "sensorType 2 does not match message type 0x0101 (sensor type 1)"},
      {"sensor type 0x101", 0x0101, word(16, 0x101),
       "sensorType 257 does not match message type 0x0101 (sensor type 1)"},
      {"sensor type -1", 0x0101, word(16, 0xFFFFFFFF),
       "sensorType -1 does not match message type 0x0101 (sensor type 1)"},
      {"message type of another sensor", 0x0106, none,
       "sensorType 1 does not match message type 0x0106 (sensor type 6)"},
      {"numAxis 0", 0x0101, at(20, 0),
       "numAxis 0 in a batch of sensor type 1, which has 3 (three-axis)"},
      {"numAxis 1", 0x0101, at(20, 1),
       "numAxis 1 in a batch of sensor type 1, which has 3 (three-axis)"},
      {"numAxis 2", 0x0101, at(20, 2),
       "numAxis 2 in a batch of sensor type 1, which has 3 (three-axis)"},
      {"numAxis 255", 0x0101, at(20, 255),
       "numAxis 255 in a batch of sensor type 1, which has 3 (three-axis)"},
      {"101 samples", 0x0101, samples(101), "samples_len 101 is over 100"},
      {"samples_len all ones", 0x0101, word(40, 0xFFFFFFFF), "samples_len 4294967295 is over 100"},
      // Its low byte equals numSamples (6): the whole field counts.
      {"samples_len 262", 0x0101, word(40, 262), "samples_len 262 is over 100"},
      {"numSamples one short", 0x0101, at(21, 5),
       "samplesInfo.numSamples 5 differs from samples_len 6"},
      {"samples_len one short", 0x0101, word(40, 5),
       "samplesInfo.numSamples 6 differs from samples_len 5"},
      {"a flush", 0x0101, at(22, 1), "samplesInfo.numFlushes is 1; the nanoapp sends 0"},
      {"bias bits", 0x0101, at(23, 0x80), "samplesInfo.biasBits is 128; the nanoapp sends 0"},
      {"an interrupt", 0x0101, at(24, 3), "samplesInfo.interrupt is 3; the nanoapp sends 0"},
      {"first delta", 0x0101, word(44, 5), "samples[0].deltaTime is 5; the first sample's is 0"},
      {"slot right past the count", 0x0101, at(44 + 16 * 6, 0x01),
       "samples[6] is not all zero past samples_len 6"},
      {"last byte of the last slot", 0x0101, at(1643, 0x01),
       "samples[99] is not all zero past samples_len 6"},
      {"-0.0 past the count", 0x0101, at(44 + 16 * 6 + 7, 0x80),  // x = -0.0 is not zero bytes
       "samples[6] is not all zero past samples_len 6"},
  };
  // Every reserved byte gets a case of its own, so a check that covers only part of a gap is
  // caught. The fifteen cases share one label; the offset in the expected text tells them apart.
  for (size_t r : {4, 5, 6, 7, 25, 26, 27, 28, 29, 30, 31, 1644, 1645, 1646, 1647}) {
    cases.push_back(
        {"reserved", 0x0101, at(r, 0x01), "reserved byte " + std::to_string(r) + " is 0x01"});
  }
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.label);
    // Encoded anew for each case, because damage changes the bytes in place and would otherwise
    // carry over into the next one.
    Bytes bytes = encodeBatch(accelBatch(6));
    c.damage(bytes);
    expectRefused([](auto... a) { return decodeBatch(a...); }, c.type, MessageKind::Batch, bytes,
                  c.error);
  }
}

// What each payload kind allows of its own: pressure and proximity carry one value in x with y
// and z +0.0, a proximity x is 0.0 or 1.0, occurrences carry no samples.
TEST(BatchDecode, EachPayloadKindHasItsOwnRules) {
  struct Case {
    const char *label;
    uint32_t type;
    vrx_sensor_event_msg_v01 record;
    std::function<void(Bytes &)> damage;
    std::string error;
  };
  // Sample 3 starts at offset 92, with x at 96, y at 100 and z at 104. Damaging a sample in the
  // middle shows that the rules hold beyond the first one.
  constexpr size_t kSample3 = 44 + 16 * 3;
  // Keeps the two counts equal, so an occurrence batch is refused for carrying samples at all and
  // not for counts that differ.
  const auto samples = [](uint32_t n) {
    return [=](Bytes &b) {
      b[21] = static_cast<uint8_t>(n);
      putLe<uint32_t>(b, 40, n);
    };
  };
  // The values are judged by their bits: -0.0 is refused for y and z, and for a proximity x,
  // although it equals 0.0 as a float. With samples_len at 0 even slot 0 counts as unused, so a
  // single byte at 48, in the x of sample 0, is reported as data past the count.
  const std::vector<Case> cases = {
      {"pressure with three axes", 0x010A, pressureBatch(6), at(20, 3),
       "numAxis 3 in a batch of sensor type 10, which has 1 (one-value)"},
      {"pressure y", 0x010A, pressureBatch(6), word(kSample3 + 8, kOneBits),
       "samples[3].y is 0x3F800000 in a one-value batch; it is 0.0"},
      {"pressure z -0.0", 0x010A, pressureBatch(6), word(kSample3 + 12, kMinusZeroBits),
       "samples[3].z is 0x80000000 in a one-value batch; it is 0.0"},
      {"pressure z NaN", 0x010A, pressureBatch(6), word(kSample3 + 12, 0x7FC00000),
       "samples[3].z is 0x7FC00000 in a one-value batch; it is 0.0"},
      {"proximity with no axes", 0x010D, proximityBatch(6), at(20, 0),
       "numAxis 0 in a batch of sensor type 13, which has 1 (proximity)"},
      {"proximity x 0.5", 0x010D, proximityBatch(6), word(kSample3 + 4, 0x3F000000),
       "samples[3].x is 0x3F000000 in a proximity batch; it is 0.0 or 1.0"},
      {"proximity x -0.0", 0x010D, proximityBatch(6), word(kSample3 + 4, kMinusZeroBits),
       "samples[3].x is 0x80000000 in a proximity batch; it is 0.0 or 1.0"},
      {"proximity x 2.0", 0x010D, proximityBatch(6), word(44 + 4, 0x40000000),
       "samples[0].x is 0x40000000 in a proximity batch; it is 0.0 or 1.0"},
      {"proximity x NaN", 0x010D, proximityBatch(6), word(kSample3 + 4, 0x7FC00000),
       "samples[3].x is 0x7FC00000 in a proximity batch; it is 0.0 or 1.0"},
      {"proximity y", 0x010D, proximityBatch(6), word(kSample3 + 8, kOneBits),
       "samples[3].y is 0x3F800000 in a proximity batch; it is 0.0"},
      {"proximity, last sample", 0x010D, proximityBatch(100), word(44 + 16 * 99 + 12, 1),
       "samples[99].z is 0x00000001 in a proximity batch; it is 0.0"},
      {"any-motion with 100 samples", 0x0102, occurrenceBatch(2), samples(100),
       "samples_len 100 in an occurrence batch (sensor type 2), which carries no samples"},
      {"no-motion with one sample", 0x0103, occurrenceBatch(3), samples(1),
       "samples_len 1 in an occurrence batch (sensor type 3), which carries no samples"},
      {"any-motion with three axes", 0x0102, occurrenceBatch(2), at(20, 3),
       "numAxis 3 in a batch of sensor type 2, which has 0 (occurrence)"},
      {"any-motion with data in slot 0", 0x0102, occurrenceBatch(2), at(48, 1),
       "samples[0] is not all zero past samples_len 0"},
      {"three-axis without samples, data in slot 0", 0x0101, accelBatch(0), at(44, 1),
       "samples[0] is not all zero past samples_len 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = encodeBatch(c.record);
    c.damage(bytes);
    // Only the error is compared here; what the record holds after a refusal is checked through
    // expectRefused in the test above.
    const auto decoded = decodeBatch(c.type, bytes.data(), bytes.size());
    EXPECT_EQ(decoded.error, c.error);
  }
}

// As for responses, byte by byte: in a batch of 50 samples the bytes that may hold anything
// are firstSampleTs (32 to 39) and the deltaTime of samples 1 to 49; and the values of every
// sample where they are copied as bits (all three of a three-axis sample, x of a pressure).
TEST(BatchDecode, OnlyTheFieldsABatchSetsMayChange) {
  // The deltas start at 60, which is 44 + 16, because the first sample's own delta must stay 0.
  // Within a sample the remainder (i - 44) % 16 is the offset of the byte, so 60 to 63 pass as a
  // delta and 64, with remainder 4, belongs to x.
  const auto deltaOrTime = [](size_t i) {
    const bool time = i >= 32 && i <= 39;
    const bool laterDelta = i >= 60 && i < 44 + 16 * 50 && (i - 44) % 16 < 4;
    return time || laterDelta;
  };
  // from and to bound the bytes within a 16-byte sample, with to excluded: 4 to 16 covers x, y and
  // z, and 4 to 8 covers x alone. The test for i >= 44 comes first because i - 44 is unsigned and
  // would wrap below it.
  const auto inSample = [](size_t i, size_t from, size_t to) {
    return i >= 44 && i < 44 + 16 * 50 && (i - 44) % 16 >= from && (i - 44) % 16 < to;
  };
  struct Sweep {
    const char *label;
    uint32_t type;
    vrx_sensor_event_msg_v01 record;
    std::function<bool(size_t)> accepted;
  };
  // Proximity lists no value bytes, since changing one byte of 0.0 or 1.0 to 2 never gives the
  // other permitted value. The lambdas refer to the two helpers above by reference, so the sweeps
  // must not outlive this test body.
  const std::vector<Sweep> sweeps = {
      {"accel", 0x0101, accelBatch(50),
       [&](size_t i) { return deltaOrTime(i) || inSample(i, 4, 16); }},
      {"pressure", 0x010A, pressureBatch(50),
       [&](size_t i) { return deltaOrTime(i) || inSample(i, 4, 8); }},
      {"proximity", 0x010D, proximityBatch(50), deltaOrTime},
      {"any-motion", 0x0102, occurrenceBatch(2), [](size_t i) { return i >= 32 && i <= 39; }},
  };
  for (const Sweep &s : sweeps) {
    expectOnlyAcceptedBytesPass(s.label, encodeBatch(s.record), s.accepted, [&](const Bytes &b) {
      return decodeBatch(s.type, b.data(), b.size());
    });
  }
}

// The view reads the record where it lies when the bytes are aligned for it, and a copy when
// they are not; at every placement of the bytes against a 16-byte boundary, and for tails that
// start at different places, a clean batch passes and any one byte set in its unused slots or
// its last reserved bytes is refused, named as the full check names it.
TEST(BatchView, InPlaceWhenAlignedAndEveryByteOfTheTailCheckedAtEveryPlacement) {
  // The count moves the start of the tail: with no samples it takes in all 100 slots, and with 100
  // samples only the reserved bytes 1644 to 1647 remain.
  for (const uint32_t n : {0u, 1u, 7u, 99u, 100u}) {
    const Bytes good = encodeBatch(accelBatch(n));
    for (size_t shift = 0; shift < 16; ++shift) {
      SCOPED_TRACE(testing::Message() << n << " samples, bytes at 16k + " << shift);
      // The 16 extra bytes make room for the largest shift, 15. Aligning the array to 16 makes
      // shift the true distance of data from a 16-byte boundary.
      alignas(16) uint8_t storage[sizeof(vrx_sensor_event_msg_v01) + 16];
      uint8_t *data = storage + shift;
      std::memcpy(data, good.data(), good.size());
      {
        // This view gets a scope of its own because, when aligned, it refers to the bytes at data,
        // which the loop below goes on to change.
        const BatchView view(0x0101, data, good.size());
        ASSERT_TRUE(view.ok()) << view.error();
        EXPECT_EQ(diffOf(view.record(), good), "");
        const bool inPlace = reinterpret_cast<const uint8_t *>(&view.record()) == data;
        // The address tells the two paths apart, as the contents are the same in both. If the
        // record's alignment is 8, shifts 0 and 8 are read in place and the other fourteen from a
        // copy.
        EXPECT_EQ(inPlace, shift % alignof(vrx_sensor_event_msg_v01) == 0);
      }
      // Starts at the first byte after the samples in use, 156 for n = 7. From there to the end
      // the good image is all zero.
      for (size_t i = 44 + 16 * n; i < good.size(); ++i) {
        data[i] = 0x10;
        const BatchView view(0x0101, data, good.size());
        const auto copied = decodeBatch(0x0101, data, good.size());
        // Restoring 0 before the checks keeps the next round to a single changed byte. It also
        // means that ok() and error() are asked after the damage is gone, so they have to report
        // what was found when the view was built.
        data[i] = 0;
        ASSERT_FALSE(view.ok()) << "byte " << i;
        EXPECT_EQ(view.error(), copied.error) << "byte " << i;
        // The slot number comes from the offset: with n = 7, byte 156 gives (156 - 44) / 16 = 7,
        // and byte 1643 gives 99. From 1644 on there are no slots, and the error names the byte
        // itself.
        const std::string want = i >= 1644 ? "reserved byte " + std::to_string(i) + " is 0x10"
                                           : "samples[" + std::to_string((i - 44) / 16) +
                                                 "] is not all zero past samples_len " +
                                                 std::to_string(n);
        ASSERT_EQ(view.error(), want) << "byte " << i;
      }
    }
  }
}

// A type or size that is not a batch's gives the error and an all-zero record, nothing read.
TEST(BatchView, WrongTypeOrSizeGivesAZeroRecord) {
  const Bytes good = encodeBatch(accelBatch(3));
  const Bytes zeros(sizeof(vrx_sensor_event_msg_v01), 0);
  // The size is right here and only the type is wrong; the next view has it the other way round,
  // so each error has a single cause.
  const BatchView wrongType(0x10001, good.data(), good.size());
  EXPECT_EQ(wrongType.error(), "message type 0x10001 is not a batch type (0x0101 to 0x01FF)");
  EXPECT_EQ(diffOf(wrongType.record(), zeros), "");
  const BatchView wrongSize(0x0101, good.data(), good.size() - 1);
  EXPECT_EQ(wrongSize.error(), "batch of 1647 bytes, expected 1648");
  EXPECT_EQ(diffOf(wrongSize.record(), zeros), "");
}

// --- Sizes ------------------------------------------------------------------------------------

// Both records, the sizes that are not theirs, and the errors of null data.
struct SizeCase {
  // Also becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char *name;
  const char *noun;  // as the errors call the record
  size_t size;
  // Includes the sizes next to the right one and the size of the other record, 1648 for a response
  // and 256 for a batch, so that mixing up the two is caught.
  std::vector<size_t> wrongSizes;
  //! The error and the record's bytes of a decoding of `size` bytes at `data`.
  std::function<std::pair<std::string, Bytes>(const uint8_t *data, size_t size)> decode;
  // The size is judged before the pointer: null data of size 0 is reported as a wrong size, and
  // the null pointer is named only when the size is right.
  const char *nullEmptyError;  // for no data and size 0
  const char *nullError;       // for no data and the right size
};
// GoogleTest finds this by argument-dependent lookup and prints the case by name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

template <typename Record>
std::pair<std::string, Bytes> errorAndImage(const Decoded<Record> &decoded) {
  // Turns the two Decoded types into one common form, so that a single table and one set of tests
  // can serve both records.
  return {decoded.error, test::imageOf(decoded.record)};
}

// Each lambda passes a message type valid for its decoder, so the type check is met and the errors
// come from the size or the pointer.
const SizeCase kSizeCases[] = {
    {"Response",
     "response",
     256,
     {0, 1, 40, 255, 257, 1647, 1648, 1649},
     [](const uint8_t *data, size_t size) {
       return errorAndImage(decodeResponse(0x10001, data, size));
     },
     "response of 0 bytes, expected 256",
     "response of 256 bytes at a null pointer"},
    {"Batch",
     "batch",
     1648,
     {0, 1, 40, 255, 256, 257, 1647, 1649, 3296},
     [](const uint8_t *data, size_t size) {
       return errorAndImage(decodeBatch(0x0101, data, size));
     },
     "batch of 0 bytes, expected 1648",
     "batch of 1648 bytes at a null pointer"},
};

class MessageSize : public ::testing::TestWithParam<SizeCase> {};

// Each message is exactly as long as its size, in a block of its own, so that a sanitizer
// build catches a read past it.
TEST_P(MessageSize, WrongSizesAreNamedAndNothingIsRead) {
  const SizeCase &c = GetParam();
  for (size_t size : c.wrongSizes) {
    SCOPED_TRACE(size);
    // Size 0 still gets a block of one byte, so the pointer leads to real storage and the case
    // stays distinct from the null data tested below.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + (size == 0 ? 1 : 0)]());
    const auto [error, image] = c.decode(block.get(), size);
    EXPECT_EQ(error, std::string(c.noun) + " of " + std::to_string(size) + " bytes, expected " +
                         std::to_string(c.size));
    // The image has the record's full size whatever was passed in, so even an empty message has to
    // give a complete record of zeros.
    EXPECT_EQ(test::byteDiff(image, Bytes(c.size, 0)), "");
  }
}

TEST_P(MessageSize, NullData) {
  const SizeCase &c = GetParam();
  EXPECT_EQ(c.decode(nullptr, 0).first, c.nullEmptyError);
  EXPECT_EQ(c.decode(nullptr, c.size).first, c.nullError);
}

// The last argument names each instance after its record, so a failure reads as Response or Batch
// and not as an index.
INSTANTIATE_TEST_SUITE_P(Records, MessageSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvelt::host
