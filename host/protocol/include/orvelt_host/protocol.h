/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The host's side of the ORVELT proxy protocol: command records built and encoded, responses
 * and sensor batches decoded from the raw bytes of a host message and checked against the
 * protocol's rules, names for every protocol enum value, the sample times of a batch, and the
 * conversions between Hz, the protocol's rates (1/1024 Hz) and sampling intervals (ns).
 *
 * Built on the records of chre_proxy_v01.h, the very header the nanoapp is built from. Records
 * travel as their in-memory images, so this library serves little-endian hosts only.
 */
#ifndef ORVELT_HOST_PROTOCOL_H_
#define ORVELT_HOST_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::host {

//! Sizes of the three records on the link; a message always has its record's full size.
constexpr size_t kCommandSize = sizeof(vrx_napp_cmd_msg_s_v01);   // 40
constexpr size_t kResponseSize = sizeof(vrx_napp_evt_msg_s_v01);  // 256
constexpr size_t kBatchSize = sizeof(vrx_sensor_event_msg_v01);   // 1648
//! The app ID of the ORVELT nanoapp, carried in every batch.
constexpr uint64_t kOrveltAppId = orvelt::protocol::kAppId;

// ---------------------------------------------------------------------------------------------
// Commands (host to nanoapp).

//! One command message: its message type and its record.
struct Command {
  uint32_t messageType;
  vrx_napp_cmd_msg_s_v01 record;

  //! The 40-byte payload of the message.
  std::vector<uint8_t> bytes() const;
};

//! The 40-byte image of a command record.
std::vector<uint8_t> encodeCommand(const vrx_napp_cmd_msg_s_v01 &record);

//! A command of any type (a napp_cmd_e_v01 value, an alias type, or any other number) with the
//! given record, all zero by default.
Command command(uint32_t messageType, const vrx_napp_cmd_msg_s_v01 &record = {});
//! The same command under its alias type (its type plus 0x400), which the nanoapp answers under
//! the command type.
Command asAlias(Command cmd);

// One builder per command; every field that the command does not use is zero.
Command resetTestApp();    // NAPP_CMD_RESET_TESTAPP_V01
Command getTestAppInfo();  // NAPP_CMD_GET_TESTAPP_INFO_V01
Command enableEvents();    // NAPP_CMD_EVENT_ENABLE_V01
Command disableEvents();   // NAPP_CMD_EVENT_DISABLE_V01
//! NAPP_CMD_SENS_FIND_V01. The nanoapp reads the low byte only; the whole field is sent as given.
Command findSensor(uint32_t sensorType);
//! NAPP_CMD_SENS_REQUEST_V01: rate in 1/1024 Hz, latency in ns, mode a chreSensorConfigureMode
//! in the low byte (the whole field is sent as given).
Command configure(uint32_t sensorHandle, uint32_t rate, uint64_t latencyNs, uint32_t mode);
Command sensorEvent();  // NAPP_CMD_SENS_EVENT_V01
//! NAPP_CMD_SENS_REQ_RATE_CHANGE_V01, with the fields of configure().
Command changeRate(uint32_t sensorHandle, uint32_t rate, uint64_t latencyNs, uint32_t mode);
Command getCurrentRate(uint32_t sensorHandle);  // NAPP_CMD_SENS_GET_CUR_RATE_V01
Command release(uint32_t sensorHandle);         // NAPP_CMD_SENS_RELEASE_V01
Command triggerOnDemand();                      // NAPP_CMD_SENS_TRIG_ON_DEMAND_V01

// ---------------------------------------------------------------------------------------------
// Messages from the nanoapp.

enum class MessageKind { Response, Batch, Unknown };

//! First and last command types; responses come back under these.
constexpr uint32_t kFirstCommandType = NAPP_CMD_RESET_TESTAPP_V01;
constexpr uint32_t kLastCommandType = NAPP_CMD_SENS_TRIG_ON_DEMAND_V01;
//! Batches travel under 0x100 plus a sensor type of 1 to 255.
constexpr uint32_t kFirstBatchType = VRX_SENSOR_EVENT_MSG_BASE_V01 + 1;
constexpr uint32_t kLastBatchType = VRX_SENSOR_EVENT_MSG_BASE_V01 + 0xFF;

//! Response for the command types 0x10001 to 0x1000B, Batch for 0x0101 to 0x01FF (0x100 plus a
//! sensor type of 1 to 255), Unknown for every other type (alias types included: the nanoapp
//! answers under the command type). Inline: every message received is asked.
inline MessageKind kindOf(uint32_t messageType) {
  if (messageType >= kFirstCommandType && messageType <= kLastCommandType) {
    return MessageKind::Response;
  }
  if (messageType >= kFirstBatchType && messageType <= kLastBatchType) {
    return MessageKind::Batch;
  }
  return MessageKind::Unknown;
}

