// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim serve in one process: the real nanoapp in the simulated runtime behind the socket,
// reached by clients of the host socket as on a device.
#include "serve.h"

#include <chre.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "chre_proxy_v01.h"
#include "orvelt_chre_socket/client.h"
#include "orvelt_host/protocol.h"
#include "orvelt_links/socket_link.h"
#include "orvelt_nanoapp_image/nanoapp_image.h"
#include "orvelt_suite/runner.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::tool {
namespace {

using chre_socket::Client;
using chre_socket::MessageType;
using chre_socket::Packet;
using std::chrono::milliseconds;

constexpr uint64_t kOrvelt = UINT64_C(0x2054415256000040);

class ServeTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }
  void start(double speed, bool allowLoad = false, bool daemonFaithful = false,
             const ServeOptions *base = nullptr) {
    ServeOptions options = base != nullptr ? *base : ServeOptions{};
    options.socketPath = dir_.file("chre");
    options.speed = speed;
    options.allowLoad = allowLoad;
    options.daemonFaithful = daemonFaithful;
    options.link.nanoapp = ORVELT_NANOAPP_PATH;
    options.log = [this](const std::string &line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      logs_.push_back(line);
    };
    std::string error;
    hub_ = SimulatedHub::open(options, &error);
    ASSERT_NE(hub_, nullptr) << error;
    thread_ = std::thread([this] {
      hub_->run();
      stopped_.set_value();
    });
  }
  bool logged(const std::string &text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string &line) {
      return line.find(text) != std::string::npos;
    });
  }
  void stop() {
    if (thread_.joinable()) {
      hub_->requestStop();
      thread_.join();
    }
  }
  //! A client the server has taken on: it answered its hub info request.
  std::unique_ptr<Client> connect() {
    std::string error;
    auto client = Client::connect(dir_.file("chre"), &error);
    EXPECT_NE(client, nullptr) << error;
    chre_socket::HubInfo info;
    EXPECT_TRUE(client->hubInfo(milliseconds(5000), &info, &error)) << error;
    return client;
  }
  //! The next message of ORVELT of that type, skipping others.
  static std::vector<uint8_t> awaitMessage(Client &client, uint32_t type) {
    const auto deadline = Client::Clock::now() + std::chrono::seconds(5);
    Packet packet;
    while (client.receive(deadline, &packet) == Client::Status::kPacket) {
      if (packet.type == MessageType::kNanoappMessage) {
        const auto &m = std::get<chre_socket::NanoappMessage>(packet.message);
        if (m.appId == kOrvelt && m.messageType == type) {
          return m.message;
        }
      }
    }
    ADD_FAILURE() << "no message of type " << type;
    return {};
  }
  static void sendCommand(Client &client, const host::Command &command) {
    std::string error;
    ASSERT_TRUE(client.sendToNanoapp(kOrvelt, command.messageType, command.bytes(), &error))
        << error;
  }

  static uint32_t findAccel(Client &client) {
    sendCommand(client, host::findSensor(SENS_TYPE_ACCEL_V01));
    const auto found = awaitMessage(client, NAPP_CMD_SENS_FIND_V01);
    vrx_napp_evt_msg_s_v01 record{};
    std::memcpy(&record, found.data(), std::min(found.size(), sizeof(record)));
    return record.sensorHandle;
  }

  //! Whether a batch of ORVELT arrives within the wait.
  static bool batchArrives(Client &client, milliseconds wait) {
    const auto deadline = Client::Clock::now() + wait;
    Packet packet;
    while (client.receive(deadline, &packet) == Client::Status::kPacket) {
      if (packet.type == MessageType::kNanoappMessage &&
          host::kindOf(std::get<chre_socket::NanoappMessage>(packet.message).messageType) ==
              host::MessageKind::Batch) {
        return true;
      }
    }
    return false;
  }

  orvelt::test::TempDir dir_{"serve"};
  std::unique_ptr<SimulatedHub> hub_;
  std::thread thread_;
  std::promise<void> stopped_;
  std::mutex logMutex_;
  std::vector<std::string> logs_;
};

