// Copyright 2026 The ORVELT Authors.
#include "orvelt_session/script_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvelt_session/interrupt.h"

namespace orvelt::session {

ScriptReader::ScriptReader(int fd) : ScriptReader(fd, false) {}
// The buffer has one byte more than kMaxLine, so a line of exactly kMaxLine bytes still fits
// together with its newline.
ScriptReader::ScriptReader(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(kMaxLine + 1) {}

ScriptReader::~ScriptReader() {
  if (owned_) {
    ::close(fd_);
  }
}

std::unique_ptr<ScriptReader> ScriptReader::open(const std::string &path, std::string *error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // Opening a directory read-only succeeds on POSIX and only a later read fails, so it is refused
  // here with the same EISDIR text.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    *error = std::strerror(EISDIR);
    return nullptr;
  }
  return std::unique_ptr<ScriptReader>(new ScriptReader(fd, true));
}

bool ScriptReader::next(std::string *line) {
  if (!error_.empty()) {
    return false;
  }
  for (;;) {
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    const auto newline = std::find(first, last, '\n');
    // At the end of input, leftover bytes without a newline still count as one last line; then
    // begin_ stops at end_ and the next call returns false.
    if (newline != last || (atEnd_ && first != last)) {
      line->assign(first, newline);
      begin_ = static_cast<size_t>(newline - buffer_.begin()) + (newline != last ? 1 : 0);
      ++number_;
      return true;
    }
    if (atEnd_) {
      return false;
    }
    // The buffer holds one line's start at most: moved to the front, then filled.
    std::copy(first, last, buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    // Reaching this point means no newline was found, so kMaxLine + 1 held bytes prove the line
    // too long. The check also leaves room for at least one byte below, so a read of 0 means end
    // of input, not a full buffer.
    if (end_ > kMaxLine) {
      error_ = "line " + std::to_string(number_ + 1) + " is longer than " +
               std::to_string(kMaxLine) + " bytes";
      return false;
    }
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
    } else if (n == 0) {
      atEnd_ = true;
    } else if (errno == EINTR) {
      if (interruptRequested()) {
        return false;  // Ctrl-C or SIGTERM while waiting for a line: no more lines
      }
    } else {
      error_ = std::strerror(errno);
      return false;
    }
  }
}

}  // namespace orvelt::session
