/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Decoding of the nanoapp's messages, checked against what the nanoapp can send under each
 * message type: a record it could not have sent is reported with the first field that shows it.
 * The nanoapp starts every record from all zero and sets only the fields that the command (for a
 * response) or the payload kind (for a batch) calls for, so the checks are of two sorts: a field
 * that the message leaves alone is zero, and a field that it sets holds a value it can set.
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "orvelt_host/protocol.h"
#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::host {
namespace {

//! Bits of the single-precision 1.0, a near proximity reading.
constexpr uint32_t kOneBits = 0x3F800000;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return text;
}

// A message of exactly sizeof(Record) bytes, copied into the record and checked by `check`;
// otherwise an all-zero record and the error.
template <typename Record, typename Check>
Decoded<Record> decodeImage(const char *what, const uint8_t *data, size_t size, Check check) {
  // One object, built in place and returned as it is: the record is copied once.
  const bool fits = size == sizeof(Record) && data != nullptr;
  Decoded<Record> out = fits ? Decoded<Record>(data) : Decoded<Record>();
  if (!fits) {
    out.error = size != sizeof(Record)
                    ? format("%s of %zu bytes, expected %zu", what, size, sizeof(Record))
                    : format("%s of %zu bytes at a null pointer", what, size);
    return out;
  }
  out.error = check(out.record);
  return out;
}

