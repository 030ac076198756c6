// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_path.h"

namespace orvelt::chre_socket {

// Transaction ids start where another client's are unlikely to be.
Client::Client(int fd, Reading reading)
    : fd_(fd),
      buffer_(new uint64_t[kMaxPacketSize / 8 + 1]),
      nextTransaction_(static_cast<uint32_t>(::getpid()) << 16 ^
                       static_cast<uint32_t>(Clock::now().time_since_epoch().count())) {
  int fds[2];
  // If the pipe can't be made, no thread starts, and read() falls back to reading the socket on
  // the caller's thread.
  if (reading == Reading::kAlways && ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    reader_ = std::thread([this] { readAlways(); });
  }
}

Client::~Client() {
  // The reader sleeps in poll() with no timeout, so the byte in the pipe is what wakes it. It must
  // be joined before the descriptors it polls are closed.
  if (reader_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    reader_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
  ::close(fd_);
}

ClientDrops Client::drops() const {
  // The reading thread may be updating these counters.
  std::lock_guard<std::mutex> lock(mutex_);
  return drops_;
}

std::unique_ptr<Client> Client::connect(const std::string &path, std::string *error,
                                        Reading reading) {
  sockaddr_un address{};
  if (!socketAddress(path, &address, error)) {
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
    *error = "cannot connect to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here on the Client owns the descriptor and closes it in its destructor.
  return std::unique_ptr<Client>(new Client(fd, reading));
}

bool Client::send(const std::vector<uint8_t> &packet, std::string *error) {
  for (;;) {
    // The socket keeps packet boundaries, so a send passes the whole packet or fails and no
    // remainder has to be tracked. MSG_NOSIGNAL turns a closed connection into an error instead of
    // a SIGPIPE that could end the process.
    if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      *error = std::string("cannot send to the daemon: ") + std::strerror(errno);
      return false;
    }
  }
}

// True means that the socket took the packet, not that the nanoapp received it.
bool Client::sendToNanoapp(uint64_t appId, uint32_t messageType,
                           const std::vector<uint8_t> &payload, std::string *error) {
  return send(encode(NanoappMessage{appId, messageType, kHostEndpointUnspecified, payload},
                     kClientIdUnspecified),
              error);
}

Client::Status Client::receive(Clock::time_point deadline, Packet *packet) {
  // Packets that request() read while waiting for something else come first, whatever the
  // deadline, as they arrived earlier. setAside_ has no lock, so receive() and request() must not
  // run at the same time.
  if (!setAside_.empty()) {
    *packet = std::move(setAside_.front());
    setAside_.pop_front();
    return Status::kPacket;
  }
  return read(deadline, packet);
}

Client::Status Client::read(Clock::time_point deadline, Packet *packet) {
  // Exactly one side reads the socket: the reading thread if there is one, otherwise the caller.
  // Both would use the same buffer_.
  if (!reader_.joinable()) {
    size_t size = 0;
    return readSocket(deadline, packet, &size);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_until(lock, deadline, [this] { return !waiting_.empty() || closed_; });
  // Checked before closed_, so packets that arrived before the connection ended are still handed
  // out.
  if (waiting_.empty()) {
    return closed_ ? Status::kClosed : Status::kTimeout;
  }
  *packet = std::move(waiting_.front().first);
  waitingBytes_ -= waiting_.front().second;
  waiting_.pop_front();
  return Status::kPacket;
}

void Client::readAlways() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[1].revents != 0) {
      // closed_ stays unset, as only the destructor writes to the pipe.
      return;  // the client ends
    }
    Packet packet;
    size_t size = 0;
    // The deadline is already due, so this doesn't wait, and after an undecodable packet it
    // returns kTimeout, which leads back to the poll that also watches the pipe. mutex_ must not
    // be held here, because readSocket() locks it to count drops.
    const Status status = readSocket(Clock::now(), &packet, &size);
    if (status == Status::kClosed) {
      break;
    }
    if (status == Status::kPacket) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The limit counts bytes as received, not the size of the decoded packets. When it is
      // reached the newest packet is dropped and those already waiting are kept.
      if (waitingBytes_ + size > kMaxWaitingBytes) {
        ++drops_.overflowed;  // read all the same, so that the daemon never waits on us
        continue;
      }
      waitingBytes_ += size;
      waiting_.emplace_back(std::move(packet), size);
      arrived_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  arrived_.notify_all();
}

Client::Status Client::readSocket(Clock::time_point deadline, Packet *packet, size_t *size) {
  auto *bytes = reinterpret_cast<uint8_t *>(buffer_.get());
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounded up, so that a wait never ends before its deadline.
    const int wait = left.count() <= 0 ? 0 : int(left.count()) + 1;
    pollfd fd{fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return ready == 0 ? Status::kTimeout : Status::kClosed;
    }
    // MSG_TRUNC returns a packet's full length even if it was cut, so an oversized one shows up as
    // n above kMaxPacketSize. MSG_DONTWAIT sends a false wake-up back to poll() rather than
    // blocking past the deadline.
    const ssize_t n = ::recv(fd_, bytes, kMaxPacketSize + 1, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      return Status::kClosed;
    }
    *size = static_cast<size_t>(n);
    const DecodeStatus status = decode(bytes, static_cast<size_t>(n), packet);
    if (status == DecodeStatus::kOk) {
      // The client learns its own id from the first packet that carries a specific one; later
      // packets don't change it.
      if (clientId_ == kClientIdUnspecified && packet->clientId != kClientIdUnspecified &&
          packet->clientId != kClientIdDaemon) {
        clientId_ = packet->clientId;
      }
      return Status::kPacket;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(status == DecodeStatus::kUnknownType ? drops_.unknownType : drops_.unverifiable);
    }
    // A daemon that never pauses must not hold the wait past its deadline.
    if (Clock::now() >= deadline) {
      return Status::kTimeout;
    }
  }
}

