// Copyright 2026 The ORVELT Authors.
//
// A fresh folder of a test's own under the temporary directory ($TMPDIR, else /tmp), removed
// with all it holds when the test is done. Tests run in parallel (ctest -j, one process per
// test case), so a fixed name would be shared by cases that run at the same time.
#ifndef ORVELT_TEST_TEMP_DIR_H_
#define ORVELT_TEST_TEMP_DIR_H_

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvelt::test {

class TempDir {
 public:
  //! A new folder named <tmp>/orvelt-<label>-XXXXXX; throws when it cannot be made.
  explicit TempDir(const std::string &label = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("orvelt-" + label + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  //! The path of `name` in the folder.
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orvelt::test

#endif  // ORVELT_TEST_TEMP_DIR_H_
