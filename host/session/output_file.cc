// Copyright 2026 The ORVELT Authors.
#include "orvelt_session/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvelt::session {

int openOutputFile(const std::string &path, std::string *why) {
  // Not truncated on opening: only once it is known to be a regular file no one else writes.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = errno == ELOOP   ? "a symbolic link, not followed"
           : errno == ENXIO ? "not a regular file"  // a FIFO without a reader
                            : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
  } else if (S_ISCHR(st.st_mode)) {
    return fd;  // /dev/null, /dev/full: written to, as named; nothing to empty or lock
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "another session is writing it" : std::strerror(errno);
  } else if (::ftruncate(fd, 0) != 0) {
    *why = std::strerror(errno);
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
  }
  ::close(fd);
  return -1;
}

std::string outputIsInput(const std::vector<std::pair<std::string, std::string>> &outputs,
                          const std::vector<std::string> &inputs) {
  for (const auto &[option, path] : outputs) {
    struct stat out {};
    if (path.empty() || ::stat(path.c_str(), &out) != 0) {
      continue;
    }
    for (const std::string &input : inputs) {
      struct stat in {};
      if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
          in.st_ino == out.st_ino) {
        return option + " " + path + " is " + (input == path ? "" : input + ", ") +
               "an input of the session: it is not overwritten";
      }
    }
  }
  return {};
}

}  // namespace orvelt::session
