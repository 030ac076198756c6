// Copyright 2026 The ORVELT Authors.
#include "orvelt_nanoapp_image/nanoapp_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace orvelt::nanoapp_image {
namespace {

// Turns a file into a checked nanoapp image, or into a sentence saying why not. readNanoappFile()
// feeds the bytes from readImageFile() to checkImage(), which looks at the identification bytes
// and picks check<Elf32> or check<Elf64>; these two structs only name the header types of their
// class. Problems travel as strings, where empty means success, and the bytes move into the image
// only once no problem is left. hostProblem() is a separate question, asked of an image already
// checked.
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

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08" PRIX32, v);
  return text;
}

// A view that does not own the vector: the vector must outlive it and stay unmoved while it is
// used. at() and data() check nothing, so a within() covering the same range has to come first.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  // Whether [offset, offset + length) lies within the bytes, without overflow.
  bool within(uint64_t offset, uint64_t length) const {
    // Compares the length with what is left, as a sum could wrap: with 100 bytes, offset 90 and
    // length 2^64 - 1 would add up to 89 and pass, while here the length is held against 10.
    return offset <= size() && length <= size() - offset;
  }
  const uint8_t *data(uint64_t offset) const { return bytes_.data() + static_cast<size_t>(offset); }
  template <typename T>
  T at(uint64_t offset) const {
    T value;
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(&value, data(offset), sizeof(T));
    return value;
  }
  std::string past(const std::string &what, uint64_t offset, uint64_t length) const {
    // The end is named as a sum only where it does not wrap.
    const std::string end =
        length <= UINT64_MAX - offset ? std::to_string(offset + length) : "beyond 2^64";
    return "truncated: " + what + " at bytes " + std::to_string(offset) + " to " + end +
           " lies past the end of the file (" + std::to_string(size()) + " bytes)";
  }

 private:
  const std::vector<uint8_t> &bytes_;
};

// Where the descriptor's fields lie. Pointers take the class's width; a 64-bit field is aligned
// to 8 bytes except on 32-bit x86, whose ABI aligns it to 4 within a struct.
struct Layout {
  uint64_t appId;
  uint64_t appVersion;
  uint64_t size;
};
// On 32 bits the fields before appId end at byte 20. That is already a multiple of 4, so EM_386
// keeps it, while 8-byte alignment moves it to 24. The size is the end of appVersion, the last
// field read (40 + 4 = 44 on 64 bits), not that of the whole descriptor.
Layout layoutOf(bool is64, uint16_t machine) {
  if (is64) {
    return {32, 40, 44};
  }
  return machine == EM_386 ? Layout{20, 28, 32} : Layout{24, 32, 36};
}

