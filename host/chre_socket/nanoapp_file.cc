// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/nanoapp_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace orvelt::chre_socket {
namespace {

//! A file larger than this is no nanoapp: it is not read.
constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

// The two sets of ELF types let read() be written once. The 32-bit and 64-bit headers name the
// same fields but differ in width and partly in order, so the wrong set would take its values from
// the wrong bytes.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
};

// The prefix, eight digits and the terminator take 11 bytes, so the text always fits in 16.
std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08" PRIX32, v);
  return text;
}

// A view of the file's bytes that owns nothing: the vector must outlive it and keep its contents
// while the view is in use. at() and data() check no bounds themselves; within() is there for the
// caller to ask first.
class Image {
 public:
  explicit Image(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  // Written with a subtraction because offset + length could wrap round in 64 bits. In a file of
  // 100 bytes, (90, 10) fits and (90, 11) does not. The first test also keeps size() - offset from
  // wrapping.
  bool within(uint64_t offset, uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  const uint8_t *data(uint64_t offset) const { return bytes_.data() + offset; }
  template <typename T>
  T at(uint64_t offset) const {
    T value;
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  std::string past(const std::string &what, uint64_t offset, uint64_t length) const {
    return "truncated: " + what + " at bytes " + std::to_string(offset) + " to " +
           std::to_string(offset + length) + " lies past the end of the file (" +
           std::to_string(size()) + " bytes)";
  }

 private:
  const std::vector<uint8_t> &bytes_;
};

// Where the descriptor's fields lie. Pointers take the class's width; a 64-bit field is aligned
// to 8 bytes except on 32-bit x86, whose ABI aligns it to 4 within a struct.
struct Layout {
  uint64_t appId;
  uint64_t appVersion;
  // Bytes needed from the descriptor's start to the end of appVersion, the furthest field read.
  uint64_t size;
};
Layout layoutOf(bool is64, uint16_t machine) {
  if (is64) {
    return {32, 40, 44};
  }
  // Offset 20 is a multiple of 4 but not of 8, so appId stays there on x86 and moves to 24
  // elsewhere. appVersion follows 8 bytes later and takes 4, which ends the span at 32 or 36.
  return machine == EM_386 ? Layout{20, 28, 32} : Layout{24, 32, 36};
}

// Returns an empty string on success, else the reason for the refusal. The header tables are
// checked first, then the dynamic symbols are searched for the descriptor, and its address is
// turned into a file offset through a load segment. After a failure, file->machine may already be
// set; the other fields are written only once the magic has matched.
template <typename E>
std::string read(const Image &image, NanoappFile *file) {
  using Ehdr = typename E::Ehdr;
  using Phdr = typename E::Phdr;
  using Shdr = typename E::Shdr;
  using Sym = typename E::Sym;
  if (!image.within(0, sizeof(Ehdr))) {
    return "truncated: " + std::to_string(image.size()) + " bytes, shorter than an ELF header (" +
           std::to_string(sizeof(Ehdr)) + ")";
  }
  const auto header = image.at<Ehdr>(0);
  file->machine = header.e_machine;
  if (header.e_type != ET_DYN) {
    return "not a shared object";
  }
  // Entries are read at steps of sizeof(Phdr), so another entry size would misread all but the
  // first. With no entries the size does not matter.
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(Phdr)) {
    return "program header entries of " + std::to_string(header.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Phdr));
  }
  const uint64_t phSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!image.within(header.e_phoff, phSize)) {
    return image.past("the program header table", header.e_phoff, phSize);
  }
  std::vector<Phdr> segments;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    segments.push_back(image.at<Phdr>(header.e_phoff + i * sizeof(Phdr)));
    // With each segment known to lie in the file, the descriptor lookup below need only stay
    // within p_filesz.
    if (!image.within(segments.back().p_offset, segments.back().p_filesz)) {
      return image.past("segment " + std::to_string(i), segments.back().p_offset,
                        segments.back().p_filesz);
    }
  }
  if (header.e_shoff == 0 || header.e_shnum == 0) {
    return "no section headers: its exported symbols cannot be found";
  }
  if (header.e_shentsize != sizeof(Shdr)) {
    return "section header entries of " + std::to_string(header.e_shentsize) + " bytes, not " +
           std::to_string(sizeof(Shdr));
  }
  const uint64_t shSize = uint64_t{header.e_shnum} * sizeof(Shdr);
  if (!image.within(header.e_shoff, shSize)) {
    return image.past("the section header table", header.e_shoff, shSize);
  }
  std::vector<Shdr> sections;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    sections.push_back(image.at<Shdr>(header.e_shoff + i * sizeof(Shdr)));
    const Shdr &s = sections.back();
    // A SHT_NOBITS section, such as .bss, takes no bytes in the file, so its size may well exceed
    // what the file holds.
    if (s.sh_type != SHT_NOBITS && !image.within(s.sh_offset, s.sh_size)) {
      return image.past("section " + std::to_string(i), s.sh_offset, s.sh_size);
    }
  }
  for (const Shdr &symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM) {
      continue;
    }
    // sh_link is the index of the string table that holds the symbols' names; it must be in range
    // before it is used on sections.
    if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= sections.size()) {
      return "a dynamic symbol table it cannot read";
    }
    const Shdr &names = sections[symbols.sh_link];
    // A partial entry at the end is left out: with entries of 24 bytes and a table of 60, those at
    // 0 and 24 are read.
    for (uint64_t at = 0; at + sizeof(Sym) <= symbols.sh_size; at += sizeof(Sym)) {
      const auto sym = image.at<Sym>(symbols.sh_offset + at);
      const size_t length = std::strlen(kDescriptorSymbol);
      // An undefined symbol is an import, not an export. The comparison includes the terminator,
      // so a longer name that merely begins with the descriptor's does not match.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size ||
          names.sh_size - sym.st_name < length + 1 ||
          std::memcmp(image.data(names.sh_offset + sym.st_name), kDescriptorSymbol, length + 1) !=
              0) {
        continue;
      }
      const Layout layout = layoutOf(header.e_ident[EI_CLASS] == ELFCLASS64, header.e_machine);
      for (const Phdr &p : segments) {
        // Measured against p_filesz, not the size in memory: a segment's zero-filled tail has no
        // bytes in the file to read. Each comparison guards the subtraction that comes after it.
        if (p.p_type != PT_LOAD || sym.st_value < p.p_vaddr ||
            sym.st_value - p.p_vaddr > p.p_filesz ||
            p.p_filesz - (sym.st_value - p.p_vaddr) < layout.size) {
          continue;
        }
        // For example, a symbol at 0x2040 in a segment loaded at 0x2000 from file offset 0x1000 is
        // read at 0x1040.
        const uint64_t base = p.p_offset + (sym.st_value - p.p_vaddr);
        const auto magic = image.at<uint32_t>(base);
        if (magic != kDescriptorMagic) {
          return "descriptor magic is " + hex32(magic) + ", expected " + hex32(kDescriptorMagic);
        }
        file->targetApiVersion = image.at<uint32_t>(base + 8);
        file->appId = image.at<uint64_t>(base + layout.appId);
        file->appVersion = image.at<uint32_t>(base + layout.appVersion);
        return {};
      }
      return std::string("its ") + kDescriptorSymbol + " lies outside the bytes it loads";
    }
  }
  return std::string("it exports no ") + kDescriptorSymbol;
}

}  // namespace