//! A decoded message: the record, or what is wrong with the bytes. When type and size were right
//! the record holds the bytes even if a later check failed (so that a tool can still show them);
//! otherwise it is all zero.
template <typename Record>
struct Decoded {
  Record record;      // all zero unless the bytes were copied in
  std::string error;  // empty when every check passed

  Decoded() : record{} {}
  //! The record copied from sizeof(Record) bytes at `image`, with no zeroing first (a long
  //! session decodes millions of batches).
  explicit Decoded(const uint8_t *image) { std::memcpy(&record, image, sizeof(Record)); }

  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
};

//! Decodes a response and checks it against what the nanoapp can send under its message type,
//! reporting the first problem found: size 256, a response type (0x10001 to 0x1000B), `rc` 0 or
//! 1, and 1 only where the command can fail (always for NAPP_CMD_SENS_TRIG_ON_DEMAND_V01, never
//! for reset, info, enable, disable and sensor event), and every field that the answer leaves
//! alone zero, reserved bytes included. The fields an answer sets:
//!   - info: `napp_version`, which is 1;
//!   - find, when `si.sensorType` is not 0: `sensorHandle` (any), `si.sensorType` (1 to 255),
//!     `si.sensorName_len` (at most 64) and `si.sensorName` (that many non-zero bytes, then
//!     zeros); a find that found nothing (`si.sensorType` 0) sets nothing;
//!   - status with `rc` 0: `interval` and `latency` (any), `enabled` (0 or 1) and `cur_rate`, the
//!     nanoapp's conversion of `interval` (nanoappIntervalToRate);
//!   - every answer with `rc` 1, and every other command: nothing.
//! `data` may be null when `size` is 0. Never throws for bad input.
Decoded<vrx_napp_evt_msg_s_v01> decodeResponse(uint32_t messageType, const uint8_t *data,
                                               size_t size);

//! Decodes a sensor batch and checks it against what the nanoapp sends for its sensor type,
//! reporting the first problem found: size 1648, the type of a forwarded sensor (0x100 plus 1, 2,
//! 3, 6 to 10, 13 or 55), `hub_id` 0, `app_id` ORVELT's, `sensorType` the type minus 0x100,
//! `numAxis` that of the sensor's payload (3 three-axis, 1 pressure and proximity, 0
//! occurrence), `samples_len` at most 100 and 0 for an occurrence, `numSamples` equal to it,
//! `numFlushes`, `biasBits` and `interrupt` 0, the reserved bytes (4 to 7, 25 to 31, 1644 to
//! 1647) zero, `deltaTime` 0 in sample 0, in pressure and proximity samples `y` and `z` +0.0 and
//! in proximity samples `x` +0.0 or 1.0, and every sample slot from `samples_len` on all zero.
//! Three-axis values and a pressure `x` are copied as bits: any value passes, NaN included.
//! `data` may be null when `size` is 0. Never throws for bad input.
Decoded<vrx_sensor_event_msg_v01> decodeBatch(uint32_t messageType, const uint8_t *data,
                                              size_t size);

//! A batch read where its bytes lie and checked as decodeBatch checks it, for a caller that
//! reads batch after batch: the record is not copied when the bytes are aligned for it (8
//! bytes: a runtime's heap block, a std::vector's storage), and copied into the view when they
//! are not. record() reads the caller's bytes, so it is valid while they stay as they are, and
//! the view cannot outlive them; it is an all-zero record when the type or the size was wrong.
//! Neither copied nor moved (record() may point into the view itself).
class BatchView {
 public:
  BatchView(uint32_t messageType, const uint8_t *data, size_t size);
  BatchView(const BatchView &) = delete;
  BatchView &operator=(const BatchView &) = delete;

  const vrx_sensor_event_msg_v01 &record() const { return *record_; }
  //! Empty when every check passed.
  const std::string &error() const { return error_; }
  bool ok() const { return error_.empty(); }
  explicit operator bool() const { return ok(); }

 private:
  const vrx_sensor_event_msg_v01 *record_;
  std::string error_;
  //! The record, only for bytes not aligned for it; left unset otherwise.
  alignas(vrx_sensor_event_msg_v01) unsigned char copy_[sizeof(vrx_sensor_event_msg_v01)];
};

