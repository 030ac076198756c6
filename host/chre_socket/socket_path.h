// Copyright 2026 The ORVELT Authors.
//
// Socket paths, shared by the client and the server.
#ifndef ORVELT_CHRE_SOCKET_SOCKET_PATH_H_
#define ORVELT_CHRE_SOCKET_SOCKET_PATH_H_

#include <sys/stat.h>
#include <sys/un.h>

#include <functional>
#include <string>

namespace orvelt::chre_socket {

//! The AF_UNIX address of path; false (and why) when the path does not fit.
bool socketAddress(const std::string &path, sockaddr_un *address, std::string *error);

//! Makes way for a server at path: nothing there is fine; a socket that no server answers on
//! is removed (and *note says so); anything else, a live server's socket or a file of another
//! kind, is left alone and refused with *error.
bool clearStaleSocket(const std::string &path, std::string *note, std::string *error);

//! Binds fd to path, the socket file made with exactly mode (no later change by path); then
//! runs afterBind (a test's hook, may be empty) and checks that path is still that socket,
//! whose lstat goes to *made. False (and why) on failure.
bool bindSocketFile(int fd, const std::string &path, mode_t mode,
                    const std::function<void()> &afterBind, struct stat *made, std::string *error);

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_SOCKET_PATH_H_
