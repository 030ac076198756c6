// Copyright 2026 The ORVELT Authors.
#include "orvelt_nanoapp_image/nanoapp_image.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "orvelt_test/temp_dir.h"

namespace orvelt::nanoapp_image {
namespace {

std::string fixture(const std::string &name) {
  return std::string(FIXTURES_DIR) + "/descriptor_" + name + ".so";
}

NanoappImage readOrFail(const std::string &path) {
  NanoappImage file;
  std::string error;
  EXPECT_TRUE(readNanoappFile(path, &file, &error)) << error;
  return file;
}

// The fields as fixtures/descriptor_only.c writes them, read back from this preset's own ELF
// class and struct layout.
TEST(NanoappImage, ReadsTheDescriptorsFieldsFromTheFile) {
  const NanoappImage file = readOrFail(fixture("good"));
  EXPECT_EQ(file.appId, 0x0123456789ABCDEFu);
  EXPECT_EQ(file.appVersion, 0x00020003u);
  EXPECT_EQ(file.targetApiVersion, 0x01070000u);
  EXPECT_EQ(file.machine, kHostMachine);  // built for this processor, as the test itself
  EXPECT_GT(file.bytes.size(), sizeof(Elf32_Ehdr));
}

#ifdef ORVELT_NANOAPP
TEST(NanoappImage, ReadsOrvelt) {
  const NanoappImage file = readOrFail(ORVELT_NANOAPP);
  EXPECT_EQ(file.appId, 0x2054415256000040u);
  EXPECT_EQ(file.appVersion, 0u);
  EXPECT_EQ(file.targetApiVersion, 0x01020000u);
}
#endif

std::vector<uint8_t> goodImage() { return readOrFail(fixture("good")).bytes; }

struct BadImage {
  const char *name;
  void (*spoil)(std::vector<uint8_t> &);
  const char *why;
};

class NanoappImageRefused : public ::testing::TestWithParam<BadImage> {};

TEST_P(NanoappImageRefused, SaysWhy) {
  std::vector<uint8_t> bytes = goodImage();
  GetParam().spoil(bytes);
  NanoappImage file;
  const std::string why = checkImage(bytes, &file);
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  EXPECT_TRUE(file.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, NanoappImageRefused,
    ::testing::Values(
        BadImage{"NotElf", [](std::vector<uint8_t> &b) { b[1] = 'X'; }, "not an ELF file"},
        BadImage{"Empty", [](std::vector<uint8_t> &b) { b.clear(); }, "truncated: 0 bytes"},
        BadImage{"HeaderCut", [](std::vector<uint8_t> &b) { b.resize(30); },
                 "shorter than an ELF header"},
        // Cut past the header: the section table, at the end of the file, is gone.
        BadImage{"Truncated", [](std::vector<uint8_t> &b) { b.resize(b.size() / 2); },
                 "lies past the end of the file"},
        BadImage{"NoSectionHeaders",
                 [](std::vector<uint8_t> &b) {
                   std::memset(&b[offsetof(ElfW(Ehdr), e_shoff)], 0, sizeof(ElfW(Off)));
                 },
                 "no section headers"},
        BadImage{"BigEndian", [](std::vector<uint8_t> &b) { b[EI_DATA] = ELFDATA2MSB; },
                 "not a little-endian ELF file"},
        BadImage{"NoClass", [](std::vector<uint8_t> &b) { b[EI_CLASS] = 0; },
                 "neither 32 nor 64 bits"},
        // e_type is the 16-bit field right after e_ident in either class.
        BadImage{"Executable",
                 [](std::vector<uint8_t> &b) {
                   const uint16_t type = ET_EXEC;
                   std::memcpy(&b[EI_NIDENT], &type, 2);
                 },
                 "not a shared object"}),
    [](const auto &info) { return std::string(info.param.name); });

// The section headers of this build's ELF class, as the linker wrote them.
ElfW(Shdr) * sectionAt(std::vector<uint8_t> &bytes, size_t index) {
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  return reinterpret_cast<ElfW(Shdr) *>(bytes.data() + header.e_shoff) + index;
}
size_t sectionOfType(std::vector<uint8_t> &bytes, uint32_t type) {
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  for (size_t i = 0; i < header.e_shnum; ++i) {
    if (sectionAt(bytes, i)->sh_type == type) {
      return i;
    }
  }
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

// The tables the descriptor is looked up through lie within the file whatever their section
// type says: the symbols' string table marked as holding no file bytes (SHT_NOBITS), at an
// offset far past the end, is refused, not read (it was read, and crashed the reader).
TEST(NanoappImage, TheSymbolNamesLieWithinTheFileWhateverTheirType) {
  std::vector<uint8_t> bytes = goodImage();
  ASSERT_FALSE(bytes.empty());
  const size_t names = sectionAt(bytes, sectionOfType(bytes, SHT_DYNSYM))->sh_link;
  sectionAt(bytes, names)->sh_type = SHT_NOBITS;
  sectionAt(bytes, names)->sh_offset = 0x40000000;
  NanoappImage file;
  const std::string why = checkImage(bytes, &file);
  EXPECT_NE(why.find("truncated: the dynamic symbols' names (section " + std::to_string(names) +
                     ") at bytes 1073741824"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("lies past the end of the file"), std::string::npos) << why;
  // Within the file, a table of that type is read as it stands (and names nothing here).
  sectionAt(bytes, names)->sh_offset = 0;
  sectionAt(bytes, names)->sh_size = 1;
  EXPECT_EQ(checkImage(bytes, &file), "it exports no _chreNslDsoNanoappInfo");
}

// A section of another type that holds no file bytes (.bss) has a size in memory alone.
TEST(NanoappImage, ASectionWithoutFileBytesMayBeLargerThanTheFile) {
  std::vector<uint8_t> bytes = goodImage();
  const size_t symbols = sectionOfType(bytes, SHT_DYNSYM);
  ElfW(Shdr) *other = sectionAt(bytes, symbols == 1 ? 2 : 1);
  other->sh_type = SHT_NOBITS;
  other->sh_size = 0x7FFFFFFF;
  NanoappImage file;
  EXPECT_EQ(checkImage(bytes, &file), "");
}

TEST(NanoappImage, IsOfThisProcessOrSaysWhyNot) {
  NanoappImage file = readOrFail(fixture("good"));
  EXPECT_EQ(hostProblem(file), "");
  file.machine = 22;
  EXPECT_NE(hostProblem(file).find("built for another processor (ELF machine 22"),
            std::string::npos);
  file.machine = kHostMachine;
  file.is64 = !file.is64;
  EXPECT_NE(hostProblem(file).find("-bit ELF file"), std::string::npos);
}

TEST(NanoappImage, RefusesFilesWithoutADescriptorOrWithAnotherMagic) {
  NanoappImage file;
  std::string error;
  EXPECT_FALSE(readNanoappFile(fixture("none"), &file, &error));
  EXPECT_NE(error.find("is not a loadable nanoapp: it exports no _chreNslDsoNanoappInfo"),
            std::string::npos)
      << error;
  EXPECT_FALSE(readNanoappFile(fixture("bad_magic"), &file, &error));
  EXPECT_NE(error.find("descriptor magic is 0x50E69978, expected 0x50E69977"), std::string::npos)
      << error;
}

TEST(NanoappImage, NamesThePathOfAFileThatCannotBeRead) {
  test::TempDir dir("nanoapp-file");
  NanoappImage file;
  std::string error;
  EXPECT_FALSE(readNanoappFile(dir.path().string(), &file, &error));
  EXPECT_EQ(error, "cannot read " + dir.path().string() + ": Is a directory");
  EXPECT_FALSE(readNanoappFile(dir.file("missing.so"), &file, &error));
  EXPECT_EQ(error, "cannot read " + dir.file("missing.so") + ": No such file or directory");
  const std::string fifo = dir.file("fifo");  // no writer: an open that waits would hang
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readNanoappFile(fifo, &file, &error));
  EXPECT_EQ(error, "cannot read " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace orvelt::nanoapp_image
