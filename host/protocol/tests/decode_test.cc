/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"

// Offsets in these tests are those of the records' layout tables: in a response rc at 0,
// si at 12 (sensorName_len 12, sensorName 13 to 76, num_supportedRates 77, reserved 78 and 79,
// supportedRates 80 to 207, sensorType 208, numAxis 212), reserved 252 to 255; in a batch
// reserved 4 to 7, app_id 8, sensorType 16, numAxis 20, numSamples 21, reserved 25 to 31,
// firstSampleTs 32, samples_len 40, sample k at 44 + 16k, reserved 1644 to 1647.

namespace orvelt::host {
namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) {
    b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The answer to a sensor lookup that found "Accel-BMI160" (12 characters) as handle 0x42.
vrx_napp_evt_msg_s_v01 foundAccel() {
  vrx_napp_evt_msg_s_v01 r{};
  r.sensorHandle = 0x42;
  const char name[] = "Accel-BMI160";
  r.si.sensorName_len = 12;
  std::memcpy(r.si.sensorName, name, 12);
  r.si.sensorType = SENS_TYPE_ACCEL_V01;
  return r;
}

// An accelerometer batch of n samples as the nanoapp builds it.
vrx_sensor_event_msg_v01 accelBatch(uint32_t n) {
  vrx_sensor_event_msg_v01 b{};
  b.app_id = kOrveltAppId;
  b.sensorType = SENS_TYPE_ACCEL_V01;
  b.numAxis = NUM_AXIS_THREE_V01;
  b.samplesInfo.numSamples = static_cast<uint8_t>(n);
  b.firstSampleTs = 1000;
  b.samples_len = n;
  for (uint32_t k = 0; k < n; ++k) {
    b.samples[k].deltaTime = k == 0 ? 0 : 10 + k;
    b.samples[k].x = static_cast<float>(k);
    b.samples[k].y = -static_cast<float>(k);
    b.samples[k].z = 0.5f;
  }
  return b;
}

template <typename Record>
bool sameBytes(const Record &a, const Bytes &b) {
  return b.size() == sizeof(Record) && std::memcmp(&a, b.data(), sizeof(Record)) == 0;
}

TEST(MessageKind, ByType) {
  // Boundaries of the two ranges, and alias types, which never come back from the nanoapp.
  EXPECT_EQ(kindOf(0x0000), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x0100), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x0101), MessageKind::Batch);
  EXPECT_EQ(kindOf(0x0137), MessageKind::Batch);
  EXPECT_EQ(kindOf(0x01FF), MessageKind::Batch);
  EXPECT_EQ(kindOf(0x0200), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x10000), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x10001), MessageKind::Response);
  EXPECT_EQ(kindOf(0x1000B), MessageKind::Response);
  EXPECT_EQ(kindOf(0x1000C), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0x10401), MessageKind::Unknown);
  EXPECT_EQ(kindOf(0xFFFFFFFF), MessageKind::Unknown);
}

// --- Responses --------------------------------------------------------------------------------

TEST(ResponseDecode, WellFormedRecordsComeBackWhole) {
  std::vector<std::pair<const char *, vrx_napp_evt_msg_s_v01>> cases;
  cases.push_back({"all zero", vrx_napp_evt_msg_s_v01{}});
  cases.push_back({"found", foundAccel()});
  vrx_napp_evt_msg_s_v01 r{};
  r.rc = VRX_RC_DIAG_EMEMORY_V01;  // declared though the nanoapp never sends it
  cases.push_back({"rc 263", r});
  r = vrx_napp_evt_msg_s_v01{};
  r.rc = VRX_RC_FAILED_V01;
  r.cur_rate = 51200;
  r.interval = 20000000;
  r.latency = UINT64_MAX;
  r.enabled = 1;
  cases.push_back({"status", r});
  r = vrx_napp_evt_msg_s_v01{};
  r.si.sensorName_len = 64;  // a name that fills the field
  std::memset(r.si.sensorName, 'n', 64);
  r.si.num_supportedRates = 32;
  for (uint32_t &rate : r.si.supportedRates) {
    rate = 0xFFFFFFFF;
  }
  r.si.numAxis = NUM_AXIS_GNSS_DATA_V01;
  r.si.sensorType = static_cast<vrx_senstype_e_v01>(55);  // unnamed types are reported too
  r.si.pad = 0xFFFF;                                      // a field, not a gap
  cases.push_back({"every array full", r});

  for (uint32_t type = 0x10001; type <= 0x1000B; ++type) {
    for (const auto &[label, record] : cases) {
      SCOPED_TRACE(label);
      const Bytes bytes = encodeResponse(record);
      ASSERT_TRUE(sameBytes(record, bytes));
      const auto decoded = decodeResponse(type, bytes.data(), bytes.size());
      EXPECT_TRUE(decoded.ok()) << decoded.error;
      EXPECT_TRUE(sameBytes(decoded.record, bytes));
    }
  }
}

