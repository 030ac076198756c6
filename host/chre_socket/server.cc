// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>

#include "blocking_sender.h"
#include "server_client.h"
#include "socket_path.h"

namespace orvelt::chre_socket {
namespace {

//! Packets read from one client per turn, so that a busy client cannot starve the others.
constexpr int kPacketsPerTurn = 16;

// Reads errno, so it must be called before another call can change it.
std::string errnoText(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// loads_ takes its limits from options_, since the parameter has been moved from by then; options_
// must therefore be declared before loads_.
Server::Server(ServerOptions options, Hub &hub)
    : options_(std::move(options)),
      hub_(hub),
      loads_(options_.maxNanoappSize, options_.loadIdleLimit) {}

std::unique_ptr<Server> Server::open(ServerOptions options, Hub &hub, std::string *error) {
  if (options.delivery == Delivery::kBlocking && options.idleTimeout.count() > 0) {
    // A client that waits on the sending thread takes nothing, idle or not.
    *error =
        "an idle limit needs queued delivery: under blocking delivery a client's packets "
        "are not counted";
    return nullptr;
  }
  std::unique_ptr<Server> server(new Server(std::move(options), hub));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = errnoText("pipe");
    return nullptr;
  }
  server->wakeRead_ = pipeFds[0];
  server->wakeWrite_ = pipeFds[1];
  std::string note;
  if (!clearStaleSocket(server->options_.path, &note, error)) {
    return nullptr;
  }
  if (!note.empty()) {
    server->log(note);
  }
  server->listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (server->listenFd_ < 0) {
    *error = errnoText("socket");
    return nullptr;
  }
  struct stat st {};
  if (!bindSocketFile(server->listenFd_, server->options_.path, server->options_.socketMode,
                      server->options_.afterBind, &st, error)) {
    return nullptr;
  }
  server->socketDevice_ = st.st_dev;
  server->socketInode_ = st.st_ino;
  if (::listen(server->listenFd_, 16) != 0) {
    *error = errnoText("listen");
    return nullptr;
  }
  server->receiveBuffer_.reset(new uint64_t[server->options_.maxPacketSize / 8 + 1]);
  if (server->options_.delivery == Delivery::kBlocking) {
    server->blocking_ = std::make_unique<BlockingSender>(server->options_.hubQueueSlots);
  }
  return server;
}

Server::~Server() {
  blocking_.reset();  // its thread may be blocked on a client: stopped before they close
  for (auto &client : clients_) {
    if (client->fd >= 0) {
      ::close(client->fd);
    }
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Removed only while it is still the file this server made.
    struct stat st {};
    if (::lstat(options_.path.c_str(), &st) == 0 && st.st_dev == socketDevice_ &&
        st.st_ino == socketInode_) {
      ::unlink(options_.path.c_str());
    }
  }
  for (int fd : {wakeRead_, wakeWrite_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

void Server::log(const std::string &line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::cerr << line << '\n';
  }
}

void Server::requestStop() {
  // Set before the write, so that the serve() woken by the byte finds it. If the pipe is full the
  // write fails harmlessly: the pipe is already readable.
  stop_ = true;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
}

bool Server::stopRequested() const { return stop_; }

std::vector<uint16_t> Server::clientIds() const {
  std::vector<uint16_t> ids;
  for (const auto &client : clients_) {
    // A closing client stays in clients_ until reap(), but no longer counts against the limit
    // accept() checks.
    if (!client->closing) {
      ids.push_back(client->id);
    }
  }
  return ids;
}

bool Server::serve(std::chrono::nanoseconds timeout) {
  reap();
  if (stop_) {
    return false;
  }
  timeout = expireIdle(timeout);
  if (acceptPaused_) {
    const auto untilRetry = acceptRetryAt_ - std::chrono::steady_clock::now();
    acceptPaused_ = untilRetry > std::chrono::nanoseconds(0);
    timeout = std::min<std::chrono::nanoseconds>(timeout, untilRetry);
  }
  std::vector<pollfd> fds;
  fds.push_back({listenFd_, short(acceptPaused_ ? 0 : POLLIN), 0});
  fds.push_back({wakeRead_, POLLIN, 0});
  for (const auto &client : clients_) {
    fds.push_back({client->fd, short(POLLIN | (client->out.empty() ? 0 : POLLOUT)), 0});
  }
  const auto wait = std::max(timeout, std::chrono::nanoseconds(0));
  const timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                    static_cast<long>(wait.count() % 1000000000)};
  const int ready = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (ready < 0) {
    if (errno != EINTR) {
      log(errnoText("poll"));
    }
    return !stop_;
  }
  if (fds[1].revents != 0) {
    char drain[64];
    while (::read(wakeRead_, drain, sizeof(drain)) > 0) {
    }
  }
  // Clients accepted below are not in fds: they are served from the next turn on.
  const size_t served = clients_.size();
  for (size_t i = 0; i < served; ++i) {
    Client &client = *clients_[i];
    const short revents = fds[i + 2].revents;
    if (client.closing || revents == 0) {
      continue;
    }
    if (revents & POLLOUT) {
      flush(client);
    }
    if (!client.closing && (revents & (POLLIN | POLLHUP | POLLERR))) {
      readFrom(client);
    }
  }
  if (fds[0].revents & POLLIN) {
    accept();
  }
  reap();
  if (blocking_ != nullptr) {
    stats_.packetsSent = blocking_->sent();
  }
  return !stop_;
}

void Server::readFrom(Client &client) {
  auto *buffer = reinterpret_cast<uint8_t *>(receiveBuffer_.get());
  // One byte more than the limit: a packet that fills it is over the limit.
  const size_t capacity = options_.maxPacketSize + 1;
  // handle() can disconnect the client through a failed or overflowing reply, hence the test of
  // closing before each read.
  for (int i = 0; i < kPacketsPerTurn && !client.closing; ++i) {
    iovec io{buffer, capacity};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    // MSG_TRUNC makes recvmsg return the packet's full length even if it did not fit. With a limit
    // of 4096, a packet of 5000 bytes fills the 4097 given and returns 5000; its tail is
    // discarded, so the next read starts on a new packet.
    const ssize_t n = ::recvmsg(client.fd, &header, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ECONNRESET) {  // it closed with packets of ours unread
        disconnect(client, "disconnected, leaving packets unread");
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        disconnect(client, errnoText("read failed"));
      }
      return;
    }
    if (n == 0) {  // the peer closed, or sent a zero-length packet: the same to the daemon
      disconnect(client, "disconnected");
      return;
    }
    ++stats_.packetsReceived;
    // Set before any check, so a packet that is dropped still keeps its client from going idle.
    client.lastActive = std::chrono::steady_clock::now();
    const auto size = static_cast<size_t>(n);  // the whole packet's size: MSG_TRUNC
    if (size > options_.maxPacketSize || (header.msg_flags & MSG_TRUNC)) {
      drop(client, "too large", describe(DecodeStatus::kTooLarge, size, options_.maxPacketSize));
      continue;
    }
    handle(client, buffer, size);
  }
}

void Server::drop(Client &client, const std::string &reason, const std::string &detail) {
  ++stats_.packetsDropped;
  ++stats_.dropReasons[reason];
  log("client " + std::to_string(client.id) + ": dropped " + detail);
}

// Turns one packet into a call on the hub and, for requests, a reply. A nanoapp message that is
// delivered gets no reply here, and a dropped packet is only counted and logged; the client stays
// connected.
void Server::handle(Client &client, uint8_t *bytes, size_t size) {
  Packet packet;
  const DecodeStatus status = decode(bytes, size, &packet, options_.maxPacketSize);
  if (status == DecodeStatus::kUnverifiable) {
    drop(client, "unverifiable", describe(status, size));
    return;
  }
  if (status == DecodeStatus::kUnknownType) {
    drop(client, "unknown type", "a message of union " + name(packet.type) + ", unknown here");
    return;
  }
  // Whatever id the client wrote, the packet is its own.
  overwriteClientId(bytes, client.id);
  packet.clientId = client.id;
  switch (packet.type) {
    case MessageType::kNanoappMessage: {
      const auto &message = std::get<NanoappMessage>(packet.message);
      if (message.hostEndpoint == kHostEndpointBroadcast) {
        drop(client, "broadcast endpoint",
             "a nanoapp message from host endpoint 0xFFFF (broadcast is no sender)");
      } else if (!hub_.deliver(message, client.id)) {
        drop(client, "unknown app id",
             "a message for app id " + hex64(message.appId) + ", which no loaded nanoapp has");
      }
      return;
    }
    case MessageType::kHubInfoRequest:
      reply(client, encode(hub_.hubInfo(), client.id));
      return;
    case MessageType::kNanoappListRequest:
      reply(client, encode(hub_.nanoapps(), client.id));
      return;
    case MessageType::kLoadNanoappRequest:
      // Moved so that the fragment's binary is not copied on its way to the assembler.
      handleLoad(client, client.id, std::move(std::get<LoadNanoappRequest>(packet.message)));
      return;
    case MessageType::kUnloadNanoappRequest:
      handleUnload(client, client.id, std::get<UnloadNanoappRequest>(packet.message));
      return;
    case MessageType::kDebugDumpRequest:
      log("client " + std::to_string(client.id) + ": debug dump refused: this hub keeps none");
      reply(client, encodeDebugDumpResponse(false, 0, client.id));
      return;
    default:
      drop(client, "unexpected type", "a " + name(packet.type) + ", which no client sends");
      return;
  }
}

bool Server::send(const NanoappMessage &message, uint16_t clientId) {
  auto packet = std::make_shared<const std::vector<uint8_t>>(encode(message, clientId));
  if (blocking_ != nullptr) {
    return blocking_->push(std::move(packet), clientId);
  }
  for (auto &client : clients_) {
    if (clientId == kClientIdUnspecified || client->id == clientId) {
      queue(*client, packet);
    }
  }
  return true;
}

bool Server::hubQueueFull() const { return blocking_ != nullptr && blocking_->full(); }

void Server::reply(Client &client, std::vector<uint8_t> packet) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(packet));
  if (blocking_ == nullptr) {
    queue(client, std::move(bytes));
  } else if (!client.closing && !blocking_->push(std::move(bytes), client.id)) {
    // The daemon's answers come from the hub the same way, and are lost the same way.
    log("client " + std::to_string(client.id) + ": an answer was not sent: all " +
        std::to_string(options_.hubQueueSlots) + " slots of the hub's queue are taken");
  }
}

