// Copyright 2026 The ORVELT Authors.
//
// A nanoapp binary as a client sends it to the daemon: the file's bytes and what its own
// descriptor says (app id, version, target API version), read from the ELF image without
// loading it, so that a binary for another processor reads as well as one for this host.
#ifndef ORVELT_CHRE_SOCKET_NANOAPP_FILE_H_
#define ORVELT_CHRE_SOCKET_NANOAPP_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvelt::chre_socket {

//! The symbol of the descriptor, and the magic number it starts with.
constexpr const char *kDescriptorSymbol = "_chreNslDsoNanoappInfo";
constexpr uint32_t kDescriptorMagic = 0x50E69977;

//! The ELF machine of this process's processor: a nanoapp for another cannot run in it.
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = 62;  // EM_X86_64
#elif defined(__i386__)
constexpr uint16_t kHostMachine = 3;  // EM_386
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = 183;  // EM_AARCH64
#elif defined(__arm__)
constexpr uint16_t kHostMachine = 40;  // EM_ARM
#else
constexpr uint16_t kHostMachine = 0;  // unknown: no nanoapp is taken for this one's
#endif

struct NanoappFile {
  std::vector<uint8_t> bytes;
  uint16_t machine = 0;  //!< the ELF header's e_machine
  uint64_t appId = 0;
  uint32_t appVersion = 0;
  uint32_t targetApiVersion = 0;
};

//! Why bytes cannot be a loadable nanoapp, or empty with file filled (bytes moved in): a whole
//! little-endian ELF shared object of either class (headers, segments and sections within the
//! bytes) that exports the descriptor, with its magic number, from bytes it loads.
std::string readNanoappImage(std::vector<uint8_t> bytes, NanoappFile *file);

//! Reads the file at path and then its image; false and why (naming the path) when either fails.
bool readNanoappFile(const std::string &path, NanoappFile *file, std::string *error);

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_NANOAPP_FILE_H_
