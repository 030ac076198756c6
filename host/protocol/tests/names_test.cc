/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_test/wire_model.h"

namespace orvelt::host {
namespace {

// Checks the lookups from enum value to name, the parser from sensor type text to number, and the
// axis count per batch type. Hand-typed tables pair values with spellings, and two tests use them
// in opposite ways: a listed value must give its listed name, and a value in a scanned range must
// have a name exactly when a table lists it. The sensor table also drives the parser, which has to
// bring long, short and upper-case forms back to the number. The last test takes its expected
// answers from the wire model instead of a table here.
struct Name {
  // Wide enough for unsigned command numbers and the negative minimum alike; each test casts it to
  // the type its lookup takes.
  int64_t value;
  const char *name;
};

// Every value of the four protocol enums, typed from the protocol's enum tables (numbers as
// the tables give them, not taken from the header's constants).
const std::vector<Name> kCommands = {
    {-2147483647, "NAPP_CMD_E_MIN_ENUM_VAL_V01"},   {0x10001, "NAPP_CMD_RESET_TESTAPP_V01"},
    {0x10002, "NAPP_CMD_GET_TESTAPP_INFO_V01"},     {0x10003, "NAPP_CMD_EVENT_ENABLE_V01"},
    {0x10004, "NAPP_CMD_EVENT_DISABLE_V01"},        {0x10005, "NAPP_CMD_SENS_FIND_V01"},
    {0x10006, "NAPP_CMD_SENS_REQUEST_V01"},         {0x10007, "NAPP_CMD_SENS_EVENT_V01"},
    {0x10008, "NAPP_CMD_SENS_REQ_RATE_CHANGE_V01"}, {0x10009, "NAPP_CMD_SENS_GET_CUR_RATE_V01"},
    {0x1000A, "NAPP_CMD_SENS_RELEASE_V01"},         {0x1000B, "NAPP_CMD_SENS_TRIG_ON_DEMAND_V01"},
    {2147483647, "NAPP_CMD_E_MAX_ENUM_VAL_V01"},
};

// Whole strings are compared, so the spellings here, TRUCATED included, are exactly what rcName
// has to return. The gap from 14 to 255 matters too: UndeclaredValuesHaveNone expects no name
// there.
const std::vector<Name> kReturnCodes = {
    {-2147483647, "VRX_RC_E_MIN_ENUM_VAL_V01"},
    {0, "VRX_RC_SUCCESS_V01"},
    {1, "VRX_RC_FAILED_V01"},
    {2, "VRX_RC_FIRST_FOPEN_V01"},
    {3, "VRX_RC_SECONDARY_FOPEN_V01"},
    {4, "VRX_RC_EMEMORY_V01"},
    {5, "VRX_RC_TIMEOUT_V01"},
    {6, "VRX_RC_INVALID_MSG_ID_V01"},
    {7, "VRX_RC_INVALID_MSG_TYPE_V01"},
    {8, "VRX_RC_INVALID_HUB_ID_V01"},
    {9, "VRX_RC_INVALID_APP_ID_V01"},
    {10, "VRX_RC_INVALID_SENSOR_ID_V01"},
    {11, "VRX_RC_INVALID_NAPP_ARGS_V01"},
    {12, "VRX_RC_PAYLOAD_TRUCATED_V01"},
    {13, "VRX_RC_PAYLOAD_TOO_LONG_V01"},
    {256, "VRX_RC_DIAG_ERROR_V01"},
    {257, "VRX_RC_DIAG_HEADER_VERSION_V01"},
    {258, "VRX_RC_DIAG_HEADER_MSG_ID_V01"},
    {259, "VRX_RC_DIAG_HEADER_MSG_TYPE_V01"},
    {260, "VRX_RC_DIAG_HEADER_PAYLOAD_LEN_V01"},
    {261, "VRX_RC_DIAG_ZOL_ENCODE_V01"},
    {262, "VRX_RC_DIAG_ZOL_DECODE_V01"},
    {263, "VRX_RC_DIAG_EMEMORY_V01"},
    {2147483647, "VRX_RC_E_MAX_ENUM_VAL_V01"},
};

// With the short form that the tool shows (prefix and suffix dropped, lower case, dashes).
struct SensorName {
  int32_t value;
  const char *name;
  // Null for the two enum limits, which have no short form; the parser test skips those rows.
  const char *shortName;
};

// 55 is left out on purpose of the check: it has a short name but no protocol name, and a row here
// would demand one. The other gaps, such as 38 and 40 to 63, are expected to have no protocol
// name.
const std::vector<SensorName> kSensorTypes = {
    {-2147483647, "VRX_SENSTYPE_E_MIN_ENUM_VAL_V01", nullptr},
    {0, "SENS_TYPE_INVALID_V01", "invalid"},
    {1, "SENS_TYPE_ACCEL_V01", "accel"},
    {2, "SENS_TYPE_ANY_MOTION_V01", "any-motion"},
    {3, "SENS_TYPE_NO_MOTION_V01", "no-motion"},
    {4, "SENS_TYPE_SIG_MOTION_V01", "sig-motion"},
    {5, "SENS_TYPE_FLAT_V01", "flat"},
    {6, "SENS_TYPE_GYRO_V01", "gyro"},
    {7, "SENS_TYPE_GYRO_UNCAL_V01", "gyro-uncal"},
    {8, "SENS_TYPE_MAG_V01", "mag"},
    {9, "SENS_TYPE_MAG_UNCAL_V01", "mag-uncal"},
    {10, "SENS_TYPE_BARO_V01", "baro"},
    {11, "SENS_TYPE_TEMP_V01", "temp"},
    {12, "SENS_TYPE_ALS_V01", "als"},
    {13, "SENS_TYPE_PROX_V01", "prox"},
    {14, "SENS_TYPE_ORIENTATION_V01", "orientation"},
    {15, "SENS_TYPE_HEARTRATE_ECG_V01", "heartrate-ecg"},
    {16, "SENS_TYPE_HEARTRATE_PPG_V01", "heartrate-ppg"},
    {17, "SENS_TYPE_GRAVITY_V01", "gravity"},
    {18, "SENS_TYPE_LINEAR_ACCEL_V01", "linear-accel"},
    {19, "SENS_TYPE_ROTATION_VECTOR_V01", "rotation-vector"},
    {20, "SENS_TYPE_GEO_MAG_ROT_VEC_V01", "geo-mag-rot-vec"},
    {21, "SENS_TYPE_GAME_ROT_VECTOR_V01", "game-rot-vector"},
    {22, "SENS_TYPE_STEP_COUNT_V01", "step-count"},
    {23, "SENS_TYPE_STEP_DETECT_V01", "step-detect"},
    {24, "SENS_TYPE_GESTURE_V01", "gesture"},
    {25, "SENS_TYPE_TILT_V01", "tilt"},
    {26, "SENS_TYPE_DOUBLE_TWIST_V01", "double-twist"},
    {27, "SENS_TYPE_DOUBLE_TAP_V01", "double-tap"},
    {28, "SENS_TYPE_WIN_ORIENTATION_V01", "win-orientation"},
    {29, "SENS_TYPE_HALL_V01", "hall"},
    {30, "SENS_TYPE_ACTIVITY_V01", "activity"},
    {31, "SENS_TYPE_VSYNC_V01", "vsync"},
    {32, "SENS_TYPE_ACCEL_RAW_V01", "accel-raw"},
    {33, "SENS_TYPE_WIFI_SCAN_V01", "wifi-scan"},
    {34, "SENS_TYPE_BLE_SCAN_V01", "ble-scan"},
    {35, "SENS_TYPE_GPS_LOCATION_V01", "gps-location"},
    {36, "SENS_TYPE_GNSS_DATA_V01", "gnss-data"},
    {37, "SENS_TYPE_CELL_INFO_V01", "cell-info"},
    {39, "SENS_TYPE_WRIST_TILT_V01", "wrist-tilt"},
    {64, "SENS_TYPE_FIRST_USER_V01", "first-user"},
    {128, "SENS_TYPE_LAST_USER_V01", "last-user"},
    {2147483647, "VRX_SENSTYPE_E_MAX_ENUM_VAL_V01", nullptr},
};

// 2 and 4 to 250 are not axis counts of the protocol, so a missing row here makes the scan below
// expect null.
const std::vector<Name> kNumAxes = {
    {-2147483647, "VRX_NUMAXIS_E_MIN_ENUM_VAL_V01"},
    {0, "NUM_AXIS_EMBEDDED_V01"},
    {1, "NUM_AXIS_ONE_V01"},
    {3, "NUM_AXIS_THREE_V01"},
    {251, "NUM_AXIS_WIFI_V01"},
    {252, "NUM_AXIS_BLE_V01"},
    {253, "NUM_AXIS_CELL_INFO_V01"},
    {254, "NUM_AXIS_GPS_LOC_V01"},
    {255, "NUM_AXIS_GNSS_DATA_V01"},
    {2147483647, "VRX_NUMAXIS_E_MAX_ENUM_VAL_V01"},
};

// nullptr compares unequal to every name, and a name to nullptr, without a crash.
std::string text(const char *name) { return name == nullptr ? "(null)" : name; }

TEST(Names, EveryDeclaredValue) {
  for (const Name &n : kCommands) {
    // The cast wraps the negative minimum: -2147483647 becomes 0x80000001, and the lookup must
    // still name it. With text() on the left, strings are compared and not pointers.
    EXPECT_EQ(text(commandName(static_cast<uint32_t>(n.value))), n.name);
  }
  for (const Name &n : kReturnCodes) {
    EXPECT_EQ(text(rcName(static_cast<int32_t>(n.value))), n.name);
  }
  for (const SensorName &n : kSensorTypes) {
    EXPECT_EQ(text(sensorTypeName(n.value)), n.name);
    // Both sides go through text(), since for the enum limits null is the expected answer and must
    // match null.
    EXPECT_EQ(text(sensorTypeShortName(n.value)), text(n.shortName));
  }
  for (const Name &n : kNumAxes) {
    EXPECT_EQ(text(numAxisName(static_cast<int32_t>(n.value))), n.name);
  }
}

// Every other value in and around each enum's range has no name. The declared values are
// those of the tables above, so these loops check that nothing else is named.
TEST(Names, UndeclaredValuesHaveNone) {
  // Generic because the tables have two row types. The row's value is compared in 64 bits, so a
  // negative v can't match a large positive entry by wrapping.
  const auto declared = [](const auto &table, int64_t v) {
    for (const auto &n : table) {
      if (n.value == v) {
        return true;
      }
    }
    return false;
  };
  // The range takes in the gaps between declared values and some room on both sides. The enum
  // limits near plus and minus 2^31 lie outside it and are covered by EveryDeclaredValue.
  for (int64_t v = -300; v <= 0x10500; ++v) {
    const bool command = declared(kCommands, v);
    // A negative v reaches the lookup as a large unsigned number, -300 as 0xFFFFFED4, which must
    // have no name either.
    EXPECT_EQ(commandName(static_cast<uint32_t>(v)) != nullptr, command) << v;
    const int32_t v32 = static_cast<int32_t>(v);
    EXPECT_EQ(rcName(v32) != nullptr, declared(kReturnCodes, v)) << v;
    EXPECT_EQ(sensorTypeName(v32) != nullptr, declared(kSensorTypes, v)) << v;
    EXPECT_EQ(numAxisName(v32) != nullptr, declared(kNumAxes, v)) << v;
  }
  // These are the command numbers 0x10001 to 0x1000B with 0x400 added. The loop above passes over
  // them too, but follows kCommands; here null is demanded outright, so a row added to the table
  // can't make an alias acceptable.
  for (uint32_t alias = 0x10401; alias <= 0x1040B; ++alias) {
    EXPECT_EQ(commandName(alias), nullptr);  // the nanoapp never answers under an alias type
  }
  // The scan asks for protocol names only, so the end of the short names needs its own check: 55
  // has one, 56 has not.
  EXPECT_EQ(sensorTypeShortName(56), nullptr);
  // One below the declared minimum, the lowest 32-bit value. It is written as a subtraction
  // because 2147483648 doesn't fit an int, so its negation would have a wider type.
  EXPECT_EQ(rcName(-2147483647 - 1), nullptr);
}

TEST(ParseSensorType, NamesInEveryForm) {
  for (const SensorName &n : kSensorTypes) {
    // Without a short form there is nothing to build upper from, and the long names of these two
    // rows must be refused, as RejectsEverythingElse checks.
    if (n.shortName == nullptr) {
      continue;
    }
    // Kept as an optional, so that a refused name shows up as a failed comparison and nothing
    // empty is dereferenced.
    const std::optional<uint32_t> want = static_cast<uint32_t>(n.value);
    // The expectations in this loop don't print their row, so the trace tells which name failed.
    SCOPED_TRACE(n.name);
    EXPECT_EQ(parseSensorType(n.name), want);
    EXPECT_EQ(parseSensorType(n.shortName), want);
    std::string upper = n.shortName;
    for (char &c : upper) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF, which a plain char may hold.
      c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(parseSensorType(upper), want);  // "GYRO_UNCAL"
  }
  // 55 has no protocol name, but a short one.
  EXPECT_EQ(text(sensorTypeShortName(55)), "accel-uncal");
  // 55 is not in kSensorTypes, so the loop above never tries it.
  EXPECT_EQ(parseSensorType("accel-uncal"), 55u);
  // Case and the choice of dash or underscore don't matter: the long name passes in lower case,
  // and the short one in mixed case or with an underscore.
  EXPECT_EQ(parseSensorType("sens_type_accel_v01"), 1u);
  EXPECT_EQ(parseSensorType("Gyro-Uncal"), 7u);
  EXPECT_EQ(parseSensorType("gyro_uncal"), 7u);
}

// A number need not be a known sensor type: 257 and the largest 32-bit value pass. Hex takes
// either case of the x, so 0x37 and 0X37 are both 3 * 16 + 7 = 55, and leading zeros are allowed.
TEST(ParseSensorType, Numbers) {
  const std::vector<std::pair<const char *, uint32_t>> cases = {
      {"0", 0},
      {"1", 1},
      {"55", 55},
      {"0x37", 55},
      {"0X37", 55},
      {"0x101", 257},
      {"257", 257},
      {"007", 7},
      {"4294967295", 0xFFFFFFFF},
      {"0xFFFFFFFF", 0xFFFFFFFF},
  };
  for (const auto &[input, want] : cases) {
    EXPECT_EQ(parseSensorType(input), want) << input;
  }
}

// 4294967296 is 2^32, one past the range, and must be refused, not wrapped to 0. Signs, spaces and
// trailing characters are refused as well, and so are part names: the prefix and the suffix of a
// long name go together or not at all.
TEST(ParseSensorType, RejectsEverythingElse) {
  for (const char *input : {"",
                            "4294967296",
                            "0x100000000",
                            "-1",
                            "+1",
                            "0x",
                            "0x-1",
                            "1a",
                            "0x1g",
                            "1.0",
                            " 1",
                            "accel ",
                            " accel",
                            "acc",
                            "accelerometer",
                            "gyro uncal",
                            "gyro--uncal",
                            "accel-",
                            "SENS_TYPE_ACCEL",
                            "ACCEL_V01",
                            "SENS_TYPE_55_V01",
                            "VRX_SENSTYPE_E_MAX_ENUM_VAL_V01",
                            "VRX_SENSTYPE_E_MIN_ENUM_VAL_V01",
                            "vrx-senstype-e-max-enum-val",
                            "e-max-enum-val"}) {
    // The quotes make an empty input and leading or trailing spaces visible in a failure message.
    EXPECT_EQ(parseSensorType(input), std::nullopt) << '"' << input << '"';
  }
}

TEST(BatchNumAxis, ForwardedTypes) {
  // The batch table against the wire model: three-axis 1, 6 to 9 and 55; one value 10 and 13;
  // no samples 2 and 3; nothing else.
  const auto expected = [](uint32_t t) -> std::optional<uint8_t> {
    const test::wire::Payload payload = test::wire::payloadOf(t);
    // No payload has to become nullopt and not a count of zero, because has_value() below also
    // serves as the expected answer of isForwardedSensorType.
    if (payload == test::wire::Payload::kNone) {
      return std::nullopt;
    }
    return test::wire::numAxisOf(payload);
  };
  // Runs past one byte to catch a lookup that cuts the type to eight bits: 0x101 would then get
  // the answer for type 1.
  for (uint32_t t = 0; t <= 0x200; ++t) {
    EXPECT_EQ(batchNumAxis(t), expected(t)) << t;
    EXPECT_EQ(isForwardedSensorType(t), expected(t).has_value()) << t;
  }
}

}  // namespace
}  // namespace orvelt::host

