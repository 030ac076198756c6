// Copyright 2026 The ORVELT Authors.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::sim {
namespace {

// Loads nanoapp shared objects and descriptors through Nanoapp::load and Nanoapp::linked, and
// checks what they accept and what they say when they refuse. A refusal shows in two ways, a null
// result and a text in the caller's error string, so the refusal tests look at both. Prebuilt
// files are found by variant(), which turns a bare name into a path in VARIANTS_DIR; the
// truncation and folder tests read the good variant's bytes and write copies below the test's
// temporary directory. Where a test starts an app, its Runtime is declared first, so that it
// outlives the app.
std::string variant(const std::string &name) {
  return std::string(VARIANTS_DIR) + "/" + name + ".so";
}

TEST(Loader, LoadsStartsAndEndsAGoodNanoapp) {
  Runtime runtime;
  std::string error;
  auto app = Nanoapp::load(variant("good"), &error);
  ASSERT_NE(app, nullptr) << error;
  EXPECT_STREQ(app->info().name, "VARIANT");
  EXPECT_TRUE(app->start());
  EXPECT_TRUE(app->started());
  app->end();
  EXPECT_FALSE(app->started());
}

// Each refusal names what does not fit.
struct Refusal {
  // A bare name picks a variant; one with a slash, such as /nonexistent/nanoapp.so, is used as the
  // path itself.
  const char *file;
  // A fragment that must occur somewhere in the error, not the whole text, since the path is
  // checked separately.
  const char *reason;
};

class LoaderRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoaderRefuses, SaysWhyAndLoadsNothing) {
  const Refusal r = GetParam();
  const std::string path =
      std::string(r.file).find('/') == std::string::npos ? variant(r.file) : std::string(r.file);
  std::string error;
  EXPECT_EQ(Nanoapp::load(path, &error), nullptr);
  EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, LoaderRefuses,
    ::testing::Values(Refusal{"bad_magic", "descriptor magic is 0x50E69978, expected 0x50E69977"},
                      Refusal{"minor_version_0", "struct minor version is 0, expected 1"},
                      Refusal{"minor_version_2", "struct minor version is 2, expected 1"},
                      Refusal{"api_version_2", "has major version 2, this runtime has 1"},
                      Refusal{"no_descriptor", "it exports no _chreNslDsoNanoappInfo"},
                      Refusal{"no_end", "lacks an entry point"}, Refusal{NOT_AN_ELF, "cannot load"},
                      Refusal{"/nonexistent/nanoapp.so", "cannot load"}));

TEST(Loader, AcceptsAnyMinorApiVersionOfTheSameMajor) {
  Runtime runtime;
  std::string error;
  EXPECT_NE(Nanoapp::load(variant("api_version_1_7"), &error), nullptr) << error;
}

using Bytes = std::vector<char>;