// Offset of the first non-zero byte of image[from, to), or -1. The run is compared whole with
// zeros (a batch is mostly unused sample slots that must be zero), and searched byte by byte
// only when it is not all zero.
long firstNonZero(const void *image, size_t from, size_t to) {
  static constexpr uint8_t kZeros[sizeof(vrx_sensor_event_msg_v01)] = {};
  const uint8_t *bytes = static_cast<const uint8_t *>(image);
  if (to - from <= sizeof(kZeros) && std::memcmp(bytes + from, kZeros, to - from) == 0) {
    return -1;
  }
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

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// --- Responses --------------------------------------------------------------------------------

//! How a field's value is shown in a message.
enum class Shown { Unsigned, Signed, Bits, Bytes, Words, Reserved };

struct Field {
  const char *name;
  size_t offset;
  size_t size;
  Shown shown;
};

//! Every field of a response after rc, in offset order; the index is a bit of a FieldSet.
enum FieldId : uint8_t {
  kNappVersion,
  kSensorHandle,
  kNameLength,
  kName,
  kNumRates,
  kInfoReserved,
  kRates,
  kInfoSensorType,
  kInfoNumAxis,
  kInfoInterrupt,
  kInfoFlags1,
  kInfoMinSamples,
  kInfoBiasType,
  kInfoRawType,
  kInfoPad,
  kInfoRawScale,
  kCurRate,
  kInterval,
  kLatency,
  kEnabled,
  kReserved,
  kFieldCount
};

#define ORVELT_FIELD(member, shown)                                          \
  Field {                                                                    \
#member, offsetof(vrx_napp_evt_msg_s_v01, member),                       \
        sizeof(std::declval <vrx_napp_evt_msg_s_v01>().member), Shown::shown \
  }

constexpr Field kResponseFields[kFieldCount] = {
    ORVELT_FIELD(napp_version, Unsigned),
    ORVELT_FIELD(sensorHandle, Unsigned),
    ORVELT_FIELD(si.sensorName_len, Unsigned),
    ORVELT_FIELD(si.sensorName, Bytes),
    ORVELT_FIELD(si.num_supportedRates, Unsigned),
    ORVELT_FIELD(si.reserved, Reserved),
    ORVELT_FIELD(si.supportedRates, Words),
    ORVELT_FIELD(si.sensorType, Signed),
    ORVELT_FIELD(si.numAxis, Signed),
    ORVELT_FIELD(si.interrupt, Unsigned),
    ORVELT_FIELD(si.flags1, Unsigned),
    ORVELT_FIELD(si.minSamples, Unsigned),
    ORVELT_FIELD(si.biasType, Unsigned),
    ORVELT_FIELD(si.rawType, Unsigned),
    ORVELT_FIELD(si.pad, Unsigned),
    ORVELT_FIELD(si.rawScale, Bits),
    ORVELT_FIELD(cur_rate, Unsigned),
    ORVELT_FIELD(interval, Unsigned),
    ORVELT_FIELD(latency, Unsigned),
    ORVELT_FIELD(enabled, Unsigned),
    ORVELT_FIELD(reserved, Reserved),
};

#undef ORVELT_FIELD

using FieldSet = uint32_t;
constexpr FieldSet bit(FieldId id) { return FieldSet{1} << id; }

//! The fields besides rc that each answer sets; every other field it leaves zero.
constexpr FieldSet kInfoFields = bit(kNappVersion);
constexpr FieldSet kFoundFields =
    bit(kSensorHandle) | bit(kNameLength) | bit(kName) | bit(kInfoSensorType);
constexpr FieldSet kStatusFields = bit(kCurRate) | bit(kInterval) | bit(kLatency) | bit(kEnabled);

// A scalar field of up to 8 bytes, widened (the host is little-endian).
uint64_t scalarOf(const uint8_t *image, const Field &f) {
  uint64_t value = 0;
  std::memcpy(&value, image + f.offset, f.size);
  return value;
}

// Error for a field that the answer leaves zero but that is not, empty when it is zero.
// `answer` names the answer, e.g. "the answer to NAPP_CMD_SENS_FIND_V01".
std::string zeroFieldError(const uint8_t *image, const Field &f, const std::string &answer) {
  const long at = firstNonZero(image, f.offset, f.offset + f.size);
  if (at < 0) {
    return {};
  }
  std::string shown;
  switch (f.shown) {
    case Shown::Reserved:
      return reservedError(image, f.offset, f.size);
    case Shown::Bytes:
      return format("%s[%ld] is 0x%02X; %s leaves it 0", f.name, at - static_cast<long>(f.offset),
                    image[at], answer.c_str());
    case Shown::Words: {
      const size_t k = (static_cast<size_t>(at) - f.offset) / 4;
      uint32_t word;
      std::memcpy(&word, image + f.offset + 4 * k, sizeof(word));
      return format("%s[%zu] is %" PRIu32 "; %s leaves it 0", f.name, k, word, answer.c_str());
    }
    case Shown::Signed:
      shown = std::to_string(static_cast<int32_t>(scalarOf(image, f)));
      break;
    case Shown::Bits:
      shown = format("0x%08" PRIX64, scalarOf(image, f));
      break;
    case Shown::Unsigned:
      shown = std::to_string(scalarOf(image, f));
      break;
  }
  return format("%s is %s; %s leaves it 0", f.name, shown.c_str(), answer.c_str());
}

// Error for a field that the answer sets but to a value the nanoapp cannot send.
std::string setFieldError(const vrx_napp_evt_msg_s_v01 &r, FieldId id) {
  const vrx_sensorInfo_v01 &si = r.si;
  switch (id) {
    case kNappVersion:
      if (r.napp_version != VRX_NAPP_VERSION_V01) {
        return format("napp_version is %" PRIu32 "; the nanoapp's version is %" PRIu32,
                      r.napp_version, VRX_NAPP_VERSION_V01);
      }
      return {};
    case kNameLength:
      if (si.sensorName_len > VRX_SENSOR_NAME_SIZE_V01) {
        return format("si.sensorName_len %u is over %d", si.sensorName_len,
                      VRX_SENSOR_NAME_SIZE_V01);
      }
      return {};
    case kName: {
      // The name is measured up to its terminating zero, so it holds none.
      for (size_t k = 0; k < si.sensorName_len; ++k) {
        if (si.sensorName[k] == 0) {
          return format("si.sensorName[%zu] is 0x00 within si.sensorName_len %u", k,
                        si.sensorName_len);
        }
      }
      const long at = firstNonZero(si.sensorName, si.sensorName_len, sizeof(si.sensorName));
      if (at >= 0) {
        return format("si.sensorName[%ld] is 0x%02X past si.sensorName_len %u", at,
                      si.sensorName[at], si.sensorName_len);
      }
      return {};
    }
    case kInfoSensorType:
      // CHRE's one-byte type, widened; 0 would mean "not found" and is not a set value.
      if (si.sensorType < 1 || si.sensorType > 0xFF) {
        return format("si.sensorType %" PRId32 " is not a CHRE sensor type (1 to 255)",
                      static_cast<int32_t>(si.sensorType));
      }
      return {};
    case kEnabled:
      if (r.enabled > 1) {
        return format("enabled is %" PRIu32 "; it is 0 or 1", r.enabled);
      }
      return {};
    case kCurRate: {
      const uint32_t expected = nanoappIntervalToRate(r.interval);
      if (r.cur_rate != expected) {
        return format("cur_rate %" PRIu32 " does not match interval %" PRIu64
                      " ns, which gives %" PRIu32,
                      r.cur_rate, r.interval, expected);
      }
      return {};
    }
    default:  // sensorHandle, interval and latency may hold anything
      return {};
  }
}

std::string checkResponse(uint32_t messageType, const vrx_napp_evt_msg_s_v01 &r) {
  const char *command = commandName(messageType);
  if (r.rc != VRX_RC_SUCCESS_V01 && r.rc != VRX_RC_FAILED_V01) {
    const char *name = rcName(r.rc);
    return format("rc %" PRId32 "%s%s%s is neither 0 nor 1", static_cast<int32_t>(r.rc),
                  name ? " (" : "", name ? name : "", name ? ")" : "");
  }
  const bool failed = r.rc == VRX_RC_FAILED_V01;
  FieldSet set = 0;
  std::string answer = std::string("the answer to ") + command;
  switch (messageType) {
    case NAPP_CMD_SENS_TRIG_ON_DEMAND_V01:
      if (!failed) {
        return format("rc 0 in the answer to %s, which always fails", command);
      }
      break;
    case NAPP_CMD_SENS_FIND_V01:
    case NAPP_CMD_SENS_REQUEST_V01:
    case NAPP_CMD_SENS_REQ_RATE_CHANGE_V01:
    case NAPP_CMD_SENS_GET_CUR_RATE_V01:
    case NAPP_CMD_SENS_RELEASE_V01:
      // These fail when CHRE refuses, or when the command record was too short to read.
      if (failed) {
        answer = std::string("a failed answer (rc 1) to ") + command;
      } else if (messageType == NAPP_CMD_SENS_GET_CUR_RATE_V01) {
        set = kStatusFields;
      } else if (messageType == NAPP_CMD_SENS_FIND_V01) {
        if (r.si.sensorType != SENS_TYPE_INVALID_V01) {
          set = kFoundFields;
        } else {
          answer += " for a sensor not found (si.sensorType 0)";
        }
      }
      break;
    default:  // reset, info, enable, disable, sensor event: nothing can fail
      if (failed) {
        return format("rc 1 in the answer to %s, which always succeeds", command);
      }
      if (messageType == NAPP_CMD_GET_TESTAPP_INFO_V01) {
        set = kInfoFields;
      }
      break;
  }

  const uint8_t *image = reinterpret_cast<const uint8_t *>(&r);
  for (uint8_t id = 0; id < kFieldCount; ++id) {
    const std::string error = (set & bit(FieldId(id)))
                                  ? setFieldError(r, FieldId(id))
                                  : zeroFieldError(image, kResponseFields[id], answer);
    if (!error.empty()) {
      return error;
    }
  }
  return {};
}

// --- Batches ----------------------------------------------------------------------------------

using protocol::PayloadKind;

const char *payloadName(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::kThreeAxis:
      return "three-axis";
    case PayloadKind::kFloat:
      return "one-value";
    case PayloadKind::kByte:
      return "proximity";
    case PayloadKind::kOccurrence:
      break;
  }
  return "occurrence";
}

