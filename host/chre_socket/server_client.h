// Copyright 2026 The ORVELT Authors.
//
// What the server keeps per client, shared by its files.
#ifndef ORVELT_CHRE_SOCKET_SERVER_CLIENT_H_
#define ORVELT_CHRE_SOCKET_SERVER_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "orvelt_chre_socket/server.h"

namespace orvelt::chre_socket {

struct Server::Client {
  int fd = -1;
  uint16_t id = 0;
  std::deque<std::shared_ptr<const std::vector<uint8_t>>> out;
  size_t queuedBytes = 0;
  bool closing = false;
  //! When it last sent a packet or took one: the idle limit counts from here.
  std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_SERVER_CLIENT_H_