// The answer is recognised by its type alone. The timeout starts after the send, so time spent
// blocked in send() isn't counted.
bool Client::request(const std::vector<uint8_t> &packet, MessageType answer,
                     std::chrono::milliseconds timeout, Packet *packet_out, std::string *error) {
  if (!send(packet, error)) {
    return false;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Packet received;
    // Calls read(), not receive(), which would hand back the very packets set aside below.
    switch (read(deadline, &received)) {
      case Status::kPacket:
        if (received.type == answer) {
          *packet_out = std::move(received);
          return true;
        }
        setAside_.push_back(std::move(received));
        // The break leaves only the switch, and the loop reads on. The clock is checked here
        // because read() returns a waiting packet even after the deadline, so a steady stream of
        // other packets could otherwise prolong the wait.
        if (Clock::now() < deadline) {
          break;
        }
        [[fallthrough]];
      case Status::kTimeout:
        *error = "no " + name(answer) + " within " + std::to_string(timeout.count()) + " ms";
        return false;
      case Status::kClosed:
        *error = "the daemon closed the connection while a " + name(answer) + " was awaited";
        return false;
    }
  }
}

// On failure info is left untouched. Other packets that arrive meanwhile are not lost: receive()
// returns them later.
bool Client::hubInfo(std::chrono::milliseconds timeout, HubInfo *info, std::string *error) {
  Packet packet;
  if (!request(encodeHubInfoRequest(), MessageType::kHubInfoResponse, timeout, &packet, error)) {
    return false;
  }
  *info = std::get<HubInfo>(packet.message);
  return true;
}

bool Client::nanoappList(std::chrono::milliseconds timeout, NanoappList *list, std::string *error) {
  Packet packet;
  // Asking for this exact type matters, as std::get throws if the packet holds another kind of
  // message.
  if (!request(encodeNanoappListRequest(), MessageType::kNanoappListResponse, timeout, &packet,
               error)) {
    return false;
  }
  *list = std::get<NanoappList>(packet.message);
  return true;
}

}  // namespace orvelt::chre_socket
