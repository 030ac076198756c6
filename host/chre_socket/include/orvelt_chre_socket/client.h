// Copyright 2026 The ORVELT Authors.
//
// A client of the daemon's host socket: connects to an AF_UNIX SOCK_SEQPACKET path, sends
// packets and receives them with a timeout. Every packet received is verified; what does not
// verify and union members this side does not know are dropped and counted.
#ifndef ORVELT_CHRE_SOCKET_CLIENT_H_
#define ORVELT_CHRE_SOCKET_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_chre_socket/nanoapp_file.h"
#include "orvelt_chre_socket/wire.h"

namespace orvelt::chre_socket {

//! What a client dropped, by reason.
struct ClientDrops {
  uint64_t unverifiable = 0;
  uint64_t unknownType = 0;
};

class Client {
 public:
  using Clock = std::chrono::steady_clock;

  //! Null (and why in *error) when nothing answers at path.
  static std::unique_ptr<Client> connect(const std::string &path, std::string *error);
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
  bool loadNanoapp(const NanoappFile &file, size_t fragmentSize, std::chrono::milliseconds timeout,
                   std::string *error);
  //! Unloads the nanoapp with appId; false and why when the hub refuses or does not answer.
  bool unloadNanoapp(uint64_t appId, std::chrono::milliseconds timeout, std::string *error);

  //! The id the daemon gave this client, as its answers tell; 0 until one came.
  uint16_t clientId() const { return clientId_; }
  const ClientDrops &drops() const { return drops_; }
  int fd() const { return fd_; }

 private:
  explicit Client(int fd);
  bool request(const std::vector<uint8_t> &packet, MessageType answer,
               std::chrono::milliseconds timeout, Packet *packet_out, std::string *error);
  Status read(Clock::time_point deadline, Packet *packet);
  //! Waits for the answer of type `answer` to transaction (and fragment); the rest is set aside.
  bool awaitTransaction(MessageType answer, uint32_t transaction, uint32_t fragment,
                        std::chrono::milliseconds timeout, TransactionResponse *response,
                        std::string *error);

  int fd_;
  uint16_t clientId_ = kClientIdUnspecified;
  std::deque<Packet> setAside_;
  std::unique_ptr<uint64_t[]> buffer_;  // 8-byte aligned, as the verifier needs
  ClientDrops drops_;
  uint32_t nextTransaction_ = 0;
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_CLIENT_H_
