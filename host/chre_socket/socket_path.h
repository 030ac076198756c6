// Copyright 2026 The ORVELT Authors.
//
// Socket paths, shared by the client and the server.
#ifndef ORVELT_CHRE_SOCKET_SOCKET_PATH_H_
#define ORVELT_CHRE_SOCKET_SOCKET_PATH_H_

#include <sys/un.h>

#include <string>

namespace orvelt::chre_socket {

//! The AF_UNIX address of path; false (and why) when the path does not fit.
bool socketAddress(const std::string &path, sockaddr_un *address, std::string *error);

//! Makes way for a server at path: nothing there is fine; a socket that no server answers on
//! is removed (and *note says so); anything else, a live server's socket or a file of another
//! kind, is left alone and refused with *error.
bool clearStaleSocket(const std::string &path, std::string *note, std::string *error);

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_SOCKET_PATH_H_