namespace orvelt::host {
namespace {

// Offsets from the records' layout as the protocol's tables give it (the layout tests assert
// the same offsets against the header): a response's rc at 0, napp_version at 4, the sensor
// info from 12 with its 64-byte name at 13; a batch's numSamples at 21, firstSampleTs at 32,
// its 16-byte samples from 44.
TEST(FieldAt, NamesTheFieldOfEachOffset) {
  const struct {
    uint32_t type;
    size_t offset;
    const char *field;
  } cases[] = {
      {0x10002, 0, "rc"},
      {0x10002, 3, "rc"},
      {0x10002, 4, "napp_version"},
      {0x10005, 12, "si.sensorName_len"},
      {0x10005, 13, "si.sensorName"},
      {0x10005, 76, "si.sensorName"},
      {0x10405, 4, ""},  // an alias type is no response type
      {0x0101, 0, "hub_id"},
      {0x0101, 21, "samplesInfo.numSamples"},
      {0x0101, 32, "firstSampleTs"},
      {0x0101, 40, "samples_len"},
      {0x0101, 44, "samples[0].deltaTime"},
      {0x0101, 48, "samples[0].x"},
      {0x0101, 44 + 16 * 99 + 15, "samples[99].z"},
      {0x0101, 1644, "reserved2"},
      {0x0101, 1648, ""},
      {0x0020, 0, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fieldAt(c.type, c.offset), c.field) << "type " << c.type << " offset " << c.offset;
  }
}

}  // namespace
}  // namespace orvelt::host
