// Copyright 2026 The ORVELT Authors.
//
// The forwarder, through the simulated runtime and the real orvelt.so: sensor data events become
// 1648-byte batches of at most 100 samples. Every expected batch is worked out here from the
// readings by a plain model of the batch (below), written byte by byte at the batch's fixed
// offsets, and compared whole with what the nanoapp sent. Event data is written byte by byte in
// CHRE's layout and ends right before a guard page, so a read past the last reading faults.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nanoapp_test_fixture.h"
#include "orvelt_sim/guarded_buffer.h"
#include "orvelt_test/bytes.h"
#include "orvelt_test/wire_model.h"

namespace orvelt::testing {
namespace {

using sim::Call;
using sim::GuardedBuffer;
using sim::SentMessage;

// --- Event data, as the runtime hands it over -------------------------------------------------

// The payload kinds as the tests' wire model has them, apart from the nanoapp's own table.
using Kind = test::wire::Payload;

const char *nameOf(Kind kind) {
  switch (kind) {
    case Kind::kThreeAxis:
      return "three-axis";
    case Kind::kFloat:
      return "float";
    case Kind::kByte:
      return "byte";
    case Kind::kOccurrence:
      return "occurrence";
    case Kind::kNone:
      break;
  }
  return "?";
}

//! A test name part: the kind, the event type and the reading count, e.g. ThreeAxis0x0101x250.
std::string caseName(Kind kind, uint16_t eventType, size_t readings) {
  const char *kindName = kind == Kind::kThreeAxis ? "ThreeAxis"
                         : kind == Kind::kFloat   ? "Float"
                         : kind == Kind::kByte    ? "Byte"
                                                  : "Occurrence";
  char name[48];
  std::snprintf(name, sizeof(name), "%s0x%04Xx%zu", kindName, eventType, readings);
  return name;
}

// CHRE's sensor data layout: a 16-byte header (baseTimestamp at 0, sensorHandle at 8,
// readingCount at 12, two reserved bytes), then the readings, each starting with its 32-bit
// timestampDelta. Three-axis readings are 16 bytes (x, y, z at 4, 8, 12), float readings 8
// (value at 4), byte readings 8 (value byte at 4, three padding bytes), occurrences 4.
constexpr size_t kHeaderSize = 16;

// The layout above is also our CHRE header's.
static_assert(sizeof(chreSensorDataHeader) == kHeaderSize);
static_assert(offsetof(chreSensorDataHeader, readingCount) == 12);
static_assert(sizeof(chreSensorThreeAxisData::chreSensorThreeAxisSampleData) == 16);
static_assert(sizeof(chreSensorFloatData::chreSensorFloatSampleData) == 8);
static_assert(sizeof(chreSensorByteData::chreSensorByteSampleData) == 8);
static_assert(sizeof(chreSensorOccurrenceData::chreSensorOccurrenceSampleData) == 4);

//! One reading; which values an event carries depends on its kind.
struct Reading {
  uint32_t delta = 0;
  uint32_t x = 0, y = 0, z = 0;  // bits of the floats: three-axis x, y, z; float value in x
  uint8_t byte = 0;              // the byte reading's value byte (isNear is bit 0)
};

struct Event {
  Kind kind = Kind::kThreeAxis;
  uint64_t baseTimestamp = 0;
  std::vector<Reading> readings;
  //! Leave the readings out of the data (the header still counts them): reading one faults.
  bool headerOnly = false;
};

// The event's data, last byte right before a guard page. What the forwarder must not read
// (sensorHandle, the header's reserved bytes, a byte reading's padding) holds garbage.
std::unique_ptr<GuardedBuffer> place(const Event &event) {
  const size_t stored = event.headerOnly ? 0 : event.readings.size();
  const size_t stride = test::wire::chreReadingSize(event.kind);
  auto data =
      std::make_unique<GuardedBuffer>(kHeaderSize + stored * stride, alignof(chreSensorDataHeader));
  uint8_t *p = data->data();
  test::putLe<uint64_t>(p, 0, event.baseTimestamp);
  test::putLe<uint32_t>(p, 8, 0x5EE5A11Eu);
  test::putLe<uint16_t>(p, 12, static_cast<uint16_t>(event.readings.size()));
  test::putLe<uint16_t>(p, 14, 0xEEEE);
  for (size_t k = 0; k < stored; ++k) {
    const Reading &r = event.readings[k];
    uint8_t *at = p + kHeaderSize + k * stride;
    test::putLe<uint32_t>(at, 0, r.delta);
    switch (event.kind) {
      case Kind::kThreeAxis:
        test::putLe<uint32_t>(at, 4, r.x);
        test::putLe<uint32_t>(at, 8, r.y);
        test::putLe<uint32_t>(at, 12, r.z);
        break;
      case Kind::kFloat:
        test::putLe<uint32_t>(at, 4, r.x);
        break;
      case Kind::kByte:
        at[4] = r.byte;
        std::memset(at + 5, 0xA5, 3);  // padding
        break;
      case Kind::kOccurrence:
      case Kind::kNone:
        break;
    }
  }
  return data;
}

//! A fixed pseudo-random sequence (xorshift32), so readings differ in every field and bit.
class Pattern {
 public:
  explicit Pattern(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

//! count readings of arbitrary deltas (full 32 bits, so sums outgrow 32 bits) and values (any
//! bit pattern, NaNs included).
std::vector<Reading> arbitraryReadings(size_t count, uint32_t seed = 1) {
  Pattern pattern(seed);
  std::vector<Reading> readings(count);
  for (Reading &r : readings) {
    r.delta = pattern.next();
    r.x = pattern.next();
    r.y = pattern.next();
    r.z = pattern.next();
    r.byte = static_cast<uint8_t>(pattern.next());
  }
  return readings;
}

// --- The model: what the host must receive ----------------------------------------------------

struct Sample {
  uint32_t deltaTime, x, y, z;
};

struct Batch {
  uint32_t sensorType;
  uint8_t numAxis;
  uint64_t firstSampleTs;
  std::vector<Sample> samples;
};

constexpr size_t kBatchSize = 1648;
constexpr uint64_t kAppId = 0x2054415256000040u;
constexpr uint32_t kOne = 0x3F800000u;  // 1.0f

Sample sampleOf(Kind kind, const Reading &r) {
  switch (kind) {
    case Kind::kThreeAxis:
      return {r.delta, r.x, r.y, r.z};
    case Kind::kFloat:
      return {r.delta, r.x, 0, 0};
    case Kind::kByte:
      return {r.delta, (r.byte & 1) != 0 ? kOne : 0, 0, 0};
    case Kind::kOccurrence:
    case Kind::kNone:
      break;
  }
  return {};
}

// The batches of an event: readings in runs of 100, each batch stamped with the absolute time
// of its first reading (the base plus every delta up to and including that reading's, modulo
// 2^64), the first sample's delta 0. An event without samples gives one batch at its base time.
std::vector<Batch> batchesOf(uint32_t sensorType, const Event &event) {
  const uint8_t numAxis = test::wire::numAxisOf(event.kind);
  if (event.kind == Kind::kOccurrence || event.readings.empty()) {
    return {{sensorType, numAxis, event.baseTimestamp, {}}};
  }
  std::vector<Batch> batches;
  uint64_t time = event.baseTimestamp;
  for (size_t k = 0; k < event.readings.size(); ++k) {
    time += event.readings[k].delta;  // reading k's absolute time
    Sample sample = sampleOf(event.kind, event.readings[k]);
    if (k % 100 == 0) {
      batches.push_back({sensorType, numAxis, time, {}});
      sample.deltaTime = 0;
    }
    batches.back().samples.push_back(sample);
  }
  return batches;
}

// The 1648 bytes of a batch: hub_id 0 at 0, app_id at 8, sensorType at 16, numAxis at 20,
// numSamples at 21 (numFlushes, biasBits, interrupt at 22 to 24 zero), firstSampleTs at 32,
// samples_len at 40, sample k at 44 + 16k (deltaTime, x, y, z); every other byte zero.
std::vector<uint8_t> imageOf(const Batch &batch) {
  std::vector<uint8_t> image(kBatchSize, 0);
  test::putLe<uint64_t>(image, 8, kAppId);
  test::putLe<uint32_t>(image, 16, batch.sensorType);
  test::putLe<uint8_t>(image, 20, batch.numAxis);
  test::putLe<uint8_t>(image, 21, static_cast<uint8_t>(batch.samples.size()));
  test::putLe<uint64_t>(image, 32, batch.firstSampleTs);
  test::putLe<uint32_t>(image, 40, static_cast<uint32_t>(batch.samples.size()));
  for (size_t k = 0; k < batch.samples.size(); ++k) {
    const Sample &s = batch.samples[k];
    const size_t at = 44 + 16 * k;
    test::putLe<uint32_t>(image, at, s.deltaTime);
    test::putLe<uint32_t>(image, at + 4, s.x);
    test::putLe<uint32_t>(image, at + 8, s.y);
    test::putLe<uint32_t>(image, at + 12, s.z);
  }
  return image;
}

// Names the field at a batch offset, for failure messages.
std::string fieldAt(size_t offset) {
  if (offset >= 44 && offset < 1644) {
    const size_t k = (offset - 44) / 16;
    static const char *const kNames[] = {"deltaTime", "x", "y", "z"};
    return "samples[" + std::to_string(k) + "]." + kNames[(offset - 44) % 16 / 4];
  }
  struct Field {
    size_t end;
    const char *name;
  };
  static const Field kFields[] = {{4, "hub_id"},
                                  {8, "reserved 4..7"},
                                  {16, "app_id"},
                                  {20, "sensorType"},
                                  {21, "numAxis"},
                                  {22, "numSamples"},
                                  {23, "numFlushes"},
                                  {24, "biasBits"},
                                  {25, "interrupt"},
                                  {32, "reserved 25..31"},
                                  {40, "firstSampleTs"},
                                  {44, "samples_len"},
                                  {1648, "reserved 1644..1647"}};
  for (const Field &f : kFields) {
    if (offset < f.end) {
      return f.name;
    }
  }
  return "past the batch";
}

::testing::AssertionResult sameImage(const std::vector<uint8_t> &actual,
                                     const std::vector<uint8_t> &expected) {
  const std::string diff = test::byteDiff(actual, expected, fieldAt, 8);
  if (diff.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << diff;
}

//! The calls of n batches sent under one type, all within the event; the runtime releases
//! them after it.
std::vector<Call> sendCalls(size_t n, uint32_t messageType) {
  std::vector<Call> calls;
  for (size_t i = 0; i < n; ++i) {
    calls.push_back({"chreHeapAlloc", {kBatchSize, 1}});
    calls.push_back({"chreSendMessageToHost", {kBatchSize, messageType, 1}});
  }
  calls.insert(calls.end(), n, Call{"chreHeapFree", {}});
  return calls;
}

// Fills the stack where the nanoapp's frames will lie with garbage, so that a byte of its local
// record left unset shows up instead of passing as a lucky zero.
[[gnu::noinline]] void paintStack() {
  uint8_t area[32 * 1024];
  std::memset(area, 0xEE, sizeof(area));
  asm volatile("" : : "r"(area) : "memory");
}

class Forwarding : public NanoappTest {
 protected:
  //! Delivers the event under eventType and returns what it sent.
  std::vector<SentMessage> forward(uint16_t eventType, const Event &sensorEvent) {
    const std::unique_ptr<GuardedBuffer> data = place(sensorEvent);
    paintStack();
    event(eventType, data->data());
    return runtime_.takeMessages();
  }

  //! Checks every message against the model: count, type, length and whole image.
  static void expectBatches(const std::vector<SentMessage> &sent, uint32_t messageType,
                            const std::vector<Batch> &want) {
    ASSERT_EQ(sent.size(), want.size());
    int failures = 0;
    for (size_t i = 0; i < sent.size() && failures < 3; ++i) {
      EXPECT_EQ(sent[i].type, messageType) << "batch " << i;
      const ::testing::AssertionResult same = sameImage(sent[i].bytes, imageOf(want[i]));
      EXPECT_TRUE(same) << "batch " << i << " of " << sent.size();
      failures += same ? 0 : 1;
    }
  }
};

// --- Each forwarded type and its payload kind --------------------------------------------------

struct TypeCase {
  uint16_t eventType;
  Kind kind;  // by the type's low byte, from the batch type table
};

std::string typeCaseName(const ::testing::TestParamInfo<TypeCase> &info) {
  char name[16];
  std::snprintf(name, sizeof(name), "Event0x%04X", info.param.eventType);
  return name;
}

class ForwardedType : public Forwarding, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ForwardedType, OneBatchOfTheTypesKindUnderTheLowByte) {
  const TypeCase c = GetParam();
  const uint32_t sensorType = c.eventType & 0xFFu;
  const uint32_t messageType = 0x100 + sensorType;  // 0x02NN goes out as 0x01NN
  Event event{c.kind, 987654321, arbitraryReadings(3, c.eventType)};
  const std::vector<SentMessage> sent = forward(c.eventType, event);
  EXPECT_EQ(runtime_.calls(), sendCalls(1, messageType));
  expectBatches(sent, messageType, batchesOf(sensorType, event));
}

INSTANTIATE_TEST_SUITE_P(
    Types, ForwardedType,
    ::testing::Values(TypeCase{0x0101, Kind::kThreeAxis}, TypeCase{0x0106, Kind::kThreeAxis},
                      TypeCase{0x0107, Kind::kThreeAxis}, TypeCase{0x0108, Kind::kThreeAxis},
                      TypeCase{0x0109, Kind::kThreeAxis}, TypeCase{0x0137, Kind::kThreeAxis},
                      TypeCase{0x010A, Kind::kFloat}, TypeCase{0x010D, Kind::kByte},
                      TypeCase{0x0102, Kind::kOccurrence}, TypeCase{0x0103, Kind::kOccurrence},
                      TypeCase{0x0201, Kind::kThreeAxis}, TypeCase{0x0206, Kind::kThreeAxis},
                      TypeCase{0x0207, Kind::kThreeAxis}, TypeCase{0x0208, Kind::kThreeAxis},
                      TypeCase{0x0209, Kind::kThreeAxis}, TypeCase{0x0237, Kind::kThreeAxis},
                      TypeCase{0x020A, Kind::kFloat}, TypeCase{0x020D, Kind::kByte},
                      TypeCase{0x0202, Kind::kOccurrence}, TypeCase{0x0203, Kind::kOccurrence}),
    typeCaseName);

TEST_F(Forwarding, EveryOtherTypeSendsNothingAndAsksTheHeapForNothing) {
  const std::vector<uint32_t> forwarded = {1, 2, 3, 6, 7, 8, 9, 10, 13, 55};
  // The data holds only a header that claims readings: reading one would fault.
  Event event{Kind::kThreeAxis, 1000, arbitraryReadings(5), /*headerOnly=*/true};
  for (uint32_t eventType = 0x0100; eventType <= 0x02FF; ++eventType) {
    if (std::count(forwarded.begin(), forwarded.end(), eventType & 0xFFu) != 0) {
      continue;
    }
    SCOPED_TRACE(::testing::Message() << "event type 0x" << std::hex << eventType);
    EXPECT_TRUE(forward(static_cast<uint16_t>(eventType), event).empty());
    EXPECT_EQ(runtime_.calls(), std::vector<Call>{});
  }
}

// --- Chunks of at most 100 ---------------------------------------------------------------------

struct ChunkCase {
  uint16_t eventType;
  Kind kind;
  size_t readings;
  size_t batches;    // ceil(readings / 100)
  size_t lastHolds;  // readings - 100 * (batches - 1)
};

class Chunking : public Forwarding, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(Chunking, BatchesOfAHundredAndTheRestLast) {
  const ChunkCase c = GetParam();
  SCOPED_TRACE(::testing::Message() << nameOf(c.kind) << ", " << c.readings << " readings");
  const uint32_t messageType = 0x100 + (c.eventType & 0xFFu);
  Event event{c.kind, 5000, arbitraryReadings(c.readings, static_cast<uint32_t>(c.readings))};
  const std::vector<SentMessage> sent = forward(c.eventType, event);
  ASSERT_EQ(sent.size(), c.batches);
  EXPECT_EQ(test::getLe<uint32_t>(sent.back().bytes, 40), c.lastHolds);  // samples_len
  EXPECT_EQ(sent.back().bytes.at(21), c.lastHolds);                      // numSamples
  EXPECT_EQ(runtime_.calls(), sendCalls(c.batches, messageType));
  expectBatches(sent, messageType, batchesOf(c.eventType & 0xFFu, event));
}

INSTANTIATE_TEST_SUITE_P(Counts, Chunking,
                         ::testing::Values(ChunkCase{0x0101, Kind::kThreeAxis, 1, 1, 1},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 99, 1, 99},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 100, 1, 100},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 101, 2, 1},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 200, 2, 100},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 250, 3, 50},
                                           ChunkCase{0x0137, Kind::kThreeAxis, 250, 3, 50},
                                           ChunkCase{0x0101, Kind::kThreeAxis, 65535, 656, 35},
                                           ChunkCase{0x010A, Kind::kFloat, 101, 2, 1},
                                           ChunkCase{0x010A, Kind::kFloat, 250, 3, 50},
                                           ChunkCase{0x010A, Kind::kFloat, 65535, 656, 35},
                                           ChunkCase{0x010D, Kind::kByte, 101, 2, 1},
                                           ChunkCase{0x010D, Kind::kByte, 250, 3, 50},
                                           ChunkCase{0x010D, Kind::kByte, 65535, 656, 35}),
                         [](const ::testing::TestParamInfo<ChunkCase> &info) {
                           return caseName(info.param.kind, info.param.eventType,
                                           info.param.readings);
                         });