// The sample values that a payload kind allows: one-value samples have y and z +0.0, and a
// proximity sample's x is 0.0 or 1.0. Three-axis values and a one-value x are copied as bits,
// so any value passes, NaN included.
std::string sampleValueError(PayloadKind kind, const vrx_sens_sample_s_v01 &s, size_t k) {
  if (kind != PayloadKind::kFloat && kind != PayloadKind::kByte) {
    return {};
  }
  if (kind == PayloadKind::kByte && bitsOf(s.x) != 0 && bitsOf(s.x) != kOneBits) {
    return format("samples[%zu].x is 0x%08" PRIX32 " in a proximity batch; it is 0.0 or 1.0", k,
                  bitsOf(s.x));
  }
  const std::pair<const char *, float> others[] = {{"y", s.y}, {"z", s.z}};
  for (const auto &[axis, value] : others) {
    if (bitsOf(value) != 0) {
      return format("samples[%zu].%s is 0x%08" PRIX32 " in a %s batch; it is 0.0", k, axis,
                    bitsOf(value), payloadName(kind));
    }
  }
  return {};
}

// The bytes of [p, end) ORed into *any up to the first 16-byte boundary, a byte, a 4-byte and
// an 8-byte word at a time; returns where it stopped.
const uint8_t *orUpToBoundary(const uint8_t *p, const uint8_t *end, uint64_t *any) {
  const auto at = [](const uint8_t *q) { return reinterpret_cast<uintptr_t>(q); };
  while (p < end && at(p) % 4 != 0) {
    *any |= *p++;
  }
  if (end - p >= 4 && at(p) % 8 != 0) {
    uint32_t quarter;
    std::memcpy(&quarter, p, sizeof(quarter));
    *any |= quarter;
    p += 4;
  }
  if (end - p >= 8 && at(p) % 16 != 0) {
    uint64_t half;
    std::memcpy(&half, p, sizeof(half));
    *any |= half;
    p += 8;
  }
  return p;
}

