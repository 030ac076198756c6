// Copyright 2026 The ORVELT Authors.
//
// The test helpers' byte order, widths, bounds and diff text, against bytes written out by hand.
#include "orvelt_test/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvelt::test {
namespace {

// The four values lie back to back at offsets 0, 1, 3 and 7, so a wrong width would overwrite a
// neighbour or leave 0xEE in a gap. The last byte must keep its 0xEE, which shows that the 64-bit
// write stops at offset 14.
TEST(LittleEndian, EachWidthWritesItsOwnBytesLowFirst) {
  Bytes b(16, 0xEE);
  putLe<uint8_t>(b, 0, 0x81);
  putLe<uint16_t>(b, 1, 0x0201);
  putLe<uint32_t>(b, 3, 0x06050403u);
  putLe<uint64_t>(b, 7, UINT64_C(0x0E0D0C0B0A090807));
  EXPECT_EQ(b, (Bytes{0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                      0x0D, 0x0E, 0xEE}));
  EXPECT_EQ(getLe<uint8_t>(b, 0), 0x81u);
  EXPECT_EQ(getLe<uint16_t>(b, 1), 0x0201u);
  EXPECT_EQ(getLe<uint32_t>(b, 3), 0x06050403u);
  EXPECT_EQ(getLe<uint64_t>(b, 7), UINT64_C(0x0E0D0C0B0A090807));
  EXPECT_EQ(getLe<uint64_t>(b.data(), 7), UINT64_C(0x0E0D0C0B0A090807));
}

TEST(LittleEndian, SignedEnumAndFloatValuesGoAsTheirBits) {
  // The offsets below count on a four-byte underlying type for Code: it fills bytes 2 to 5 and the
  // float starts at 6. Under -fshort-enums it would take one byte and the expected image would not
  // match.
  enum Code { kMinusOne = -1 };
  enum class Small : uint8_t { kTop = 0xFF };
  Bytes b(20, 0);
  putLe<int16_t>(b, 0, -2);
  putLe<Code>(b, 2, kMinusOne);
  putLe<float>(b, 6, -1.5f);  // 0xBFC00000
  putLe<double>(b, 10, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(b, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0xBF,
                      0,    0,    0,    0,    0,    0,    0xF0, 0x3F, 0,    0}));
  EXPECT_EQ(getLe<int16_t>(b, 0), -2);
  EXPECT_EQ(getLe<Code>(b, 2), kMinusOne);
  EXPECT_EQ(getLe<float>(b, 6), -1.5f);
  EXPECT_EQ(getLe<double>(b, 10), 1.0);

  // An enum goes as its underlying type, however wide.
  putLe<Small>(b, 18, Small::kTop);
  EXPECT_EQ(slice(b, 18, 2), (Bytes{0xFF, 0}));
  EXPECT_EQ(getLe<Small>(b, 18), Small::kTop);

  // A NaN's payload survives both ways.
  putLe<uint32_t>(b, 0, 0x7FC12345u);
  putLe<float>(b, 4, getLe<float>(b, 0));
  // A NaN never equals itself, so the float is tested with isnan and its payload is compared as an
  // integer.
  EXPECT_TRUE(std::isnan(getLe<float>(b, 4)));
  EXPECT_EQ(getLe<uint32_t>(b, 4), 0x7FC12345u);
}

TEST(LittleEndian, OffsetsPastTheEndThrowAndWriteNothing) {
  Bytes b(8, 0);
  EXPECT_THROW(putLe<uint32_t>(b, 5, 1), std::out_of_range);
  // Adding the width of 8 to this offset would wrap round to 7, which looks in range for 8 bytes.
  // The range check compares by subtraction instead, so it still throws.
  EXPECT_THROW(putLe<uint64_t>(b, std::numeric_limits<size_t>::max(), 1), std::out_of_range);
  EXPECT_THROW(getLe<uint16_t>(b, 7), std::out_of_range);
  EXPECT_THROW(getLe<uint8_t>(b, 8), std::out_of_range);
  EXPECT_THROW(slice(b, 4, 5), std::out_of_range);
  // The range is checked before the first byte is stored, so a failed write leaves no partial
  // value.
  EXPECT_EQ(b, Bytes(8, 0));
  EXPECT_NO_THROW(putLe<uint32_t>(b, 4, 1));
  EXPECT_EQ(slice(b, 4, 4), (Bytes{1, 0, 0, 0}));
  // An empty slice exactly at the end is allowed; only bytes beyond it are out of range.
  EXPECT_EQ(slice(b, 8, 0), Bytes{});
}

