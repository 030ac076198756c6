/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <chre.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "chre_proxy_v01.h"
#include "orvelt_protocol/forwarded_types.h"
#include "sensor_configure.h"

/*
 * ORVELT is a test proxy between a host test tool and the CHRE sensor API. Each host command
 * becomes a CHRE sensor call (or a switch of forwarding) answered with one 256-byte response;
 * while forwarding is on, every sensor data event of a forwarded type goes to the host as
 * 1648-byte batches of at most 100 samples. It keeps no state but the forwarding flag.
 */

namespace {

//! Whether sensor data events go to the host; on from load, switched only by host commands.
bool evt_to_proxy = true;

//! Host messages 0x400 above a command type are handled as that command.
constexpr uint32_t kFirstAliasType = NAPP_CMD_RESET_TESTAPP_V01 + NAPP_CMD_ALIAS_OFFSET_V01;
//! Sensor events that reach the forwarder, by event type: the data events of sensor types 1 and
//! up, and the other sensor events up to 0x02FE. The low byte is taken as the sensor type.
constexpr uint16_t kFirstSensorEvent = CHRE_EVENT_SENSOR_DATA_EVENT_BASE + 1;
constexpr uint16_t kLastSensorEvent = CHRE_EVENT_SENSOR_OTHER_EVENTS_BASE + 0xFE;
//! Sensor types, and the modes of the host's commands, are the low byte of a wider field.
constexpr uint32_t kLowByte = 0xFFu;

// The runtime's free callback for every message sent; the size is not needed.
void myfree(void *message, size_t messageSize) {
  (void)messageSize;
  chreHeapFree(message);
}

// Copies record into a fresh heap block and hands it to the host. From the send on the block is
// the runtime's, which releases it through myfree whether or not the send succeeded, so the
// result is not looked at. False when the heap refused the block.
bool send_to_host(const void *record, uint32_t size, uint32_t type) {
  void *msg = chreHeapAlloc(size);
  if (msg == nullptr) {
    return false;
  }
  memcpy(msg, record, size);
  chreSendMessageToHost(msg, size, type, myfree);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Rates and intervals. The host speaks rates in 1/1024 Hz, CHRE intervals in nanoseconds; both
// directions are single-precision IEEE 754 arithmetic, each step rounded to nearest (ties to
// even), and the result truncated toward zero with saturation to all ones. The arithmetic is
// carried out on integers, which gives those very bits on every target, with or without an FPU,
// without x87 double rounding and without the compiler's floating-point runtime helpers.

//! Nanoseconds per second times 1024, the numerator of a rate-to-interval division.
constexpr uint64_t kRateIntervalProduct = UINT64_C(1024000000000);
constexpr uint64_t kNanosPerSecond = UINT64_C(1000000000);
//! Significant bits of a single-precision value.
constexpr int32_t kMantissaBits = 24;
//! Bits of a normalised 64-bit value below its leading kMantissaBits.
constexpr int32_t kDroppedBits = 64 - kMantissaBits;

// trunc(fl(num / fl(v)) * 2^scale) as an unsigned integer of `bits` bits, where fl rounds to
// single precision; values of 2^bits or more, and v == 0 (an infinite quotient), give all ones.
// num lies in [2^29, 2^41), as both numerators do.
uint64_t divide_single(uint64_t num, uint64_t v, int32_t scale, int32_t bits) {
  const uint64_t all_ones = UINT64_MAX >> (64 - bits);
  if (v == 0) {
    return all_ones;
  }
  // fl(v) = mant * 2^(40 - lead): the top 24 bits of v, rounded by the 40 below them. A round
  // up to 2^24 is left unnormalised: the division needs the divisor's value only.
  const int32_t lead = __builtin_clzll(v);
  const uint64_t top = v << lead;
  const uint64_t rest = top & ((UINT64_C(1) << kDroppedBits) - 1);
  uint64_t mant = top >> kDroppedBits;
  // to nearest, ties to even
  mant += (rest + (UINT64_C(1) << (kDroppedBits - 1)) - 1 + (mant & 1)) >> kDroppedBits;
  int32_t exp = scale - (kDroppedBits - lead);  // of the quotient: the divisor's, negated, + scale

  // Long division, one quotient bit a step, 25 bits: 24 to keep, 1 to round by. num < 2^41 lies
  // below the divisor (at least 2^47): it is first doubled until it reaches the divisor, all
  // the steps of leading zero bits at once, so that the first step gives a 1 and num stays
  // below twice the divisor throughout.
  const uint64_t divisor = mant << kMantissaBits;
  int32_t lead_zeros = __builtin_clzll(num) - __builtin_clzll(divisor);
  num <<= lead_zeros;
  if (num < divisor) {
    num <<= 1;
    ++lead_zeros;
  }
  exp -= lead_zeros;
  uint32_t qbits = 0;
  for (int32_t step = 0; step <= kMantissaBits; ++step) {
    qbits <<= 1;
    if (num >= divisor) {
      num -= divisor;
      qbits |= 1;
    }
    num <<= 1;
  }
  // (qbits / 2) * 2^(exp + 1) is the quotient; round it to 24 bits, to nearest, ties to even.
  // q may become 2^24.
  const bool round_up = (qbits & 1) != 0 && (num != 0 || (qbits & 2) != 0);
  uint64_t q = (qbits >> 1) + (round_up ? 1u : 0u);
  ++exp;
  if (exp + static_cast<int32_t>(q >> kMantissaBits) > bits - kMantissaBits) {
    return all_ones;  // q * 2^exp >= 2^bits
  }
  // num >= 2^29 and v < 2^64 keep the quotient above 2^-35: the shift stays below 64.
  return exp >= 0 ? q << exp : q >> -exp;
}

// Sampling interval in ns for a rate in 1/1024 Hz: 1.024e12 / rate; rate 0 gives all ones.
uint64_t rate_to_interval(uint32_t rate) {
  return divide_single(kRateIntervalProduct, rate, 0, 64);
}

// Rate in 1/1024 Hz for a sampling interval in ns: (1e9 / interval) * 1024, exact scaling.
uint32_t interval_to_rate(uint64_t interval) {
  return static_cast<uint32_t>(divide_single(kNanosPerSecond, interval, 10, 32));
}

// ---------------------------------------------------------------------------------------------
// Host commands.

//! The commands that read fields of the command record (lookup, configure, status, release),
//! one bit each, counted from the first command type.
constexpr uint32_t kFieldCommands =
    1u << (NAPP_CMD_SENS_FIND_V01 - NAPP_CMD_RESET_TESTAPP_V01) |
    1u << (NAPP_CMD_SENS_REQUEST_V01 - NAPP_CMD_RESET_TESTAPP_V01) |
    1u << (NAPP_CMD_SENS_REQ_RATE_CHANGE_V01 - NAPP_CMD_RESET_TESTAPP_V01) |
    1u << (NAPP_CMD_SENS_GET_CUR_RATE_V01 - NAPP_CMD_RESET_TESTAPP_V01) |
    1u << (NAPP_CMD_SENS_RELEASE_V01 - NAPP_CMD_RESET_TESTAPP_V01);

// msg_type is a command type, 0x10001 to 0x1000B.
bool reads_command_fields(uint32_t msg_type) {
  return ((kFieldCommands >> (msg_type - NAPP_CMD_RESET_TESTAPP_V01)) & 1u) != 0;
}

vrx_rc_e_v01 rc_of(bool success) { return success ? VRX_RC_SUCCESS_V01 : VRX_RC_FAILED_V01; }

// Looks up the default sensor of the command's type. Not found (or no description) leaves the
// response untouched: si.sensorType 0 is what tells the host.
void find_sensor(const vrx_napp_cmd_msg_s_v01 *ncmd, vrx_napp_evt_msg_s_v01 *evt_data) {
  uint32_t sensor_handle = 0;
  chreSensorInfo chreSI;
  memset(&chreSI, 0, sizeof(chreSI));
  const uint8_t sensType = static_cast<uint8_t>(static_cast<uint32_t>(ncmd->sensorType) & kLowByte);
  if (chreSensorFindDefault(sensType, &sensor_handle)) {
    chreGetSensorInfo(sensor_handle, &chreSI);
  }
  if (chreSI.sensorType == 0) {
    return;
  }
  // The name stays a terminated string: at most 63 characters, read no further than that.
  evt_data->sensorHandle = sensor_handle;
  int32_t slen = 0;
  while (slen < VRX_SENSOR_NAME_SIZE_V01 - 1 && chreSI.sensorName[slen] != '\0') {
    evt_data->si.sensorName[slen] = static_cast<uint8_t>(chreSI.sensorName[slen]);
    ++slen;
  }
  evt_data->si.sensorName_len = static_cast<uint8_t>(slen);
  evt_data->si.sensorType = static_cast<vrx_senstype_e_v01>(chreSI.sensorType);
}

//! Bit 0 of the byte that holds chreSensorSamplingStatus.enabled.
constexpr uint8_t kEnabledBit = 1u;

void read_sampling_status(uint32_t sensorHandle, vrx_napp_evt_msg_s_v01 *evt_data) {
  chreSensorSamplingStatus curStatus;
  if (!chreGetSensorSamplingStatus(sensorHandle, &curStatus)) {
    evt_data->rc = VRX_RC_FAILED_V01;
    return;
  }
  evt_data->cur_rate = interval_to_rate(curStatus.interval);
  evt_data->interval = curStatus.interval;
  evt_data->latency = curStatus.latency;
  // Only bit 0 of the runtime's flag byte is read.
  uint8_t enabled_byte;
  memcpy(&enabled_byte, &curStatus.enabled, sizeof(enabled_byte));
  evt_data->enabled = enabled_byte & kEnabledBit;
}

// Carries out one command and answers it under msg_type. ncmd is null when the host sent too
// little to hold a command record; commands that read its fields then fail without a CHRE call.
void handle_napp_cmds(const vrx_napp_cmd_msg_s_v01 *ncmd, uint32_t msg_type) {
  vrx_napp_evt_msg_s_v01 evt_data;
  memset(&evt_data, 0, sizeof(evt_data));
  if (ncmd == nullptr && reads_command_fields(msg_type)) {
    evt_data.rc = VRX_RC_FAILED_V01;
  } else {
    switch (msg_type) {
      case NAPP_CMD_GET_TESTAPP_INFO_V01:
        evt_data.napp_version = VRX_NAPP_VERSION_V01;
        break;
      case NAPP_CMD_EVENT_ENABLE_V01:
        evt_to_proxy = true;
        break;
      case NAPP_CMD_EVENT_DISABLE_V01:
        evt_to_proxy = false;
        break;
      case NAPP_CMD_SENS_FIND_V01:
        find_sensor(ncmd, &evt_data);
        break;
      case NAPP_CMD_SENS_REQUEST_V01:
      case NAPP_CMD_SENS_REQ_RATE_CHANGE_V01:
        evt_data.rc = rc_of(configure_sensor(ncmd->sensorHandle, ncmd->mode & kLowByte,
                                             rate_to_interval(ncmd->rate), ncmd->latency));
        break;
      case NAPP_CMD_SENS_GET_CUR_RATE_V01:
        read_sampling_status(ncmd->sensorHandle, &evt_data);
        break;
      case NAPP_CMD_SENS_RELEASE_V01:
        evt_data.rc =
            rc_of(chreSensorConfigureModeOnly(ncmd->sensorHandle, CHRE_SENSOR_CONFIGURE_MODE_DONE));
        break;
      case NAPP_CMD_SENS_TRIG_ON_DEMAND_V01:
        evt_data.rc = VRX_RC_FAILED_V01;
        break;
      default:  // reset and sensor event: nothing to do but answer
        break;
    }
  }
  send_to_host(&evt_data, sizeof(evt_data), msg_type);
}

// ---------------------------------------------------------------------------------------------
// Sensor data forwarding.

namespace protocol = orvelt::protocol;

//! How the forwarder reads an event: as one of the protocol's payload kinds, or not at all.
enum payload_kind : uint8_t { kIgnored, kThreeAxis, kFloat, kByte, kOccurrence };

constexpr payload_kind kind_of(protocol::PayloadKind payload) {
  switch (payload) {
    case protocol::PayloadKind::kThreeAxis:
      return kThreeAxis;
    case protocol::PayloadKind::kFloat:
      return kFloat;
    case protocol::PayloadKind::kByte:
      return kByte;
    case protocol::PayloadKind::kOccurrence:
      break;
  }
  return kOccurrence;
}

//! Payload kind by sensor type, up to the largest forwarded type; every type past it is ignored.
struct payload_kind_table {
  payload_kind of[protocol::largestForwardedType() + 1];
};

constexpr payload_kind_table make_payload_kind_table() {
  payload_kind_table table{};
  for (const protocol::ForwardedType &row : protocol::kForwardedTypes) {
    table.of[row.sensorType] = kind_of(row.payload);
  }
  return table;
}

constexpr payload_kind_table kPayloadKind = make_payload_kind_table();
static_assert(sizeof(kPayloadKind.of) == 56, "sensor types 0 to 55");

// The protocol numbers sensor types as CHRE does: a type passes between the two unchanged.
static_assert(SENS_TYPE_ACCEL_V01 == CHRE_SENSOR_TYPE_ACCELEROMETER &&
                  SENS_TYPE_ANY_MOTION_V01 == CHRE_SENSOR_TYPE_INSTANT_MOTION_DETECT &&
                  SENS_TYPE_NO_MOTION_V01 == CHRE_SENSOR_TYPE_STATIONARY_DETECT &&
                  SENS_TYPE_GYRO_V01 == CHRE_SENSOR_TYPE_GYROSCOPE &&
                  SENS_TYPE_GYRO_UNCAL_V01 == CHRE_SENSOR_TYPE_UNCALIBRATED_GYROSCOPE &&
                  SENS_TYPE_MAG_V01 == CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD &&
                  SENS_TYPE_MAG_UNCAL_V01 == CHRE_SENSOR_TYPE_UNCALIBRATED_GEOMAGNETIC_FIELD &&
                  SENS_TYPE_BARO_V01 == CHRE_SENSOR_TYPE_PRESSURE &&
                  SENS_TYPE_ALS_V01 == CHRE_SENSOR_TYPE_LIGHT &&
                  SENS_TYPE_PROX_V01 == CHRE_SENSOR_TYPE_PROXIMITY,
              "sensor type numbering");
static_assert(kPayloadKind.of[CHRE_SENSOR_TYPE_UNCALIBRATED_ACCELEROMETER] == kThreeAxis,
              "CHRE's uncalibrated accelerometer, which the protocol does not name, is forwarded");

//! vrx_numaxis_e_v01 of each payload kind.
constexpr uint8_t kNumAxis[] = {NUM_AXIS_EMBEDDED_V01,
                                protocol::numAxisOf(protocol::PayloadKind::kThreeAxis),
                                protocol::numAxisOf(protocol::PayloadKind::kFloat),
                                protocol::numAxisOf(protocol::PayloadKind::kByte),
                                protocol::numAxisOf(protocol::PayloadKind::kOccurrence)};

using three_axis_reading = chreSensorThreeAxisData::chreSensorThreeAxisSampleData;
using float_reading = chreSensorFloatData::chreSensorFloatSampleData;
using byte_reading = chreSensorByteData::chreSensorByteSampleData;

// A three-axis reading and a sample share one shape, so a reading is copied whole.
static_assert(sizeof(three_axis_reading) == sizeof(vrx_sens_sample_s_v01), "reading shape");
static_assert(offsetof(three_axis_reading, x) == offsetof(vrx_sens_sample_s_v01, x), "x");
static_assert(offsetof(three_axis_reading, z) == offsetof(vrx_sens_sample_s_v01, z), "z");

// A byte reading's isNear is bit 0 of its value byte, as the bit-field reads it only where the
// low bit comes first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte readings need little-endian");

// Copies of a fixed size between objects of known alignment, expanded inline by every compiler
// here: clang expands __builtin_memcpy_inline even in the freestanding DSP build, where memcpy
// itself is a call. The alignments let it copy in words rather than bytes.
template <size_t kBytes, size_t kDstAlign, size_t kSrcAlign>
inline void copy_fixed(void *dst, const void *src) {
  void *d = __builtin_assume_aligned(dst, kDstAlign);
  const void *s = __builtin_assume_aligned(src, kSrcAlign);
#if defined(__clang__)
  __builtin_memcpy_inline(d, s, kBytes);
#else
  __builtin_memcpy(d, s, kBytes);
#endif
}

//! A sample in a batch is 4-byte aligned (the samples start at offset 44 of the 8-byte aligned
//! record). A three-axis reading has its record's alignment (8 bytes where the header's 64-bit
//! timestamp is), as the readings follow the 16-byte header, 16 bytes each.
constexpr size_t kSampleAlign = alignof(vrx_sens_sample_s_v01);
constexpr size_t kThreeAxisReadingAlign = alignof(chreSensorThreeAxisData);
static_assert(offsetof(chreSensorThreeAxisData, readings) % kThreeAxisReadingAlign == 0 &&
                  sizeof(three_axis_reading) % kThreeAxisReadingAlign == 0,
              "every three-axis reading has its record's alignment");

// The readings that follow an event's header, from reading `first` on.
template <typename Record>
const auto *readings_from(const void *evtData, uint32_t first) {
  return static_cast<const Record *>(evtData)->readings + first;
}

// Fills samples[0..n) from readings [first, first + n) of the event and returns the sum of
// their deltas; a one-value sample's y and z are zero. The samples lie in a heap block of their
// own, apart from the event's readings.
uint64_t fill_samples(payload_kind kind, const void *evtData, uint32_t first, uint32_t n,
                      vrx_sens_sample_s_v01 *__restrict samples) {
  uint64_t sum = 0;
  if (kind == kThreeAxis) {
    const three_axis_reading *__restrict in =
        readings_from<chreSensorThreeAxisData>(evtData, first);
    for (uint32_t left = n; left != 0; --left, ++in, ++samples) {
      // the delta and x, y, z as they are
      copy_fixed<sizeof(*samples), kSampleAlign, kThreeAxisReadingAlign>(samples, in);
      sum += samples->deltaTime;
    }
  } else if (kind == kFloat) {
    const float_reading *__restrict in = readings_from<chreSensorFloatData>(evtData, first);
    for (uint32_t left = n; left != 0; --left, ++in, ++samples) {
      samples->deltaTime = in->timestampDelta;
      // as bits: a NaN passes unchanged
      copy_fixed<sizeof(float), alignof(float), alignof(float)>(&samples->x, &in->value);
      samples->y = 0.0f;
      samples->z = 0.0f;
      sum += in->timestampDelta;
    }
  } else {
    const byte_reading *__restrict in = readings_from<chreSensorByteData>(evtData, first);
    for (uint32_t left = n; left != 0; --left, ++in, ++samples) {
      samples->deltaTime = in->timestampDelta;
      samples->x = static_cast<float>(in->isNear);  // near 1.0, far +0.0
      samples->y = 0.0f;
      samples->z = 0.0f;
      sum += in->timestampDelta;
    }
  }
  return sum;
}

// Sends one event's readings as batches of at most 100 samples, each stamped with the absolute
// time of its own first sample. Each batch is written straight into its own heap block, every
// byte of it: the fields, the samples, zeros in the slots past them. A refused heap block drops
// the rest of the event.
void handle_sensor_events(uint32_t sensType, const void *evtData) {
  const payload_kind kind =
      sensType < sizeof(kPayloadKind.of) ? kPayloadKind.of[sensType] : kIgnored;
  if (kind == kIgnored) {
    return;
  }
  const chreSensorDataHeader *header = static_cast<const chreSensorDataHeader *>(evtData);
  // An occurrence carries no samples: one batch at the event's time, its readings unread.
  const uint32_t readingCount = kind == kOccurrence ? 0 : header->readingCount;
  // The time of the reading before the next batch's first; the deltas run on from there.
  uint64_t timestamp = header->baseTimestamp;
  uint32_t first = 0;
  do {
    const uint32_t left = readingCount - first;
    const uint32_t numSamples = left < VRX_MAX_SAMPLES_V01 ? left : VRX_MAX_SAMPLES_V01;
    vrx_sensor_event_msg_v01 *batch =
        static_cast<vrx_sensor_event_msg_v01 *>(chreHeapAlloc(sizeof(vrx_sensor_event_msg_v01)));
    if (batch == nullptr) {
      return;
    }
    memset(batch, 0, offsetof(vrx_sensor_event_msg_v01, samples));
    batch->app_id = protocol::kAppId;
    batch->sensorType = static_cast<vrx_senstype_e_v01>(sensType);
    batch->numAxis = kNumAxis[kind];
    batch->samplesInfo.numSamples = static_cast<uint8_t>(numSamples);
    batch->samples_len = numSamples;
    const uint64_t sum = fill_samples(kind, evtData, first, numSamples, batch->samples);
    // The slots past the samples, and the reserved tail.
    memset(&batch->samples[numSamples], 0,
           sizeof(vrx_sensor_event_msg_v01) - offsetof(vrx_sensor_event_msg_v01, samples) -
               numSamples * sizeof(vrx_sens_sample_s_v01));
    // A batch starts at its first reading (sample 0 is zero when there is none), and the first
    // sample lies at that time itself.
    batch->firstSampleTs = timestamp + batch->samples[0].deltaTime;
    batch->samples[0].deltaTime = 0;
    timestamp += sum;
    // From here the block is the runtime's, released through myfree whether or not the send
    // succeeded.
    chreSendMessageToHost(batch, sizeof(vrx_sensor_event_msg_v01),
                          VRX_SENSOR_EVENT_MSG_BASE_V01 + sensType, myfree);
    first += numSamples;
  } while (first < readingCount);
}

}  // namespace

bool nanoappStart(void) { return true; }

void nanoappHandleEvent(uint32_t senderInstanceId, uint16_t evtType, const void *evtData) {
  (void)senderInstanceId;
  if (evtType == CHRE_EVENT_MESSAGE_FROM_HOST) {
    const chreMessageFromHostData *msg = static_cast<const chreMessageFromHostData *>(evtData);
    uint32_t cmd_type = msg->messageType;
    if (cmd_type >= kFirstAliasType) {
      cmd_type -= NAPP_CMD_ALIAS_OFFSET_V01;
    }
    if (cmd_type >= NAPP_CMD_RESET_TESTAPP_V01 && cmd_type <= NAPP_CMD_SENS_TRIG_ON_DEMAND_V01) {
      // A payload too short for a command record is handed on as none at all.
      const vrx_napp_cmd_msg_s_v01 *ncmd =
          msg->messageSize >= sizeof(vrx_napp_cmd_msg_s_v01)
              ? static_cast<const vrx_napp_cmd_msg_s_v01 *>(msg->message)
              : nullptr;
      handle_napp_cmds(ncmd, cmd_type);
    }
  } else if (evtType >= kFirstSensorEvent && evtType <= kLastSensorEvent && evt_to_proxy) {
    handle_sensor_events(evtType & kLowByte, evtData);
  }
}

void nanoappEnd(void) {}
