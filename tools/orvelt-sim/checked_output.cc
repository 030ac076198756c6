// Copyright 2026 The ORVELT Authors.
#include "checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace orvelt::tool {

// Takes the place of std::cout's buffer and writes to descriptor 1 itself, keeping the errno of
// the first failure in error_. Text gathers in the buffer until overflow, sync, finish or the
// destructor has push write it out. Once error_ is set, push discards what it is given.
CheckedOutput::CheckedOutput() : buffer_(64 * 1024) {
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    error_ = EBADF;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open takes the lowest free descriptor, so it lands on 1 by itself unless 0 is closed too.
    if (fd >= 0 && fd != STDOUT_FILENO) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  previous_ = std::cout.rdbuf(this);
}

CheckedOutput::~CheckedOutput() {
  push();
  std::cout.rdbuf(previous_);
}

bool CheckedOutput::push() {
  const char *data = pbase();
  size_t left = static_cast<size_t>(pptr() - pbase());
  while (left > 0 && error_ == 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error_ = errno;
    }
  }
  // The buffer is emptied after a failure as well, so overflow has room for its character.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
  push();  // after a failure the text is dropped: the error is what is said
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int CheckedOutput::sync() { return push() ? 0 : -1; }

std::string CheckedOutput::finish() {
  std::cout.flush();
  push();
  return error_ == 0 ? std::string() : std::strerror(error_);
}

}  // namespace orvelt::tool
