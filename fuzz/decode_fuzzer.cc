// Copyright 2026 The ORVELT Authors.
//
// Coverage-guided fuzzing of the host's decoder (decodeResponse, decodeBatch) against a model of
// what the nanoapp can send, written here apart from the library: from raw bytes at byte
// offsets, with its own rate arithmetic. Every input is decoded both as a response and as a
// batch; the decoder must agree with the model on every verdict, keep the bytes of a record of
// the right type and size, leave the record zero otherwise, and say why it refuses in one short
// printable line. Any difference aborts.
//
// An input is either a message as it stands or a good message with bytes patched:
//   byte 0        a template number; 0x80 set: after patching, make the message's derived
//                 fields agree again (a status answer's cur_rate, a batch's numSamples)
//   template      bytes 1.. are patches of 3 bytes each: offset (16 bits, little-endian, taken
//                 modulo the message size) and the byte to put there
//   raw (>= the   bytes 1 to 4 are the message type (little-endian), the rest is the message
//   template count)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_test/wire_model.h"

namespace {

namespace proto = orvelt::host;
namespace wire = orvelt::test::wire;
using wire::Payload;
using Bytes = std::vector<uint8_t>;

// --- The model --------------------------------------------------------------------------------

uint32_t le32(const uint8_t *d, size_t at) {
  return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
         static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

uint64_t le64(const uint8_t *d, size_t at) {
  return static_cast<uint64_t>(le32(d, at)) | static_cast<uint64_t>(le32(d, at + 4)) << 32;
}

void put32(uint8_t *d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    d[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// v rounded to 24 significant bits, to nearest, ties to even, as an exact long double.
long double toSingle(long double v) {
  int e;
  const long double m = std::frexp(v, &e);
  return std::ldexp(std::nearbyint(std::ldexp(m, 24)), e - 24);
}

// The nanoapp's status rate: single precision 1e9 / interval, times 1024, truncated, all ones
// from 2^32 on. long double holds every 64-bit interval exactly and rounds the quotient to 64
// bits, from which rounding to 24 gives the correctly rounded single quotient.
uint32_t modelRate(uint64_t interval) {
  if (interval == 0) {
    return UINT32_MAX;
  }
  const long double f = toSingle(static_cast<long double>(interval));
  const long double p = toSingle(1e9L / f) * 1024.0L;
  return p >= 4294967296.0L ? UINT32_MAX : static_cast<uint32_t>(p);
}

bool allZero(const uint8_t *d, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (d[i] != 0) {
      return false;
    }
  }
  return true;
}

// Responses: rc 0 or 1 where the command allows it; the bytes that the answer sets hold what
// it may set; every other byte is zero.
bool modelResponseOk(uint32_t type, const uint8_t *d, size_t n) {
  if (type < 0x10001 || type > 0x1000B || n != 256) {
    return false;
  }
  const uint32_t command = type - 0x10000;  // 1 reset ... 11 trigger
  const uint32_t rc = le32(d, 0);
  if (rc > 1) {
    return false;
  }
  const bool canFail = command == 5 || command == 6 || command == 8 || command == 9 ||
                       command == 10 || command == 11;
  const bool canSucceed = command != 11;
  if ((rc == 1 && !canFail) || (rc == 0 && !canSucceed)) {
    return false;
  }
  bool free[256] = {};  // bytes that may hold anything the checks below allow
  for (size_t i = 0; i < 4; ++i) {
    free[i] = true;
  }
  if (rc == 0 && command == 2) {
    if (le32(d, 4) != 1) {
      return false;
    }
    for (size_t i = 4; i < 8; ++i) {
      free[i] = true;
    }
  }
  if (rc == 0 && command == 5 && le32(d, 208) != 0) {
    const uint32_t sensorType = le32(d, 208);
    const size_t length = d[12];
    if (sensorType > 255 || length > 64) {
      return false;
    }
    for (size_t i = 0; i < length; ++i) {
      if (d[13 + i] == 0) {
        return false;
      }
      free[13 + i] = true;
    }
    for (size_t i : {8, 9, 10, 11, 12, 208}) {
      free[i] = true;
    }
  }
  if (rc == 0 && command == 9) {
    if (le32(d, 248) > 1 || le32(d, 228) != modelRate(le64(d, 232))) {
      return false;
    }
    for (size_t i = 228; i < 252; ++i) {
      free[i] = true;
    }
  }
  for (size_t i = 0; i < 256; ++i) {
    if (!free[i] && d[i] != 0) {
      return false;
    }
  }
  return true;
}

// Batches: the header as the nanoapp fills it, the samples its payload allows, zeros after.
bool modelBatchOk(uint32_t type, const uint8_t *d, size_t n) {
  if (type < 0x0101 || type > 0x01FF || n != wire::kBatchSize) {
    return false;
  }
  const uint32_t sensorType = type - wire::kBatchTypeBase;
  const Payload kind = wire::payloadOf(sensorType);
  if (kind == Payload::kNone) {
    return false;
  }
  const uint8_t axes = wire::numAxisOf(kind);
  const uint32_t count = le32(d, 40);
  if (le32(d, 0) != 0 || !allZero(d, 4, 8) || le64(d, 8) != wire::kAppId ||
      le32(d, 16) != sensorType || d[20] != axes || count > wire::kMaxSamples ||
      (kind == Payload::kOccurrence && count != 0) || d[21] != count || !allZero(d, 22, 32)) {
    return false;
  }
  for (size_t k = 0; k < count; ++k) {
    const size_t at = wire::kSamplesOffset + wire::kSampleSize * k;
    if (k == 0 && le32(d, at) != 0) {
      return false;
    }
    const uint32_t x = le32(d, at + 4);
    const bool oneValue = kind == Payload::kFloat || kind == Payload::kByte;
    if (oneValue && (le32(d, at + 8) != 0 || le32(d, at + 12) != 0)) {
      return false;
    }
    if (kind == Payload::kByte && x != 0 && x != 0x3F800000) {
      return false;
    }
  }
  return allZero(d, wire::kSamplesOffset + wire::kSampleSize * count, wire::kBatchSize);
}

// --- Templates: messages as the nanoapp sends them ---------------------------------------------

struct Template {
  uint32_t type;
  Bytes bytes;
};

Bytes response(uint32_t rc) {
  Bytes b(256, 0);
  put32(b.data(), 0, rc);
  return b;
}

Bytes batch(uint32_t sensorType, uint8_t axes, uint32_t count, uint32_t x, uint32_t yz) {
  Bytes b(1648, 0);
  const uint64_t appId = UINT64_C(0x2054415256000040);
  put32(b.data(), 8, static_cast<uint32_t>(appId));
  put32(b.data(), 12, static_cast<uint32_t>(appId >> 32));
  put32(b.data(), 16, sensorType);
  b[20] = axes;
  b[21] = static_cast<uint8_t>(count);
  put32(b.data(), 32, 5000000);
  put32(b.data(), 40, count);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t at = 44 + 16 * k;
    put32(b.data(), at, k == 0 ? 0 : 20000000);
    put32(b.data(), at + 4, (k % 2) ? x : 0);
    put32(b.data(), at + 8, yz);
    put32(b.data(), at + 12, yz);
  }
  return b;
}

std::vector<Template> makeTemplates() {
  std::vector<Template> t;
  t.push_back({0x10001, response(0)});
  Bytes info = response(0);
  put32(info.data(), 4, 1);
  t.push_back({0x10002, info});
  t.push_back({0x10003, response(0)});
  t.push_back({0x10004, response(0)});
  Bytes found = response(0);
  const char name[] = "Simulated Accelerometer";
  put32(found.data(), 8, 1001);
  found[12] = sizeof(name) - 1;
  std::memcpy(found.data() + 13, name, sizeof(name) - 1);
  put32(found.data(), 208, 1);
  t.push_back({0x10005, found});
  t.push_back({0x10005, response(0)});  // not found
  t.push_back({0x10006, response(0)});
  t.push_back({0x10006, response(1)});
  t.push_back({0x10007, response(0)});
  t.push_back({0x10008, response(0)});
  Bytes status = response(0);
  put32(status.data(), 228, 51200);
  put32(status.data(), 232, 20000000);
  put32(status.data(), 240, 100000000);
  put32(status.data(), 248, 1);
  t.push_back({0x10009, status});
  t.push_back({0x10009, response(1)});
  t.push_back({0x1000A, response(0)});
  t.push_back({0x1000B, response(1)});
  t.push_back({0x0101, batch(1, 3, 100, 0x411CCCCD, 0xBF800000)});
  t.push_back({0x0101, batch(1, 3, 7, 0x7FC00000, 0x80000000)});
  t.push_back({0x010A, batch(10, 1, 5, 0x447D5000, 0)});
  t.push_back({0x010D, batch(13, 1, 5, 0x3F800000, 0)});
  t.push_back({0x0102, batch(2, 0, 0, 0, 0)});
  t.push_back({0x0103, batch(3, 0, 0, 0, 0)});
  t.push_back({0x0106, batch(6, 3, 0, 0, 0)});
  t.push_back({0x0137, batch(55, 3, 3, 0x3F000000, 0x3E800000)});
  return t;
}

const std::vector<Template> &templates() {
  static const std::vector<Template> all = makeTemplates();
  return all;
}

// --- Checks -----------------------------------------------------------------------------------

[[noreturn]] void fail(const std::string &what, uint32_t type, const uint8_t *d, size_t n) {
  std::fprintf(stderr,
               "\n*** decoder check failed: %s\nmessage type 0x%08X, %zu bytes:", what.c_str(),
               type, n);
  for (size_t i = 0; i < n; ++i) {
    if (d[i] != 0) {
      std::fprintf(stderr, " [%zu]=%02X", i, d[i]);
    }
  }
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  std::abort();
}

bool printableLine(const std::string &text) {
  if (text.empty() || text.size() > 200) {
    return false;
  }
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

template <typename Record>
void checkOne(const char *what, const proto::Decoded<Record> &decoded, bool modelOk,
              bool rightTypeAndSize, uint32_t type, const uint8_t *d, size_t n) {
  const std::string name = what;
  if (decoded.ok() != modelOk) {
    fail(name + (modelOk ? " refused by the decoder, accepted by the model: " + decoded.error
                         : " accepted by the decoder, refused by the model"),
         type, d, n);
  }
  if (!decoded.ok() && !printableLine(decoded.error)) {
    fail(name + " refused without a one-line reason: '" + decoded.error + "'", type, d, n);
  }
  Record zero{};
  const void *expected = rightTypeAndSize ? static_cast<const void *>(d) : &zero;
  if (std::memcmp(&decoded.record, expected, sizeof(Record)) != 0) {
    fail(name + (rightTypeAndSize ? " record differs from the message's bytes"
                                  : " record not zero for a message of the wrong type or size"),
         type, d, n);
  }
}

void checkMessage(uint32_t type, const uint8_t *d, size_t n) {
  const auto response = proto::decodeResponse(type, d, n);
  checkOne("response", response, modelResponseOk(type, d, n),
           type >= 0x10001 && type <= 0x1000B && n == 256, type, d, n);
  const auto batch = proto::decodeBatch(type, d, n);
  checkOne("batch", batch, modelBatchOk(type, d, n), type >= 0x0101 && type <= 0x01FF && n == 1648,
           type, d, n);
  // The library's conversion directly, on any interval: the first 8 bytes.
  if (n >= 8 && proto::nanoappIntervalToRate(le64(d, 0)) != modelRate(le64(d, 0))) {
    fail("nanoappIntervalToRate differs from the model", type, d, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::vector<Template> &all = templates();
  const size_t choice = data[0] & 0x7F;
  if (choice >= all.size()) {
    // A message as it stands, in a block of exactly its size so that a read past it shows.
    if (size < 5) {
      return 0;
    }
    const uint32_t type = le32(data, 1);
    const size_t n = size - 5;
    std::unique_ptr<uint8_t[]> block(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(block.get(), data + 5, n);
    checkMessage(type, n == 0 ? nullptr : block.get(), n);
    return 0;
  }
  const Template &t = all[choice];
  Bytes bytes = t.bytes;
  for (size_t at = 1; at + 3 <= size; at += 3) {
    const size_t offset = (data[at] | static_cast<size_t>(data[at + 1]) << 8) % bytes.size();
    bytes[offset] = data[at + 2];
  }
  if ((data[0] & 0x80) != 0) {
    if (bytes.size() == 256) {
      put32(bytes.data(), 228, modelRate(le64(bytes.data(), 232)));
    } else {
      bytes[21] = bytes[40];
    }
  }
  checkMessage(t.type, bytes.data(), bytes.size());
  return 0;
}
