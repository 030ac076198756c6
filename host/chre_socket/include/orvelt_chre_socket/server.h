// Copyright 2026 The ORVELT Authors.
//
// The daemon's face of the host socket: listens on an AF_UNIX SOCK_SEQPACKET path, serves up to
// four clients on one thread with poll(), verifies every packet, answers hub info, nanoapp list,
// load and unload requests, and routes nanoapp messages both ways: a host message goes to the
// Hub under the sending client's id; a hub message with client id 0 goes to every client, any
// other id to that client only. By default no client can stall another: what a client does not
// read waits in a bounded queue of its own, and a client whose queue overflows is disconnected.
// With blocking delivery the server sends as the platform's daemon does instead (see
// ServerOptions::delivery).
#ifndef ORVELT_CHRE_SOCKET_SERVER_H_
#define ORVELT_CHRE_SOCKET_SERVER_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_chre_socket/load_assembler.h"
#include "orvelt_chre_socket/wire.h"

namespace orvelt::chre_socket {

class BlockingSender;

//! What stands behind the socket: the hub and its nanoapps. Called on the server's thread.
class Hub {
 public:
  virtual ~Hub() = default;
  virtual HubInfo hubInfo() = 0;
  virtual NanoappList nanoapps() = 0;
  //! Delivers a host message to the nanoapp with message.appId; false when no loaded nanoapp
  //! has that id. What the nanoapp sends in answer reaches the server through send().
  virtual bool deliver(const NanoappMessage &message, uint16_t clientId) = 0;
  //! Loads a binary whose fragments have all come, in place of the nanoapp running, and starts
  //! it; false (and why) when it is refused, the running nanoapp untouched. Asked only of a
  //! server with allowLoad.
  virtual bool load(const NanoappBinary &binary, std::string *why) {
    (void)binary;
    *why = "this hub cannot load nanoapps";
    return false;
  }
  //! Ends the nanoapp with appId and drops it; false (and why) when none such is loaded, or
  //! it is a system nanoapp and allowSystem is false.
  virtual bool unload(uint64_t appId, bool allowSystem, std::string *why) {
    (void)appId;
    (void)allowSystem;
    *why = "this hub cannot unload nanoapps";
    return false;
  }
};

//! How the hub's messages reach the clients.
enum class Delivery {
  //! Each client's own bounded queue, written as its socket takes it; a client that stops
  //! reading is disconnected once maxQueuedBytes wait for it.
  kQueued,
  //! As the platform's daemon: the hub's messages (and the server's answers) wait in one queue
  //! of hubQueueSlots, which one thread writes to each client in turn with a blocking send. A
  //! client that stops reading stalls every client, and once the queue is full send() fails.
  kBlocking,
};

struct ServerOptions {
  std::string path = kDefaultSocketPath;
  //! Mode of the socket file whatever the umask: whoever can connect drives the hub.
  mode_t socketMode = 0660;
  size_t maxClients = kMaxClients;
  size_t maxPacketSize = kMaxPacketSize;
  //! Bytes that may wait for one client that does not read; beyond them it is disconnected.
  size_t maxQueuedBytes = size_t{4} << 20;
  //! A client that neither sends a packet nor takes one for this long is disconnected, its
  //! slot freed; zero for no limit.
  std::chrono::nanoseconds idleTimeout{0};
  //! The highest client id given out; ids of clients that left are given out again, the
  //! longest free first, once every id up to here has been used. Lower only in tests.
  uint16_t lastClientId = kClientIdDaemon - 1;
  //! Load and unload requests reach the hub; off, they are refused. Whoever can connect could
  //! then run code as this process's user.
  bool allowLoad = false;
  //! The largest nanoapp binary a load may announce.
  size_t maxNanoappSize = size_t{8} << 20;
  //! An open load without a fragment for this long no longer keeps another from opening.
  std::chrono::seconds loadIdleLimit{10};
  Delivery delivery = Delivery::kQueued;
  //! The hub's queue of messages to the host under blocking delivery: the daemon's hub keeps 32.
  size_t hubQueueSlots = 32;
  //! Where log lines go (one line each, no newline); stderr when empty.
  std::function<void(const std::string &)> log;
  //! Tests: runs between the bind that makes the socket file and the check of what it made.
  std::function<void()> afterBind;
};

//! Counts of what the server saw, for logs and tests.
struct ServerStats {
  uint64_t clientsAccepted = 0;
  uint64_t clientsRefused = 0;  //!< accepted and closed at once: the server was full
  uint64_t clientsOverflowed = 0;
  uint64_t clientsIdle = 0;  //!< disconnected for the idle limit
  size_t mostClientsAtOnce = 0;
  uint64_t packetsReceived = 0;
  uint64_t packetsDropped = 0;
  std::map<std::string, uint64_t> dropReasons;  //!< by reason: "unverifiable", ...
  uint64_t packetsSent = 0;
};

class Server {
 public:
  //! Creates the socket file and listens. A file already at the path is replaced only when it
  //! is a socket that no server answers on. Null (and why in *error) on failure.
  static std::unique_ptr<Server> open(ServerOptions options, Hub &hub, std::string *error);
  //! Disconnects every client and removes the socket file.
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  //! Waits up to timeout for connections, packets and room to send, and handles them. False
  //! once a stop was requested.
  bool serve(std::chrono::nanoseconds timeout);
  //! Makes serve() return false; async-signal-safe, callable from any thread.
  void requestStop();
  bool stopRequested() const;

