// Copyright 2026 The ORVELT Authors.
//
// A server on a thread of its own with a scripted hub, for tests that drive it through real
// clients. The hub knows one nanoapp (kAppId); what it does with a message depends on the
// message type, so that a client can make the server route, answer and flood.
#ifndef ORVELT_CHRE_SOCKET_TESTS_TEST_SERVER_H_
#define ORVELT_CHRE_SOCKET_TESTS_TEST_SERVER_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvelt_chre_socket/client.h"
#include "orvelt_chre_socket/server.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::chre_socket::test {

using orvelt::test::TempDir;

constexpr uint64_t kAppId = 0x0123456789ABCDEF;

//! Message types the scripted hub acts on.
enum HubAction : uint32_t {
  kEchoToAll = 1,     //!< the payload back to every client
  kEchoToSender = 2,  //!< the payload back to the sender only
  kFlood = 3,         //!< payload: count, size (4 bytes LE each); that many numbered packets to all
};

class ScriptedHub : public Hub {
 public:
  Server *server = nullptr;
  struct Delivery {
    NanoappMessage message;
    uint16_t clientId;
  };
  std::vector<Delivery> deliveries;  // read only once the server thread stopped
  size_t sendsRefused = 0;           // sends the server refused: its hub queue was full

  HubInfo hubInfo() override {
    HubInfo info;
    info.name = "Scripted Hub";
    info.vendor = "Tests";
    info.toolchain = "none";
    info.maxMessageLength = 4000;
    info.platformId = 0x42;
    info.chrePlatformVersion = 0x01020003;
    return info;
  }
  NanoappList nanoapps() override { return {{{kAppId, 7, true, false}}}; }
  bool deliver(const NanoappMessage &message, uint16_t clientId) override {
    if (message.appId != kAppId) {
      return false;
    }
    deliveries.push_back({message, clientId});
    NanoappMessage out{kAppId, message.messageType, kHostEndpointBroadcast, message.message};
    if (message.messageType == kEchoToAll) {
      sendsRefused += server->send(out) ? 0 : 1;
    } else if (message.messageType == kEchoToSender) {
      sendsRefused += server->send(out, clientId) ? 0 : 1;
    } else if (message.messageType == kFlood && message.message.size() == 8) {
      uint32_t count, size;
      std::memcpy(&count, message.message.data(), 4);
      std::memcpy(&size, message.message.data() + 4, 4);
      out.message.assign(std::max<uint32_t>(size, 4), 0);
      for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(out.message.data(), &i, 4);
        sendsRefused += server->send(out) ? 0 : 1;
      }
    }
    return true;
  }
};

//! A server on a thread with a hub of type HubT, which has a Server *server member.
template <typename HubT>
class BasicTestServer {
 public:
  explicit BasicTestServer(ServerOptions options = {}) {
    options.path = dir_.file("chre");
    options.log = [this](const std::string &line) {
      std::lock_guard<std::mutex> lock(mutex_);
      logs_.push_back(line);
      changed_.notify_all();
    };
    std::string error;
    server_ = Server::open(options, hub_, &error);
    if (!server_) {
      throw std::runtime_error(error);
    }
    hub_.server = server_.get();
    thread_ = std::thread([this] {
      while (server_->serve(std::chrono::milliseconds(50))) {
      }
    });
  }
  ~BasicTestServer() { stop(); }

  //! Stops the server thread; stats() and hub() are safe to read from then on.
  void stop() {
    if (thread_.joinable()) {
      server_->requestStop();
      thread_.join();
    }
  }
  const std::string &path() const { return server_->path(); }
  const ServerStats &stats() const { return server_->stats(); }
  HubT &hub() { return hub_; }

  std::unique_ptr<Client> connect(Client::Reading reading = Client::Reading::kAlways) {
    std::string error;
    auto client = Client::connect(path(), &error, reading);
    if (!client) {
      throw std::runtime_error(error);
    }
    return client;
  }

  //! Waits (10 s at most) until count log lines contain text; true when they came.
  bool waitForLog(const std::string &text, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return size_t(std::count_if(logs_.begin(), logs_.end(), [&](const std::string &line) {
               return line.find(text) != std::string::npos;
             })) >= count;
    });
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }

 private:
  TempDir dir_{"socket"};
  HubT hub_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> logs_;
};

using TestServer = BasicTestServer<ScriptedHub>;

//! Waits up to a second for the next packet.
inline Client::Status receiveWithin(Client &client, Packet *packet,
                                    std::chrono::milliseconds wait = std::chrono::seconds(1)) {
  return client.receive(Client::Clock::now() + wait, packet);
}

}  // namespace orvelt::chre_socket::test

#endif  // ORVELT_CHRE_SOCKET_TESTS_TEST_SERVER_H_
