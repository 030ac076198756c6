// Copyright 2026 The ORVELT Authors.
//
// The server's clients coming and going: accepting them (and backing off when the process is
// out of descriptors), their ids, and the idle limit.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "blocking_sender.h"
#include "orvelt_chre_socket/server.h"
#include "server_client.h"

namespace orvelt::chre_socket {
namespace {

//! How long accept() rests when out of descriptors, unless a client leaves first.
constexpr std::chrono::seconds kAcceptBackoff(1);

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::string seconds(std::chrono::nanoseconds span) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

void Server::accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (outOfDescriptors(errno)) {
        // The connection stays in the backlog; polling the listener again now would only
        // wake at once, for ever. It is retried when a client leaves or after a rest.
        acceptPaused_ = true;
        acceptRetryAt_ = std::chrono::steady_clock::now() + kAcceptBackoff;
        if (!acceptStarved_) {  // one line until a client is accepted again
          acceptStarved_ = true;
          log(std::string("cannot accept a client: ") + std::strerror(errno) +
              "; trying again when a client leaves, or every " + seconds(kAcceptBackoff));
        }
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        log(std::string("accept: ") + std::strerror(errno));
      }
      return;
    }
    acceptStarved_ = false;
    const size_t connected = clientIds().size();
    const uint16_t id = connected >= options_.maxClients ? 0 : takeClientId();
    if (id == 0) {
      ::close(fd);
      ++stats_.clientsRefused;
      // A client that reconnects at once would fill the log: a line a second at most.
      ++refusalsUnlogged_;
      const auto now = std::chrono::steady_clock::now();
      if (!refusalLogged_ || now - refusalLoggedAt_ >= std::chrono::seconds(1)) {
        const std::string more = refusalsUnlogged_ > 1 ? " (" + std::to_string(refusalsUnlogged_) +
                                                             " refused since the last such line)"
                                                       : "";
        log((connected >= options_.maxClients
                 ? "refused a client: already serving " + std::to_string(connected) + " clients"
                 : "refused a client: every client id is in use") +
            more);
        refusalLogged_ = true;
        refusalLoggedAt_ = now;
        refusalsUnlogged_ = 0;
      }
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->id = id;
    std::string peer;
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) {
      peer = " (pid " + std::to_string(cred.pid) + ", uid " + std::to_string(cred.uid) + ")";
    }
    log("client " + std::to_string(client->id) + " connected" + peer);
    if (blocking_ != nullptr) {
      blocking_->add(id, fd);
    }
    clients_.push_back(std::move(client));
    ++stats_.clientsAccepted;
    stats_.mostClientsAtOnce = std::max(stats_.mostClientsAtOnce, clientIds().size());
  }
}

uint16_t Server::takeClientId() {
  if (nextClientId_ <= options_.lastClientId) {
    return static_cast<uint16_t>(nextClientId_++);
  }
  // Fresh ids first: a late packet for a client that left then reaches nobody for as long as
  // possible. Freed ids are of clients already reaped, so none is still connected.
  if (freedIds_.empty()) {
    return 0;
  }
  const uint16_t id = freedIds_.front();
  freedIds_.pop_front();
  return id;
}

std::chrono::nanoseconds Server::expireIdle(std::chrono::nanoseconds timeout) {
  if (options_.idleTimeout <= std::chrono::nanoseconds(0)) {
    return timeout;
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto &client : clients_) {
    if (client->closing) {
      continue;
    }
    const auto idle = now - client->lastActive;
    if (idle >= options_.idleTimeout) {
      ++stats_.clientsIdle;
      disconnect(*client, "idle for " + seconds(idle) + " (the limit is " +
                              seconds(options_.idleTimeout) + "): disconnected, its slot freed");
    } else {
      timeout = std::min<std::chrono::nanoseconds>(timeout, options_.idleTimeout - idle);
    }
  }
  reap();
  return timeout;
}

}  // namespace orvelt::chre_socket