// --- Timestamps --------------------------------------------------------------------------------

std::vector<Reading> readingsWithDeltas(size_t count, uint32_t first, uint32_t others) {
  std::vector<Reading> readings = arbitraryReadings(count);
  for (size_t k = 0; k < count; ++k) {
    readings[k].delta = k == 0 ? first : others;
  }
  return readings;
}

// Two batches of 150 readings: each carries the time of its own first reading, its first
// delta 0 and the others as sent, the running sum in 64 bits.
struct TimeCase {
  const char *name;
  uint64_t base;
  uint32_t firstDelta, otherDeltas;
  uint64_t firstSampleTs[2];  // worked out by hand in the rows' comments
};
void PrintTo(const TimeCase &c, std::ostream *out) { *out << c.name; }

class BatchTimes : public Forwarding, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(BatchTimes, EachBatchCarriesTheTimeOfItsOwnFirstReading) {
  const TimeCase &c = GetParam();
  Event event{Kind::kThreeAxis, c.base, readingsWithDeltas(150, c.firstDelta, c.otherDeltas)};
  const std::vector<SentMessage> sent = forward(0x0101, event);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t b = 0; b < 2; ++b) {
    SCOPED_TRACE(::testing::Message() << "batch " << b);
    EXPECT_EQ(test::getLe<uint64_t>(sent[b].bytes, 32), c.firstSampleTs[b]);
    EXPECT_EQ(test::getLe<uint32_t>(sent[b].bytes, 40), b == 0 ? 100u : 50u);
    for (size_t k = 0; k < (b == 0 ? 100u : 50u); ++k) {
      EXPECT_EQ(test::getLe<uint32_t>(sent[b].bytes, 44 + 16 * k), k == 0 ? 0u : c.otherDeltas)
          << "sample " << k;
    }
  }
  expectBatches(sent, 0x0101, batchesOf(1, event));
}

