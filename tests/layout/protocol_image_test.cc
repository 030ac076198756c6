// Copyright 2026 The ORVELT Authors.
//
// Records as they cross the link: little-endian images at the fixed offsets, on every ABI.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_test/bytes.h"

namespace {

using orvelt::test::Bytes;
using orvelt::test::imageOf;
using orvelt::test::slice;

// One field set in an otherwise zero record, and the bytes it must take at its offset. The
// bytes are written out by hand from the records' layout tables.
struct FieldCase {
  const char *name;
  std::function<Bytes()> image;
  size_t offset;
  Bytes want;
};

template <typename Record>
std::function<Bytes()> recordWith(std::function<void(Record &)> set) {
  return [set] {
    Record record{};
    set(record);
    return imageOf(record);
  };
}

using Batch = vrx_sensor_event_msg_v01;
using Response = vrx_napp_evt_msg_s_v01;
using Command = vrx_napp_cmd_msg_s_v01;

const FieldCase kFieldCases[] = {
    // Enum fields are four little-endian bytes.
    {"BatchSensorType",
     recordWith<Batch>([](Batch &b) { b.sensorType = SENS_TYPE_ACCEL_V01; }),
     16,
     {0x01, 0x00, 0x00, 0x00}},
    {"ResponseRc",
     recordWith<Response>([](Response &r) { r.rc = VRX_RC_FAILED_V01; }),
     0,
     {0x01, 0x00, 0x00, 0x00}},
    {"ResponseSensorType",
     recordWith<Response>([](Response &r) { r.si.sensorType = SENS_TYPE_PROX_V01; }),
     208,
     {0x0D, 0x00, 0x00, 0x00}},
    // The sentinels' value, two's complement little-endian: -2147483647 is 0x80000001.
    {"ResponseRcMinSentinel",
     recordWith<Response>([](Response &r) { r.rc = VRX_RC_E_MIN_ENUM_VAL_V01; }),
     0,
     {0x01, 0x00, 0x00, 0x80}},
    // Sixty-four-bit fields sit on their fixed offsets.
    {"BatchAppId",
     recordWith<Batch>([](Batch &b) { b.app_id = 0x2054415256000040u; }),
     8,
     {0x40, 0x00, 0x00, 0x56, 0x52, 0x41, 0x54, 0x20}},
    {"BatchFirstSampleTs",
     recordWith<Batch>([](Batch &b) { b.firstSampleTs = 0x0102030405060708u; }),
     32,
     {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"CommandLatency",
     recordWith<Command>([](Command &c) { c.latency = 0x1122334455667788u; }),
     0,
     {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"CommandMode",
     recordWith<Command>([](Command &c) { c.mode = 0x103; }),
     32,
     {0x03, 0x01, 0x00, 0x00}},
    {"ResponseInterval",
     recordWith<Response>([](Response &r) { r.interval = 1; }),
     232,
     {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {"ResponseLatency",
     recordWith<Response>([](Response &r) { r.latency = 2; }),
     240,
     {0x02, 0, 0, 0, 0, 0, 0, 0}},
};

class ProtocolField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ProtocolField, LittleEndianAtItsFixedOffset) {
  const FieldCase &c = GetParam();
  EXPECT_EQ(slice(c.image(), c.offset, c.want.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(Records, ProtocolField, ::testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProtocolImage, RecordsAreEightByteAlignedOnEveryAbi) {
  EXPECT_EQ(alignof(vrx_napp_cmd_msg_s_v01), 8u);
  EXPECT_EQ(alignof(vrx_napp_evt_msg_s_v01), 8u);
  EXPECT_EQ(alignof(vrx_sensor_event_msg_v01), 8u);
  EXPECT_EQ(alignof(vrx_sensorInfo_v01), 4u);
  EXPECT_EQ(alignof(vrx_SensorFirstSample_s_v01), 1u);
}

}  // namespace
