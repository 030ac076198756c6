/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "orvelt_host/protocol.h"

// The names are spelt by the preprocessor from the enum constants themselves, so that a name
// cannot drift from the value it stands for.

namespace orvelt::host {
namespace {

// Translates protocol numbers to text and sensor type text back to numbers. Constant tables pair
// enum values with their own spelling, and the name lookups scan them in order, giving nullptr for
// a number with no entry. A second list, of short sensor names, is derived on first use from the
// forwarded-type rows and the sensor table, and serves both printing and parsing. Parsing tries a
// number, then a full constant name, then a short form. The names handed out point into static
// storage, so callers must not free them.
struct Named {
  int32_t value;
  const char *name;
};

// The # operator spells the argument as written, without macro expansion. The cast lets constants
// of different enum types share one row type.
#define ORVELT_NAMED(constant) \
  { static_cast<int32_t>(constant), #constant }

// Base message types only: an alias such as 0x10405, which asAlias makes from 0x10005, has no row
// of its own.
constexpr Named kCommands[] = {
    ORVELT_NAMED(NAPP_CMD_E_MIN_ENUM_VAL_V01),       ORVELT_NAMED(NAPP_CMD_RESET_TESTAPP_V01),
    ORVELT_NAMED(NAPP_CMD_GET_TESTAPP_INFO_V01),     ORVELT_NAMED(NAPP_CMD_EVENT_ENABLE_V01),
    ORVELT_NAMED(NAPP_CMD_EVENT_DISABLE_V01),        ORVELT_NAMED(NAPP_CMD_SENS_FIND_V01),
    ORVELT_NAMED(NAPP_CMD_SENS_REQUEST_V01),         ORVELT_NAMED(NAPP_CMD_SENS_EVENT_V01),
    ORVELT_NAMED(NAPP_CMD_SENS_REQ_RATE_CHANGE_V01), ORVELT_NAMED(NAPP_CMD_SENS_GET_CUR_RATE_V01),
    ORVELT_NAMED(NAPP_CMD_SENS_RELEASE_V01),         ORVELT_NAMED(NAPP_CMD_SENS_TRIG_ON_DEMAND_V01),
    ORVELT_NAMED(NAPP_CMD_E_MAX_ENUM_VAL_V01),
};

constexpr Named kReturnCodes[] = {
    ORVELT_NAMED(VRX_RC_E_MIN_ENUM_VAL_V01),
    ORVELT_NAMED(VRX_RC_SUCCESS_V01),
    ORVELT_NAMED(VRX_RC_FAILED_V01),
    ORVELT_NAMED(VRX_RC_FIRST_FOPEN_V01),
    ORVELT_NAMED(VRX_RC_SECONDARY_FOPEN_V01),
    ORVELT_NAMED(VRX_RC_EMEMORY_V01),
    ORVELT_NAMED(VRX_RC_TIMEOUT_V01),
    ORVELT_NAMED(VRX_RC_INVALID_MSG_ID_V01),
    ORVELT_NAMED(VRX_RC_INVALID_MSG_TYPE_V01),
    ORVELT_NAMED(VRX_RC_INVALID_HUB_ID_V01),
    ORVELT_NAMED(VRX_RC_INVALID_APP_ID_V01),
    ORVELT_NAMED(VRX_RC_INVALID_SENSOR_ID_V01),
    ORVELT_NAMED(VRX_RC_INVALID_NAPP_ARGS_V01),
    ORVELT_NAMED(VRX_RC_PAYLOAD_TRUCATED_V01),
    ORVELT_NAMED(VRX_RC_PAYLOAD_TOO_LONG_V01),
    ORVELT_NAMED(VRX_RC_DIAG_ERROR_V01),
    ORVELT_NAMED(VRX_RC_DIAG_HEADER_VERSION_V01),
    ORVELT_NAMED(VRX_RC_DIAG_HEADER_MSG_ID_V01),
    ORVELT_NAMED(VRX_RC_DIAG_HEADER_MSG_TYPE_V01),
    ORVELT_NAMED(VRX_RC_DIAG_HEADER_PAYLOAD_LEN_V01),
    ORVELT_NAMED(VRX_RC_DIAG_ZOL_ENCODE_V01),
    ORVELT_NAMED(VRX_RC_DIAG_ZOL_DECODE_V01),
    ORVELT_NAMED(VRX_RC_DIAG_EMEMORY_V01),
    ORVELT_NAMED(VRX_RC_E_MAX_ENUM_VAL_V01),
};

constexpr Named kSensorTypes[] = {
    ORVELT_NAMED(VRX_SENSTYPE_E_MIN_ENUM_VAL_V01),
    ORVELT_NAMED(SENS_TYPE_INVALID_V01),
    ORVELT_NAMED(SENS_TYPE_ACCEL_V01),
    ORVELT_NAMED(SENS_TYPE_ANY_MOTION_V01),
    ORVELT_NAMED(SENS_TYPE_NO_MOTION_V01),
    ORVELT_NAMED(SENS_TYPE_SIG_MOTION_V01),
    ORVELT_NAMED(SENS_TYPE_FLAT_V01),
    ORVELT_NAMED(SENS_TYPE_GYRO_V01),
    ORVELT_NAMED(SENS_TYPE_GYRO_UNCAL_V01),
    ORVELT_NAMED(SENS_TYPE_MAG_V01),
    ORVELT_NAMED(SENS_TYPE_MAG_UNCAL_V01),
    ORVELT_NAMED(SENS_TYPE_BARO_V01),
    ORVELT_NAMED(SENS_TYPE_TEMP_V01),
    ORVELT_NAMED(SENS_TYPE_ALS_V01),
    ORVELT_NAMED(SENS_TYPE_PROX_V01),
    ORVELT_NAMED(SENS_TYPE_ORIENTATION_V01),
    ORVELT_NAMED(SENS_TYPE_HEARTRATE_ECG_V01),
    ORVELT_NAMED(SENS_TYPE_HEARTRATE_PPG_V01),
    ORVELT_NAMED(SENS_TYPE_GRAVITY_V01),
    ORVELT_NAMED(SENS_TYPE_LINEAR_ACCEL_V01),
    ORVELT_NAMED(SENS_TYPE_ROTATION_VECTOR_V01),
    ORVELT_NAMED(SENS_TYPE_GEO_MAG_ROT_VEC_V01),
    ORVELT_NAMED(SENS_TYPE_GAME_ROT_VECTOR_V01),
    ORVELT_NAMED(SENS_TYPE_STEP_COUNT_V01),
    ORVELT_NAMED(SENS_TYPE_STEP_DETECT_V01),
    ORVELT_NAMED(SENS_TYPE_GESTURE_V01),
    ORVELT_NAMED(SENS_TYPE_TILT_V01),
    ORVELT_NAMED(SENS_TYPE_DOUBLE_TWIST_V01),
    ORVELT_NAMED(SENS_TYPE_DOUBLE_TAP_V01),
    ORVELT_NAMED(SENS_TYPE_WIN_ORIENTATION_V01),
    ORVELT_NAMED(SENS_TYPE_HALL_V01),
    ORVELT_NAMED(SENS_TYPE_ACTIVITY_V01),
    ORVELT_NAMED(SENS_TYPE_VSYNC_V01),
    ORVELT_NAMED(SENS_TYPE_ACCEL_RAW_V01),
    ORVELT_NAMED(SENS_TYPE_WIFI_SCAN_V01),
    ORVELT_NAMED(SENS_TYPE_BLE_SCAN_V01),
    ORVELT_NAMED(SENS_TYPE_GPS_LOCATION_V01),
    ORVELT_NAMED(SENS_TYPE_GNSS_DATA_V01),
    ORVELT_NAMED(SENS_TYPE_CELL_INFO_V01),
    ORVELT_NAMED(SENS_TYPE_WRIST_TILT_V01),
    ORVELT_NAMED(SENS_TYPE_FIRST_USER_V01),
    ORVELT_NAMED(SENS_TYPE_LAST_USER_V01),
    ORVELT_NAMED(VRX_SENSTYPE_E_MAX_ENUM_VAL_V01),
};

constexpr Named kNumAxes[] = {
    ORVELT_NAMED(VRX_NUMAXIS_E_MIN_ENUM_VAL_V01),
    ORVELT_NAMED(NUM_AXIS_EMBEDDED_V01),
    ORVELT_NAMED(NUM_AXIS_ONE_V01),
    ORVELT_NAMED(NUM_AXIS_THREE_V01),
    ORVELT_NAMED(NUM_AXIS_WIFI_V01),
    ORVELT_NAMED(NUM_AXIS_BLE_V01),
    ORVELT_NAMED(NUM_AXIS_CELL_INFO_V01),
    ORVELT_NAMED(NUM_AXIS_GPS_LOC_V01),
    ORVELT_NAMED(NUM_AXIS_GNSS_DATA_V01),
    ORVELT_NAMED(VRX_NUMAXIS_E_MAX_ENUM_VAL_V01),
};

#undef ORVELT_NAMED

// Taking the array by reference keeps its length, so the loop covers a table of any size. The
// first match wins: if two constants shared a value, the earlier row would name it.
template <size_t N>
const char *nameIn(const Named (&table)[N], int32_t value) {
  for (const Named &entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return nullptr;
}

// The range markers stay in kSensorTypes so that sensorTypeName can print them, but they get no
// short name and cannot be parsed by name.
bool isSentinel(int32_t sensorType) {
  return sensorType == VRX_SENSTYPE_E_MIN_ENUM_VAL_V01 ||
         sensorType == VRX_SENSTYPE_E_MAX_ENUM_VAL_V01;
}

constexpr std::string_view kSensorTypePrefix = "SENS_TYPE_";
constexpr std::string_view kVersionSuffix = "_V01";

// "SENS_TYPE_GYRO_UNCAL_V01" becomes "gyro-uncal".
std::string shortFormOf(std::string_view name) {
  // Both cuts are unchecked, so the name must start with SENS_TYPE_ and end with _V01. The range
  // markers start otherwise, which is why shortNames filters them out before calling this.
  name.remove_prefix(kSensorTypePrefix.size());
  name.remove_suffix(kVersionSuffix.size());
  std::string text(name);
  for (char &c : text) {
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

struct ShortName {
  int32_t value;
  std::string text;
};

// Built once, on first use: the forwarded types by the names of their rows, then every other
// named sensor type but the sentinels by its short form.
const std::vector<ShortName> &shortNames() {
  // Initialisation of a local static is thread-safe, and the list never changes afterwards, so
  // pointers into its strings stay valid.
  static const std::vector<ShortName> names = [] {
    std::vector<ShortName> list;
    for (const protocol::ForwardedType &row : protocol::kForwardedTypes) {
      list.push_back({row.sensorType, row.shortName});
    }
    for (const Named &entry : kSensorTypes) {
      // A forwarded type already has its row's name, so its derived form is left out; parsing then
      // accepts that form only if it equals the row's name.
      if (!isSentinel(entry.value) &&
          protocol::findForwardedType(static_cast<uint32_t>(entry.value)) == nullptr) {
        list.push_back({entry.value, shortFormOf(entry.name)});
      }
    }
    return list;
  }();
  return names;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test must come first: this std::equal reads as many characters from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Decimal, or hex after 0x / 0X; the whole text, no sign, within 32 bits.
std::optional<uint32_t> parseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short to count as hex. It is read as decimal, stops after the 0 and is
  // refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars stops quietly at the first character it cannot use, so "12ab" would pass as 12
  // without the end test. A value such as 4294967296 sets ec instead.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

const char *commandName(uint32_t messageType) {
  // Types from 2^31 up turn negative here, just as the table's values are held as int32_t.
  return nameIn(kCommands, static_cast<int32_t>(messageType));
}

const char *rcName(int32_t rc) { return nameIn(kReturnCodes, rc); }

const char *sensorTypeName(int32_t sensorType) { return nameIn(kSensorTypes, sensorType); }

const char *numAxisName(int32_t numAxis) { return nameIn(kNumAxes, numAxis); }

const char *sensorTypeShortName(int32_t sensorType) {
  for (const ShortName &entry : shortNames()) {
    if (entry.value == sensorType) {
      return entry.text.c_str();
    }
  }
  return nullptr;
}

std::optional<uint32_t> parseSensorType(std::string_view text) {
  // A leading digit commits to a number: "6x" fails rather than being tried as a name. The number
  // need not belong to a known sensor type, so "0x101" gives 257.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    return parseNumber(text);
  }
  for (const Named &entry : kSensorTypes) {
    if (!isSentinel(entry.value) && equalsIgnoringCase(text, entry.name)) {
      return static_cast<uint32_t>(entry.value);
    }
  }
  std::string shortForm(text);
  // Lets "gyro_uncal" match "gyro-uncal". Full names were compared before this because they
  // contain underscores; a short name must not, or it could never match.
  std::replace(shortForm.begin(), shortForm.end(), '_', '-');
  for (const ShortName &entry : shortNames()) {
    if (equalsIgnoringCase(shortForm, entry.text)) {
      return static_cast<uint32_t>(entry.value);
    }
  }
  return std::nullopt;
}

}  // namespace orvelt::host
