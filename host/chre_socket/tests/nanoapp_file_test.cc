// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/nanoapp_file.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvelt_test/temp_dir.h"

namespace orvelt::chre_socket {
namespace {

// Checks how a nanoapp's descriptor is read out of an ELF shared object, from a path and from
// bytes in memory. The prebuilt fixture libraries give one good file and two with a missing or
// wrong descriptor. The good file's bytes are also the starting point for the damaged images, each
// spoiled in one way before it is parsed. The remaining tests use paths that cannot be read as
// files and check that the error names the path and the cause.
std::string fixture(const std::string &name) {
  return std::string(FIXTURES_DIR) + "/descriptor_" + name + ".so";
}

// A function that returns a value cannot use ASSERT_TRUE, so a failed read is recorded with its
// error and the caller goes on with whatever file holds.
NanoappFile readOrFail(const std::string &path) {
  NanoappFile file;
  std::string error;
  EXPECT_TRUE(readNanoappFile(path, &file, &error)) << error;
  return file;
}

// The fields as fixtures/descriptor_only.c writes them, read back from this preset's own ELF
// class and struct layout.
TEST(NanoappFile, ReadsTheDescriptorsFieldsFromTheFile) {
  const NanoappFile file = readOrFail(fixture("good"));
  // All eight bytes of this id differ, so a swapped, shifted or cut read would show.
  EXPECT_EQ(file.appId, 0x0123456789ABCDEFu);
  EXPECT_EQ(file.appVersion, 0x00020003u);
  EXPECT_EQ(file.targetApiVersion, 0x01070000u);
  EXPECT_EQ(file.machine, kHostMachine);  // built for this processor, as the test itself
  // The 32-bit header is the smaller of the two, so this lower bound holds for either ELF class.
  EXPECT_GT(file.bytes.size(), sizeof(Elf32_Ehdr));
}

#ifdef ORVELT_NANOAPP
// Built only when the build defines ORVELT_NANOAPP as the path of a nanoapp.
TEST(NanoappFile, ReadsOrvelt) {
  const NanoappFile file = readOrFail(ORVELT_NANOAPP);
  EXPECT_EQ(file.appId, 0x2054415256000040u);
  EXPECT_EQ(file.appVersion, 0u);
  EXPECT_EQ(file.targetApiVersion, 0x01020000u);
}
#endif

// Reads the file anew on each call, so the damage done by one case never reaches another.
std::vector<uint8_t> goodImage() { return readOrFail(fixture("good")).bytes; }

struct BadImage {
  const char *name;
  // A plain function pointer is enough, as the lambdas below capture nothing.
  void (*spoil)(std::vector<uint8_t> &);
  const char *why;
};

class NanoappImageRefused : public ::testing::TestWithParam<BadImage> {};

TEST_P(NanoappImageRefused, SaysWhy) {
  std::vector<uint8_t> bytes = goodImage();
  GetParam().spoil(bytes);
  NanoappFile file;
  const std::string why = readNanoappImage(bytes, &file);
  // Only a part of the message has to match, so the table can leave out the rest of the wording.
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  // A refused image must not leave its bytes in the result, where a caller could take them for a
  // loaded file.
  EXPECT_TRUE(file.bytes.empty());
}

// Each change is meant to trip one check and leave the earlier ones satisfied: 30 bytes keep the
// ELF magic but fall short of even the 52-byte 32-bit header, while half the file still has its
// header whole.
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
        BadImage{"BigEndian", [](std::vector<uint8_t> &b) { b[EI_DATA] = ELFDATA2MSB; },
                 "not a little-endian ELF file"},
        BadImage{"NoClass", [](std::vector<uint8_t> &b) { b[EI_CLASS] = 0; },
                 "neither 32 nor 64 bits"},
        // e_type is the 16-bit field right after e_ident in either class.
        BadImage{"Executable",
                 [](std::vector<uint8_t> &b) {
                   const uint16_t type = ET_EXEC;
                   // Copied bytewise because the vector holds bytes, not a uint16_t; EI_NIDENT is
                   // 16, so bytes 16 and 17 change.
                   std::memcpy(&b[EI_NIDENT], &type, 2);
                 },
                 "not a shared object"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NanoappFile, RefusesFilesWithoutADescriptorOrWithAnotherMagic) {
  NanoappFile file;
  std::string error;
  EXPECT_FALSE(readNanoappFile(fixture("none"), &file, &error));
  EXPECT_NE(error.find("is not a loadable nanoapp: it exports no _chreNslDsoNanoappInfo"),
            std::string::npos)
      << error;
  // The same error string is used again, so the second refusal has to replace the first text for
  // the next check to pass.
  EXPECT_FALSE(readNanoappFile(fixture("bad_magic"), &file, &error));
  EXPECT_NE(error.find("descriptor magic is 0x50E69978, expected 0x50E69977"), std::string::npos)
      << error;
}

TEST(NanoappFile, NamesThePathOfAFileThatCannotBeRead) {
  test::TempDir dir("nanoapp-file");
  NanoappFile file;
  std::string error;
  EXPECT_FALSE(readNanoappFile(dir.path().string(), &file, &error));
  // Compared whole, so both the path and the system's reason must be there.
  EXPECT_EQ(error, "cannot read " + dir.path().string() + ": Is a directory");
  EXPECT_FALSE(readNanoappFile(dir.file("missing.so"), &file, &error));
  EXPECT_EQ(error, "cannot read " + dir.file("missing.so") + ": No such file or directory");
  const std::string fifo = dir.file("fifo");  // no writer: an open that waits would hang
  // Without the fifo the read would fail as a missing file and never reach the check for a regular
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readNanoappFile(fifo, &file, &error));
  EXPECT_EQ(error, "cannot read " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace orvelt::chre_socket
