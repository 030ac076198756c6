// Copyright 2026 The ORVELT Authors.
//
// Session files streamed a buffer at a time: lines as getline would give them, a line over the
// bound named and nothing more read, read errors with their reason.
#include "orvelt_session/script_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "orvelt_test/temp_dir.h"

namespace orvelt::session {
namespace {

using orvelt::test::TempDir;

std::string write(const TempDir &dir, const std::string &text) {
  const std::string path = dir.file("session");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<std::string> readAll(ScriptReader &reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(&line)) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> getlines(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ScriptReader, GivesTheLinesGetlineGives) {
  const size_t max = ScriptReader::kMaxLine;
  std::string many;
  for (size_t i = 0; i < 5000; ++i) {  // lines across many buffer fills
    many += std::string(i * 7919 % 300, 'a' + char(i % 26)) + "\n";
  }
  const std::string cases[] = {
      "",
      "info\n",
      "info",  // no newline at the end
      "\n\n\n",
      "a\r\nb\r\n",
      std::string(max, 'x') + "\ninfo\n",  // a line at the bound
      std::string(max, 'x'),
      std::string(max - 1, 'y') + "\n" + std::string(max, 'z') + "\n",
      many,
  };
  for (const std::string &text : cases) {
    TempDir dir;
    std::string error;
    auto reader = ScriptReader::open(write(dir, text), &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(readAll(*reader), getlines(text)) << text.substr(0, 40);
    EXPECT_EQ(reader->error(), "");
  }
}

TEST(ScriptReader, ALineOverTheBoundIsNamedAndEndsTheReading) {
  const size_t max = ScriptReader::kMaxLine;
  TempDir dir;
  std::string error;
  auto reader = ScriptReader::open(
      write(dir, "info\nreset\n" + std::string(max + 1, 'x') + "\ninfo\n"), &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(readAll(*reader), (std::vector<std::string>{"info", "reset"}));
  EXPECT_EQ(reader->error(), "line 3 is longer than 65536 bytes");
  std::string line;
  EXPECT_FALSE(reader->next(&line));

  // A stream with no newline at all, such as /dev/zero, costs one buffer.
  reader = ScriptReader::open("/dev/zero", &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_FALSE(reader->next(&line));
  EXPECT_EQ(reader->error(), "line 1 is longer than 65536 bytes");
}

TEST(ScriptReader, WhatCannotBeReadSaysWhy) {
  std::string error;
  EXPECT_EQ(ScriptReader::open("/", &error), nullptr);
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(ScriptReader::open("/nonexistent/session", &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");

  // Standard input that is a folder (orvelt-sim < /): open succeeds, the read fails.
  const int fd = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    ScriptReader reader(fd);
    std::string line;
    EXPECT_FALSE(reader.next(&line));
    EXPECT_EQ(reader.error(), "Is a directory");
  }
  EXPECT_EQ(::close(fd), 0) << "a reader of a descriptor leaves it open";
}

}  // namespace
}  // namespace orvelt::session