// Whether image[from, to) is all zero, read a word at a time: the bytes up to a 16-byte
// boundary, then 16-byte words ORed into four sums, 128 bytes a round (a batch is mostly unused
// sample slots, which must be zero), then what is left. firstNonZero finds the byte when it is
// not all zero.
#if defined(__x86_64__) && defined(__GNUC__)
// The same on a processor with 32-byte registers (AVX2: every x86-64 machine of the last ten
// years), read unaligned 256 bytes a round: half the instructions for a batch's unused slots.
// What is left, under 32 bytes, is the caller's.
using Wide = uint64_t __attribute__((vector_size(32)));

// An unaligned load, which memcpy is to the compiler.
__attribute__((target("avx2"), always_inline)) inline Wide loadWide(const uint8_t *p) {
  Wide word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

__attribute__((target("avx2"))) const uint8_t *orWide(const uint8_t *p, const uint8_t *end,
                                                      uint64_t *any) {
  Wide a = {0, 0, 0, 0}, b = {0, 0, 0, 0}, c = {0, 0, 0, 0}, d = {0, 0, 0, 0};
  for (size_t round = static_cast<size_t>(end - p) / 256; round > 0; --round, p += 256) {
    a |= loadWide(p);
    b |= loadWide(p + 32);
    c |= loadWide(p + 64);
    d |= loadWide(p + 96);
    a |= loadWide(p + 128);
    b |= loadWide(p + 160);
    c |= loadWide(p + 192);
    d |= loadWide(p + 224);
  }
  for (size_t words = static_cast<size_t>(end - p) / 32; words > 0; --words, p += 32) {
    a |= loadWide(p);
  }
  a |= (b | c) | d;
  *any |= (a[0] | a[1]) | (a[2] | a[3]);
  return p;
}
#endif

bool allZero(const uint8_t *image, size_t from, size_t to) {
  // Read through a type that may alias the bytes; a 16-byte register where the target has one.
  using Word = uint64_t __attribute__((vector_size(16), may_alias));
  const uint8_t *const end = image + to;
  uint64_t any = 0;
  const uint8_t *p = image + from;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && end - p >= 256) {
    p = orWide(p, end, &any);
  }
#endif
  p = orUpToBoundary(p, end, &any);
  Word a = {0, 0}, b = {0, 0}, c = {0, 0}, d = {0, 0};
  const Word *w = reinterpret_cast<const Word *>(p);
  for (size_t round = static_cast<size_t>(end - p) / 128; round > 0; --round, w += 8) {
    a |= w[0];
    b |= w[1];
    c |= w[2];
    d |= w[3];
    a |= w[4];
    b |= w[5];
    c |= w[6];
    d |= w[7];
  }
  p = reinterpret_cast<const uint8_t *>(w);
  for (size_t words = static_cast<size_t>(end - p) / 16; words > 0; --words, p += 16) {
    a |= *reinterpret_cast<const Word *>(p);
  }
  // What is left, less than 16 bytes.
  if (end - p >= 8) {
    uint64_t half;
    std::memcpy(&half, p, sizeof(half));
    any |= half;
    p += 8;
  }
  if (end - p >= 4) {
    uint32_t quarter;
    std::memcpy(&quarter, p, sizeof(quarter));
    any |= quarter;
    p += 4;
  }
  while (p < end) {
    any |= *p++;
  }
  a |= (b | c) | d;
  return (any | a[0] | a[1]) == 0;
}

