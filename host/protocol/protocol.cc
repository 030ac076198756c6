/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "orvelt_host/protocol.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

// Records are copied to and from the link as their in-memory images.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the protocol is little-endian");

namespace orvelt::host {
namespace {

//! First and last command types; responses come back under these.
constexpr uint32_t kFirstCommandType = NAPP_CMD_RESET_TESTAPP_V01;
constexpr uint32_t kLastCommandType = NAPP_CMD_SENS_TRIG_ON_DEMAND_V01;
//! Batches travel under 0x100 plus a sensor type of 1 to 255.
constexpr uint32_t kFirstBatchType = VRX_SENSOR_EVENT_MSG_BASE_V01 + 1;
constexpr uint32_t kLastBatchType = VRX_SENSOR_EVENT_MSG_BASE_V01 + 0xFF;
//! Nanoseconds per second, and times 1024: the numerator of both rate-interval relations.
constexpr double kNanosPerSecond = 1e9;
constexpr uint64_t kRateIntervalProduct = UINT64_C(1024000000000);

template <typename Record>
std::vector<uint8_t> imageOf(const Record &record) {
  std::vector<uint8_t> bytes(sizeof(Record));
  std::memcpy(bytes.data(), &record, sizeof(Record));
  return bytes;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return text;
}

// Copies a message of exactly sizeof(Record) bytes into out.record; otherwise sets the error.
template <typename Record>
bool copyImage(const char *what, const uint8_t *data, size_t size, Decoded<Record> &out) {
  if (size != sizeof(Record)) {
    out.error = format("%s of %zu bytes, expected %zu", what, size, sizeof(Record));
    return false;
  }
  if (data == nullptr) {
    out.error = format("%s of %zu bytes at a null pointer", what, size);
    return false;
  }
  std::memcpy(&out.record, data, sizeof(Record));
  return true;
}

// Offset of the first non-zero byte of image[from, to), or -1.
long firstNonZero(const void *image, size_t from, size_t to) {
  const uint8_t *bytes = static_cast<const uint8_t *>(image);
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Error for the first non-zero reserved byte of image[from, from + n), empty when all are zero.
std::string reservedError(const void *image, size_t from, size_t n) {
  const long at = firstNonZero(image, from, from + n);
  if (at < 0) {
    return {};
  }
  return format("reserved byte %ld is 0x%02X", at, static_cast<const uint8_t *>(image)[at]);
}

bool isDeclaredRc(int32_t rc) {
  return (rc >= VRX_RC_SUCCESS_V01 && rc <= VRX_RC_PAYLOAD_TOO_LONG_V01) ||
         (rc >= VRX_RC_DIAG_ERROR_V01 && rc <= VRX_RC_DIAG_EMEMORY_V01);
}

bool isDeclaredNumAxis(int32_t numAxis) {
  return numAxis == NUM_AXIS_EMBEDDED_V01 || numAxis == NUM_AXIS_ONE_V01 ||
         numAxis == NUM_AXIS_THREE_V01 ||
         (numAxis >= NUM_AXIS_WIFI_V01 && numAxis <= NUM_AXIS_GNSS_DATA_V01);
}

std::string checkResponse(const vrx_napp_evt_msg_s_v01 &r) {
  if (!isDeclaredRc(r.rc)) {
    return format("rc %" PRId32 " is not a vrx_rc_e_v01 value", static_cast<int32_t>(r.rc));
  }
  const vrx_sensorInfo_v01 &si = r.si;
  if (si.sensorName_len > VRX_SENSOR_NAME_SIZE_V01) {
    return format("si.sensorName_len %u is over %d", si.sensorName_len, VRX_SENSOR_NAME_SIZE_V01);
  }
  const long name = firstNonZero(si.sensorName, si.sensorName_len, sizeof(si.sensorName));
  if (name >= 0) {
    return format("si.sensorName[%ld] is 0x%02X past si.sensorName_len %u", name,
                  si.sensorName[name], si.sensorName_len);
  }
  if (si.num_supportedRates > VRX_MAX_SUPPORTED_RATES_V01) {
    return format("si.num_supportedRates %u is over %d", si.num_supportedRates,
                  VRX_MAX_SUPPORTED_RATES_V01);
  }
  std::string error =
      reservedError(&r, offsetof(vrx_napp_evt_msg_s_v01, si.reserved), sizeof(si.reserved));
  if (!error.empty()) {
    return error;
  }
  for (size_t k = si.num_supportedRates; k < VRX_MAX_SUPPORTED_RATES_V01; ++k) {
    if (si.supportedRates[k] != 0) {
      return format("si.supportedRates[%zu] is %" PRIu32 " past si.num_supportedRates %u", k,
                    si.supportedRates[k], si.num_supportedRates);
    }
  }
  if (!isDeclaredNumAxis(si.numAxis)) {
    return format("si.numAxis %" PRId32 " is not a vrx_numaxis_e_v01 value",
                  static_cast<int32_t>(si.numAxis));
  }
  return reservedError(&r, offsetof(vrx_napp_evt_msg_s_v01, reserved), sizeof(r.reserved));
}

std::string checkBatch(uint32_t messageType, const vrx_sensor_event_msg_v01 &b) {
  std::string error =
      reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved0), sizeof(b.reserved0));
  if (!error.empty()) {
    return error;
  }
  if (b.app_id != kOrveltAppId) {
    return format("app_id 0x%016" PRIX64 " is not ORVELT's (0x%016" PRIX64 ")", b.app_id,
                  kOrveltAppId);
  }
  const uint32_t typeOfMessage = messageType - VRX_SENSOR_EVENT_MSG_BASE_V01;
  if (static_cast<int64_t>(b.sensorType) != static_cast<int64_t>(typeOfMessage)) {
    return format("sensorType %" PRId32 " does not match message type 0x%04" PRIX32
                  " (sensor type %" PRIu32 ")",
                  static_cast<int32_t>(b.sensorType), messageType, typeOfMessage);
  }
  if (!isDeclaredNumAxis(b.numAxis)) {
    return format("numAxis %u is not a vrx_numaxis_e_v01 value", b.numAxis);
  }
  error = reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved1), sizeof(b.reserved1));
  if (!error.empty()) {
    return error;
  }
  if (b.samples_len > VRX_MAX_SAMPLES_V01) {
    return format("samples_len %" PRIu32 " is over %d", b.samples_len, VRX_MAX_SAMPLES_V01);
  }
  if (b.samplesInfo.numSamples != b.samples_len) {
    return format("samplesInfo.numSamples %u differs from samples_len %" PRIu32,
                  b.samplesInfo.numSamples, b.samples_len);
  }
  if (b.samples_len > 0 && b.samples[0].deltaTime != 0) {
    return format("samples[0].deltaTime is %" PRIu32 "; the first sample's is 0",
                  b.samples[0].deltaTime);
  }
  for (size_t k = b.samples_len; k < VRX_MAX_SAMPLES_V01; ++k) {
    if (firstNonZero(&b.samples[k], 0, sizeof(b.samples[k])) >= 0) {
      return format("samples[%zu] is not all zero past samples_len %" PRIu32, k, b.samples_len);
    }
  }
  return reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved2), sizeof(b.reserved2));
}

