// Copyright 2026 The ORVELT Authors.
//
// Byte images for tests: records as bytes, little-endian values at offsets, and a diff that
// names the first offsets where two images differ.
//
// Values are read and written one byte at a time by shifts, so an expectation built with these
// helpers does not depend on the host's byte order or on any struct layout. Functions taking a
// std::vector check every offset and throw std::out_of_range past its end; the pointer forms
// are for buffers whose bounds the caller owns (a guard-page buffer, a fuzzer's input).
#ifndef ORVELT_TEST_BYTES_H_
#define ORVELT_TEST_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvelt::test {

using Bytes = std::vector<uint8_t>;

namespace detail {

// The unsigned type of T's width: the bits that go over the link.
template <typename T, bool = std::is_enum_v<T>>
struct BitsOf {
  static_assert(std::is_integral_v<T>, "an integer, an enum, float or double");
  using type = std::make_unsigned_t<T>;
};
template <typename T>
struct BitsOf<T, true> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
template <>
struct BitsOf<bool, false> {
  using type = uint8_t;
};
template <>
struct BitsOf<float, false> {
  using type = uint32_t;
};
template <>
struct BitsOf<double, false> {
  using type = uint64_t;
};

template <typename T>
using Bits = typename BitsOf<T>::type;

template <typename T>
struct Identity {
  using type = T;
};

[[noreturn]] inline void outOfRange(size_t size, size_t offset, size_t width) {
  throw std::out_of_range("bytes " + std::to_string(offset) + ".." +
                          std::to_string(offset + width) + " past the end of " +
                          std::to_string(size) + " bytes");
}

inline void checkRange(size_t size, size_t offset, size_t width) {
  if (offset > size || width > size - offset) {
    outOfRange(size, offset, width);
  }
}

}  // namespace detail

// --- Little-endian values ----------------------------------------------------------------------
// T gives the width: sizeof(T) for integers and enums (an enum by its underlying type), 4 for
// float and 8 for double (their IEEE 754 bits). putLe takes T explicitly: putLe<uint16_t>(b, 12,
// n).

//! The little-endian value of type T at `bytes + offset`.
template <typename T>
T getLe(const uint8_t *bytes, size_t offset) {
  using U = detail::Bits<T>;
  U bits = 0;
  for (size_t i = sizeof(U); i-- > 0;) {
    bits = static_cast<U>(static_cast<uint64_t>(bits) << 8 | bytes[offset + i]);
  }
  if constexpr (std::is_floating_point_v<T>) {
    T value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  } else {
    return static_cast<T>(bits);
  }
}

//! Writes `value` little-endian at `bytes + offset`.
template <typename T>
void putLe(uint8_t *bytes, size_t offset, typename detail::Identity<T>::type value) {
  using U = detail::Bits<T>;
  U bits;
  if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(&bits, &value, sizeof(bits));
  } else {
    bits = static_cast<U>(value);
  }
  for (size_t i = 0; i < sizeof(U); ++i) {
    bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(bits) >> (8 * i));
  }
}

//! The little-endian value of type T at `offset` of `bytes`; throws past the end.
template <typename T>
T getLe(const Bytes &bytes, size_t offset) {
  detail::checkRange(bytes.size(), offset, sizeof(detail::Bits<T>));
  return getLe<T>(bytes.data(), offset);
}

//! Writes `value` little-endian at `offset` of `bytes`; throws past the end.
template <typename T>
void putLe(Bytes &bytes, size_t offset, typename detail::Identity<T>::type value) {
  detail::checkRange(bytes.size(), offset, sizeof(detail::Bits<T>));
  putLe<T>(bytes.data(), offset, value);
}

// --- Records as bytes --------------------------------------------------------------------------

