// Copyright 2026 The ORVELT Authors.
#include "blocking_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvelt::chre_socket {

//! A client's socket as the sending thread holds it: closed once neither the list of clients
//! nor a send in progress needs it.
struct BlockingSender::Socket {
  explicit Socket(int descriptor) : fd(descriptor) {}
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  ~Socket() { ::close(fd); }
  const int fd;
};

BlockingSender::BlockingSender(size_t slots) : slots_(std::max<size_t>(slots, 1)) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  thread_ = std::thread([this] { run(); });
}

BlockingSender::~BlockingSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
  thread_.join();
  for (int fd : {wakeRead_, wakeWrite_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool BlockingSender::push(Bytes packet, uint16_t clientId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= slots_) {
      return false;
    }
    queue_.push_back({std::move(packet), clientId});
  }
  ready_.notify_one();
  return true;
}

bool BlockingSender::full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() >= slots_;
}

void BlockingSender::add(uint16_t clientId, int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return;  // out of descriptors: this client gets nothing, as after a failed send
  }
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.emplace_back(clientId, std::make_shared<Socket>(copy));
}

void BlockingSender::remove(uint16_t clientId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->first == clientId) {
      ::shutdown(it->second->fd, SHUT_RDWR);
      clients_.erase(it);
      return;
    }
  }
}

void BlockingSender::run() {
  for (;;) {
    Item item;
    std::vector<std::shared_ptr<Socket>> targets;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) {
        return;
      }
      // The slot is free once the message is taken: then it waits on the clients alone.
      item = std::move(queue_.front());
      queue_.pop_front();
      for (const auto &[id, socket] : clients_) {
        if (item.clientId == 0 || id == item.clientId) {
          targets.push_back(socket);
        }
      }
    }
    for (const auto &socket : targets) {
      if (sendBlocking(socket->fd, *item.packet)) {
        ++sent_;
      }
    }
  }
}

bool BlockingSender::sendBlocking(int fd, const std::vector<uint8_t> &packet) {
  for (;;) {
    if (::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;  // a client gone: the serving thread sees it hang up
    }
    // No room: wait as long as it takes, as the daemon does, unless the sender stops.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return false;
    }
    if (fds[1].revents != 0) {
      return false;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      return false;
    }
  }
}

}  // namespace orvelt::chre_socket