// The reserved bytes of a batch's head, reserved0 and reserved1, ORed into a word: zero when
// they all are. reserved1 (bytes 25 to 31) is read with the byte before it, shifted out.
uint64_t reservedHead(const uint8_t *image) {
  static_assert(sizeof(vrx_sensor_event_msg_v01::reserved0) == 4 &&
                    offsetof(vrx_sensor_event_msg_v01, reserved1) == 25 &&
                    sizeof(vrx_sensor_event_msg_v01::reserved1) == 7,
                "the head's reserved bytes");
  uint32_t reserved0;
  std::memcpy(&reserved0, image + offsetof(vrx_sensor_event_msg_v01, reserved0), 4);
  uint64_t around1;
  std::memcpy(&around1, image + 24, 8);
  return reserved0 | (around1 >> 8);
}

// Whether the batch passes every check of checkBatch, tested the quick way: the fields of its
// head at once, the samples only as far as the payload constrains them, and the unused slots
// and reserved bytes as one run of zeros. checkBatch finds the first fault when it does not.
bool batchPasses(uint32_t typeOfMessage, PayloadKind kind, const vrx_sensor_event_msg_v01 &b) {
  const auto *image = reinterpret_cast<const uint8_t *>(&b);
  const uint32_t count = b.samples_len;
  if ((b.hub_id | b.samplesInfo.numFlushes | b.samplesInfo.biasBits | b.samplesInfo.interrupt) !=
          0 ||
      b.app_id != kOrveltAppId ||
      static_cast<int64_t>(b.sensorType) != static_cast<int64_t>(typeOfMessage) ||
      b.numAxis != protocol::numAxisOf(kind) || count > VRX_MAX_SAMPLES_V01 ||
      (kind == PayloadKind::kOccurrence && count != 0) || b.samplesInfo.numSamples != count ||
      (count > 0 && b.samples[0].deltaTime != 0) || reservedHead(image) != 0) {
    return false;
  }
  if (kind == PayloadKind::kFloat || kind == PayloadKind::kByte) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t x = bitsOf(b.samples[k].x);
      if ((bitsOf(b.samples[k].y) | bitsOf(b.samples[k].z)) != 0 ||
          (kind == PayloadKind::kByte && x != 0 && x != kOneBits)) {
        return false;
      }
    }
  }
  // The unused slots and the reserved bytes after them, which end the record.
  static_assert(offsetof(vrx_sensor_event_msg_v01, reserved2) ==
                    offsetof(vrx_sensor_event_msg_v01, samples) + sizeof(b.samples),
                "reserved2 follows the samples");
  static_assert(offsetof(vrx_sensor_event_msg_v01, reserved2) + sizeof(b.reserved2) ==
                    sizeof(vrx_sensor_event_msg_v01),
                "and ends the record");
  return allZero(image, offsetof(vrx_sensor_event_msg_v01, samples) + count * sizeof(b.samples[0]),
                 sizeof(vrx_sensor_event_msg_v01));
}

