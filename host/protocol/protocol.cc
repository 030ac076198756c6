/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "orvelt_host/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Records are copied to and from the link as their in-memory images.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the protocol is little-endian");

namespace orvelt::host {
namespace {

//! Nanoseconds per second, and times 1024: the numerator of both rate-interval relations.
constexpr double kNanosPerSecond = 1e9;
constexpr uint64_t kRateIntervalProduct = UINT64_C(1024000000000);

template <typename Record>
std::vector<uint8_t> imageOf(const Record &record) {
  std::vector<uint8_t> bytes(sizeof(Record));
  std::memcpy(bytes.data(), &record, sizeof(Record));
  return bytes;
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

std::vector<uint8_t> encodeResponse(const vrx_napp_evt_msg_s_v01 &record) {
  return imageOf(record);
}

std::vector<uint8_t> encodeBatch(const vrx_sensor_event_msg_v01 &record) { return imageOf(record); }

std::vector<uint64_t> sampleTimes(const vrx_sensor_event_msg_v01 &batch) {
  std::vector<uint64_t> times;
  sampleTimesInto(batch, &times);
  return times;
}

void sampleTimesInto(const vrx_sensor_event_msg_v01 &batch, std::vector<uint64_t> *times) {
  const size_t n = std::min<size_t>(batch.samples_len, VRX_MAX_SAMPLES_V01);
  times->clear();
  uint64_t t = batch.firstSampleTs;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      t += batch.samples[k].deltaTime;  // unsigned: wraps modulo 2^64
    }
    times->push_back(t);
  }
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

uint32_t nanoappIntervalToRate(uint64_t intervalNs) {
  // Each step is stored to single precision: x87 keeps wider intermediates in registers. Its
  // wider quotient rounded to single is still the correctly rounded single quotient (64 bits are
  // more than twice 24 plus 2), and the multiplication by 1024 is exact.
  volatile float f = static_cast<float>(intervalNs);
  volatile float q = 1e9f / f;
  volatile float p = q * 1024.0f;
  return p < 4294967296.0f ? static_cast<uint32_t>(p) : std::numeric_limits<uint32_t>::max();
}

}  // namespace orvelt::host
