// Copyright 2026 The ORVELT Authors.
//
// The session engine's host link to a real device: the platform daemon's host socket. On
// opening it asks for the hub info and the nanoapp list and refuses a hub without ORVELT. Its
// clock is CLOCK_BOOTTIME, the time base that CHRE's timestamps follow on a device. Each
// command waits for its answer up to a timeout; what arrives from other nanoapps, and answers
// no command of this session asked for (another client's traffic), are counted, not delivered.
#ifndef ORVELT_CHRE_SOCKET_SOCKET_LINK_H_
#define ORVELT_CHRE_SOCKET_SOCKET_LINK_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_chre_socket/client.h"
#include "orvelt_chre_socket/wire.h"
#include "orvelt_session/host_link.h"

namespace orvelt::chre_socket {

struct SocketLinkOptions {
  std::string path = kDefaultSocketPath;
  //! How long a command waits for its answer, and the connection for the hub's.
  std::chrono::milliseconds timeout{1000};
  //! After a run's duration, how long the link still receives what is on its way.
  std::chrono::milliseconds settle{3};
  //! The fragment size of a load.
  size_t fragmentSize = Client::kDefaultFragmentSize;
  //! Who reads the connection: always a thread of the link's own; tests alone choose otherwise.
  Client::Reading reading = Client::Reading::kAlways;
};

//! What the link received and did not deliver.
struct IgnoredTraffic {
  uint64_t otherNanoapps = 0;  //!< messages of nanoapps other than ORVELT
  uint64_t otherClients = 0;   //!< answers nobody here asked for, packets for other clients
  uint64_t unreadable = 0;     //!< packets that failed verification or had unknown types
  uint64_t overflowed = 0;     //!< read but dropped: too many waited to be taken
};

class SocketLink : public session::HostLink {
 public:
  //! Connects, reads the hub info and the nanoapp list; null (and why in *error) when nothing
  //! answers, an answer does not come, or ORVELT is not loaded.
  static std::unique_ptr<SocketLink> open(const SocketLinkOptions &options, std::string *error);
  ~SocketLink() override;

  const HubInfo &hubInfo() const { return hub_; }
  const NanoappList &nanoapps() const { return list_; }
  //! The hub and its nanoapps, a line each, for the tool to print.
  std::string describe() const;
  IgnoredTraffic ignoredTraffic() const;

  //! How long the commands from now on wait for their answers.
  void setTimeout(std::chrono::milliseconds timeout) { options_.timeout = timeout; }
  void setReceiver(session::LinkReceiver *receiver) override { receiver_ = receiver; }
  session::SendResult send(uint32_t messageType, const std::vector<uint8_t> &payload) override;
  bool run(uint64_t durationNs, std::string *error) override;
  //! CLOCK_BOOTTIME, in nanoseconds.
  uint64_t now() const override;
  bool closed() const override { return closed_; }
  std::vector<std::pair<std::string, uint64_t>> ignored() const override;
  //! Through the daemon's load transaction, the app id and version from the image's own
  //! descriptor, in place of the instance of that app id running (unloaded first); the image
  //! is refused before anything is sent when it is no loadable nanoapp.
  bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) override;
  //! Unloads ORVELT through the daemon.
  bool unloadNanoapp(std::string *error) override;

 private:
  SocketLink(SocketLinkOptions options, std::unique_ptr<Client> client);
  //! Receives until deadline (CLOCK_BOOTTIME), or until the awaited answer came when one is.
  //! False when the connection closed.
  bool pump(uint64_t deadline, bool untilAnswer);
  void take(Packet &packet);

  SocketLinkOptions options_;
  std::unique_ptr<Client> client_;
  HubInfo hub_;
  NanoappList list_;
  session::LinkReceiver *receiver_ = nullptr;
  bool closed_ = false;
  uint32_t awaiting_ = 0;  // the answer type the current command waits for; 0 for none
  bool answered_ = false;
  std::deque<uint32_t> late_;  // answer types given up on, in order: still this session's
  uint64_t otherNanoapps_ = 0;
  uint64_t otherClients_ = 0;
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_SOCKET_LINK_H_