std::string readNanoappImage(std::vector<uint8_t> bytes, NanoappFile *file) {
  const Image image(bytes);
  if (image.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return image.size() < SELFMAG ? "truncated: " + std::to_string(image.size()) + " bytes"
                                  : "not an ELF file";
  }
  if (image.size() < EI_NIDENT) {
    return "truncated: " + std::to_string(image.size()) + " bytes, shorter than an ELF header";
  }
  // at() copies fields without swapping bytes, so the other byte order is refused before any
  // multi-byte field is read.
  if (bytes[EI_DATA] != ELFDATA2LSB) {
    return "not a little-endian ELF file";
  }
  std::string problem;
  if (bytes[EI_CLASS] == ELFCLASS32) {
    problem = read<Elf32>(image, file);
  } else if (bytes[EI_CLASS] == ELFCLASS64) {
    problem = read<Elf64>(image, file);
  } else {
    problem = "an ELF class that is neither 32 nor 64 bits";
  }
  if (problem.empty()) {
    // Moved only now, because image refers to bytes and read() needed them in place. A refused
    // image leaves file->bytes as it was.
    file->bytes = std::move(bytes);
  }
  return problem;
}

bool readNanoappFile(const std::string &path, NanoappFile *file, std::string *error) {
  // Non-blocking, so that a FIFO named here is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  std::string why;
  // When open fails, fstat is not called, so errno belongs to whichever call failed.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    why = std::to_string(st.st_size) + " bytes, larger than any nanoapp (" +
          std::to_string(kMaxFileSize) + ")";
  }
  // Stays empty after a refusal, which also skips the loop. An empty file reads nothing either,
  // and readNanoappImage() then reports it as truncated.
  std::vector<uint8_t> bytes(why.empty() ? static_cast<size_t>(st.st_size) : 0);
  for (size_t done = 0; why.empty() && done < bytes.size();) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  if (!why.empty()) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  const std::string problem = readNanoappImage(std::move(bytes), file);
  if (!problem.empty()) {
    *error = path + " is not a loadable nanoapp: " + problem;
    return false;
  }
  return true;
}

}  // namespace orvelt::chre_socket
