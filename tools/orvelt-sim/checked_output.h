// Copyright 2026 The ORVELT Authors.
//
// Standard output with its writes checked: the first write that fails (a full disk, a closed
// descriptor, a reader gone) is kept with its reason, and nothing more is written, so that
// the tool can say so and exit 1 instead of ending as if all had been written.
#ifndef ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_
#define ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace orvelt::tool {

class CheckedOutput : public std::streambuf {
 public:
  //! Writes to fd 1 in place of std::cout's buffer until destroyed. A closed fd 1 is taken by
  //! /dev/null first (so that no file opened later becomes standard output) and counts as a
  //! failed write.
  CheckedOutput();
  ~CheckedOutput() override;
  CheckedOutput(const CheckedOutput &) = delete;
  CheckedOutput &operator=(const CheckedOutput &) = delete;

  //! Writes out what is buffered; empty when every write went through, else why the first
  //! failed ("No space left on device").
  std::string finish();

  //! Live: each line is written as soon as it ends (a terminal, a device link); otherwise the
  //! output gathers in a 64 KiB buffer. beforeLine runs before each live write (the progress
  //! line gives way).
  void setLive(bool live, std::function<void()> beforeLine = {});

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int sync() override;

 private:
  bool push();
  bool write(const char *data, size_t size);

  std::vector<char> buffer_;
  bool live_ = false;
  std::string line_;  // live: what is written of the line so far
  std::function<void()> beforeLine_;
  std::streambuf *previous_ = nullptr;
  int error_ = 0;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_