std::string checkBatch(uint32_t messageType, const vrx_sensor_event_msg_v01 &b) {
  const uint32_t typeOfMessage = messageType - VRX_SENSOR_EVENT_MSG_BASE_V01;
  const protocol::ForwardedType *forwarded = protocol::findForwardedType(typeOfMessage);
  if (forwarded == nullptr) {
    return format("message type 0x%04" PRIX32
                  " is not a batch the nanoapp sends (sensor type %" PRIu32 " is not forwarded)",
                  messageType, typeOfMessage);
  }
  const PayloadKind kind = forwarded->payload;
  if (batchPasses(typeOfMessage, kind, b)) {
    return {};
  }
  if (b.hub_id != 0) {
    return format("hub_id is %" PRIu32 "; the nanoapp sends 0", b.hub_id);
  }
  std::string error =
      reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved0), sizeof(b.reserved0));
  if (!error.empty()) {
    return error;
  }
  if (b.app_id != kOrveltAppId) {
    return format("app_id 0x%016" PRIX64 " is not ORVELT's (0x%016" PRIX64 ")", b.app_id,
                  kOrveltAppId);
  }
  if (static_cast<int64_t>(b.sensorType) != static_cast<int64_t>(typeOfMessage)) {
    return format("sensorType %" PRId32 " does not match message type 0x%04" PRIX32
                  " (sensor type %" PRIu32 ")",
                  static_cast<int32_t>(b.sensorType), messageType, typeOfMessage);
  }
  if (b.numAxis != protocol::numAxisOf(kind)) {
    return format("numAxis %u in a batch of sensor type %" PRIu32 ", which has %u (%s)", b.numAxis,
                  typeOfMessage, protocol::numAxisOf(kind), payloadName(kind));
  }
  if (b.samples_len > VRX_MAX_SAMPLES_V01) {
    return format("samples_len %" PRIu32 " is over %d", b.samples_len, VRX_MAX_SAMPLES_V01);
  }
  if (kind == PayloadKind::kOccurrence && b.samples_len != 0) {
    return format("samples_len %" PRIu32 " in an occurrence batch (sensor type %" PRIu32
                  "), which carries no samples",
                  b.samples_len, typeOfMessage);
  }
  if (b.samplesInfo.numSamples != b.samples_len) {
    return format("samplesInfo.numSamples %u differs from samples_len %" PRIu32,
                  b.samplesInfo.numSamples, b.samples_len);
  }
  const std::pair<const char *, uint8_t> counts[] = {
      {"numFlushes", b.samplesInfo.numFlushes},
      {"biasBits", b.samplesInfo.biasBits},
      {"interrupt", b.samplesInfo.interrupt},
  };
  for (const auto &[name, value] : counts) {
    if (value != 0) {
      return format("samplesInfo.%s is %u; the nanoapp sends 0", name, value);
    }
  }
  error = reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved1), sizeof(b.reserved1));
  if (!error.empty()) {
    return error;
  }
  if (b.samples_len > 0 && b.samples[0].deltaTime != 0) {
    return format("samples[0].deltaTime is %" PRIu32 "; the first sample's is 0",
                  b.samples[0].deltaTime);
  }
  for (size_t k = 0; k < b.samples_len; ++k) {
    error = sampleValueError(kind, b.samples[k], k);
    if (!error.empty()) {
      return error;
    }
  }
  // The unused slots as one block.
  const size_t slots = offsetof(vrx_sensor_event_msg_v01, samples);
  const long unused =
      firstNonZero(&b, slots + b.samples_len * sizeof(b.samples[0]), slots + sizeof(b.samples));
  if (unused >= 0) {
    return format("samples[%zu] is not all zero past samples_len %" PRIu32,
                  (static_cast<size_t>(unused) - slots) / sizeof(b.samples[0]), b.samples_len);
  }
  return reservedError(&b, offsetof(vrx_sensor_event_msg_v01, reserved2), sizeof(b.reserved2));
}

}  // namespace

Decoded<vrx_napp_evt_msg_s_v01> decodeResponse(uint32_t messageType, const uint8_t *data,
                                               size_t size) {
  if (kindOf(messageType) != MessageKind::Response) {
    Decoded<vrx_napp_evt_msg_s_v01> out;
    out.error = format("message type 0x%08" PRIX32 " is not a response type (0x%08" PRIX32
                       " to 0x%08" PRIX32 ")",
                       messageType, kFirstCommandType, kLastCommandType);
    return out;
  }
  return decodeImage<vrx_napp_evt_msg_s_v01>(
      "response", data, size,
      [messageType](const vrx_napp_evt_msg_s_v01 &r) { return checkResponse(messageType, r); });
}

