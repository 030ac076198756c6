// Copyright 2026 The ORVELT Authors.
//
// Every wait of the device link ends at its deadline whatever a daemon sends meanwhile: a fake
// daemon that floods its client without pause, with garbage or with packets nobody waits for.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "chre_proxy_v01.h"
#include "orvelt_links/socket_link.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::chre_socket::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kOrvelt = UINT64_C(0x2054415256000040);

enum class Flood {
  kGarbage,       //!< packets that do not verify
  kOtherNanoapp,  //!< valid messages of another nanoapp, which nobody waits for
  kBatches,       //!< ORVELT batches, delivered to the session
};

//! Accepts one client; answers its hub info and nanoapp list requests when asked to (and floods
//! only once they are answered), else floods at once: packets as fast as the socket takes them,
//! for ten seconds.
class FloodingDaemon {
 public:
  FloodingDaemon(Flood flood, bool answers)
      : flood_(flood), answers_(answers), flooding_(!answers) {
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path().c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listen_, 1) != 0) {
      throw std::runtime_error("cannot listen on " + path());
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodingDaemon() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string path() const { return dir_.file("chre"); }

 private:
  std::vector<uint8_t> floodPacket() const {
    switch (flood_) {
      case Flood::kGarbage:
        return std::vector<uint8_t>(64, 0xA5);
      case Flood::kOtherNanoapp:
        return encode(NanoappMessage{kOrvelt + 1, 0x55, kHostEndpointBroadcast, {1, 2, 3}}, 0);
      case Flood::kBatches:
        break;
    }
    vrx_sensor_event_msg_v01 batch{};
    batch.app_id = kOrvelt;
    batch.sensorType = SENS_TYPE_ACCEL_V01;
    batch.numAxis = NUM_AXIS_THREE_V01;
    batch.samplesInfo.numSamples = 1;
    batch.firstSampleTs = 1000000000;
    batch.samples_len = 1;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&batch);
    return encode(
        NanoappMessage{kOrvelt, 0x0101, kHostEndpointBroadcast, {bytes, bytes + sizeof(batch)}}, 0);
  }
  void serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    const std::vector<uint8_t> flood = floodPacket();
    // Ten seconds of flood at most, so that a wait it holds fails the test rather than hangs it.
    const auto floodEnd = Clock::now() + std::chrono::seconds(10);
    // Senders enough, spinning rather than sleeping while the queue is full, that the client
    // never finds it empty.
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
      senders.emplace_back([&] {
        while (!stop_ && Clock::now() < floodEnd) {
          if (!flooding_) {  // the link is opening: its answers must get through
            std::this_thread::sleep_for(milliseconds(1));
            continue;
          }
          if (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN) {
            return;
          }
        }
      });
    }
    alignas(8) uint8_t request[4096];
    while (!stop_) {
      const ssize_t n = ::recv(fd, request, sizeof(request), MSG_DONTWAIT);
      if (n <= 0) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      Packet packet;
      if (answers_ && n > 0 && decode(request, size_t(n), &packet) == DecodeStatus::kOk) {
        if (packet.type == MessageType::kHubInfoRequest) {
          HubInfo info;
          info.name = "Flood";
          ::send(fd, encode(info, 1).data(), encode(info, 1).size(), MSG_NOSIGNAL);
        } else if (packet.type == MessageType::kNanoappListRequest) {
          const auto list = encode(NanoappList{{{kOrvelt, 0, true, false}}}, 1);
          ::send(fd, list.data(), list.size(), MSG_NOSIGNAL);
          flooding_ = true;
        }
      }
    }
    for (auto &sender : senders) {
      sender.join();
    }
    ::close(fd);
  }

  orvelt::test::TempDir dir_{"flood"};
  Flood flood_;
  bool answers_;
  int listen_ = -1;
  std::atomic<bool> flooding_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A wait held by the flood lasts as long as the flood, ten seconds; one that keeps
// its deadline returns within it and a margin for a loaded machine.
constexpr double kMargin = 3.0;

TEST(SocketLinkDeadlines, OpeningGivesUpAtItsTimeoutWhateverArrives) {
  for (const Flood flood : {Flood::kGarbage, Flood::kOtherNanoapp, Flood::kBatches}) {
    FloodingDaemon daemon(flood, false);
    SocketLinkOptions options;
    options.path = daemon.path();
    options.timeout = milliseconds(300);
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(SocketLink::open(options, &error), nullptr);
    EXPECT_LT(secondsSince(start), 0.3 + kMargin) << int(flood);
    EXPECT_NE(error.find("no HubInfoResponse within 300 ms"), std::string::npos) << error;
  }
}

TEST(SocketLinkDeadlines, RunAndAnUnansweredCommandEndAtTheirDeadlinesDuringAFlood) {
  for (const Flood flood : {Flood::kGarbage, Flood::kOtherNanoapp, Flood::kBatches}) {
    FloodingDaemon daemon(flood, true);
    SocketLinkOptions options;
    options.path = daemon.path();
    options.timeout = milliseconds(5000);
    std::string error;
    auto link = SocketLink::open(options, &error);
    ASSERT_NE(link, nullptr) << error;
    auto start = Clock::now();
    ASSERT_TRUE(link->run(200000000, &error)) << error;
    const double ran = secondsSince(start);
    EXPECT_GE(ran, 0.2);
    EXPECT_LT(ran, 0.2 + kMargin) << int(flood);

    link->setTimeout(milliseconds(300));
    start = Clock::now();
    const auto result = link->send(NAPP_CMD_GET_TESTAPP_INFO_V01, {});
    EXPECT_TRUE(result.sent);
    EXPECT_FALSE(result.answered);
    EXPECT_LT(secondsSince(start), 0.3 + kMargin) << int(flood);
    EXPECT_NE(result.error.find("no answer within 300 ms"), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace orvelt::chre_socket::test
