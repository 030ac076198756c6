// Copyright 2026 The ORVELT Authors.
#include "format.h"

#include <array>
#include <cstring>
#include <string>

#ifdef ORVELT_HAVE_ZSTD
#include <zstd.h>
#endif

namespace orvelt::recording::format {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

void putU8(std::vector<uint8_t> &out, uint8_t value) { out.push_back(value); }
void putU64(std::vector<uint8_t> &out, uint64_t value) {
  putU32(out, static_cast<uint32_t>(value));
  putU32(out, static_cast<uint32_t>(value >> 32));
}
void putF64(std::vector<uint8_t> &out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putU64(out, bits);
}
void putString(std::vector<uint8_t> &out, const std::string &text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
void putRest(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads fields off a body; any read past its end marks it bad and reads zeros.
class Fields {
 public:
  Fields(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == size_; }
  uint8_t u8() { return have(1) ? data_[at_++] : 0; }
  uint32_t u32() {
    if (!have(4)) return 0;
    at_ += 4;
    return getU32(data_ + at_ - 4);
  }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | static_cast<uint64_t>(u32()) << 32;
  }
  double f64() {
    const uint64_t bits = u64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string string() {
    const uint32_t size = u32();
    if (!have(size)) return {};
    at_ += size;
    return std::string(reinterpret_cast<const char *>(data_ + at_ - size), size);
  }
  std::vector<uint8_t> rest() {
    std::vector<uint8_t> bytes(data_ + at_, data_ + size_);
    at_ = size_;
    return bytes;
  }
  // A count of items of at least minSize bytes each that the body can hold.
  uint32_t count(size_t minSize) {
    const uint32_t n = u32();
    if (ok_ && n > (size_ - at_) / minSize) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool have(size_t n) {
    if (ok_ && size_ - at_ >= n) return true;
    ok_ = false;
    return false;
  }
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

void putBody(std::vector<uint8_t> &out, const Record &r) {
  switch (r.kind) {
    case RecordKind::kInfo:
      out.insert(out.end(), r.text.begin(), r.text.end());
      break;
    case RecordKind::kLine:
      putU32(out, static_cast<uint32_t>(r.number));
      putString(out, r.text);
      putString(out, r.text2);
      break;
    case RecordKind::kSend:
    case RecordKind::kMessage:
      putU64(out, r.timeNs);
      putU32(out, r.type);
      putRest(out, r.bytes);
      break;
    case RecordKind::kSendResult:
    case RecordKind::kRunResult:
      putU64(out, r.timeNs);
      putU8(out, static_cast<uint8_t>((r.sent ? 1 : 0) | (r.answered ? 2 : 0)));
      putString(out, r.text);
      break;
    case RecordKind::kRun:
      putU64(out, r.timeNs);
      putU64(out, r.number);
      break;
    case RecordKind::kGenerated:
      putU8(out, static_cast<uint8_t>(r.type));
      putU64(out, r.number);
      break;
    case RecordKind::kFate:
      putU8(out, static_cast<uint8_t>(r.type));
      putU64(out, r.fate.suppressed);
      putU64(out, r.fate.droppedByHeap);
      putU64(out, r.fate.droppedBySend);
      break;
    case RecordKind::kClock:
    case RecordKind::kEnd:
      putU64(out, r.timeNs);
      break;
    case RecordKind::kFinish:
      break;
    case RecordKind::kSensors:
      putU32(out, static_cast<uint32_t>(r.sensors.size()));
      for (const session::SimulatedSensor &s : r.sensors) {
        putU8(out, s.type);
        putString(out, s.name);
        putU32(out, s.handle);
        putU64(out, s.minIntervalNs);
        putU64(out, s.defaultIntervalNs);
        putU8(out, static_cast<uint8_t>((s.onChange ? 1 : 0) | (s.oneShot ? 2 : 0) |
                                        (s.occurrence ? 4 : 0) | (s.enabled ? 8 : 0)));
        putU64(out, s.generated);
        putU64(out, s.droppedBySensor);
        putU64(out, s.intervalNs);
        putU64(out, s.latencyNs);
      }
      break;
    case RecordKind::kProblems:
    case RecordKind::kIgnored:
      putU32(out, static_cast<uint32_t>(r.counts.size()));
      for (const auto &[what, count] : r.counts) {
        putString(out, what);
        if (r.kind == RecordKind::kIgnored) putU64(out, count);
      }
      break;
    case RecordKind::kImperfection:
      putU8(out, static_cast<uint8_t>(r.type));
      putF64(out, r.imperfection.jitter);
      putF64(out, r.imperfection.drop);
      putF64(out, r.imperfection.bias);
      putU64(out, r.imperfection.lateNs);
      putU8(out, r.sent ? 1 : 0);
      putString(out, r.text);
      break;
    case RecordKind::kFault:
      putU8(out, static_cast<uint8_t>(r.fault.kind));
      putU64(out, r.fault.after);
      putU64(out, r.fault.count);
      putU64(out, r.fault.every);
      putU32(out, r.fault.maxMessageSize);
      putU8(out, r.sent ? 1 : 0);
      putString(out, r.text);
      break;
  }
}

}  // namespace

uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

void putU16(std::vector<uint8_t> &out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void putU32(std::vector<uint8_t> &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
uint16_t getU16(const uint8_t *in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
uint32_t getU32(const uint8_t *in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void appendRecord(std::vector<uint8_t> &out, const Record &record) {
  const size_t start = out.size();
  out.push_back(static_cast<uint8_t>(record.kind));
  putU32(out, 0);
  putBody(out, record);
  const uint32_t size = static_cast<uint32_t>(out.size() - start - kRecordHeaderSize);
  for (int i = 0; i < 4; ++i) out[start + 1 + i] = static_cast<uint8_t>(size >> (8 * i));
}

bool parseRecord(RecordKind kind, const uint8_t *body, size_t size, Record *record) {
  Record &r = *record;
  r = Record{};
  r.kind = kind;
  Fields in(body, size);
  switch (kind) {
    case RecordKind::kInfo:
      r.text.assign(reinterpret_cast<const char *>(body), size);
      return true;
    case RecordKind::kLine:
      r.number = in.u32();
      r.text = in.string();
      r.text2 = in.string();
      break;
    case RecordKind::kSend:
    case RecordKind::kMessage:
      r.timeNs = in.u64();
      r.type = in.u32();
      r.bytes = in.ok() ? in.rest() : std::vector<uint8_t>{};
      break;
    case RecordKind::kSendResult:
    case RecordKind::kRunResult: {
      r.timeNs = in.u64();
      const uint8_t flags = in.u8();
      r.sent = (flags & 1) != 0;
      r.answered = (flags & 2) != 0;
      r.text = in.string();
      break;
    }
    case RecordKind::kRun:
      r.timeNs = in.u64();
      r.number = in.u64();
      break;
    case RecordKind::kGenerated:
      r.type = in.u8();
      r.number = in.u64();
      break;
    case RecordKind::kFate:
      r.type = in.u8();
      r.fate.suppressed = in.u64();
      r.fate.droppedByHeap = in.u64();
      r.fate.droppedBySend = in.u64();
      break;
    case RecordKind::kClock:
    case RecordKind::kEnd:
      r.timeNs = in.u64();
      break;
    case RecordKind::kFinish:
      break;
    case RecordKind::kSensors: {
      const uint32_t n = in.count(58);  // the fixed fields of one sensor
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        session::SimulatedSensor s;
        s.type = in.u8();
        s.name = in.string();
        s.handle = in.u32();
        s.minIntervalNs = in.u64();
        s.defaultIntervalNs = in.u64();
        const uint8_t flags = in.u8();
        s.onChange = (flags & 1) != 0;
        s.oneShot = (flags & 2) != 0;
        s.occurrence = (flags & 4) != 0;
        s.enabled = (flags & 8) != 0;
        s.generated = in.u64();
        s.droppedBySensor = in.u64();
        s.intervalNs = in.u64();
        s.latencyNs = in.u64();
        r.sensors.push_back(std::move(s));
      }
      break;
    }
    case RecordKind::kProblems:
    case RecordKind::kIgnored: {
      const bool counted = kind == RecordKind::kIgnored;
      const uint32_t n = in.count(counted ? 12 : 4);
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        std::string what = in.string();
        const uint64_t count = counted ? in.u64() : 0;
        r.counts.emplace_back(std::move(what), count);
      }
      break;
    }
    case RecordKind::kImperfection:
      r.type = in.u8();
      r.imperfection.jitter = in.f64();
      r.imperfection.drop = in.f64();
      r.imperfection.bias = in.f64();
      r.imperfection.lateNs = in.u64();
      r.sent = in.u8() != 0;
      r.text = in.string();
      break;
    case RecordKind::kFault: {
      const uint8_t faultKind = in.u8();
      if (faultKind > static_cast<uint8_t>(session::RuntimeFault::Kind::kClear)) return false;
      r.fault.kind = static_cast<session::RuntimeFault::Kind>(faultKind);
      r.fault.after = in.u64();
      r.fault.count = in.u64();
      r.fault.every = in.u64();
      r.fault.maxMessageSize = in.u32();
      r.sent = in.u8() != 0;
      r.text = in.string();
      break;
    }
    default:
      return false;
  }
  return in.done();
}

#ifdef ORVELT_HAVE_ZSTD
bool canCompress() { return true; }

bool compress(const std::vector<uint8_t> &raw, std::vector<uint8_t> *out) {
  out->resize(ZSTD_compressBound(raw.size()));
  const size_t size = ZSTD_compress(out->data(), out->size(), raw.data(), raw.size(), 3);
  if (ZSTD_isError(size) || size >= raw.size()) return false;
  out->resize(size);
  return true;
}

bool decompress(const uint8_t *stored, size_t storedSize, size_t rawSize, std::vector<uint8_t> *out,
                const char **why) {
  out->resize(rawSize);
  const size_t size = ZSTD_decompress(out->data(), rawSize, stored, storedSize);
  if (ZSTD_isError(size) || size != rawSize) {
    *why = "its compressed records do not unpack to the size its header gives";
    return false;
  }
  return true;
}
#else
bool canCompress() { return false; }
bool compress(const std::vector<uint8_t> &, std::vector<uint8_t> *) { return false; }
bool decompress(const uint8_t *, size_t, size_t, std::vector<uint8_t> *, const char **why) {
  *why = "it is compressed with zstd, which this build of the tool cannot read";
  return false;
}
#endif

}  // namespace orvelt::recording::format