struct Malformed {
  const char *label;
  uint32_t type;
  std::function<void(Bytes &)> damage;
  std::string error;
};

TEST(ResponseDecode, EachProblemIsNamed) {
  const auto at = [](size_t offset, uint8_t value) { return [=](Bytes &b) { b[offset] = value; }; };
  const auto word = [](size_t offset, uint32_t value) {
    return [=](Bytes &b) { put32(b, offset, value); };
  };
  const auto none = [](Bytes &) {};
  const std::vector<Malformed> cases = {
      {"below the commands", 0x10000, none,
       "message type 0x00010000 is not a response type (0x00010001 to 0x0001000B)"},
      {"above the commands", 0x1000C, none,
       "message type 0x0001000C is not a response type (0x00010001 to 0x0001000B)"},
      {"alias type", 0x10405, none,
       "message type 0x00010405 is not a response type (0x00010001 to 0x0001000B)"},
      {"batch type", 0x0101, none,
       "message type 0x00000101 is not a response type (0x00010001 to 0x0001000B)"},
      {"rc in the gap", 0x10005, word(0, 14), "rc 14 is not a vrx_rc_e_v01 value"},
      {"rc below the diag codes", 0x10005, word(0, 255), "rc 255 is not a vrx_rc_e_v01 value"},
      {"rc past the diag codes", 0x10005, word(0, 264), "rc 264 is not a vrx_rc_e_v01 value"},
      {"rc -1", 0x10005, word(0, 0xFFFFFFFF), "rc -1 is not a vrx_rc_e_v01 value"},
      {"rc max sentinel", 0x10005, word(0, 0x7FFFFFFF),
       "rc 2147483647 is not a vrx_rc_e_v01 value"},
      {"rc min sentinel", 0x10005, word(0, 0x80000001),
       "rc -2147483647 is not a vrx_rc_e_v01 value"},
      {"name length 65", 0x10005, at(12, 65), "si.sensorName_len 65 is over 64"},
      {"name length 255", 0x10005, at(12, 255), "si.sensorName_len 255 is over 64"},
      {"name byte right past the length", 0x10005, at(13 + 12, 'X'),
       "si.sensorName[12] is 0x58 past si.sensorName_len 12"},
      {"last name byte", 0x10005, at(76, 0x01),
       "si.sensorName[63] is 0x01 past si.sensorName_len 12"},
      {"shortened name length", 0x10005, at(12, 11),
       "si.sensorName[11] is 0x30 past si.sensorName_len 11"},  // '0' of "BMI160"
      {"33 rates", 0x10005, at(77, 33), "si.num_supportedRates 33 is over 32"},
      {"si reserved 78", 0x10005, at(78, 0x01), "reserved byte 78 is 0x01"},
      {"si reserved 79", 0x10005, at(79, 0x80), "reserved byte 79 is 0x80"},
      {"rate without a count", 0x10005, word(80, 1),
       "si.supportedRates[0] is 1 past si.num_supportedRates 0"},
      {"rate past the count", 0x10005,
       [](Bytes &b) {
         b[77] = 2;
         put32(b, 80, 100);
         put32(b, 84, 200);
         put32(b, 88, 7);
       },
       "si.supportedRates[2] is 7 past si.num_supportedRates 2"},
      {"last rate entry", 0x10005, at(207, 0x01),  // top byte of entry 31: 2^24
       "si.supportedRates[31] is 16777216 past si.num_supportedRates 0"},
      {"numAxis 2", 0x10005, word(212, 2), "si.numAxis 2 is not a vrx_numaxis_e_v01 value"},
      {"numAxis 250", 0x10005, word(212, 250), "si.numAxis 250 is not a vrx_numaxis_e_v01 value"},
      {"numAxis 256", 0x10005, word(212, 256), "si.numAxis 256 is not a vrx_numaxis_e_v01 value"},
      {"trailing reserved 252", 0x10005, at(252, 0x01), "reserved byte 252 is 0x01"},
      {"trailing reserved 255", 0x10005, at(255, 0xFF), "reserved byte 255 is 0xFF"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = encodeResponse(foundAccel());
    c.damage(bytes);
    const auto decoded = decodeResponse(c.type, bytes.data(), bytes.size());
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, c.error);
    if (kindOf(c.type) == MessageKind::Response) {
      EXPECT_TRUE(sameBytes(decoded.record, bytes));  // kept for display
    } else {
      EXPECT_TRUE(sameBytes(decoded.record, Bytes(256, 0)));
    }
  }
}

