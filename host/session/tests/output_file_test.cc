// Copyright 2026 The ORVELT Authors.
//
// The files a session writes touch nothing but the file named: no link followed, nothing but
// a regular file written (a FIFO refused at once, not waited on), one writer at a time, and
// never a file the session reads.
#include "orvelt_session/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvelt_test/temp_dir.h"

namespace orvelt::session {
namespace {

std::string contents(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OutputFile, OpensARegularFileEmptiedOrNew) {
  test::TempDir dir("output-file");
  std::ofstream(dir.file("old")) << "what was there";
  std::string why;
  for (const char *name : {"old", "new"}) {
    SCOPED_TRACE(name);
    const int fd = openOutputFile(dir.file(name), &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(contents(dir.file(name)), "x");
  }
}

TEST(OutputFile, RefusesWhatIsNotTheRegularFileNamed) {
  test::TempDir dir("output-file");
  std::ofstream(dir.file("target")) << "another user's file";
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no reader: an open would wait
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  const struct {
    const char *name;
    const char *why;
  } cases[] = {{"link", "a symbolic link, not followed"},
               {"dangling", "a symbolic link, not followed"},
               {"fifo", "not a regular file"},
               {"folder", "Is a directory"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_LT(openOutputFile(dir.file(c.name), &why), 0);
    EXPECT_EQ(why, c.why);
  }
  EXPECT_EQ(contents(dir.file("target")), "another user's file");
  EXPECT_FALSE(std::ifstream(dir.file("nowhere")).good());  // not made through the link
}

// Two sessions recording into one file overwrote each other's frames: the second is refused,
// and the first one's bytes stay; once it is closed, the file can be written again.
TEST(OutputFile, OneWriterAtATime) {
  test::TempDir dir("output-file");
  std::string why;
  const int first = openOutputFile(dir.file("s.orvrec"), &why);
  ASSERT_GE(first, 0) << why;
  ASSERT_EQ(::write(first, "first", 5), 5);
  EXPECT_LT(openOutputFile(dir.file("s.orvrec"), &why), 0);
  EXPECT_EQ(why, "another session is writing it");
  EXPECT_EQ(contents(dir.file("s.orvrec")), "first");
  ::close(first);
  const int again = openOutputFile(dir.file("s.orvrec"), &why);
  EXPECT_GE(again, 0) << why;
  ::close(again);
}

TEST(OutputFile, AnOutputThatIsAnInputIsNamed) {
  test::TempDir dir("output-file");
  std::ofstream(dir.file("s.session")) << "info\n";
  ASSERT_EQ(::link(dir.file("s.session").c_str(), dir.file("hard").c_str()), 0);
  const std::vector<std::string> inputs = {dir.file("s.session"), ""};
  EXPECT_EQ(
      outputIsInput({{"--record", dir.file("s.session")}}, inputs),
      "--record " + dir.file("s.session") + " is an input of the session: it is not overwritten");
  // The same file by another name is the same file.
  EXPECT_EQ(outputIsInput({{"--junit", dir.file("hard")}}, inputs),
            "--junit " + dir.file("hard") + " is " + dir.file("s.session") +
                ", an input of the session: it is not overwritten");
  EXPECT_EQ(outputIsInput({{"--record", dir.file("new.orvrec")}, {"--junit", ""}}, inputs), "");
}

}  // namespace
}  // namespace orvelt::session
