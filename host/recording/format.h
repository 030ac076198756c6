// Copyright 2026 The ORVELT Authors.
//
// The byte layout of a recording (docs/recording.md): the file header, the frame header and
// each record's body, all little-endian.
#ifndef ORVELT_RECORDING_FORMAT_H_
#define ORVELT_RECORDING_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvelt_recording/recording.h"

namespace orvelt::recording::format {

//! The file's first eight bytes.
constexpr uint8_t kMagic[8] = {'O', 'R', 'V', 'R', 'E', 'C', '\r', '\n'};
//! Magic, version (u16), header size (u16), CRC-32 of the bytes before it (u32).
constexpr size_t kFileHeaderSize = 16;
//! Each frame's first four bytes: "FRAM".
constexpr uint8_t kFrameSync[4] = {'F', 'R', 'A', 'M'};
//! Sync, stored size (u32), raw size (u32), codec (u8), three zero bytes, CRC-32 (u32) of
//! the header's bytes 4..15 and the stored bytes.
constexpr size_t kFrameHeaderSize = 20;
//! A frame is written once its records reach this size...
constexpr size_t kFrameTarget = 64 * 1024;
//! ...and no reader takes one larger than this, stored or raw (a corrupt size field).
constexpr size_t kFrameLimit = 16 * 1024 * 1024;
//! No link carries a larger message (the daemon socket's largest packet): a message record
//! claiming more is corrupt, and its zero tail is never filled.
constexpr size_t kMaxMessageSize = size_t{1} << 20;
//! A load record's size when the file named could not be read (its text says why).
constexpr uint64_t kLoadNotRead = UINT64_MAX;
//! Kind (u8), body size (u32).
constexpr size_t kRecordHeaderSize = 5;

enum Codec : uint8_t { kStored = 0, kZstd = 1 };

//! CRC-32 (IEEE 802.3, reflected, as zlib and PNG compute it), continued from crc.
uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc = 0);

void putU16(std::vector<uint8_t> &out, uint16_t value);
void putU32(std::vector<uint8_t> &out, uint32_t value);
uint16_t getU16(const uint8_t *in);
uint32_t getU32(const uint8_t *in);

//! Appends a record (its header and body) to out.
void appendRecord(std::vector<uint8_t> &out, const Record &record);
//! Appends a message record, as appendRecord would, without a Record to copy its bytes into.
void appendMessage(std::vector<uint8_t> &out, uint64_t receiveTimeNs, uint32_t type,
                   const uint8_t *bytes, size_t size);
//! Reads one record's body; false when the body does not hold what its kind needs.
bool parseRecord(RecordKind kind, const uint8_t *body, size_t size, Record *record);

//! Whether this build compresses frames (it has zstd).
bool canCompress();
//! Compresses raw into out; false when it cannot (no zstd, or it would not shrink).
bool compress(const std::vector<uint8_t> &raw, std::vector<uint8_t> *out);
//! Decompresses exactly rawSize bytes; false (and why) when the frame does not hold them.
bool decompress(const uint8_t *stored, size_t storedSize, size_t rawSize, std::vector<uint8_t> *out,
                const char **why);

}  // namespace orvelt::recording::format

#endif  // ORVELT_RECORDING_FORMAT_H_