  //! A message from a nanoapp to the host: clientId 0 for every client, else that client only.
  //! Queued; serve() writes what the sockets do not take at once. False when it cannot be
  //! queued: the hub's queue is full (blocking delivery only).
  bool send(const NanoappMessage &message, uint16_t clientId = kClientIdUnspecified);
  //! Under blocking delivery, every slot of the hub's queue taken: a send now fails.
  bool hubQueueFull() const;

  //! What the server saw; under blocking delivery packetsSent is counted up to the last serve().
  const ServerStats &stats() const { return stats_; }
  std::vector<uint16_t> clientIds() const;
  const std::string &path() const { return options_.path; }

 private:
  struct Client;
  Server(ServerOptions options, Hub &hub);

  void log(const std::string &line);
  void accept();
  //! The id for a new client; 0 when none is free.
  uint16_t takeClientId();
  //! Disconnects clients idle past the limit; the wait until the next may be, else timeout.
  std::chrono::nanoseconds expireIdle(std::chrono::nanoseconds timeout);
  void readFrom(Client &client);
  void handle(Client &client, uint8_t *bytes, size_t size);
  // Load and unload transactions (server_loading.cc).
  void handleLoad(Client &client, uint16_t clientId, LoadNanoappRequest request);
  void handleUnload(Client &client, uint16_t clientId, const UnloadNanoappRequest &request);
  void drop(Client &client, const std::string &reason, const std::string &detail);
  void queue(Client &client, std::shared_ptr<const std::vector<uint8_t>> packet);
  void reply(Client &client, std::vector<uint8_t> packet);
  void flush(Client &client);
  void disconnect(Client &client, const std::string &why);
  void reap();

  ServerOptions options_;
  Hub &hub_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::atomic<bool> stop_{false};
  uint32_t nextClientId_ = 1;
  std::deque<uint16_t> freedIds_;  // of clients that left, the longest free first
  //! accept() ran out of descriptors: the listener is left alone until a client leaves or this
  //! time comes (a descriptor may be freed elsewhere in the process).
  bool acceptPaused_ = false;
  std::chrono::steady_clock::time_point acceptRetryAt_;
  bool acceptStarved_ = false;  // said so in the log, not again until an accept succeeds
  // Refused clients are logged once a second at most, with how many there were since.
  std::chrono::steady_clock::time_point refusalLoggedAt_;
  uint64_t refusalsUnlogged_ = 0;
  bool refusalLogged_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::unique_ptr<uint64_t[]> receiveBuffer_;  // 8-byte aligned, as the verifier needs
  ServerStats stats_;
  LoadAssembler loads_;
  std::unique_ptr<BlockingSender> blocking_;  // under blocking delivery only
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_SERVER_H_
