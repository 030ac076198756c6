// Copyright 2026 The ORVELT Authors.
//
// A nanoapp image: an ELF shared object read and checked before anything loads it, so that the
// simulated runtime, the session's load verb, the daemon client and the served daemon all take
// or refuse a file by the same rules. The checks read the bytes alone (never the dynamic
// loader), so an image for another processor reads as well as one for this host: every table
// they follow lies within the bytes, and the descriptor's fields are read from them.
#ifndef ORVELT_NANOAPP_IMAGE_NANOAPP_IMAGE_H_
#define ORVELT_NANOAPP_IMAGE_NANOAPP_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvelt::nanoapp_image {

//! The symbol of the descriptor, and the magic number it starts with.
constexpr const char *kDescriptorSymbol = "_chreNslDsoNanoappInfo";
constexpr uint32_t kDescriptorMagic = 0x50E69977;
//! A file larger than this is no nanoapp: it is not read.
constexpr uint64_t kMaxImageSize = uint64_t{64} << 20;

//! The ELF machine of this process's processor: a nanoapp for another cannot run in it.
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = 62;  // EM_X86_64
#elif defined(__i386__)
constexpr uint16_t kHostMachine = 3;  // EM_386
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = 183;  // EM_AARCH64
#elif defined(__arm__)
constexpr uint16_t kHostMachine = 40;  // EM_ARM
#elif defined(__hexagon__)
constexpr uint16_t kHostMachine = 164;  // EM_QDSP6
#else
constexpr uint16_t kHostMachine = 0;  // unknown: no nanoapp is taken for this one's
#endif

struct NanoappImage {
  std::vector<uint8_t> bytes;
  bool is64 = false;     //!< the ELF class
  uint16_t machine = 0;  //!< the ELF header's e_machine
  uint64_t appId = 0;
  uint32_t appVersion = 0;
  uint32_t targetApiVersion = 0;
};

//! Why bytes cannot be a nanoapp image, or empty with image filled (bytes moved in): a whole
//! little-endian ELF shared object of either class (its program headers, every segment's file
//! bytes, its section headers, every section with file bytes, and the dynamic symbols and their
//! names whatever their section type, all within the bytes) that exports the descriptor, with
//! its magic number, from bytes it loads.
std::string checkImage(std::vector<uint8_t> bytes, NanoappImage *image);

//! Why a checked image cannot run in this process (another ELF class or processor), or empty.
std::string hostProblem(const NanoappImage &image);

//! The bytes of the file at path, read without blocking on what is not a regular file and
//! only up to kMaxImageSize; why not (without the path) when it cannot, or empty.
std::string readImageFile(const std::string &path, std::vector<uint8_t> *bytes);

//! Reads the file at path and checks its image; false and why (naming the path) when either
//! fails: "cannot read PATH: why" or "PATH is not a loadable nanoapp: why".
bool readNanoappFile(const std::string &path, NanoappImage *image, std::string *error);

}  // namespace orvelt::nanoapp_image

#endif  // ORVELT_NANOAPP_IMAGE_NANOAPP_IMAGE_H_
