// Copyright 2026 The ORVELT Authors.
//
// Records as they cross the link: little-endian images at the fixed offsets, on every ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chre_proxy_v01.h"

namespace {

template <typename T>
std::vector<uint8_t> image(const T &record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &bytes, size_t offset, size_t size) {
  return {bytes.begin() + static_cast<long>(offset),
          bytes.begin() + static_cast<long>(offset + size)};
}

TEST(ProtocolImage, EnumFieldsAreFourLittleEndianBytes) {
  vrx_sensor_event_msg_v01 batch{};
  batch.sensorType = SENS_TYPE_ACCEL_V01;
  EXPECT_EQ(slice(image(batch), 16, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));

  vrx_napp_evt_msg_s_v01 response{};
  response.rc = VRX_RC_FAILED_V01;
  response.si.sensorType = SENS_TYPE_PROX_V01;
  const std::vector<uint8_t> bytes = image(response);
  EXPECT_EQ(slice(bytes, 0, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(bytes, 208, 4), (std::vector<uint8_t>{0x0D, 0x00, 0x00, 0x00}));
  // The sentinels' value, two's complement little-endian: -2147483647 is 0x80000001.
  response.rc = VRX_RC_E_MIN_ENUM_VAL_V01;
  EXPECT_EQ(slice(image(response), 0, 4), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x80}));
}

TEST(ProtocolImage, SixtyFourBitFieldsSitOnTheirFixedOffsets) {
  vrx_sensor_event_msg_v01 batch{};
  batch.app_id = 0x2054415256000040u;
  batch.firstSampleTs = 0x0102030405060708u;
  const std::vector<uint8_t> bytes = image(batch);
  EXPECT_EQ(slice(bytes, 8, 8),
            (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x56, 0x52, 0x41, 0x54, 0x20}));
  EXPECT_EQ(slice(bytes, 32, 8),
            (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));

  vrx_napp_cmd_msg_s_v01 cmd{};
  cmd.latency = 0x1122334455667788u;
  cmd.mode = 0x103;
  const std::vector<uint8_t> cmdBytes = image(cmd);
  EXPECT_EQ(slice(cmdBytes, 0, 8),
            (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(slice(cmdBytes, 32, 4), (std::vector<uint8_t>{0x03, 0x01, 0x00, 0x00}));

  vrx_napp_evt_msg_s_v01 response{};
  response.interval = 1;
  response.latency = 2;
  const std::vector<uint8_t> responseBytes = image(response);
  EXPECT_EQ(responseBytes[232], 1);
  EXPECT_EQ(responseBytes[240], 2);
}

TEST(ProtocolImage, RecordsAreEightByteAlignedOnEveryAbi) {
  EXPECT_EQ(alignof(vrx_napp_cmd_msg_s_v01), 8u);
  EXPECT_EQ(alignof(vrx_napp_evt_msg_s_v01), 8u);
  EXPECT_EQ(alignof(vrx_sensor_event_msg_v01), 8u);
  EXPECT_EQ(alignof(vrx_sensorInfo_v01), 4u);
  EXPECT_EQ(alignof(vrx_SensorFirstSample_s_v01), 1u);
}

}  // namespace