// A file that cannot be opened gives an empty vector, not an error; callers notice it by the size
// or by the load that follows.
Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file of the same name. The stream is a temporary that closes at the end of its
// statement, so all bytes are flushed before the path is returned to be loaded.
std::string writeFile(const std::string &name, const Bytes &bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A nanoapp file cut short anywhere is refused with the reason before the dynamic loader maps
// it (which would touch pages past the end of the file and die of SIGBUS).
TEST(Loader, RefusesATruncatedFileBeforeTheDynamicLoaderSeesIt) {
  const Bytes whole = readFile(variant("good"));
  ElfW(Ehdr) header;
  ASSERT_GT(whole.size(), sizeof(header));
  std::memcpy(&header, whole.data(), sizeof(header));
  size_t loadEnd = 0;  // end of the last segment's file bytes
  // Takes the furthest end over all program headers, whatever their type, because they need not be
  // in file order.
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) p;
    std::memcpy(&p, whole.data() + header.e_phoff + i * sizeof(p), sizeof(p));
    loadEnd = std::max<size_t>(loadEnd, p.p_offset + p.p_filesz);
  }
  // The last two cuts rely on this: were a segment to reach past the section header table, they
  // would be cutting that segment too.
  ASSERT_GT(header.e_shoff, loadEnd);  // the section headers come last, as ld puts them
  // The cuts go through the file's structures in turn: the ELF header, the program header table,
  // the segments, the section header table. With a 64-byte header, a cut at 63 is too short for
  // it, while one at 64 keeps the header but loses the whole table behind it.
  const struct {
    size_t size;
    const char *reason;
  } cuts[] = {
      {0, "truncated: 0 bytes, shorter than an ELF header"},
      {4, "truncated: 4 bytes, shorter than an ELF header"},
      {sizeof(header) - 1, "shorter than an ELF header"},
      {sizeof(header), "truncated: the program header table at bytes"},
      {header.e_phoff + sizeof(ElfW(Phdr)) + 1, "truncated: the program header table"},
      {loadEnd - 1, "truncated: segment "},
      {3000, "truncated: segment "},
      {header.e_shoff + 1, "truncated: the section header table"},
      {whole.size() - 1, "truncated: the section header table"},
  };
  for (const auto &cut : cuts) {
    SCOPED_TRACE(cut.size);
    const std::string path =
        writeFile("truncated.so", Bytes(whole.begin(), whole.begin() + cut.size));
    std::string error;
    EXPECT_EQ(Nanoapp::load(path, &error), nullptr);
    // rfind with position 0 matches only at the start, so this requires the error to begin with
    // the path that was given.
    EXPECT_EQ(error.rfind("cannot load " + path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(cut.reason), std::string::npos) << error;
  }
  // Cut nowhere, the copy loads.
  std::string error;
  EXPECT_NE(Nanoapp::load(writeFile("whole.so", whole), &error), nullptr) << error;
}

TEST(Loader, ADirectoryIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(Nanoapp::load(::testing::TempDir(), &error), nullptr);
  EXPECT_EQ(error, "cannot load " + ::testing::TempDir() + ": Is a directory");
}

// A name without a slash is a file in the current folder, as the user typed it, and not a
// library for the dynamic loader to look for along its search path.
TEST(Loader, ANameWithoutASlashIsAFileInTheCurrentFolder) {
  const std::string folder = ::testing::TempDir() + "loader-cwd";
  // A folder left by an earlier run is as good as a new one, hence EEXIST is accepted.
  ASSERT_TRUE(::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
  const Bytes image = readFile(variant("good"));
  std::ofstream(folder + "/nanoapp.so", std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
  // The working directory belongs to the whole process. Nothing is asserted until it is restored,
  // because a failing ASSERT returns at once and would leave later tests in this folder.
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  std::string error;
  auto app = Nanoapp::load("nanoapp.so", &error);
  std::string missing;
  auto none = Nanoapp::load("missing.so", &missing);
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_NE(app, nullptr) << error;
  EXPECT_STREQ(app->info().name, "VARIANT");
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(missing, "cannot load missing.so: No such file or directory");
}

// A nanoapp linked into the program, as the fuzzer links the real one: run through the same
// descriptor checks and entry points, with nothing to unload.
int g_linkedEvents = 0;
bool linkedStart() { return true; }
void linkedHandleEvent(uint32_t, uint16_t, const void *) { ++g_linkedEvents; }
void linkedEnd() {}

TEST(Loader, RunsALinkedNanoappByItsDescriptor) {
  Runtime runtime;
  chreNslNanoappInfo info{};
  info.magic = CHRE_NSL_NANOAPP_INFO_MAGIC;
  info.structMinorVersion = CHRE_NSL_NANOAPP_INFO_STRUCT_MINOR_VERSION;
  info.targetApiVersion = CHRE_API_VERSION_1_2;
  info.name = "LINKED";
  info.entryPoints = {linkedStart, linkedHandleEvent, linkedEnd};
  std::string error;
  auto app = Nanoapp::linked(info, &error);
  ASSERT_NE(app, nullptr) << error;
  ASSERT_TRUE(app->start());
  runtime.deliver(*app, 0x0101, nullptr);
  EXPECT_EQ(g_linkedEvents, 1);
  // The app is dropped before its descriptor is altered, so that no live app refers to a changed
  // one.
  app.reset();

  info.magic = 0;
  EXPECT_EQ(Nanoapp::linked(info, &error), nullptr);
  EXPECT_NE(error.find("linked nanoapp is refused: descriptor magic is 0x00000000"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace orvelt::sim