TEST(Records, ImageAndRecordRoundTrip) {
  struct Record {
    uint32_t a;
    uint16_t b;
  };
  const Record r{0x04030201u, 0x0605};
  const Bytes image = imageOf(r);
  ASSERT_EQ(image.size(), sizeof(Record));
  // Only the six bytes of the two fields are compared, because any padding after b has no defined
  // value.
  EXPECT_EQ(slice(image, 0, 6), (Bytes{1, 2, 3, 4, 5, 6}));  // this test runs little-endian
  const Record back = recordOf<Record>(image);
  EXPECT_EQ(back.a, r.a);
  EXPECT_EQ(back.b, r.b);
  EXPECT_THROW(recordOf<Record>(Bytes(sizeof(Record) + 1)), std::length_error);
}

TEST(Records, ByteImageWritesEachFieldAtItsOffset) {
  // The setters return a reference to the temporary; plain auto copies the image out of it, where
  // auto & would dangle after this statement. 1.0f is 0x3F800000, giving 00 00 80 3F at offsets 5
  // to 8.
  const auto image = ByteImage<12>().u8(0, 1).u16(1, 0x0302).text(3, "ab").f32(5, 1.0f).raw(9, {7});
  EXPECT_EQ(image.bytes(), (Bytes{1, 2, 3, 'a', 'b', 0, 0, 0x80, 0x3F, 7, 0, 0}));
  EXPECT_EQ(ByteImage<8>().u64(0, 0x0807060504030201u).bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_THROW(ByteImage<4>().u32(1, 0), std::out_of_range);
  EXPECT_THROW(ByteImage<4>().text(2, "abc"), std::out_of_range);
  EXPECT_THROW(ByteImage<4>().raw(4, {1}), std::out_of_range);
}

TEST(ByteDiff, EqualImagesGiveNothing) {
  EXPECT_EQ(byteDiff(Bytes{1, 2, 3}, Bytes{1, 2, 3}), "");
  EXPECT_EQ(byteDiff(Bytes{}, Bytes{}), "");
}

// Offset 6 falls between the two named fields, so its line has no name. Four bytes differ and
// three may be shown, so offset 10 appears only as "1 more".
TEST(ByteDiff, NamesTheFirstDifferingOffsetsAndCountsTheRest) {
  const FieldNamer name = fieldNamer({{0, 4, "rc"}, {8, 4, "sensorHandle"}});
  Bytes want(12, 0);
  Bytes got = want;
  got[1] = 0xAB;
  got[6] = 0x01;
  got[9] = 0x10;
  got[10] = 0x20;
  EXPECT_EQ(byteDiff(got, want, name, 3),
            "bytes differ: 4 of 12\n"
            "  byte 1 (rc+1): 0xAB, want 0x00\n"
            "  byte 6: 0x01, want 0x00\n"
            "  byte 9 (sensorHandle+1): 0x10, want 0x00\n"
            "  ... and 1 more");
  EXPECT_EQ(byteDiff(want, got), byteDiff(want.data(), 12, got.data(), 12));
  EXPECT_EQ(byteDiff(Bytes{0}, Bytes{1}, name),
            "bytes differ: 1 of 1\n  byte 0 (rc): 0x00, want 0x01");
}

// Only the common length is compared: a differing size is reported even when that prefix is equal,
// and the surplus bytes 2 and 3 of the second case are not counted as differences.
TEST(ByteDiff, SizesThatDifferAreSaidFirst) {
  EXPECT_EQ(byteDiff(Bytes{1, 2}, Bytes{1, 2, 3}),
            "size 2, want 3; bytes differ: 0 of the first 2");
  EXPECT_EQ(byteDiff(Bytes{9, 2, 3}, Bytes{1}),
            "size 3, want 1; bytes differ: 1 of the first 1\n  byte 0: 0x09, want 0x01");
}

}  // namespace
}  // namespace orvelt::test