INSTANTIATE_TEST_SUITE_P(
    Times, BatchTimes,
    ::testing::Values(
        // Reading 0 at 100 + 4 = 104, reading 100 at 100 + 4 + 100 * 2 = 304.
        TimeCase{"OwnFirstReading", 100, 4, 2, {104, 304}},
        // 2^64 - 16 + (2^32 - 1) wraps to 2^32 - 17 = 0xFFFFFFEF; the second batch adds 100
        // deltas of 2^31, 50 * 2^32 = 0x32'00000000, past what 32 bits hold.
        TimeCase{"WrapModuloTwoToTheSixtyFour",
                 0xFFFFFFFFFFFFFFF0u,
                 0xFFFFFFFF,
                 1u << 31,
                 {0xFFFFFFEFu, 0x32FFFFFFEFu}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Values --------------------------------------------------------------------------------------

// One-value readings: the value each becomes as the batch's x, with y and z zero.
struct ValueCase {
  const char *name;
  uint16_t eventType;
  Kind kind;
  uint64_t base;
  uint32_t delta;
  std::vector<uint32_t> values;  // float readings: the value's bits; byte readings: the byte
  std::vector<uint32_t> wantX;   // the bits of x
};
void PrintTo(const ValueCase &c, std::ostream *out) { *out << c.name; }

class OneValueReadings : public Forwarding, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(OneValueReadings, BecomeXWithYAndZZero) {
  const ValueCase &c = GetParam();
  ASSERT_EQ(c.values.size(), c.wantX.size());
  Event event{c.kind, c.base, {}};
  for (uint32_t value : c.values) {
    Reading r;
    r.delta = c.delta;
    r.x = c.kind == Kind::kFloat ? value : 0;
    r.byte = c.kind == Kind::kByte ? static_cast<uint8_t>(value) : 0;
    event.readings.push_back(r);
  }
  const std::vector<SentMessage> sent = forward(c.eventType, event);
  ASSERT_EQ(sent.size(), 1u);
  for (size_t k = 0; k < c.values.size(); ++k) {
    EXPECT_EQ(test::getLe<uint32_t>(sent[0].bytes, 44 + 16 * k + 4), c.wantX[k]) << "sample " << k;
    EXPECT_EQ(test::getLe<uint64_t>(sent[0].bytes, 44 + 16 * k + 8), 0u) << "y, z of sample " << k;
  }
  expectBatches(sent, c.eventType, batchesOf(c.eventType & 0xFFu, event));
}

// IEEE 754 single-precision patterns: signed zeros, 1.0, the smallest subnormal, the largest
// finite, infinities, quiet NaNs (one with a payload) and signalling NaNs, which a trip
// through a floating-point register would quiet.
const std::vector<uint32_t> kFloatPatterns = {
    0x00000000, 0x80000000, 0x3F800000, 0x00000001, 0x7F7FFFFF, 0x7F800000, 0xFF800000,
    0x7FC00000, 0xFFC12345, 0x7F800001, 0x7FA00000, 0xFF800001, 0x7FBFFFFF};

INSTANTIATE_TEST_SUITE_P(
    Values, OneValueReadings,
    ::testing::Values(ValueCase{"PressurePassesBitForBitNaNsIncluded", 0x010A, Kind::kFloat, 42, 10,
                                kFloatPatterns, kFloatPatterns},
                      // isNear is bit 0; the invalid bit (1) and the others are not read.
                      ValueCase{"ProximityIsOneWhenBitZeroIsSetElseZero",
                                0x010D,
                                Kind::kByte,
                                7,
                                1,
                                {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF},
                                {0, kOne, 0, kOne, 0, kOne}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Events without samples
// ------------------------------------------------------------------------

struct EmptyCase {
  uint16_t eventType;
  Kind kind;
  size_t readings;
  bool headerOnly;
};

class WithoutSamples : public Forwarding, public ::testing::WithParamInterface<EmptyCase> {};

// Occurrences read nothing but the base time, however many readings they hold; data events
// without readings give one empty batch at their base time and read no reading.
TEST_P(WithoutSamples, OneEmptyBatchAtTheBaseTime) {
  const EmptyCase c = GetParam();
  SCOPED_TRACE(::testing::Message() << nameOf(c.kind) << ", " << c.readings << " readings"
                                    << (c.headerOnly ? ", header only" : ""));
  const uint32_t sensorType = c.eventType & 0xFFu;
  Event event{c.kind, 0x0123456789ABCDEFu, arbitraryReadings(c.readings), c.headerOnly};
  const std::vector<SentMessage> sent = forward(c.eventType, event);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.at(20), test::wire::numAxisOf(c.kind));
  EXPECT_EQ(sent[0].bytes.at(21), 0u);
  EXPECT_EQ(test::getLe<uint64_t>(sent[0].bytes, 32), 0x0123456789ABCDEFu);
  EXPECT_EQ(test::getLe<uint32_t>(sent[0].bytes, 40), 0u);
  EXPECT_EQ(runtime_.calls(), sendCalls(1, 0x100 + sensorType));
  expectBatches(sent, 0x100 + sensorType, batchesOf(sensorType, event));
}

INSTANTIATE_TEST_SUITE_P(Events, WithoutSamples,
                         ::testing::Values(EmptyCase{0x0102, Kind::kOccurrence, 7, false},
                                           EmptyCase{0x0103, Kind::kOccurrence, 7, false},
                                           EmptyCase{0x0102, Kind::kOccurrence, 0, false},
                                           EmptyCase{0x0203, Kind::kOccurrence, 1, true},
                                           EmptyCase{0x0102, Kind::kOccurrence, 65535, true},
                                           EmptyCase{0x0101, Kind::kThreeAxis, 0, false},
                                           EmptyCase{0x0209, Kind::kThreeAxis, 0, false},
                                           EmptyCase{0x010A, Kind::kFloat, 0, false},
                                           EmptyCase{0x010D, Kind::kByte, 0, false}),
                         [](const ::testing::TestParamInfo<EmptyCase> &info) {
                           return caseName(info.param.kind, info.param.eventType,
                                           info.param.readings) +
                                  (info.param.headerOnly ? "HeaderOnly" : "");
                         });

// --- Refusals ------------------------------------------------------------------------------------

class HeapRefusal : public Forwarding, public ::testing::WithParamInterface<size_t> {};

// The nth block refused: the batches before it stay sent, the rest of the event is dropped
// and no further block is asked for.
TEST_P(HeapRefusal, DropsTheRestOfTheEvent) {
  const size_t nth = GetParam();
  Event event{Kind::kThreeAxis, 1000, arbitraryReadings(250)};
  runtime_.refuseAllocation(nth);
  const std::vector<SentMessage> sent = forward(0x0101, event);
  std::vector<Call> want;
  for (size_t i = 1; i < nth; ++i) {
    want.push_back({"chreHeapAlloc", {kBatchSize, 1}});
    want.push_back({"chreSendMessageToHost", {kBatchSize, 0x0101, 1}});
  }
  want.push_back({"chreHeapAlloc", {kBatchSize, 0}});
  want.insert(want.end(), nth - 1, Call{"chreHeapFree", {}});
  EXPECT_EQ(runtime_.calls(), want);
  std::vector<Batch> batches = batchesOf(1, event);
  batches.resize(nth - 1);
  expectBatches(sent, 0x0101, batches);
}

INSTANTIATE_TEST_SUITE_P(Blocks, HeapRefusal, ::testing::Values(1, 2, 3));

class SendRefusal : public Forwarding, public ::testing::WithParamInterface<size_t> {};

// A refused send is not looked at: every batch still goes out, with the same timestamps.
TEST_P(SendRefusal, TheOtherBatchesStillGo) {
  const size_t nth = GetParam();
  Event event{Kind::kThreeAxis, 1000, arbitraryReadings(250)};
  runtime_.failSend(nth);
  const std::vector<SentMessage> sent = forward(0x0101, event);
  std::vector<Call> want = sendCalls(3, 0x0101);
  want[2 * nth - 1].args.back() = 0;  // the refused send's result
  EXPECT_EQ(runtime_.calls(), want);
  expectBatches(sent, 0x0101, batchesOf(1, event));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].accepted, i + 1 != nth) << "batch " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sends, SendRefusal, ::testing::Values(1, 2, 3));

TEST_F(Forwarding, ReleasedInsideTheSendAllTheSame) {
  runtime_.settings().freeInsideSend = true;
  Event event{Kind::kThreeAxis, 1000, arbitraryReadings(250)};
  expectBatches(forward(0x0101, event), 0x0101, batchesOf(1, event));
  EXPECT_EQ(runtime_.liveBlocks(), 0u);
}

// --- One event after another ---------------------------------------------------------------------

// Each event starts afresh: its own chunk count and running sum, and no byte of an earlier
// event's batches (the local record is reused, the runtime's blocks arrive filled with 0xCD).
TEST_F(Forwarding, NoByteOfAnEarlierEventSurvives) {
  struct Step {
    uint16_t eventType;
    Event event;
  };
  Reading one;
  one.delta = 3;
  one.x = 0x40490FDB;  // pi
  const std::vector<Step> steps = {
      {0x0101, {Kind::kThreeAxis, 1000, arbitraryReadings(250, 7)}},
      {0x0101, {Kind::kThreeAxis, 50, {one}}},  // one batch at 53, slots 1 to 99 zero
      {0x0106, {Kind::kThreeAxis, 1000, arbitraryReadings(250, 8)}},
      {0x010A, {Kind::kFloat, 60, {one}}},
      {0x0108, {Kind::kThreeAxis, 1000, arbitraryReadings(199, 9)}},
      {0x010D, {Kind::kByte, 70, arbitraryReadings(101, 10)}},
      {0x0109, {Kind::kThreeAxis, 1000, arbitraryReadings(100, 11)}},
      {0x0102, {Kind::kOccurrence, 80, arbitraryReadings(7, 12)}},
      {0x0107, {Kind::kThreeAxis, 1000, arbitraryReadings(100, 13)}},
      {0x0201, {Kind::kThreeAxis, 90, {}}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "event " << i);
    const uint32_t sensorType = steps[i].eventType & 0xFFu;
    const std::vector<SentMessage> sent = forward(steps[i].eventType, steps[i].event);
    expectBatches(sent, 0x100 + sensorType, batchesOf(sensorType, steps[i].event));
    if (i == 1) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(test::getLe<uint64_t>(sent[0].bytes, 32), 53u);
    }
  }
}

}  // namespace
}  // namespace orvelt::testing