// Needs image->is64 set beforehand, and fills the image's fields but not its bytes. Each table is
// bounded before it is read, so the later steps rely on the earlier ones. A failure can leave
// machine already set.
template <typename E>
std::string check(const Bytes &file, NanoappImage *image) {
  using Ehdr = typename E::Ehdr;
  using Phdr = typename E::Phdr;
  using Shdr = typename E::Shdr;
  using Sym = typename E::Sym;
  if (!file.within(0, sizeof(Ehdr))) {
    return "truncated: " + std::to_string(file.size()) + " bytes, shorter than an ELF header (" +
           std::to_string(sizeof(Ehdr)) + ")";
  }
  const auto header = file.at<Ehdr>(0);
  image->machine = header.e_machine;
  if (header.e_type != ET_DYN) {
    return "not a shared object";
  }

  // The entry size matters only when there are entries; it must equal the struct's, because the
  // loop below steps by sizeof(Phdr).
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(Phdr)) {
    return "program header entries of " + std::to_string(header.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Phdr));
  }
  const uint64_t phSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!file.within(header.e_phoff, phSize)) {
    return file.past("the program header table", header.e_phoff, phSize);
  }
  std::vector<Phdr> segments;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    segments.push_back(file.at<Phdr>(header.e_phoff + i * sizeof(Phdr)));
    const Phdr &p = segments.back();
    if (!file.within(p.p_offset, p.p_filesz)) {
      return file.past("segment " + std::to_string(i), p.p_offset, p.p_filesz);
    }
  }

  if (header.e_shoff == 0) {
    return "no section headers: its exported symbols cannot be found";
  }
  if (header.e_shentsize != sizeof(Shdr)) {
    return "section header entries of " + std::to_string(header.e_shentsize) + " bytes, not " +
           std::to_string(sizeof(Shdr));
  }
  // With 0 in e_shnum the count is in the size of section 0 (more than 0xFF00 sections).
  uint64_t count = header.e_shnum;
  if (count == 0) {
    if (!file.within(header.e_shoff, sizeof(Shdr))) {
      return file.past("section header 0", header.e_shoff, sizeof(Shdr));
    }
    count = file.at<Shdr>(header.e_shoff).sh_size;
  }
  // The division comes first so that count * sizeof(Shdr) cannot wrap; it also bounds the vector
  // built below by the file's own size.
  if (count > file.size() / sizeof(Shdr) || !file.within(header.e_shoff, count * sizeof(Shdr))) {
    // A product too large for 64 bits is held at the maximum; as e_shoff is not 0 here, past()
    // then words the end as "beyond 2^64".
    const uint64_t shSize = count > UINT64_MAX / sizeof(Shdr) ? UINT64_MAX : count * sizeof(Shdr);
    return file.past("the section header table", header.e_shoff, shSize);
  }
  std::vector<Shdr> sections;
  for (size_t i = 0; i < count; ++i) {
    sections.push_back(file.at<Shdr>(header.e_shoff + i * sizeof(Shdr)));
    const Shdr &s = sections.back();
    // A section that holds no bytes in the file (.bss) has a size in memory only.
    if (s.sh_type != SHT_NOBITS && !file.within(s.sh_offset, s.sh_size)) {
      return file.past("section " + std::to_string(i), s.sh_offset, s.sh_size);
    }
  }

  // The tables read to find the descriptor lie within the file whatever their section type
  // says: a reader takes their bytes from it.
  const size_t length = std::strlen(kDescriptorSymbol);
  for (size_t i = 0; i < sections.size(); ++i) {
    const Shdr &symbols = sections[i];
    if (symbols.sh_type != SHT_DYNSYM) {
      continue;
    }
    if (symbols.sh_entsize != sizeof(Sym) || symbols.sh_link >= sections.size()) {
      return "a dynamic symbol table it cannot read";
    }
    // Not a repeat of the loop above, which lets SHT_NOBITS sections through unchecked: the names'
    // section may be one.
    if (!file.within(symbols.sh_offset, symbols.sh_size)) {
      return file.past("the dynamic symbols (section " + std::to_string(i) + ")", symbols.sh_offset,
                       symbols.sh_size);
    }
    const Shdr &names = sections[symbols.sh_link];
    if (!file.within(names.sh_offset, names.sh_size)) {
      return file.past(
          "the dynamic symbols' names (section " + std::to_string(symbols.sh_link) + ")",
          names.sh_offset, names.sh_size);
    }
    // Subtracting keeps the bound from wrapping, and a partial entry at the table's end is left
    // unread.
    for (uint64_t at = 0; symbols.sh_size - at >= sizeof(Sym); at += sizeof(Sym)) {
      const auto sym = file.at<Sym>(symbols.sh_offset + at);
      // An undefined symbol is an import, not an export. Comparing length + 1 bytes takes in the
      // closing NUL, so a longer name that starts the same does not match; the room for those
      // bytes is checked before they are compared.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size ||
          names.sh_size - sym.st_name < length + 1 ||
          std::memcmp(file.data(names.sh_offset + sym.st_name), kDescriptorSymbol, length + 1) !=
              0) {
        continue;
      }
      const Layout layout = layoutOf(image->is64, header.e_machine);
      for (const Phdr &p : segments) {
        // The order keeps each subtraction from going below zero. Using p_filesz rather than the
        // memory size leaves out addresses with no bytes in the file.
        if (p.p_type != PT_LOAD || sym.st_value < p.p_vaddr ||
            sym.st_value - p.p_vaddr > p.p_filesz ||
            p.p_filesz - (sym.st_value - p.p_vaddr) < layout.size) {
          continue;
        }
        // Address to file offset: with p_vaddr 0x1000 and p_offset 0x800, a symbol at 0x1040 is
        // read at 0x840. The segment was found to lie within the file, so the reads below do too.
        const uint64_t base = p.p_offset + (sym.st_value - p.p_vaddr);
        const auto magic = file.at<uint32_t>(base);
        if (magic != kDescriptorMagic) {
          return "descriptor magic is " + hex32(magic) + ", expected " + hex32(kDescriptorMagic);
        }
        image->targetApiVersion = file.at<uint32_t>(base + 8);
        image->appId = file.at<uint64_t>(base + layout.appId);
        image->appVersion = file.at<uint32_t>(base + layout.appVersion);
        return {};
      }
      // The first defined symbol of that name settles the result; no later one is tried.
      return std::string("its ") + kDescriptorSymbol + " lies outside the bytes it loads";
    }
  }
  return std::string("it exports no ") + kDescriptorSymbol;
}

}  // namespace