TEST_F(ServeTest, HubInfoAndNanoappListDescribeTheSimulatedHub) {
  start(1);
  auto client = connect();
  chre_socket::HubInfo info;
  std::string error;
  ASSERT_TRUE(client->hubInfo(milliseconds(2000), &info, &error)) << error;
  EXPECT_EQ(info.name, "ORVELT simulated context hub");
  EXPECT_EQ(info.vendor, "ORVELT");
  EXPECT_EQ(info.chrePlatformVersion >> 16, 0x0102u);  // CHRE 1.2
  EXPECT_EQ(info.chrePlatformVersion, chreGetVersion());
  EXPECT_EQ(info.maxMessageLength, 4000u);  // the simulated runtime's send limit
  EXPECT_NE(info.platformId, 0u);
  chre_socket::NanoappList list;
  ASSERT_TRUE(client->nanoappList(milliseconds(2000), &list, &error)) << error;
  ASSERT_EQ(list.nanoapps.size(), 1u);
  EXPECT_EQ(list.nanoapps[0].appId, kOrvelt);
  EXPECT_EQ(list.nanoapps[0].version, 0u);  // the descriptor's app version
  EXPECT_TRUE(list.nanoapps[0].enabled);
  EXPECT_FALSE(list.nanoapps[0].isSystem);
}

TEST_F(ServeTest, EveryClientGetsEveryAnswerAndBatch) {
  start(20);  // 20 virtual seconds a second: batches come quickly
  auto a = connect();
  auto b = connect();
  sendCommand(*a, host::getTestAppInfo());
  for (Client *client : {a.get(), b.get()}) {
    const auto response = awaitMessage(*client, NAPP_CMD_GET_TESTAPP_INFO_V01);
    ASSERT_EQ(response.size(), host::kResponseSize);
    vrx_napp_evt_msg_s_v01 record;
    std::memcpy(&record, response.data(), sizeof(record));
    EXPECT_EQ(record.napp_version, 1u);
  }
  sendCommand(*b, host::findSensor(SENS_TYPE_ACCEL_V01));
  const auto found = awaitMessage(*a, NAPP_CMD_SENS_FIND_V01);
  ASSERT_EQ(found.size(), host::kResponseSize);
  vrx_napp_evt_msg_s_v01 record;
  std::memcpy(&record, found.data(), sizeof(record));
  ASSERT_NE(record.sensorHandle, 0u);
  sendCommand(*a, host::configure(record.sensorHandle, 51200, 200000000, 3));
  for (Client *client : {a.get(), b.get()}) {
    for (int i = 0; i < 3; ++i) {
      const auto batch = awaitMessage(*client, VRX_SENSOR_EVENT_MSG_BASE_V01 + 1);
      ASSERT_EQ(batch.size(), host::kBatchSize);
      const auto decoded =
          host::decodeBatch(VRX_SENSOR_EVENT_MSG_BASE_V01 + 1, batch.data(), batch.size());
      ASSERT_TRUE(decoded) << decoded.error;
      EXPECT_EQ(decoded.record.samples_len, 10u);
    }
  }
}

TEST_F(ServeTest, MessagesTheHubDropsLeaveTheClientConnected) {
  start(1);
  auto client = connect();
  std::string error;
  const auto info = host::getTestAppInfo();
  // Another app id, and ORVELT's from the broadcast endpoint: both dropped unanswered.
  ASSERT_TRUE(client->sendToNanoapp(kOrvelt + 1, info.messageType, info.bytes(), &error));
  ASSERT_TRUE(client->send(
      chre_socket::encode(
          chre_socket::NanoappMessage{kOrvelt, info.messageType,
                                      chre_socket::kHostEndpointBroadcast, info.bytes()},
          0),
      &error));
  sendCommand(*client, host::enableEvents());
  // The first answer is the one to the third message.
  Packet packet;
  ASSERT_EQ(client->receive(Client::Clock::now() + std::chrono::seconds(5), &packet),
            Client::Status::kPacket);
  EXPECT_EQ(std::get<chre_socket::NanoappMessage>(packet.message).messageType,
            uint32_t{NAPP_CMD_EVENT_ENABLE_V01});
  stop();
  EXPECT_EQ(hub_->stats().dropReasons.at("unknown app id"), 1u);
  EXPECT_EQ(hub_->stats().dropReasons.at("broadcast endpoint"), 1u);
}