void Server::queue(Client &client, std::shared_ptr<const std::vector<uint8_t>> packet) {
  if (client.closing) {
    return;
  }
  // Counted before the move empties the pointer, and before flush(), which subtracts what it
  // sends.
  client.queuedBytes += packet->size();
  client.out.push_back(std::move(packet));
  flush(client);
  // Checked after flush(), so only what the socket would not take counts. With a limit of 1000,
  // 900 bytes waiting and a new packet of 200, the client is dropped if nothing can be sent, but
  // stays if the 900 go out.
  if (!client.closing && client.queuedBytes > options_.maxQueuedBytes) {
    ++stats_.clientsOverflowed;
    disconnect(client, "stopped reading: " + std::to_string(client.queuedBytes) +
                           " bytes waiting, over the limit of " +
                           std::to_string(options_.maxQueuedBytes));
  }
}

// Sends from the front until the queue is empty or the socket is full. A SOCK_SEQPACKET send takes
// a packet whole or not at all, so no partial position is kept.
void Server::flush(Client &client) {
  while (!client.out.empty() && !client.closing) {
    const auto &packet = *client.out.front();
    const ssize_t n = ::send(client.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The packet stays at the front, and the non-empty queue makes serve() poll for POLLOUT.
        return;
      }
      // EMSGSIZE concerns this packet alone: it is logged and removed like a sent one, or it would
      // block those behind it. Other errors end the connection.
      if (errno != EMSGSIZE) {
        disconnect(client, errnoText("write failed"));
        return;
      }
      log("client " + std::to_string(client.id) + ": " + errnoText("a packet was not sent"));
    } else {
      ++stats_.packetsSent;
      client.lastActive = std::chrono::steady_clock::now();
    }
    // packet refers into the queue's front element, so its size is taken before the pop.
    client.queuedBytes -= packet.size();
    client.out.pop_front();
  }
}

void Server::disconnect(Client &client, const std::string &why) {
  if (client.closing) {
    return;
  }
  client.closing = true;
  loads_.forget(client.id);
  if (blocking_ != nullptr) {
    blocking_->remove(client.id);
  }
  ::close(client.fd);
  client.fd = -1;
  client.out.clear();
  client.queuedBytes = 0;
  log("client " + std::to_string(client.id) + " " + why);
}

void Server::reap() {
  for (const auto &client : clients_) {
    if (client->closing) {
      // Ids are returned only here, when their clients leave the list, so no id is both free and
      // listed.
      freedIds_.push_back(client->id);
      acceptPaused_ = false;  // a descriptor is free again
    }
  }
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const auto &client) { return client->closing; }),
                 clients_.end());
}

}  // namespace orvelt::chre_socket