// Which bytes the checks look at: each byte of a found-sensor answer in turn is set to 2 (or 4
// where it holds 2), and the offsets accepted must be exactly those of fields that may hold
// anything. Byte 0 becomes rc 2, a declared code; byte 77 two rates, both zero; name bytes 13
// to 24 are within the 12 characters.
TEST(ResponseDecode, OnlyCheckedBytesCanFail) {
  const auto accepted = [](size_t i) {
    return i == 0 || (i >= 4 && i <= 11) || (i >= 13 && i <= 24) || i == 77 ||
           (i >= 208 && i <= 211) || (i >= 216 && i <= 251);
  };
  const Bytes good = encodeResponse(foundAccel());
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bytes = good;
    bytes[i] = bytes[i] != 2 ? 2 : 4;
    const auto decoded = decodeResponse(0x10005, bytes.data(), bytes.size());
    EXPECT_EQ(decoded.ok(), accepted(i)) << "byte " << i << ": " << decoded.error;
  }
}

// --- Batches ----------------------------------------------------------------------------------

TEST(BatchDecode, WellFormedRecordsComeBackWhole) {
  std::vector<std::pair<uint32_t, vrx_sensor_event_msg_v01>> cases;
  for (uint32_t n : {0u, 1u, 50u, 99u, 100u}) {
    cases.push_back({0x0101, accelBatch(n)});
  }
  vrx_sensor_event_msg_v01 b = accelBatch(0);
  b.sensorType = SENS_TYPE_ANY_MOTION_V01;
  b.numAxis = NUM_AXIS_EMBEDDED_V01;
  cases.push_back({0x0102, b});
  b = accelBatch(3);
  b.sensorType = static_cast<vrx_senstype_e_v01>(55);
  cases.push_back({0x0137, b});
  b = accelBatch(2);
  b.sensorType = static_cast<vrx_senstype_e_v01>(255);
  b.numAxis = NUM_AXIS_WIFI_V01;
  b.hub_id = 7;  // fields without a fixed value
  b.samplesInfo.numFlushes = 1;
  b.samplesInfo.biasBits = 2;
  b.samplesInfo.interrupt = 3;
  b.firstSampleTs = UINT64_MAX;
  cases.push_back({0x01FF, b});
  for (uint8_t axes : {0, 1, 3, 251, 252, 253, 254, 255}) {
    b = accelBatch(1);
    b.numAxis = axes;
    cases.push_back({0x0101, b});
  }
  for (const auto &[type, record] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << type << ", " << record.samples_len
                                    << " samples, numAxis " << int{record.numAxis});
    const Bytes bytes = encodeBatch(record);
    ASSERT_TRUE(sameBytes(record, bytes));
    const auto decoded = decodeBatch(type, bytes.data(), bytes.size());
    EXPECT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_TRUE(sameBytes(decoded.record, bytes));
  }
}

TEST(BatchDecode, EachProblemIsNamed) {
  const auto at = [](size_t offset, uint8_t value) { return [=](Bytes &b) { b[offset] = value; }; };
  const auto word = [](size_t offset, uint32_t value) {
    return [=](Bytes &b) { put32(b, offset, value); };
  };
  const auto none = [](Bytes &) {};
  // The app ID images: the wrong last digit, none, and ORVELT's written big-endian
  // (20 54 41 52 56 00 00 40 read little-endian).
  const auto appId = [](std::vector<uint8_t> image) {
    return [=](Bytes &b) { std::copy(image.begin(), image.end(), b.begin() + 8); };
  };
  std::vector<Malformed> cases = {
      {"type 0x0100", 0x0100, none, "message type 0x0100 is not a batch type (0x0101 to 0x01FF)"},
      {"type 0x0200", 0x0200, none, "message type 0x0200 is not a batch type (0x0101 to 0x01FF)"},
      {"response type", 0x10001, none,
       "message type 0x10001 is not a batch type (0x0101 to 0x01FF)"},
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
      {"numAxis 2", 0x0101, at(20, 2), "numAxis 2 is not a vrx_numaxis_e_v01 value"},
      {"numAxis 4", 0x0101, at(20, 4), "numAxis 4 is not a vrx_numaxis_e_v01 value"},
      {"numAxis 250", 0x0101, at(20, 250), "numAxis 250 is not a vrx_numaxis_e_v01 value"},
      {"101 samples", 0x0101,
       [](Bytes &b) {
         b[21] = 101;
         put32(b, 40, 101);
       },
       "samples_len 101 is over 100"},
      {"samples_len all ones", 0x0101, word(40, 0xFFFFFFFF), "samples_len 4294967295 is over 100"},
      // Its low byte equals numSamples (6): the whole field counts.
      {"samples_len 262", 0x0101, word(40, 262), "samples_len 262 is over 100"},
      {"numSamples one short", 0x0101, at(21, 5),
       "samplesInfo.numSamples 5 differs from samples_len 6"},
      {"samples_len one short", 0x0101, word(40, 5),
       "samplesInfo.numSamples 6 differs from samples_len 5"},
      {"first delta", 0x0101, word(44, 5), "samples[0].deltaTime is 5; the first sample's is 0"},
      {"slot right past the count", 0x0101, at(44 + 16 * 6, 0x01),
       "samples[6] is not all zero past samples_len 6"},
      {"last byte of the last slot", 0x0101, at(1643, 0x01),
       "samples[99] is not all zero past samples_len 6"},
      {"-0.0 past the count", 0x0101, at(44 + 16 * 6 + 7, 0x80),  // x = -0.0 is not zero bytes
       "samples[6] is not all zero past samples_len 6"},
  };
  for (size_t r : {4, 5, 6, 7, 25, 26, 27, 28, 29, 30, 31, 1644, 1645, 1646, 1647}) {
    cases.push_back(
        {"reserved", 0x0101, at(r, 0x01), "reserved byte " + std::to_string(r) + " is 0x01"});
  }
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = encodeBatch(accelBatch(6));
    c.damage(bytes);
    const auto decoded = decodeBatch(c.type, bytes.data(), bytes.size());
    EXPECT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error, c.error);
    if (kindOf(c.type) == MessageKind::Batch) {
      EXPECT_TRUE(sameBytes(decoded.record, bytes));
    } else {
      EXPECT_TRUE(sameBytes(decoded.record, Bytes(1648, 0)));
    }
  }
}