TEST_F(ServeTest, TheVirtualClockFollowsTheWallClockTimesTheSpeed) {
  start(50);
  auto client = connect();
  const auto before = std::chrono::steady_clock::now();
  sendCommand(*client, host::findSensor(SENS_TYPE_ACCEL_V01));
  const auto found = awaitMessage(*client, NAPP_CMD_SENS_FIND_V01);
  vrx_napp_evt_msg_s_v01 record;
  std::memcpy(&record, found.data(), sizeof(record));
  // 1 Hz, one sample a batch: at 50x, 25 virtual seconds' worth in about half a second.
  sendCommand(*client, host::configure(record.sensorHandle, 1024, 0, 3));
  uint64_t first = 0, last = 0;
  for (int i = 0; i < 25; ++i) {
    const auto batch = awaitMessage(*client, VRX_SENSOR_EVENT_MSG_BASE_V01 + 1);
    ASSERT_EQ(batch.size(), host::kBatchSize);
    vrx_sensor_event_msg_v01 b;
    std::memcpy(&b, batch.data(), sizeof(b));
    (i == 0 ? first : last) = b.firstSampleTs;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_EQ(last - first, UINT64_C(24000000000));
  // Virtual time ran ahead of the wall clock, and never ahead of 50 times it.
  EXPECT_GT(wall, 24.0 / 50 * 0.95);
  EXPECT_LT(wall, 24.0);
}

// At a speed the simulation cannot keep, catching up runs in slices between polls: clients are
// still answered, the lag is logged once, and a stop is acted on at once.
TEST_F(ServeTest, ASpeedTooHighToKeepStillServesClientsAndStops) {
  start(1e6);
  auto a = connect();
  // The fast sensors at 400 Hz, costly to simulate; all found before any is configured, since
  // the batches that follow soon outrun this client, which the server then cuts off.
  std::vector<uint32_t> handles;
  for (const uint32_t type : {SENS_TYPE_ACCEL_V01, SENS_TYPE_GYRO_V01, SENS_TYPE_MAG_V01}) {
    sendCommand(*a, host::findSensor(type));
    const auto found = awaitMessage(*a, NAPP_CMD_SENS_FIND_V01);
    ASSERT_EQ(found.size(), host::kResponseSize);
    vrx_napp_evt_msg_s_v01 record;
    std::memcpy(&record, found.data(), sizeof(record));
    handles.push_back(record.sensorHandle);
  }
  for (const uint32_t handle : handles) {
    sendCommand(*a, host::configure(handle, 400 * 1024, UINT64_C(60000000000), 3));
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (int i = 0; i < 3; ++i) {
    // While the lag grows, a new client is served: its request is answered, unless the
    // batches ahead of the answer outrun its reading and the server cuts it off. Either
    // shows a server that polls; one stuck catching up does neither.
    std::string error;
    auto b = Client::connect(dir_.file("chre"), &error);
    ASSERT_NE(b, nullptr) << error;
    ASSERT_TRUE(b->send(chre_socket::encodeHubInfoRequest(), &error)) << error;
    const auto deadline = Client::Clock::now() + std::chrono::seconds(5);
    Packet packet;
    Client::Status status;
    while ((status = b->receive(deadline, &packet)) == Client::Status::kPacket &&
           packet.type != MessageType::kHubInfoResponse) {
    }
    EXPECT_NE(status, Client::Status::kTimeout) << "client " << i;
    std::this_thread::sleep_for(milliseconds(300));
  }
  auto future = stopped_.get_future();
  hub_->requestStop();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  stop();
  EXPECT_TRUE(logged("cannot keep 1e+06x speed: reaching about "));
}

// --- Loads and unloads (serve --allow-load) ---------------------------------------------------

nanoapp_image::NanoappImage orveltFile() {
  nanoapp_image::NanoappImage file;
  std::string error;
  EXPECT_TRUE(nanoapp_image::readNanoappFile(ORVELT_NANOAPP_PATH, &file, &error)) << error;
  return file;
}

// The forwarding flag tells one instance of ORVELT from another: off in the one running, on in
// a fresh load. Accel at 50 Hz, 20 virtual seconds a second: a batch every millisecond or so.
TEST_F(ServeTest, ALoadOfAnAppIdRunningIsRefusedAndAnUnloadReleasesItsSensors) {
  start(20, true);
  auto client = connect();
  std::string error;
  sendCommand(*client, host::disableEvents());
  awaitMessage(*client, NAPP_CMD_EVENT_DISABLE_V01);
  const uint32_t accel = findAccel(*client);
  sendCommand(*client, host::configure(accel, 51200, 0, 3));
  awaitMessage(*client, NAPP_CMD_SENS_REQUEST_V01);
  EXPECT_FALSE(batchArrives(*client, milliseconds(300)));

  // As the platform: one instance of an app id; the running one is left as it was.
  const nanoapp_image::NanoappImage image = orveltFile();
  // The last fragment's number is the image's size in KiB, which each target's build has its own.
  const std::string last = std::to_string((image.bytes.size() + 1023) / 1024);
  EXPECT_FALSE(client->loadNanoapp(image, 1024, milliseconds(5000), &error));
  EXPECT_NE(error.find("the hub refused fragment " + last + " of " + last), std::string::npos)
      << error;
  EXPECT_FALSE(batchArrives(*client, milliseconds(300)));
  sendCommand(*client, host::enableEvents());
  EXPECT_TRUE(batchArrives(*client, milliseconds(5000)));
  chre_socket::NanoappList list;
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  ASSERT_EQ(list.nanoapps.size(), 1u);
  EXPECT_EQ(list.nanoapps[0].appId, kOrvelt);

  // Batches sent before the unload come before its answer, in order; none comes after it.
  ASSERT_TRUE(client->send(chre_socket::encodeUnloadNanoappRequest({99, kOrvelt, false}), &error));
  const auto deadline = Client::Clock::now() + std::chrono::seconds(5);
  Packet packet;
  while (client->receive(deadline, &packet) == Client::Status::kPacket &&
         packet.type != MessageType::kUnloadNanoappResponse) {
  }
  ASSERT_EQ(packet.type, MessageType::kUnloadNanoappResponse);
  EXPECT_TRUE(std::get<chre_socket::TransactionResponse>(packet.message).success);
  sendCommand(*client, host::getTestAppInfo());
  EXPECT_FALSE(batchArrives(*client, milliseconds(300)));
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  EXPECT_TRUE(list.nanoapps.empty());
  // Loaded again after the unload: fresh, and nothing configured.
  ASSERT_TRUE(
      client->loadNanoapp(orveltFile(), Client::kDefaultFragmentSize, milliseconds(5000), &error))
      << error;
  EXPECT_FALSE(batchArrives(*client, milliseconds(300)));
  sendCommand(*client, host::configure(accel, 51200, 0, 3));
  EXPECT_TRUE(batchArrives(*client, milliseconds(5000)));
  stop();
  EXPECT_TRUE(logged("a message for app id 0x2054415256000040, which no loaded nanoapp has"));
  EXPECT_TRUE(logged("ORVELT unloaded: ended, its sensor requests released"));
  EXPECT_TRUE(
      logged("refused: app id 0x2054415256000040 is already loaded (ORVELT version 0): "
             "unload it first"));
}

// With --requests-outlive-unload, as a framework whose unload leaves the nanoapp's requests:
// accel asked for at 50 Hz before the unload still samples after it, and a fresh instance's
// 10 Hz is merged with it (50 Hz), its release too (still 50 Hz).
TEST_F(ServeTest, RequestsCanOutliveAnUnload) {
  ServeOptions options;
  options.requestsOutliveUnload = true;
  start(20, true, false, &options);
  auto client = connect();
  std::string error;
  const uint32_t accel = findAccel(*client);
  sendCommand(*client, host::configure(accel, 51200, 0, 3));
  awaitMessage(*client, NAPP_CMD_SENS_REQUEST_V01);
  ASSERT_TRUE(client->unloadNanoapp(kOrvelt, milliseconds(5000), &error)) << error;
  ASSERT_TRUE(
      client->loadNanoapp(orveltFile(), Client::kDefaultFragmentSize, milliseconds(5000), &error))
      << error;
  auto intervalAfter = [&](const host::Command &command) {
    sendCommand(*client, command);
    awaitMessage(*client, command.messageType);
    sendCommand(*client, host::getCurrentRate(accel));
    const auto answer = awaitMessage(*client, NAPP_CMD_SENS_GET_CUR_RATE_V01);
    vrx_napp_evt_msg_s_v01 record{};
    std::memcpy(&record, answer.data(), std::min(answer.size(), sizeof(record)));
    return record.enabled ? record.interval : 0;
  };
  EXPECT_EQ(intervalAfter(host::configure(accel, 10240, 0, 3)), 20000000u);
  EXPECT_EQ(intervalAfter(host::release(accel)), 20000000u);
  stop();
  EXPECT_TRUE(logged("ORVELT unloaded: ended; its sensor requests outlive it, still sampling"));
}

// Each bad load is refused at its last fragment with the reason logged; the nanoapp running
// (forwarding off, accel configured) goes on as it was, and the client stays connected.
TEST_F(ServeTest, ABadLoadLeavesTheRunningNanoappAsItWas) {
  start(20, true);
  auto client = connect();
  std::string error;
  sendCommand(*client, host::disableEvents());
  awaitMessage(*client, NAPP_CMD_EVENT_DISABLE_V01);
  const uint32_t accel = findAccel(*client);
  sendCommand(*client, host::configure(accel, 51200, 0, 3));
  awaitMessage(*client, NAPP_CMD_SENS_REQUEST_V01);

  const nanoapp_image::NanoappImage orvelt = orveltFile();
  struct Bad {
    const char *name;
    nanoapp_image::NanoappImage file;
    const char *why;
  };
  std::vector<Bad> bad;
  bad.push_back({"truncated", orvelt, "not a loadable nanoapp: truncated"});
  bad.back().file.bytes.resize(orvelt.bytes.size() / 2);
  bad.push_back({"not ELF", orvelt, "not a loadable nanoapp: not an ELF file"});
  bad.back().file.bytes.assign(orvelt.bytes.size(), 'x');
  bad.push_back({"another processor", orvelt, "built for another processor"});
  bad.back().file.bytes[18] ^= 0x40;  // e_machine, after e_ident and e_type
  bad.push_back({"another app id", orvelt,
                 "its descriptor's app id 0x2054415256000040 and version 0 are not the "
                 "0x2054415256000041 and version 0 asked for"});
  bad.back().file.appId += 1;
  // The request's target API version against the hub's (1.2): another major is refused.
  bad.push_back({"another API", orvelt,
                 "the request's target API version 0x02000000 has major version 2, the hub "
                 "has 1"});
  bad.back().file.targetApiVersion = 0x02000000;
  bad.push_back(
      {"another version", orvelt, "and version 0 are not the 0x2054415256000040 and version 7"});
  bad.back().file.appVersion = 7;
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(client->loadNanoapp(b.file, 4096, milliseconds(5000), &error));
    // Refused at the last fragment, once the whole can be checked.
    const size_t last = (b.file.bytes.size() + 4095) / 4096;
    EXPECT_NE(error.find("the hub refused fragment " + std::to_string(last) + " of " +
                         std::to_string(last)),
              std::string::npos)
        << error;
  }
  EXPECT_FALSE(batchArrives(*client, milliseconds(300)));  // still the instance not forwarding
  sendCommand(*client, host::enableEvents());
  EXPECT_TRUE(batchArrives(*client, milliseconds(5000)));  // and its accel request still holds
  stop();
  for (const Bad &b : bad) {
    EXPECT_TRUE(logged(b.why)) << b.name;
  }
  EXPECT_EQ(hub_->stats().clientsAccepted, 1u);
}

// A nanoapp whose descriptor says it is a system nanoapp goes only when the request allows it.
TEST_F(ServeTest, ASystemNanoappIsUnloadedOnlyWhenTheRequestAllowsIt) {
  start(1, true);
  auto client = connect();
  nanoapp_image::NanoappImage file;
  std::string error;
  ASSERT_TRUE(nanoapp_image::readNanoappFile(SYSTEM_NANOAPP_PATH, &file, &error)) << error;
  ASSERT_TRUE(client->loadNanoapp(file, Client::kDefaultFragmentSize, milliseconds(5000), &error))
      << error;
  chre_socket::NanoappList list;
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  ASSERT_EQ(list.nanoapps.size(), 1u);
  EXPECT_TRUE(list.nanoapps[0].isSystem);
  auto unload = [&](uint32_t transaction, bool allowSystem) {
    EXPECT_TRUE(client->send(
        chre_socket::encodeUnloadNanoappRequest({transaction, file.appId, allowSystem}), &error));
    const auto deadline = Client::Clock::now() + std::chrono::seconds(5);
    Packet packet;
    while (client->receive(deadline, &packet) == Client::Status::kPacket) {
      if (packet.type == MessageType::kUnloadNanoappResponse) {
        const auto &answer = std::get<chre_socket::TransactionResponse>(packet.message);
        EXPECT_EQ(answer.transactionId, transaction);
        return answer.success;
      }
    }
    ADD_FAILURE() << "no answer to unload " << transaction;
    return false;
  };
  EXPECT_FALSE(unload(1, false));
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  EXPECT_EQ(list.nanoapps.size(), 1u);
  EXPECT_TRUE(unload(2, true));
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  EXPECT_TRUE(list.nanoapps.empty());
  stop();
  EXPECT_TRUE(logged("refused: a system nanoapp, and the request does not allow unloading one"));
}

TEST_F(ServeTest, WithoutAllowLoadLoadsAndUnloadsAreRefused) {
  start(1);
  auto client = connect();
  std::string error;
  EXPECT_FALSE(client->loadNanoapp(orveltFile(), 1024, milliseconds(5000), &error));
  EXPECT_NE(error.find("refused fragment 1 of"), std::string::npos) << error;
  EXPECT_FALSE(client->unloadNanoapp(kOrvelt, milliseconds(5000), &error));
  chre_socket::NanoappList list;
  ASSERT_TRUE(client->nanoappList(milliseconds(5000), &list, &error)) << error;
  EXPECT_EQ(list.nanoapps.size(), 1u);
  stop();
  EXPECT_TRUE(logged("refused: this hub runs its built-in nanoapps only"));
}

// --- Every connection read (serve as the platform's daemon) ------------------------------------

// The battery's two-client cell against serve sending as the platform's daemon does: while the
// tool reads both its connections, the cell passes, every command answered; once the second
// connection is left unread, its socket buffer fills, the daemon's one sending thread waits on
// it, the hub's queue fills and the first client's commands go unanswered.
TEST_F(ServeTest, TheTwoClientCellHoldsOnlyWhileTheToolReadsBothConnections) {
  start(1, false, true);
  for (const bool readSecond : {true, false}) {
    int opened = 0;
    suite::RunOptions options;
    options.profile = "none";
    options.open = [&](std::string *error) -> std::unique_ptr<session::HostLink> {
      chre_socket::SocketLinkOptions link;
      link.path = dir_.file("chre");
      // The second connection a cell opens is its second client's.
      if (opened++ == 1 && !readSecond) {
        link.reading = Client::Reading::kWhenReceiving;
      }
      return chre_socket::SocketLink::open(link, error);
    };
    std::string error;
    suite::SuiteSensor gyro;
    {
      suite::RunOptions discovery = options;
      auto sensors = suite::discoverSensors(discovery.open, &error);
      ASSERT_TRUE(sensors) << error;
      ASSERT_TRUE(suite::selectSensors(&*sensors, "gyro", &error)) << error;
      gyro = sensors->front();
    }
    opened = 0;
    const auto cells = suite::generateCells({gyro}, {}, true);
    const auto cell = std::find_if(cells.begin(), cells.end(), [](const suite::Cell &c) {
      return c.kind == suite::CellKind::kTwoClients;
    });
    ASSERT_NE(cell, cells.end());
    const suite::CellResult result = suite::runCell(*cell, options);
    ASSERT_TRUE(result.error.empty()) << result.error;
    const auto lines = std::find_if(result.checks.begin(), result.checks.end(),
                                    [](const suite::CheckResult &c) { return c.name == "lines"; });
    ASSERT_NE(lines, result.checks.end());
    if (readSecond) {
      EXPECT_TRUE(result.passed) << "a check failed";
      for (const suite::CheckResult &c : result.checks) {
        EXPECT_TRUE(c.ok) << c.name << ": " << c.detail;
      }
      EXPECT_FALSE(logged("hub: out of memory"));
    } else {
      EXPECT_FALSE(lines->ok) << "the cell held with its second connection unread";
      EXPECT_NE(lines->detail.find("no answer within"), std::string::npos) << lines->detail;
      EXPECT_TRUE(logged("hub: out of memory: no free slot for a message to the host"));
    }
  }
}

}  // namespace
}  // namespace orvelt::tool