BatchView::BatchView(uint32_t messageType, const uint8_t *data, size_t size) {
  static constexpr vrx_sensor_event_msg_v01 kNone{};
  record_ = &kNone;
  if (kindOf(messageType) != MessageKind::Batch) {
    error_ = format("message type 0x%04" PRIX32 " is not a batch type (0x%04" PRIX32
                    " to 0x%04" PRIX32 ")",
                    messageType, kFirstBatchType, kLastBatchType);
    return;
  }
  if (size != sizeof(vrx_sensor_event_msg_v01) || data == nullptr) {
    error_ =
        size != sizeof(vrx_sensor_event_msg_v01)
            ? format("batch of %zu bytes, expected %zu", size, sizeof(vrx_sensor_event_msg_v01))
            : format("batch of %zu bytes at a null pointer", size);
    return;
  }
  if (reinterpret_cast<uintptr_t>(data) % alignof(vrx_sensor_event_msg_v01) == 0) {
    record_ = reinterpret_cast<const vrx_sensor_event_msg_v01 *>(data);
  } else {
    std::memcpy(copy_, data, sizeof(copy_));
    record_ = reinterpret_cast<const vrx_sensor_event_msg_v01 *>(copy_);
  }
  error_ = checkBatch(messageType, *record_);
}

Decoded<vrx_sensor_event_msg_v01> decodeBatch(uint32_t messageType, const uint8_t *data,
                                              size_t size) {
  const BatchView view(messageType, data, size);
  Decoded<vrx_sensor_event_msg_v01> out(reinterpret_cast<const uint8_t *>(&view.record()));
  out.error = view.error();
  return out;
}

namespace {

#define ORVELT_BATCH_FIELD(member)                                                \
  Field {                                                                         \
#member, offsetof(vrx_sensor_event_msg_v01, member),                          \
        sizeof(std::declval <vrx_sensor_event_msg_v01>().member), Shown::Unsigned \
  }

//! A batch's fields around its samples, in offset order.
constexpr Field kBatchFields[] = {
    ORVELT_BATCH_FIELD(hub_id),
    ORVELT_BATCH_FIELD(reserved0),
    ORVELT_BATCH_FIELD(app_id),
    ORVELT_BATCH_FIELD(sensorType),
    ORVELT_BATCH_FIELD(numAxis),
    ORVELT_BATCH_FIELD(samplesInfo.numSamples),
    ORVELT_BATCH_FIELD(samplesInfo.numFlushes),
    ORVELT_BATCH_FIELD(samplesInfo.biasBits),
    ORVELT_BATCH_FIELD(samplesInfo.interrupt),
    ORVELT_BATCH_FIELD(reserved1),
    ORVELT_BATCH_FIELD(firstSampleTs),
    ORVELT_BATCH_FIELD(samples_len),
    ORVELT_BATCH_FIELD(samples),
    ORVELT_BATCH_FIELD(reserved2),
};

#undef ORVELT_BATCH_FIELD

constexpr Field kSampleFields[] = {
    {"deltaTime", offsetof(vrx_sens_sample_s_v01, deltaTime), sizeof(uint32_t), Shown::Unsigned},
    {"x", offsetof(vrx_sens_sample_s_v01, x), sizeof(float), Shown::Bits},
    {"y", offsetof(vrx_sens_sample_s_v01, y), sizeof(float), Shown::Bits},
    {"z", offsetof(vrx_sens_sample_s_v01, z), sizeof(float), Shown::Bits},
};

template <size_t N>
const Field *fieldOf(const Field (&fields)[N], size_t offset) {
  for (const Field &f : fields) {
    if (offset >= f.offset && offset < f.offset + f.size) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

std::string fieldAt(uint32_t messageType, size_t offset) {
  if (kindOf(messageType) == MessageKind::Response) {
    if (offset < sizeof(vrx_rc_e_v01)) {
      return "rc";
    }
    const Field *f = fieldOf(kResponseFields, offset);
    return f != nullptr ? f->name : "";
  }
  if (kindOf(messageType) != MessageKind::Batch) {
    return "";
  }
  const Field *f = fieldOf(kBatchFields, offset);
  if (f == nullptr) {
    return "";
  }
  if (f->offset != offsetof(vrx_sensor_event_msg_v01, samples)) {
    return f->name;
  }
  const size_t within = offset - f->offset;
  const size_t index = within / sizeof(vrx_sens_sample_s_v01);
  const Field *s = fieldOf(kSampleFields, within % sizeof(vrx_sens_sample_s_v01));
  return "samples[" + std::to_string(index) + "]." + s->name;
}

}  // namespace orvelt::host