// The image is reset first, so a refused one holds no bytes, even when it was filled by an earlier
// call.
std::string checkImage(std::vector<uint8_t> bytes, NanoappImage *image) {
  *image = NanoappImage{};
  const Bytes file(bytes);
  if (file.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return file.size() < SELFMAG
               ? "truncated: " + std::to_string(file.size()) + " bytes, shorter than an ELF header"
               : "not an ELF file";
  }
  // The class and data bytes indexed below lie within the first EI_NIDENT bytes.
  if (file.size() < EI_NIDENT) {
    return "truncated: " + std::to_string(file.size()) + " bytes, shorter than an ELF header";
  }
  if (bytes[EI_DATA] != ELFDATA2LSB) {
    return "not a little-endian ELF file";
  }
  std::string problem;
  if (bytes[EI_CLASS] == ELFCLASS32) {
    problem = check<Elf32>(file, image);
  } else if (bytes[EI_CLASS] == ELFCLASS64) {
    // Set before check(), which picks the descriptor's layout by it.
    image->is64 = true;
    problem = check<Elf64>(file, image);
  } else {
    problem = "an ELF class that is neither 32 nor 64 bits";
  }
  if (problem.empty()) {
    // Moved only now, because file refers to this vector throughout the checks.
    image->bytes = std::move(bytes);
  }
  return problem;
}

// The class is compared first, so an image that differs in both is reported by its class alone.
std::string hostProblem(const NanoappImage &image) {
  constexpr bool kHost64 = sizeof(void *) == 8;
  if (image.is64 != kHost64) {
    return kHost64 ? "not a 64-bit ELF file" : "not a 32-bit ELF file";
  }
  if (image.machine != kHostMachine) {
    return "built for another processor (ELF machine " + std::to_string(image.machine) +
           ", this one is " + std::to_string(kHostMachine) + ")";
  }
  return {};
}

std::string readImageFile(const std::string &path, std::vector<uint8_t> *bytes) {
  bytes->clear();
  // Non-blocking, so that a FIFO named here is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  std::string why;
  // If open fails, fstat is not called, so errno is still the one open set.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxImageSize) {
    why = std::to_string(st.st_size) + " bytes, larger than any nanoapp (" +
          std::to_string(kMaxImageSize) + ")";
  }
  // The buffer is sized only after the limit has been checked.
  if (why.empty()) {
    bytes->resize(static_cast<size_t>(st.st_size));
  }
  // A read may return fewer bytes than asked for, so it repeats until the size fstat gave is
  // reached; bytes appended to the file since then are not read. An empty file skips the loop and
  // succeeds with no bytes.
  for (size_t done = 0; why.empty() && done < bytes->size();) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // 0 is end of file, reached here before the expected size.
      why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  // A read that failed midway leaves no partial contents to the caller.
  if (!why.empty()) {
    bytes->clear();
  }
  return why;
}

// When the read fails, image is left as it was; when the check fails, it has been reset. error is
// written only on failure.
bool readNanoappFile(const std::string &path, NanoappImage *image, std::string *error) {
  std::vector<uint8_t> bytes;
  const std::string why = readImageFile(path, &bytes);
  if (!why.empty()) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  const std::string problem = checkImage(std::move(bytes), image);
  if (!problem.empty()) {
    *error = path + " is not a loadable nanoapp: " + problem;
    return false;
  }
  return true;
}

}  // namespace orvelt::nanoapp_image