TEST(BatchDecode, EmptyBatchWithDataInSlotZero) {
  Bytes bytes = encodeBatch(accelBatch(0));
  bytes[44] = 0x01;  // a deltaTime in the first slot of a batch without samples
  const auto decoded = decodeBatch(0x0101, bytes.data(), bytes.size());
  EXPECT_EQ(decoded.error, "samples[0] is not all zero past samples_len 0");
}

// As for responses: in a batch of 50 samples, the bytes that may hold anything are hub_id
// (0 to 3), numFlushes, biasBits and interrupt (22 to 24), firstSampleTs (32 to 39), the values
// of sample 0 (48 to 59) and all of samples 1 to 49 (60 to 843).
TEST(BatchDecode, OnlyCheckedBytesCanFail) {
  const auto accepted = [](size_t i) {
    return i <= 3 || (i >= 22 && i <= 24) || (i >= 32 && i <= 39) || (i >= 48 && i <= 843);
  };
  const Bytes good = encodeBatch(accelBatch(50));
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bytes = good;
    bytes[i] = bytes[i] != 2 ? 2 : 4;
    const auto decoded = decodeBatch(0x0101, bytes.data(), bytes.size());
    EXPECT_EQ(decoded.ok(), accepted(i)) << "byte " << i << ": " << decoded.error;
  }
}

// --- Sizes ------------------------------------------------------------------------------------

// Each message is exactly as long as its size, in a block of its own, so that a sanitizer
// build catches a read past it.
TEST(MessageSize, WrongSizesAreNamedAndNothingIsRead) {
  for (size_t size : {0, 1, 40, 255, 257, 1647, 1648, 1649}) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + (size == 0 ? 1 : 0)]());
    const auto response = decodeResponse(0x10001, block.get(), size);
    EXPECT_EQ(response.error, "response of " + std::to_string(size) + " bytes, expected 256");
    EXPECT_TRUE(sameBytes(response.record, Bytes(256, 0)));
  }
  for (size_t size : {0, 1, 40, 255, 256, 257, 1647, 1649, 3296}) {
    SCOPED_TRACE(size);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + (size == 0 ? 1 : 0)]());
    const auto batch = decodeBatch(0x0101, block.get(), size);
    EXPECT_EQ(batch.error, "batch of " + std::to_string(size) + " bytes, expected 1648");
    EXPECT_TRUE(sameBytes(batch.record, Bytes(1648, 0)));
  }
}

TEST(MessageSize, NullData) {
  EXPECT_EQ(decodeResponse(0x10001, nullptr, 0).error, "response of 0 bytes, expected 256");
  EXPECT_EQ(decodeBatch(0x0101, nullptr, 0).error, "batch of 0 bytes, expected 1648");
  EXPECT_EQ(decodeResponse(0x10001, nullptr, 256).error, "response of 256 bytes at a null pointer");
  EXPECT_EQ(decodeBatch(0x0101, nullptr, 1648).error, "batch of 1648 bytes at a null pointer");
}

}  // namespace
}  // namespace orvelt::host