// x rounded to nearest, halves away from zero, as an unsigned integer no wider than UintT;
// NaN and values below zero give 0, values that round beyond the type's range all ones.
template <typename UintT>
UintT roundSaturating(double x) {
  if (!(x > 0)) {
    return 0;
  }
  // 2^bits is exact in double; anything that reaches it after rounding saturates.
  constexpr double kLimit = 2.0 * static_cast<double>(UintT{1} << (sizeof(UintT) * 8 - 1));
  const double rounded = std::round(x);
  if (rounded >= kLimit) {
    return std::numeric_limits<UintT>::max();
  }
  return static_cast<UintT>(rounded);
}

Command withType(uint32_t messageType, vrx_napp_cmd_msg_s_v01 record = {}) {
  return Command{messageType, record};
}

Command configureCommand(uint32_t messageType, uint32_t sensorHandle, uint32_t rate,
                         uint64_t latencyNs, uint32_t mode) {
  vrx_napp_cmd_msg_s_v01 record{};
  record.sensorHandle = sensorHandle;
  record.rate = rate;
  record.latency = latencyNs;
  record.mode = mode;
  return withType(messageType, record);
}

Command handleCommand(uint32_t messageType, uint32_t sensorHandle) {
  vrx_napp_cmd_msg_s_v01 record{};
  record.sensorHandle = sensorHandle;
  return withType(messageType, record);
}

}  // namespace

// --- Commands ---------------------------------------------------------------------------------

std::vector<uint8_t> Command::bytes() const { return encodeCommand(record); }

std::vector<uint8_t> encodeCommand(const vrx_napp_cmd_msg_s_v01 &record) { return imageOf(record); }

Command command(uint32_t messageType, const vrx_napp_cmd_msg_s_v01 &record) {
  return withType(messageType, record);
}

Command asAlias(Command cmd) {
  cmd.messageType += NAPP_CMD_ALIAS_OFFSET_V01;
  return cmd;
}

Command resetTestApp() { return withType(NAPP_CMD_RESET_TESTAPP_V01); }
Command getTestAppInfo() { return withType(NAPP_CMD_GET_TESTAPP_INFO_V01); }
Command enableEvents() { return withType(NAPP_CMD_EVENT_ENABLE_V01); }
Command disableEvents() { return withType(NAPP_CMD_EVENT_DISABLE_V01); }

Command findSensor(uint32_t sensorType) {
  vrx_napp_cmd_msg_s_v01 record{};
  record.sensorType = static_cast<vrx_senstype_e_v01>(sensorType);
  return withType(NAPP_CMD_SENS_FIND_V01, record);
}

