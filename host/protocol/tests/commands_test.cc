/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_test/bytes.h"

namespace orvelt::host {
namespace {

// A 40-byte command image: all zero but for the bytes written into it.
using Image = test::ByteImage<40>;

struct CommandCase {
  const char *label;
  Command command;
  uint32_t type;
  std::vector<uint8_t> bytes;
};

// Types are the napp_cmd_e_v01 values; images were written by hand from the command record's
// layout (latency at 0, rate at 8, sensorType at 12, sensorHandle at 20, mode at 32, all
// little-endian), with values whose bytes all differ so that a field out of place shows.
TEST(Commands, BuildersGiveTheirTypeAndImage) {
  const std::vector<CommandCase> cases = {
      {"reset", resetTestApp(), 0x10001, Image().bytes()},
      {"info", getTestAppInfo(), 0x10002, Image().bytes()},
      {"enable", enableEvents(), 0x10003, Image().bytes()},
      {"disable", disableEvents(), 0x10004, Image().bytes()},
      {"find", findSensor(1), 0x10005, Image().raw(12, {0x01}).bytes()},
      // The whole field goes out; only the nanoapp looks at the low byte alone.
      {"find 0x101", findSensor(0x101), 0x10005, Image().raw(12, {0x01, 0x01}).bytes()},
      {"configure", configure(0xA1B2C3D4, 51200, UINT64_C(0x0102030405060708), 0x103), 0x10006,
       Image()
           .raw(0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})
           .raw(8, {0x00, 0xC8})  // 51200 = 0xC800
           .raw(20, {0xD4, 0xC3, 0xB2, 0xA1})
           .raw(32, {0x03, 0x01})
           .bytes()},
      {"event", sensorEvent(), 0x10007, Image().bytes()},
      {"rate change", changeRate(0xA1B2C3D4, 51200, UINT64_C(0x0102030405060708), 0x103), 0x10008,
       Image()
           .raw(0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})
           .raw(8, {0x00, 0xC8})
           .raw(20, {0xD4, 0xC3, 0xB2, 0xA1})
           .raw(32, {0x03, 0x01})
           .bytes()},
      {"current rate", getCurrentRate(0xDEADBEEF), 0x10009,
       Image().raw(20, {0xEF, 0xBE, 0xAD, 0xDE}).bytes()},
      {"release", release(7), 0x1000A, Image().raw(20, {0x07}).bytes()},
      {"trigger", triggerOnDemand(), 0x1000B, Image().bytes()},
      {"alias of find", asAlias(findSensor(6)), 0x10405, Image().raw(12, {0x06}).bytes()},
      {"alias of trigger", asAlias(triggerOnDemand()), 0x1040B, Image().bytes()},
  };
  for (const CommandCase &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.command.messageType, c.type);
    EXPECT_EQ(test::byteDiff(c.command.bytes(), c.bytes), "");
    EXPECT_EQ(test::byteDiff(encodeCommand(c.command.record), c.bytes), "");
  }
}

TEST(Commands, AnyTypeAndRecordGoOutUnchanged) {
  // Every byte set, reserved bytes and unread fields included: the encoder passes all 40 on.
  std::vector<uint8_t> expected(40);
  for (size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<uint8_t>(0xC0 + i);
  }
  const auto record = test::recordOf<vrx_napp_cmd_msg_s_v01>(expected);
  const Command cmd = command(0x10000, record);
  EXPECT_EQ(cmd.messageType, 0x10000u);
  EXPECT_EQ(cmd.bytes(), expected);
  EXPECT_EQ(command(0x1000C).bytes(), std::vector<uint8_t>(40, 0));
}

}  // namespace
}  // namespace orvelt::host
