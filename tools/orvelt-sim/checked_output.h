// Copyright 2026 The ORVELT Authors.
//
// Standard output with its writes checked: the first write that fails (a full disk, a closed
// descriptor, a reader gone) is kept with its reason, and nothing more is written, so that
// the tool can say so and exit 1 instead of ending as if all had been written.
#ifndef ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_
#define ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_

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

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool push();

  std::vector<char> buffer_;
  std::streambuf *previous_ = nullptr;
  int error_ = 0;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_CHECKED_OUTPUT_H_