//! The field that byte `offset` of a message of this type lies in, named as the JSON records
//! name it: "rc", "napp_version", "si.sensorName", "firstSampleTs", "samplesInfo.numSamples",
//! "samples[3].x". Empty past the record, and for a type that is neither a response nor a batch.
std::string fieldAt(uint32_t messageType, size_t offset);

//! The 256- and 1648-byte images of a response and a batch, as the nanoapp sends them (for
//! tests and simulated peers).
std::vector<uint8_t> encodeResponse(const vrx_napp_evt_msg_s_v01 &record);
std::vector<uint8_t> encodeBatch(const vrx_sensor_event_msg_v01 &record);

//! The absolute time of each sample of a batch, in ns: entry 0 at `firstSampleTs`, entry k at
//! entry k-1 plus the `deltaTime` of sample k, wrapping modulo 2^64 (the `deltaTime` of sample
//! 0 is not used). Holds `samples_len` entries, at most 100 whatever the field says.
std::vector<uint64_t> sampleTimes(const vrx_sensor_event_msg_v01 &batch);
//! The same into *times, which keeps its storage (for a caller that decodes batch after batch).
void sampleTimesInto(const vrx_sensor_event_msg_v01 &batch, std::vector<uint64_t> *times);

//! The numAxis of the batches that the nanoapp sends for a sensor type (3, 1 or 0), or nothing
//! for a type that it does not forward (orvelt::protocol::kForwardedTypes).
std::optional<uint8_t> batchNumAxis(uint32_t sensorType);
inline bool isForwardedSensorType(uint32_t sensorType) {
  return batchNumAxis(sensorType).has_value();
}

// ---------------------------------------------------------------------------------------------
// Names: the protocol's own (e.g. "NAPP_CMD_SENS_FIND_V01"), sentinels included; nullptr for a
// value that the enum does not declare.

const char *commandName(uint32_t messageType);  // napp_cmd_e_v01; an alias type has no name
const char *rcName(int32_t rc);
const char *sensorTypeName(int32_t sensorType);
const char *numAxisName(int32_t numAxis);

//! A sensor type's short form: for a forwarded type the short name of its row in
//! orvelt::protocol::kForwardedTypes ("accel", "accel-uncal"), for any other declared type the name
//! without "SENS_TYPE_" and "_V01", in lower case with dashes ("temp", "invalid"); nullptr for a
//! sentinel or an undeclared value.
const char *sensorTypeShortName(int32_t sensorType);

//! A sensor type from its short form ("accel", "gyro-uncal"; "gyro_uncal" too), its protocol
//! name ("SENS_TYPE_ACCEL_V01"), either in any case, or a number, decimal or 0x-prefixed hex,
//! of 0 to 4294967295 (any number: the command field is 32 bits wide, the nanoapp reads its low
//! byte). Nothing for anything else, sentinel names included.
std::optional<uint32_t> parseSensorType(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Rates (1/1024 Hz), frequencies (Hz) and sampling intervals (ns).
//
// These are the exact relations, rounded to nearest once at the end, with saturation. The
// nanoapp converts in single precision and truncates, so its figures can differ: rate 3 is
// 341333344256 ns to the nanoapp and 341333333333 ns here, and interval 38461540 ns is rate
// 26623 to the nanoapp and 26624 here.

//! rate / 1024, exact.
double rateToHz(uint32_t rate);
//! hz * 1024 rounded to nearest (halves away from zero), saturating: 0 for NaN and negative
//! values, 4294967295 for every hz * 1024 of 4294967294.5 or more, +infinity included.
uint32_t hzToRate(double hz);
//! 1e9 / hz rounded to nearest; all ones for 0 Hz, NaN, negative values and intervals beyond
//! 64 bits.
uint64_t hzToIntervalNs(double hz);
//! 1e9 / intervalNs; +infinity for 0.
double intervalToHz(uint64_t intervalNs);
//! 1.024e12 / rate rounded to nearest (halves up), exact integer arithmetic; all ones for 0.
uint64_t rateToIntervalNs(uint32_t rate);
//! 1.024e12 / intervalNs rounded to nearest (halves up), exact integer arithmetic; 4294967295
//! for 0 and every interval that gives more.
uint32_t intervalToRate(uint64_t intervalNs);
//! The `cur_rate` that the nanoapp reports for a sampling interval: 1e9 / intervalNs in single
//! precision, times 1024, truncated; 4294967295 for 0 and every interval up to 238.
uint32_t nanoappIntervalToRate(uint64_t intervalNs);

}  // namespace orvelt::host

#endif  // ORVELT_HOST_PROTOCOL_H_
