// Copyright 2026 The ORVELT Authors.
//
// A client of the daemon's host socket: connects to an AF_UNIX SOCK_SEQPACKET path, sends
// packets and receives them with a timeout. Every packet received is verified; what does not
// verify and union members this side does not know are dropped and counted. A thread of its own
// reads the connection for as long as the client holds it, whatever its caller is doing: the
// platform's daemon writes to every client with a blocking send, so one connection left unread
// stalls the daemon for everyone.
#ifndef ORVELT_CHRE_SOCKET_CLIENT_H_
#define ORVELT_CHRE_SOCKET_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvelt_chre_socket/wire.h"
#include "orvelt_nanoapp_image/nanoapp_image.h"

namespace orvelt::chre_socket {

//! What a client dropped, by reason.
struct ClientDrops {
  uint64_t unverifiable = 0;
  uint64_t unknownType = 0;
  //! Read while more than Client::kMaxWaitingBytes waited for the caller to take them.
  uint64_t overflowed = 0;
};

class Client {
 public:
  using Clock = std::chrono::steady_clock;

  //! Who reads the connection.
  enum class Reading {
    kAlways,         //!< a thread of the client's own, from connect to the end
    kWhenReceiving,  //!< receive() and the requests alone (tests: a client that stops reading)
  };
  //! Packets read and not yet taken are dropped, and counted, beyond this many bytes.
  static constexpr size_t kMaxWaitingBytes = size_t{64} << 20;

  //! Null (and why in *error) when nothing answers at path.
  static std::unique_ptr<Client> connect(const std::string &path, std::string *error,
                                         Reading reading = Reading::kAlways);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  bool send(const std::vector<uint8_t> &packet, std::string *error);
  //! Sends a host message for a nanoapp (host endpoint unspecified).
  bool sendToNanoapp(uint64_t appId, uint32_t messageType, const std::vector<uint8_t> &payload,
                     std::string *error);

  enum class Status { kPacket, kTimeout, kClosed };
  //! The next packet, waiting until deadline at most. Packets set aside while waiting for an
  //! answer (see request()) come first.
  Status receive(Clock::time_point deadline, Packet *packet);

  //! Sends a hub info request and waits for its answer; what arrives meanwhile is set aside
  //! for receive(). False (and why) on timeout or a closed socket.
  bool hubInfo(std::chrono::milliseconds timeout, HubInfo *info, std::string *error);
  bool nanoappList(std::chrono::milliseconds timeout, NanoappList *list, std::string *error);

  //! The default fragment size of a load, and the largest that fits a packet.
  static constexpr size_t kDefaultFragmentSize = 30 * 1024;
  static constexpr size_t kMaxFragmentSize = kMaxPacketSize - 4096;
  //! Loads a nanoapp in one transaction: its bytes in fragments of fragmentSize (the last may
  //! be shorter), numbered from 1, each sent once the answer to the one before came, each
  //! answer awaited up to timeout. False and why (the fragment refused, or the answer that did
  //! not come) otherwise. (Client_transactions.cc.)
  bool loadNanoapp(const nanoapp_image::NanoappImage &file, size_t fragmentSize,
                   std::chrono::milliseconds timeout, std::string *error);
  //! Unloads the nanoapp with appId; false and why when the hub refuses or does not answer.
  bool unloadNanoapp(uint64_t appId, std::chrono::milliseconds timeout, std::string *error);

  //! The id the daemon gave this client, as its answers tell; 0 until one came.
  uint16_t clientId() const { return clientId_; }
  ClientDrops drops() const;
  int fd() const { return fd_; }

 private:
  Client(int fd, Reading reading);
  //! The reading thread: every packet into waiting_, until the connection closes or the
  //! client ends.
  void readAlways();
  //! The next packet from the socket itself, waiting until deadline at most.
  Status readSocket(Clock::time_point deadline, Packet *packet, size_t *size);
  bool request(const std::vector<uint8_t> &packet, MessageType answer,
               std::chrono::milliseconds timeout, Packet *packet_out, std::string *error);
  Status read(Clock::time_point deadline, Packet *packet);
  //! Waits for the answer of type `answer` to transaction (and fragment); the rest is set aside.
  bool awaitTransaction(MessageType answer, uint32_t transaction, uint32_t fragment,
                        std::chrono::milliseconds timeout, TransactionResponse *response,
                        std::string *error);

  int fd_;
  std::atomic<uint16_t> clientId_{kClientIdUnspecified};
  std::deque<Packet> setAside_;
  std::unique_ptr<uint64_t[]> buffer_;  // 8-byte aligned, as the verifier needs
  uint32_t nextTransaction_ = 0;
  // What the reading thread shares with the caller's, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<Packet, size_t>> waiting_;  // read, not yet taken; with their sizes
  size_t waitingBytes_ = 0;
  bool closed_ = false;  // the reading thread saw the connection end
  ClientDrops drops_;
  int wakeRead_ = -1;  // the reading thread's stop
  int wakeWrite_ = -1;
  std::thread reader_;
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_CLIENT_H_