Command configure(uint32_t sensorHandle, uint32_t rate, uint64_t latencyNs, uint32_t mode) {
  return configureCommand(NAPP_CMD_SENS_REQUEST_V01, sensorHandle, rate, latencyNs, mode);
}

Command sensorEvent() { return withType(NAPP_CMD_SENS_EVENT_V01); }

Command changeRate(uint32_t sensorHandle, uint32_t rate, uint64_t latencyNs, uint32_t mode) {
  return configureCommand(NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, sensorHandle, rate, latencyNs, mode);
}

Command getCurrentRate(uint32_t sensorHandle) {
  return handleCommand(NAPP_CMD_SENS_GET_CUR_RATE_V01, sensorHandle);
}

Command release(uint32_t sensorHandle) {
  return handleCommand(NAPP_CMD_SENS_RELEASE_V01, sensorHandle);
}

Command triggerOnDemand() { return withType(NAPP_CMD_SENS_TRIG_ON_DEMAND_V01); }

// --- Messages from the nanoapp ----------------------------------------------------------------

MessageKind kindOf(uint32_t messageType) {
  if (messageType >= kFirstCommandType && messageType <= kLastCommandType) {
    return MessageKind::Response;
  }
  if (messageType >= kFirstBatchType && messageType <= kLastBatchType) {
    return MessageKind::Batch;
  }
  return MessageKind::Unknown;
}

Decoded<vrx_napp_evt_msg_s_v01> decodeResponse(uint32_t messageType, const uint8_t *data,
                                               size_t size) {
  Decoded<vrx_napp_evt_msg_s_v01> out;
  if (kindOf(messageType) != MessageKind::Response) {
    out.error = format("message type 0x%08" PRIX32 " is not a response type (0x%08" PRIX32
                       " to 0x%08" PRIX32 ")",
                       messageType, kFirstCommandType, kLastCommandType);
  } else if (copyImage("response", data, size, out)) {
    out.error = checkResponse(out.record);
  }
  return out;
}

Decoded<vrx_sensor_event_msg_v01> decodeBatch(uint32_t messageType, const uint8_t *data,
                                              size_t size) {
  Decoded<vrx_sensor_event_msg_v01> out;
  if (kindOf(messageType) != MessageKind::Batch) {
    out.error = format("message type 0x%04" PRIX32 " is not a batch type (0x%04" PRIX32
                       " to 0x%04" PRIX32 ")",
                       messageType, kFirstBatchType, kLastBatchType);
  } else if (copyImage("batch", data, size, out)) {
    out.error = checkBatch(messageType, out.record);
  }
  return out;
}

std::vector<uint8_t> encodeResponse(const vrx_napp_evt_msg_s_v01 &record) {
  return imageOf(record);
}

std::vector<uint8_t> encodeBatch(const vrx_sensor_event_msg_v01 &record) { return imageOf(record); }

std::vector<uint64_t> sampleTimes(const vrx_sensor_event_msg_v01 &batch) {
  const size_t n = std::min<size_t>(batch.samples_len, VRX_MAX_SAMPLES_V01);
  std::vector<uint64_t> times;
  times.reserve(n);
  uint64_t t = batch.firstSampleTs;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      t += batch.samples[k].deltaTime;  // unsigned: wraps modulo 2^64
    }
    times.push_back(t);
  }
  return times;
}

std::optional<uint8_t> batchNumAxis(uint32_t sensorType) {
  const protocol::ForwardedType *row = protocol::findForwardedType(sensorType);
  if (row == nullptr) {
    return std::nullopt;
  }
  return protocol::numAxisOf(row->payload);
}

// --- Rates, frequencies and intervals ---------------------------------------------------------

double rateToHz(uint32_t rate) { return static_cast<double>(rate) / 1024.0; }

uint32_t hzToRate(double hz) { return roundSaturating<uint32_t>(hz * 1024.0); }

uint64_t hzToIntervalNs(double hz) {
  if (!(hz > 0)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return roundSaturating<uint64_t>(kNanosPerSecond / hz);
}

double intervalToHz(uint64_t intervalNs) {
  if (intervalNs == 0) {
    return std::numeric_limits<double>::infinity();
  }
  return kNanosPerSecond / static_cast<double>(intervalNs);
}

uint64_t rateToIntervalNs(uint32_t rate) {
  if (rate == 0) {
    return std::numeric_limits<uint64_t>::max();
  }
  return (kRateIntervalProduct + rate / 2) / rate;
}

uint32_t intervalToRate(uint64_t intervalNs) {
  if (intervalNs == 0) {
    return std::numeric_limits<uint32_t>::max();
  }
  // No overflow: intervalNs / 2 < 2^63 and the product is below 2^40.
  const uint64_t rate = (kRateIntervalProduct + intervalNs / 2) / intervalNs;
  return static_cast<uint32_t>(std::min<uint64_t>(rate, std::numeric_limits<uint32_t>::max()));
}

}  // namespace orvelt::host
