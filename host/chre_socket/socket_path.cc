// Copyright 2026 The ORVELT Authors.
#include "socket_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace orvelt::chre_socket {

bool socketAddress(const std::string &path, sockaddr_un *address, std::string *error) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path)) {
    *error = "socket path \"" + path + "\" is empty or longer than " +
             std::to_string(sizeof(address->sun_path) - 1) + " bytes";
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

bool clearStaleSocket(const std::string &path, std::string *note, std::string *error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    *error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket; left alone";
    return false;
  }
  sockaddr_un address{};
  if (!socketAddress(path, &address, error)) {
    return false;
  }
  const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int connected =
      ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
  const int connectErrno = errno;
  ::close(probe);
  if (connected == 0) {
    *error = "a server already answers on " + path + "; left alone";
    return false;
  }
  // Only a refused connection means nobody listens; a server of another socket type, one with
  // a full backlog (EAGAIN) or one this user may not reach still owns the path.
  if (connectErrno != ECONNREFUSED) {
    *error = path + " is a socket in use or out of reach (" + std::strerror(connectErrno) +
             "); left alone";
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    *error = "cannot remove the stale socket " + path + ": " + std::strerror(errno);
    return false;
  }
  *note = "removed the stale socket " + path + ", which no server answered on";
  return true;
}

bool bindSocketFile(int fd, const std::string &path, mode_t mode,
                    const std::function<void()> &afterBind, struct stat *made, std::string *error) {
  sockaddr_un address{};
  if (!socketAddress(path, &address, error)) {
    return false;
  }
  // The node is made with its final mode: the umask strips every other bit during the bind.
  // Nothing sets the mode by path afterwards, which a file swapped in could redirect.
  const mode_t previous = ::umask(~mode & 0777);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
  const int bindErrno = errno;
  ::umask(previous);
  if (bound != 0) {
    *error = "cannot bind " + path + ": " + std::strerror(bindErrno);
    return false;
  }
  if (afterBind) {
    afterBind();
  }
  // What the path names now must be the socket made above: only this user can have made a
  // socket of this user's with this mode. Anything else is not removed: it is not ours.
  if (::lstat(path.c_str(), made) != 0) {
    *error = "cannot look at the socket just made at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISSOCK(made->st_mode) || made->st_uid != ::geteuid() ||
      (made->st_mode & 07777) != (mode & 0777)) {
    *error = path + " was replaced while the socket was being made; left alone";
    return false;
  }
  return true;
}

}  // namespace orvelt::chre_socket
