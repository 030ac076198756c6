// Copyright 2026 The ORVELT Authors.
#include "elf_bounds.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvelt::sim {
namespace {

// The ELF flavour of this process: a shared object of another class cannot be loaded anyway.
#if UINTPTR_MAX == UINT64_MAX
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
// Compared with the file's class byte; the name beside it serves only the error message.
constexpr unsigned char kClass = ELFCLASS64;
constexpr const char *kClassName = "64-bit";
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
constexpr const char *kClassName = "32-bit";
#endif

// The processor of this process: a shared object for another cannot be loaded either.
#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__hexagon__)
constexpr uint16_t kMachine = 164;  // EM_QDSP6
#else
#error "unknown processor: name its ELF machine"
#endif

// Whether [offset, offset + size) lies within a file of fileSize bytes, without overflow.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Subtracting after the first test cannot wrap, whereas offset + size could. With offset 90,
  // size 20 and a file of 100 bytes, 20 <= 10 fails.
  return offset <= fileSize && size <= fileSize - offset;
}

// The end named is exclusive: offset 4096 and size 512 read "at bytes 4096 to 4608".
std::string past(const std::string &what, uint64_t offset, uint64_t size, uint64_t fileSize) {
  return "truncated: " + what + " at bytes " + std::to_string(offset) + " to " +
         std::to_string(offset + size) + " lies past the end of the file (" +
         std::to_string(fileSize) + " bytes)";
}

// Owns the descriptor, so every early return of the check closes it. A failed open leaves -1,
// which the destructor skips.
class File {
 public:
  explicit File(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  int fd() const { return fd_; }
  // Reads exactly size bytes at offset; false on a short read or an error.
  bool read(void *out, size_t size, uint64_t offset) const {
    auto *bytes = static_cast<char *>(out);
    while (size > 0) {
      // pread takes its own offset and leaves the file position alone, so reads may come in any
      // order. It may also return fewer bytes than asked, hence the loop.
      const ssize_t n = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // Zero means the end of the file came before size bytes were read.
      if (n <= 0) {
        return false;
      }
      bytes += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

// The checks build on each other: a field is used to find or size something only after the bytes
// holding it were read and its format confirmed. The first problem found is returned.
std::string elfBoundsProblem(const std::string &path) {
  const File file(path);
  if (file.fd() < 0) {
    return std::strerror(errno);
  }
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) {
    return std::strerror(errno);
  }
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (S_ISDIR(st.st_mode)) {
    return std::strerror(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return "not a regular file";
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  Ehdr header;
  if (fileSize < sizeof(header) || !file.read(&header, sizeof(header), 0)) {
    // Tells a short file of another kind from a cut-off ELF file: 20 bytes of text are "not an ELF
    // file", while the first 20 bytes of a real one are "truncated".
    if (fileSize >= SELFMAG) {
      unsigned char magic[SELFMAG];
      if (file.read(magic, SELFMAG, 0) && std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
      }
    }
    return "truncated: " + std::to_string(fileSize) + " bytes, shorter than an ELF header (" +
           std::to_string(sizeof(header)) + ")";
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  // Class and byte order come before the wider fields, because they decide how those are laid out
  // and read.
  if (header.e_ident[EI_CLASS] != kClass) {
    return std::string("not a ") + kClassName + " ELF file";
  }
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return "not a little-endian ELF file";
  }
  if (header.e_type != ET_DYN) {
    return "not a shared object";
  }
  if (header.e_machine != kMachine) {
    return "built for another processor (ELF machine " + std::to_string(header.e_machine) +
           ", this one is " + std::to_string(kMachine) + ")";
  }

  if (header.e_phnum > 0 && header.e_phentsize != sizeof(Phdr)) {
    return "program header entries of " + std::to_string(header.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Phdr));
  }
  // Widened before multiplying; a 16-bit count times the entry size then cannot overflow.
  const uint64_t phSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!within(header.e_phoff, phSize, fileSize)) {
    return past("the program header table", header.e_phoff, phSize, fileSize);
  }
  // Allocated only once the table is known to fit in the file, which bounds the memory used.
  std::vector<Phdr> segments(header.e_phnum);
  if (phSize > 0 && !file.read(segments.data(), phSize, header.e_phoff)) {
    return "cannot read the program header table";
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const Phdr &p = segments[i];
    // Only the bytes in the file count. A segment's memory size may be larger, as the rest is
    // filled with zeros.
    if (!within(p.p_offset, p.p_filesz, fileSize)) {
      return past("segment " + std::to_string(i), p.p_offset, p.p_filesz, fileSize);
    }
  }

  if (header.e_shoff == 0) {
    return {};  // no section headers: the loader does not need them
  }
  if (header.e_shentsize != sizeof(Shdr)) {
    return "section header entries of " + std::to_string(header.e_shentsize) + " bytes, not " +
           std::to_string(sizeof(Shdr));
  }
  // With 0 in e_shnum the count is in the size of section 0 (more than 0xFF00 sections).
  uint64_t count = header.e_shnum;
  if (count == 0) {
    Shdr first;
    // Section 0 needs its own bounds check, since the table's size is not yet known.
    if (!within(header.e_shoff, sizeof(first), fileSize) ||
        !file.read(&first, sizeof(first), header.e_shoff)) {
      return past("section header 0", header.e_shoff, sizeof(first), fileSize);
    }
    count = first.sh_size;
  }
  // The division comes first because count may be any 64-bit value: with 64-byte entries, 2^58 of
  // them would multiply to 0 and seem to fit. It also limits the allocation below.
  if (count > fileSize / sizeof(Shdr) || !within(header.e_shoff, count * sizeof(Shdr), fileSize)) {
    return past("the section header table", header.e_shoff, count * sizeof(Shdr), fileSize);
  }
  std::vector<Shdr> sections(count);
  if (!file.read(sections.data(), count * sizeof(Shdr), header.e_shoff)) {
    return "cannot read the section header table";
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const Shdr &s = sections[i];
    // A NOBITS section, such as .bss, takes no space in the file, so its size may reach past the
    // end.
    if (s.sh_type != SHT_NOBITS && !within(s.sh_offset, s.sh_size, fileSize)) {
      return past("section " + std::to_string(i), s.sh_offset, s.sh_size, fileSize);
    }
  }
  return {};
}

}  // namespace orvelt::sim
