// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_path.h"

namespace orvelt::chre_socket {

// Transaction ids start where another client's are unlikely to be.
Client::Client(int fd)
    : fd_(fd),
      buffer_(new uint64_t[kMaxPacketSize / 8 + 1]),
      nextTransaction_(static_cast<uint32_t>(::getpid()) << 16 ^
                       static_cast<uint32_t>(Clock::now().time_since_epoch().count())) {}

// The client owns the descriptor it was constructed with, so it is closed here and nowhere else in
// this class.
Client::~Client() { ::close(fd_); }

// Returns null with a message in error at the first step that fails. The Client is created only
// once the socket is connected, so until then the descriptor has to be closed by hand.
std::unique_ptr<Client> Client::connect(const std::string &path, std::string *error) {
  sockaddr_un address{};
  if (!socketAddress(path, &address, error)) {
    return nullptr;
  }
  // A sequenced-packet socket keeps message boundaries: one send arrives as one recv, so packets
  // need no length prefix. SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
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
  return std::unique_ptr<Client>(new Client(fd));
}

bool Client::send(const std::vector<uint8_t> &packet, std::string *error) {
  for (;;) {
    // With MSG_NOSIGNAL a daemon that has gone away gives an error return here instead of a
    // SIGPIPE that would end the process. A send interrupted by a signal is tried again.
    if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      *error = std::string("cannot send to the daemon: ") + std::strerror(errno);
      return false;
    }
  }
}

bool Client::sendToNanoapp(uint64_t appId, uint32_t messageType,
                           const std::vector<uint8_t> &payload, std::string *error) {
  return send(encode(NanoappMessage{appId, messageType, kHostEndpointUnspecified, payload},
                     kClientIdUnspecified),
              error);
}

Client::Status Client::receive(Clock::time_point deadline, Packet *packet) {
  // Packets that request() or awaitTransaction() passed over come first, in the order they
  // arrived, and are returned even when the deadline has passed.
  if (!setAside_.empty()) {
    *packet = std::move(setAside_.front());
    setAside_.pop_front();
    return Status::kPacket;
  }
  return read(deadline, packet);
}

// Reads from the socket only and never looks at setAside_. The waiting loops rely on this: through
// receive() they would get back the packets they had just set aside.
Client::Status Client::read(Clock::time_point deadline, Packet *packet) {
  auto *bytes = reinterpret_cast<uint8_t *>(buffer_.get());
  for (;;) {
    // Worked out anew on each pass, so interruptions and dropped packets use up the same deadline.
    // With 2.4 ms left the cast gives 2 and poll waits 3; with a deadline already past, poll still
    // looks once without waiting.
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
    // MSG_TRUNC makes n the packet's full length even when it did not fit the buffer, so decode()
    // is told the real size of an oversized packet.
    const ssize_t n = ::recv(fd_, bytes, kMaxPacketSize + 1, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    // Zero is the end of the connection; a zero-length packet looks the same and is also taken as
    // closed.
    if (n <= 0) {
      return Status::kClosed;
    }
    switch (decode(bytes, static_cast<size_t>(n), packet)) {
      case DecodeStatus::kOk:
        // The client learns its own id from the first packet addressed to one client, not to all
        // or to the daemon, and keeps it from then on.
        if (clientId_ == kClientIdUnspecified && packet->clientId != kClientIdUnspecified &&
            packet->clientId != kClientIdDaemon) {
          clientId_ = packet->clientId;
        }
        return Status::kPacket;
      case DecodeStatus::kUnknownType:
        ++drops_.unknownType;
        break;
      case DecodeStatus::kTooLarge:
      case DecodeStatus::kUnverifiable:
        ++drops_.unverifiable;
        break;
    }
    // A daemon that never pauses must not hold the wait past its deadline.
    if (Clock::now() >= deadline) {
      return Status::kTimeout;
    }
  }
}

// Matches on the packet's type alone. Other packets that arrive meanwhile are kept for receive(),
// so waiting for an answer loses none of them.
bool Client::request(const std::vector<uint8_t> &packet, MessageType answer,
                     std::chrono::milliseconds timeout, Packet *packet_out, std::string *error) {
  if (!send(packet, error)) {
    return false;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Packet received;
    switch (read(deadline, &received)) {
      case Status::kPacket:
        if (received.type == answer) {
          *packet_out = std::move(received);
          return true;
        }
        setAside_.push_back(std::move(received));
        // This break leaves only the switch, and the loop reads on. Without the deadline check, a
        // steady flow of other packets could keep the request waiting past its timeout.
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
  if (!request(encodeNanoappListRequest(), MessageType::kNanoappListResponse, timeout, &packet,
               error)) {
    return false;
  }
  *list = std::get<NanoappList>(packet.message);
  return true;
}

}  // namespace orvelt::chre_socket
