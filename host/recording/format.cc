// Copyright 2026 The ORVELT Authors.
#include "format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#ifdef ORVELT_HAVE_ZSTD
#include <zstd.h>
#endif

namespace orvelt::recording::format {
namespace {

// Eight tables, so that the checksum takes eight bytes a step ("slicing by 8"): table 0 is the
// byte-at-a-time table, table k that of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
// Table 0 has to be complete before the second loop, which reads all of it. As constexpr the
// function runs at compile time, so the tables exist before any code can ask for a checksum.
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step per bit, lowest bit first. Byte 0x80 shifts down to 1 in seven steps and the eighth
    // takes the polynomial itself, so t[0][0x80] is 0xEDB88320.
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t k = 1; k < 8; ++k) {
      // Pushes one more zero byte through the previous table's entry: its low byte picks from
      // table 0, the rest moves down by 8 bits.
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
  }
  return t;
}
constexpr CrcTables kCrc = makeCrcTables();

void putU8(std::vector<uint8_t> &out, uint8_t value) { out.push_back(value); }

// The size of bytes without its trailing zeros, a word at a time.
size_t withoutTrailingZeros(const uint8_t *bytes, size_t size) {
  // Whole blocks first, as memcmp compares them many bytes a step.
  static const uint8_t kZeros[256] = {};
  // Shrinks in blocks of 256, then 8, then single bytes. With size 1000 and the last nonzero byte
  // at index 99, the blocks take kept to 744, 488 and 232, the words to 104, and the byte loop to
  // 100.
  size_t kept = size;
  while (kept >= sizeof kZeros &&
         std::memcmp(bytes + kept - sizeof kZeros, kZeros, sizeof kZeros) == 0) {
    kept -= sizeof kZeros;
  }
  uint64_t word;
  while (kept >= sizeof word) {
    // Copied rather than read through a cast pointer, since bytes + kept may have any alignment.
    std::memcpy(&word, bytes + kept - sizeof word, sizeof word);
    // This word may still end in zero bytes; the byte loop below drops those.
    if (word != 0) break;
    kept -= sizeof word;
  }
  while (kept > 0 && bytes[kept - 1] == 0) kept -= 1;
  // Zero when the input is empty or holds zeros alone.
  return kept;
}
// Low half first, which keeps all eight bytes little-endian and matches the order Fields::u64
// reads them in.
void putU64(std::vector<uint8_t> &out, uint64_t value) {
  putU32(out, static_cast<uint32_t>(value));
  putU32(out, static_cast<uint32_t>(value >> 32));
}
// Stores the bit pattern, so f64 gives back exactly the same value, NaN and negative zero
// included.
void putF64(std::vector<uint8_t> &out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putU64(out, bits);
}
// A length and then the bytes, without a terminator, so a text may itself contain NUL bytes.
void putString(std::vector<uint8_t> &out, const std::string &text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads fields off a body; any read past its end marks it bad and reads zeros.
class Fields {
 public:
  // Keeps only the pointer: the body must outlive this object and whatever take() returned.
  Fields(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  // Stricter than ok(): bytes left unread also make it false, which is how parseRecord refuses a
  // body that is too long.
  bool done() const { return ok_ && at_ == size_; }
  uint8_t u8() { return have(1) ? data_[at_++] : 0; }
  uint32_t u32() {
    if (!have(4)) return 0;
    at_ += 4;
    return getU32(data_ + at_ - 4);
  }
  uint64_t u64() {
    // Read in a statement of its own, because C++ does not fix which operand of | is evaluated
    // first, and swapped halves would give a wrong value.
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
    // Tested before the string is built, so a corrupt length allocates nothing. After an earlier
    // failure u32() gives 0 and this still returns an empty string.
    if (!have(size)) return {};
    at_ += size;
    return std::string(reinterpret_cast<const char *>(data_ + at_ - size), size);
  }
  size_t remaining() const { return size_ - at_; }
  // The next n bytes, taken; null when the body has fewer.
  const uint8_t *take(size_t n) {
    if (!have(n)) return nullptr;
    at_ += n;
    return data_ + at_ - n;
  }
  // Does not look at ok_, so the caller checks ok() first. Afterwards nothing remains and done()
  // can hold.
  void appendRest(std::vector<uint8_t> *bytes) {
    bytes->insert(bytes->end(), data_ + at_, data_ + size_);
    at_ = size_;
  }
  // A count of items of at least minSize bytes each that the body can hold.
  uint32_t count(size_t minSize) {
    const uint32_t n = u32();
    // Divides instead of multiplying, so a huge n cannot overflow. With 30 bytes left and minSize
    // 12 at most 2 items fit, and a count of 3 marks the body bad.
    if (ok_ && n > (size_ - at_) / minSize) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  // at_ never exceeds size_, so the subtraction cannot wrap, whereas at_ + n could. Once ok_ is
  // false it stays false, which lets callers read several fields and check once at the end.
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

// Batches are fixed-size records, mostly zeros past their samples: the bytes are kept up to
// the last one that is not zero, and the size says how many zeros follow.
void putMessage(std::vector<uint8_t> &out, uint64_t timeNs, uint32_t type, const uint8_t *bytes,
                size_t size) {
  putU64(out, timeNs);
  putU32(out, type);
  // The full size, not the kept one. The number of bytes kept is not stored: a reader takes it
  // from where the body ends, so the message bytes must stay last. A 1000-byte message with 100
  // bytes kept has a body of 16 + 100 = 116 bytes.
  putU32(out, static_cast<uint32_t>(size));
  const size_t kept = withoutTrailingZeros(bytes, size);
  // For an empty message bytes may be null, and then no pointer arithmetic is done on it.
  if (kept != 0) {
    out.insert(out.end(), bytes, bytes + kept);
  }
}

// Mirrors the switch in parseRecord: both must agree on the order and width of each field, and a
// new kind needs a case in both.
void putBody(std::vector<uint8_t> &out, const Record &r) {
  switch (r.kind) {
    case RecordKind::kInfo:
      // The text is the whole body and has no length of its own.
      out.insert(out.end(), r.text.begin(), r.text.end());
      break;
    case RecordKind::kLine:
      putU32(out, static_cast<uint32_t>(r.number));
      putString(out, r.text);
      putString(out, r.text2);
      break;
    case RecordKind::kSend:
    case RecordKind::kMessage:
      putMessage(out, r.timeNs, r.type, r.bytes.data(), r.bytes.size());
      break;
    case RecordKind::kSendResult:
    case RecordKind::kRunResult:
      putU64(out, r.timeNs);
      // Bit 0 is sent and bit 1 is answered, so 3 means both.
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
    case RecordKind::kFeed:
      putU8(out, static_cast<uint8_t>(r.type));
      // The code takes the low seven bits and must stay below 128, as bit 7 is answered: code 2
      // with answered set is stored as 0x82.
      putU8(out, static_cast<uint8_t>(r.code | (r.answered ? 0x80 : 0)));
      putU64(out, r.number);
      putString(out, r.text);
      putString(out, r.text2);
      break;
    case RecordKind::kCall:
      putU8(out, static_cast<uint8_t>(r.type));
      putU8(out, r.sent ? 1 : 0);
      putU64(out, r.timeNs);
      putString(out, r.text);
      putU32(out, static_cast<uint32_t>(r.args.size()));
      for (uint64_t a : r.args) putU64(out, a);
      break;
    case RecordKind::kLoad:
      putU8(out, static_cast<uint8_t>((r.sent ? 1 : 0) | (r.answered ? 2 : 0)));
      putU64(out, r.number);
      putString(out, r.text);
      break;
    case RecordKind::kSensors:
      // Each sensor's fields after its size, so that a reader skips those it does not know.
      putU32(out, static_cast<uint32_t>(r.sensors.size()));
      for (const session::SimulatedSensor &s : r.sensors) {
        // An index rather than a pointer, because the appends below may move the vector's storage.
        const size_t start = out.size();
        putU32(out, 0);
        putU8(out, s.type);
        putString(out, s.name);
        putU32(out, s.handle);
        putU64(out, s.minIntervalNs);
        putU64(out, s.defaultIntervalNs);
        putU8(out, static_cast<uint8_t>((s.onChange ? 1 : 0) | (s.oneShot ? 2 : 0) |
                                        (s.occurrence ? 4 : 0) | (s.enabled ? 8 : 0) |
                                        (s.forwarded ? 16 : 0)));
        putU64(out, s.generated);
        putU64(out, s.droppedBySensor);
        putU64(out, s.intervalNs);
        putU64(out, s.latencyNs);
        putU32(out, s.fifoDepth);
        // The last field known here. A new one belongs after it, as older readers skip only what
        // trails the fields they know.
        putString(out, s.signal);
        // Leaves out the size field's own 4 bytes. The fixed fields and the two string lengths
        // come to 66 bytes, so a 5-byte name and a 3-byte signal give 74.
        const uint32_t size = static_cast<uint32_t>(out.size() - start - 4);
        for (int i = 0; i < 4; ++i) out[start + i] = static_cast<uint8_t>(size >> (8 * i));
      }
      break;
    case RecordKind::kProblems:
    case RecordKind::kIgnored:
      putU32(out, static_cast<uint32_t>(r.counts.size()));
      for (const auto &[what, count] : r.counts) {
        putString(out, what);
        // Problems are stored as texts alone, so an item takes at least 4 bytes there and 12 here;
        // parseRecord passes the same minimums to count().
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

// Inverting on entry and on return lets a result be passed back in as crc to continue over more
// bytes; empty input returns crc unchanged. The nine ASCII characters 123456789 take one
// eight-byte step and one single step and give 0xCBF43926.
uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    // The running checksum affects only the first four bytes. The first byte has seven more after
    // it in this step and so uses table 7; the last uses table 0.
    const uint32_t low = crc ^ getU32(data);
    const uint32_t high = getU32(data + 4);
    crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
          kCrc[4][low >> 24] ^ kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^
          kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
  }
  // The up to seven bytes left over, one at a time.
  for (; size > 0; ++data, --size) {
    crc = kCrc[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

void putU16(std::vector<uint8_t> &out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void putU32(std::vector<uint8_t> &out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}
uint16_t getU16(const uint8_t *in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }
// Each byte is widened before its shift, as in[3] << 24 on a plain int could reach the sign bit.
// Built from bytes, it works at any alignment and in any host byte order.
uint32_t getU32(const uint8_t *in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

namespace {
// Writes the header with a zero size, lets put append the body, then fills the size in. put must
// only append to out, since the size is taken from how far out grew.
template <typename PutBody>
void appendFramed(std::vector<uint8_t> &out, RecordKind kind, const PutBody &put) {
  const size_t start = out.size();
  out.push_back(static_cast<uint8_t>(kind));
  putU32(out, 0);
  put();
  const uint32_t size = static_cast<uint32_t>(out.size() - start - kRecordHeaderSize);
  // Skips the kind byte at start. A run record's body of two u64 values stores 16 as 10 00 00 00
  // in hex, and the whole record takes 21 bytes.
  for (int i = 0; i < 4; ++i) out[start + 1 + i] = static_cast<uint8_t>(size >> (8 * i));
}
}  // namespace

void appendRecord(std::vector<uint8_t> &out, const Record &record) {
  appendFramed(out, record.kind, [&] { putBody(out, record); });
}

void appendMessage(std::vector<uint8_t> &out, uint64_t receiveTimeNs, uint32_t type,
                   const uint8_t *bytes, size_t size) {
  // Shares putMessage with appendRecord, so both ways give the same bytes for the same message.
  appendFramed(out, RecordKind::kMessage,
               [&] { putMessage(out, receiveTimeNs, type, bytes, size); });
}

// When it returns false the record may be partly filled and should not be used.
bool parseRecord(RecordKind kind, const uint8_t *body, size_t size, Record *record) {
  Record &r = *record;
  // Cleared, not replaced: a reader parses into the same record again and again, and its
  // buffers keep their room.
  r.kind = kind;
  r.timeNs = 0;
  r.type = 0;
  r.number = 0;
  r.sent = r.answered = false;
  r.code = 0;
  r.text.clear();
  r.text2.clear();
  r.bytes.clear();
  r.args.clear();
  r.counts.clear();
  r.sensors.clear();
  r.fate = {};
  r.imperfection = {};
  r.fault = {};
  Fields in(body, size);
  switch (kind) {
    case RecordKind::kInfo:
      r.text.assign(reinterpret_cast<const char *>(body), size);
      // Returns here because nothing was read through in, so done() would be false for any text
      // that is not empty.
      return true;
    case RecordKind::kLine:
      r.number = in.u32();
      r.text = in.string();
      r.text2 = in.string();
      break;
    case RecordKind::kSend:
    case RecordKind::kMessage: {
      r.timeNs = in.u64();
      r.type = in.u32();
      // Hides the parameter of the same name: within this case size is the message's full length.
      const uint32_t size = in.u32();
      if (!in.ok()) break;
      // Checked before anything is reserved, so a corrupt size cannot cause a large allocation.
      // Fewer bytes claimed than the body still holds is a contradiction, not a cut tail.
      if (size > kMaxMessageSize || size < in.remaining()) return false;
      r.bytes.reserve(size);
      in.appendRest(&r.bytes);
      // Puts back the zeros putMessage left out: a size of 1000 with 100 bytes stored gains 900.
      r.bytes.resize(size, 0);
      break;
    }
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
      // Nothing is read, so done() accepts only an empty body.
      break;
    case RecordKind::kFeed: {
      r.type = in.u8();
      const uint8_t flags = in.u8();
      r.code = flags & 0x7F;
      r.answered = (flags & 0x80) != 0;
      r.number = in.u64();
      r.text = in.string();
      r.text2 = in.string();
      break;
    }
    case RecordKind::kCall: {
      r.type = in.u8();
      r.sent = in.u8() != 0;
      r.timeNs = in.u64();
      r.text = in.string();
      const uint32_t n = in.count(8);
      for (uint32_t i = 0; i < n && in.ok(); ++i) r.args.push_back(in.u64());
      break;
    }
    case RecordKind::kLoad: {
      const uint8_t flags = in.u8();
      r.sent = (flags & 1) != 0;
      r.answered = (flags & 2) != 0;
      r.number = in.u64();
      r.text = in.string();
      break;
    }
    case RecordKind::kSensors: {
      const uint32_t n = in.count(4);  // each sensor's size at least
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        const uint32_t size = in.u32();
        const uint8_t *entry = in.take(size);
        // take() has marked the body bad, so the final done() returns false.
        if (entry == nullptr) break;
        // Reads within this entry alone, so a short one fails instead of running into the next
        // sensor's bytes.
        Fields f(entry, size);
        session::SimulatedSensor s;
        s.type = f.u8();
        s.name = f.string();
        s.handle = f.u32();
        s.minIntervalNs = f.u64();
        s.defaultIntervalNs = f.u64();
        const uint8_t flags = f.u8();
        s.onChange = (flags & 1) != 0;
        s.oneShot = (flags & 2) != 0;
        s.occurrence = (flags & 4) != 0;
        s.enabled = (flags & 8) != 0;
        s.forwarded = (flags & 16) != 0;
        s.generated = f.u64();
        s.droppedBySensor = f.u64();
        s.intervalNs = f.u64();
        s.latencyNs = f.u64();
        s.fifoDepth = f.u32();
        s.signal = f.string();
        if (!f.ok()) return false;  // fields after these are a later tool's: skipped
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
      // Compared as a raw number before the cast, so that no value above kClear becomes a Kind.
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
  // Bytes left over fail as well, so a field added to the end of a body makes this parser refuse
  // the record; only the entries of kSensors may grow.
  return in.done();
}

#ifdef ORVELT_HAVE_ZSTD
bool canCompress() { return true; }

bool compress(const std::vector<uint8_t> &raw, std::vector<uint8_t> *out) {
  // With room for zstd's worst case, compression cannot fail for lack of space.
  out->resize(ZSTD_compressBound(raw.size()));
  const size_t size = ZSTD_compress(out->data(), out->size(), raw.data(), raw.size(), 1);
  // Equal size counts as failure too, as nothing is gained. out then still has the bound's length
  // and its contents mean nothing.
  if (ZSTD_isError(size) || size >= raw.size()) return false;
  out->resize(size);
  return true;
}

bool decompress(const uint8_t *stored, size_t storedSize, size_t rawSize, std::vector<uint8_t> *out,
                const char **why) {
  // Allocates the claimed size before looking at the data, so the caller has to bound rawSize
  // first.
  out->resize(rawSize);
  const size_t size = ZSTD_decompress(out->data(), rawSize, stored, storedSize);
  // A frame that holds more than rawSize is a zstd error; one that holds less unpacks but returns
  // a smaller size.
  if (ZSTD_isError(size) || size != rawSize) {
    *why = "its compressed records do not unpack to the size its header gives";
    return false;
  }
  return true;
}
#else
bool canCompress() { return false; }
// The same answer as for data that would not shrink, so a caller needs no separate path for builds
// without zstd.
bool compress(const std::vector<uint8_t> &, std::vector<uint8_t> *) { return false; }
bool decompress(const uint8_t *, size_t, size_t, std::vector<uint8_t> *, const char **why) {
  *why = "it is compressed with zstd, which this build of the tool cannot read";
  return false;
}
#endif

}  // namespace orvelt::recording::format
