// Copyright 2026 The ORVELT Authors.
#include "checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace orvelt::tool {

// Takes the place of std::cout's buffer and sends the text to fd 1 with ::write, keeping the errno
// of the first failure in error_, after which write() sends nothing more. Text waits in buffer_,
// or in line_ when live, and push() empties whichever is in use; overflow(), xsputn() and sync()
// lead there. A caller learns of a failure through finish(), since the destructor drops push()'s
// result.
CheckedOutput::CheckedOutput() : buffer_(64 * 1024) {
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    error_ = EBADF;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // With fd 1 closed, open() can return 1 itself, the lowest free number; closing it then would
    // leave standard output closed again.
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

void CheckedOutput::setLive(bool live, std::function<void()> beforeLine) {
  // Pushes under the old mode first: push() looks at live_ to choose between line_ and buffer_.
  push();
  live_ = live;
  beforeLine_ = std::move(beforeLine);
  if (live_) {
    setp(nullptr, nullptr);  // every character reaches overflow() or xsputn()
  } else {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
}

bool CheckedOutput::push() {
  if (live_) {
    // Empties line_ before the callback runs, so that a flush set off by it finds nothing to write
    // twice and does not call back again.
    const std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && error_ == 0 && beforeLine_) {
      beforeLine_();  // may write to a stream tied to this one, which flushes it again
    }
    return write(line.data(), line.size());
  }
  const bool ok = write(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

bool CheckedOutput::write(const char *data, size_t left) {
  // A write may take only part: of 100 bytes with n 60, 40 are left for the next round. EINTR
  // changes neither data nor left, so the same bytes are tried again.
  while (left > 0 && error_ == 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error_ = errno;
    }
  }
  return error_ == 0;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
  if (live_) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      line_.push_back(traits_type::to_char_type(c));
      if (c == '\n') {
        push();
      }
    }
    return traits_type::not_eof(c);
  }
  push();  // after a failure the text is dropped: the error is what is said
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize CheckedOutput::xsputn(const char *s, std::streamsize n) {
  if (!live_) {
    return std::streambuf::xsputn(s, n);
  }
  line_.append(s, static_cast<size_t>(n));
  if (std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr) {
    push();
  }
  return n;
}

int CheckedOutput::sync() { return push() ? 0 : -1; }

std::string CheckedOutput::finish() {
  std::cout.flush();
  push();
  return error_ == 0 ? std::string() : std::strerror(error_);
}

}  // namespace orvelt::tool