//! The bytes of a record as it lies in memory, padding included.
template <typename T>
Bytes imageOf(const T &record) {
  static_assert(std::is_trivially_copyable_v<T>, "a plain record");
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

//! The record whose bytes these are; throws unless there are exactly sizeof(T) of them.
template <typename T>
T recordOf(const Bytes &bytes) {
  static_assert(std::is_trivially_copyable_v<T>, "a plain record");
  if (bytes.size() != sizeof(T)) {
    throw std::length_error(std::to_string(bytes.size()) + " bytes for a record of " +
                            std::to_string(sizeof(T)));
  }
  T record;
  std::memcpy(&record, bytes.data(), sizeof(T));
  return record;
}

//! `size` bytes from `offset`; throws past the end.
inline Bytes slice(const Bytes &bytes, size_t offset, size_t size) {
  detail::checkRange(bytes.size(), offset, size);
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

//! A fixed-size image, all zero but for the fields written into it, one call per field:
//! ByteImage<40>().u64(0, latency).u32(20, handle).bytes().
template <size_t kSize>
class ByteImage {
 public:
  ByteImage &u8(size_t offset, uint8_t value) { return put<uint8_t>(offset, value); }
  ByteImage &u16(size_t offset, uint16_t value) { return put<uint16_t>(offset, value); }
  ByteImage &u32(size_t offset, uint32_t value) { return put<uint32_t>(offset, value); }
  ByteImage &u64(size_t offset, uint64_t value) { return put<uint64_t>(offset, value); }
  ByteImage &f32(size_t offset, float value) { return put<float>(offset, value); }
  //! The characters, without a terminator.
  ByteImage &text(size_t offset, const std::string &characters) {
    detail::checkRange(kSize, offset, characters.size());
    std::memcpy(bytes_.data() + offset, characters.data(), characters.size());
    return *this;
  }
  //! Bytes as they stand.
  ByteImage &raw(size_t offset, std::initializer_list<uint8_t> bytes) {
    detail::checkRange(kSize, offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
  }

  const Bytes &bytes() const { return bytes_; }
  static constexpr size_t size() { return kSize; }

 private:
  template <typename T>
  ByteImage &put(size_t offset, T value) {
    putLe<T>(bytes_, offset, value);
    return *this;
  }

  Bytes bytes_ = Bytes(kSize, 0);
};

// --- Where two images differ -------------------------------------------------------------------

//! Names the field at a byte offset for a diff ("" when it has no name).
using FieldNamer = std::function<std::string(size_t offset)>;

//! A named run of bytes in a record's layout.
struct Field {
  size_t offset;
  size_t size;
  const char *name;
};

//! A namer from a layout table: "name" for a field's first byte, "name+k" for its k-th.
inline FieldNamer fieldNamer(std::vector<Field> fields) {
  return [fields = std::move(fields)](size_t offset) -> std::string {
    for (const Field &f : fields) {
      if (offset >= f.offset && offset - f.offset < f.size) {
        return offset == f.offset ? f.name : f.name + ("+" + std::to_string(offset - f.offset));
      }
    }
    return "";
  };
}

//! "" when the two images are equal; else what differs: the sizes, then the first `maxShown`
//! differing offsets, each with its field's name, the actual and the wanted byte, one a line:
//!   "bytes differ: 2 of 256\n  byte 12 (si.sensorName_len): 0x0D, want 0x00\n  byte 13 ..."
//! Meant as an assertion's message: EXPECT_EQ(byteDiff(sent, want), "").
inline std::string byteDiff(const uint8_t *actual, size_t actualSize, const uint8_t *expected,
                            size_t expectedSize, const FieldNamer &name = {},
                            size_t maxShown = 16) {
  const size_t common = actualSize < expectedSize ? actualSize : expectedSize;
  std::vector<size_t> differing;
  for (size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      differing.push_back(i);
    }
  }
  if (differing.empty() && actualSize == expectedSize) {
    return "";
  }
  std::string out;
  if (actualSize != expectedSize) {
    out = "size " + std::to_string(actualSize) + ", want " + std::to_string(expectedSize) +
          "; bytes differ: " + std::to_string(differing.size()) + " of the first " +
          std::to_string(common);
  } else {
    out = "bytes differ: " + std::to_string(differing.size()) + " of " + std::to_string(common);
  }
  for (size_t k = 0; k < differing.size() && k < maxShown; ++k) {
    const size_t i = differing[k];
    char values[32];
    std::snprintf(values, sizeof(values), "0x%02X, want 0x%02X", actual[i], expected[i]);
    const std::string field = name ? name(i) : std::string();
    out +=
        "\n  byte " + std::to_string(i) + (field.empty() ? "" : " (" + field + ")") + ": " + values;
  }
  if (differing.size() > maxShown) {
    out += "\n  ... and " + std::to_string(differing.size() - maxShown) + " more";
  }
  return out;
}

inline std::string byteDiff(const Bytes &actual, const Bytes &expected, const FieldNamer &name = {},
                            size_t maxShown = 16) {
  return byteDiff(actual.data(), actual.size(), expected.data(), expected.size(), name, maxShown);
}

}  // namespace orvelt::test

#endif  // ORVELT_TEST_BYTES_H_
