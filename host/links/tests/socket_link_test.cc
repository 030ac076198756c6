// Copyright 2026 The ORVELT Authors.
//
// The session engine's device link against a server in one process: what it learns on
// connecting, answers and missing answers, and what it ignores (other nanoapps, other clients'
// traffic), then a whole session over it with the device link's summary, and a session whose
// daemon goes away mid-run.
#include "orvelt_links/socket_link.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "chre_proxy_v01.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/session.h"
#include "test_server.h"

namespace orvelt::chre_socket::test {
namespace {

using std::chrono::milliseconds;

constexpr uint64_t kOrvelt = UINT64_C(0x2054415256000040);
constexpr uint64_t kOther = 0x1234;

//! A device hub with ORVELT and another nanoapp. ORVELT answers every command with an all-zero
//! response of its type, except the types in silent; a GET_TESTAPP_INFO is answered late
//! (with the next command's answer), and an EVENT_ENABLE also sends a batch of type 0x0101 and
//! a message of the other nanoapp.
class DeviceHub : public Hub {
 public:
  Server *server = nullptr;
  std::vector<uint32_t> silent;

  HubInfo hubInfo() override {
    HubInfo info;
    info.name = "Device";
    info.chrePlatformVersion = 0x01020005;
    return info;
  }
  NanoappList nanoapps() override { return {{{kOther, 3, true, true}, {kOrvelt, 0, true, false}}}; }
  bool deliver(const NanoappMessage &m, uint16_t) override {
    if (m.appId != kOrvelt) {
      return false;
    }
    if (std::find(silent.begin(), silent.end(), m.messageType) != silent.end()) {
      return true;
    }
    if (m.messageType == NAPP_CMD_GET_TESTAPP_INFO_V01) {
      late_ = true;
      return true;
    }
    if (late_) {
      answer(NAPP_CMD_GET_TESTAPP_INFO_V01);
      late_ = false;
    }
    if (m.messageType == NAPP_CMD_EVENT_ENABLE_V01) {
      server->send({kOther, 0x55, kHostEndpointBroadcast, {1, 2, 3}});
      // One accelerometer sample at t = 1 s, x = 1.0.
      vrx_sensor_event_msg_v01 batch{};
      batch.app_id = kOrvelt;
      batch.sensorType = SENS_TYPE_ACCEL_V01;
      batch.numAxis = NUM_AXIS_THREE_V01;
      batch.samplesInfo.numSamples = 1;
      batch.firstSampleTs = 1000000000;
      batch.samples_len = 1;
      batch.samples[0].x = 1.0f;
      const auto *bytes = reinterpret_cast<const uint8_t *>(&batch);
      server->send({kOrvelt, 0x0101, kHostEndpointBroadcast, {bytes, bytes + sizeof(batch)}});
    }
    answer(m.messageType);
    return true;
  }

 private:
  void answer(uint32_t type) {  // under the command type, as the nanoapp does
    if (type > NAPP_CMD_ALIAS_OFFSET_V01 + NAPP_CMD_RESET_TESTAPP_V01) {
      type -= NAPP_CMD_ALIAS_OFFSET_V01;
    }
    server->send({kOrvelt, type, kHostEndpointBroadcast,
                  std::vector<uint8_t>(sizeof(vrx_napp_evt_msg_s_v01), 0)});
  }
  bool late_ = false;
};

using DeviceServer = BasicTestServer<DeviceHub>;

// Keeps a copy of each message: a message's bytes are the link's only during the call.
struct Recorder : session::LinkReceiver {
  struct Kept {
    uint32_t type;
    std::vector<uint8_t> bytes;
    uint64_t receiveTimeNs;
  };
  std::vector<Kept> messages;
  void onMessage(const session::HostMessage &m) override {
    messages.push_back({m.type, m.copyBytes(), m.receiveTimeNs});
  }
};

// Answers that must come get a long wait, which costs nothing when they come at once; only a
// silence the test means to time out gets a short one.
constexpr milliseconds kAnswerWait{5000};
constexpr milliseconds kSilence{200};

std::unique_ptr<SocketLink> openLink(const std::string &path, std::string *error,
                                     milliseconds timeout = kAnswerWait) {
  SocketLinkOptions options;
  options.path = path;
  options.timeout = timeout;
  return SocketLink::open(options, error);
}

TEST(SocketLink, OpensWithTheHubInfoAndTheNanoappList) {
  DeviceServer server;
  std::string error;
  auto link = openLink(server.path(), &error);
  ASSERT_NE(link, nullptr) << error;
  EXPECT_EQ(link->hubInfo().name, "Device");
  ASSERT_EQ(link->nanoapps().nanoapps.size(), 2u);
  const std::string text = link->describe();
  EXPECT_NE(text.find("hub \"Device\""), std::string::npos) << text;
  EXPECT_NE(text.find("CHRE 1.2.5"), std::string::npos) << text;
  EXPECT_NE(text.find("nanoapp 0x2054415256000040 version 0, enabled (ORVELT)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("nanoapp 0x0000000000001234 version 3, enabled, system"), std::string::npos)
      << text;
  EXPECT_EQ(link->simulator(), nullptr);
}

TEST(SocketLink, RefusesAHubWithoutOrveltAndAPathWithoutAServer) {
  TestServer withoutOrvelt;  // lists kAppId only
  std::string error;
  EXPECT_EQ(openLink(withoutOrvelt.path(), &error), nullptr);
  EXPECT_NE(error.find("ORVELT (app id 0x2054415256000040) is not loaded"), std::string::npos)
      << error;
  EXPECT_NE(error.find("its nanoapps: 0x0123456789abcdef"), std::string::npos) << error;

  EXPECT_EQ(openLink("/nonexistent/chre", &error), nullptr);
  EXPECT_NE(error.find("cannot connect to /nonexistent/chre"), std::string::npos) << error;
}

//! A device hub whose strings are whatever a test sets.
struct NamedHub : DeviceHub {
  HubInfo info;
  HubInfo hubInfo() override { return info; }
};

TEST(SocketLink, TheHubsStringsReachTheTerminalWithControlCharactersEscaped) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},  // set the terminal's title
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},        // clear, colour
      {"a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
      {"\xc2\x9b"
       "1m \x9b",
       "\\xc2\\x9b1m \\x9b"},                                    // C1 CSI, as UTF-8 and as one byte
      {"caf\xc3\xa9 \xe2\x84\xa2", "caf\xc3\xa9 \xe2\x84\xa2"},  // UTF-8 text stays
      {"cut \xe2\x84", "cut \\xe2\\x84"},                        // a torn sequence
      {"say \"hi\" \\", "say \\\"hi\\\" \\\\"},                  // the quotes stay whole
  };
  for (const Case &c : cases) {
    BasicTestServer<NamedHub> server;
    server.hub().info.name = c.raw;
    server.hub().info.vendor = c.raw;
    server.hub().info.toolchain = c.raw;
    std::string error;
    auto link = openLink(server.path(), &error);
    ASSERT_NE(link, nullptr) << error;
    const std::string text = link->describe();
    EXPECT_NE(
        text.find("hub \"" + c.shown + "\" by \"" + c.shown + "\", toolchain \"" + c.shown + "\""),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
}

TEST(SocketLink, ACommandWaitsForItsAnswerAndAMissingAnswerIsSaidSo) {
  DeviceServer server;
  server.hub().silent = {NAPP_CMD_SENS_RELEASE_V01};
  std::string error;
  auto link = openLink(server.path(), &error);
  ASSERT_NE(link, nullptr) << error;
  Recorder recorder;
  link->setReceiver(&recorder);

  session::SendResult result = link->send(NAPP_CMD_RESET_TESTAPP_V01, std::vector<uint8_t>(40));
  EXPECT_TRUE(result.sent);
  EXPECT_TRUE(result.answered);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].type, uint32_t{NAPP_CMD_RESET_TESTAPP_V01});
  EXPECT_EQ(recorder.messages[0].bytes.size(), 256u);

  // An alias is answered under the command type.
  result = link->send(NAPP_CMD_SENS_FIND_V01 + NAPP_CMD_ALIAS_OFFSET_V01, std::vector<uint8_t>(40));
  EXPECT_TRUE(result.answered);
  EXPECT_EQ(recorder.messages.back().type, uint32_t{NAPP_CMD_SENS_FIND_V01});

  link->setTimeout(kSilence);
  result = link->send(NAPP_CMD_SENS_RELEASE_V01, std::vector<uint8_t>(40));
  EXPECT_TRUE(result.sent);
  EXPECT_FALSE(result.answered);
  EXPECT_EQ(result.error, "no answer within 200 ms");

  // An answer that comes late is still this session's, delivered when it arrives.
  result = link->send(NAPP_CMD_GET_TESTAPP_INFO_V01, std::vector<uint8_t>(40));
  EXPECT_FALSE(result.answered);
  const size_t before = recorder.messages.size();
  link->setTimeout(kAnswerWait);
  result = link->send(NAPP_CMD_EVENT_DISABLE_V01, std::vector<uint8_t>(40));
  EXPECT_TRUE(result.answered);
  ASSERT_EQ(recorder.messages.size(), before + 2);
  EXPECT_EQ(recorder.messages[before].type, uint32_t{NAPP_CMD_GET_TESTAPP_INFO_V01});

  // A type the nanoapp does not answer waits for nothing.
  result = link->send(0x20000, {});
  EXPECT_TRUE(result.sent);
  EXPECT_FALSE(result.answered);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(link->ignoredTraffic().otherClients, 0u);
}

TEST(SocketLink, OtherNanoappsAndOtherClientsTrafficAreCountedNotDelivered) {
  DeviceServer server;
  std::string error;
  auto link = openLink(server.path(), &error);
  ASSERT_NE(link, nullptr) << error;
  Recorder recorder;
  link->setReceiver(&recorder);
  auto other = server.connect();
  HubInfo info;
  ASSERT_TRUE(other->hubInfo(kAnswerWait, &info, &error)) << error;

  // Another client's command: its answer reaches this link too, unasked. The other client
  // waits for it, so that it is on its way to this link before this link's command is.
  ASSERT_TRUE(
      other->sendToNanoapp(kOrvelt, NAPP_CMD_SENS_FIND_V01, std::vector<uint8_t>(40), &error));
  Packet answer;
  ASSERT_EQ(receiveWithin(*other, &answer, kAnswerWait), Client::Status::kPacket);
  // This link's enable: a batch and another nanoapp's message come with its answer.
  const auto result = link->send(NAPP_CMD_EVENT_ENABLE_V01, std::vector<uint8_t>(40));
  EXPECT_TRUE(result.answered);
  ASSERT_TRUE(link->run(50000000, &error)) << error;  // 50 ms
  std::vector<uint32_t> types;
  for (const auto &m : recorder.messages) {
    types.push_back(m.type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{0x0101, NAPP_CMD_EVENT_ENABLE_V01}));
  const IgnoredTraffic ignored = link->ignoredTraffic();
  EXPECT_EQ(ignored.otherNanoapps, 1u);
  EXPECT_EQ(ignored.otherClients, 1u);
  EXPECT_EQ(ignored.unreadable, 0u);
  // Receive times are on the link's clock, in order.
  EXPECT_LE(recorder.messages[0].receiveTimeNs, recorder.messages[1].receiveTimeNs);
  EXPECT_LE(recorder.messages[1].receiveTimeNs, link->now());
}

TEST(SocketLink, RunWaitsOnTheLinksClockAndAClosedConnectionIsAnError) {
  auto server = std::make_unique<DeviceServer>();
  std::string error;
  auto link = openLink(server->path(), &error);
  ASSERT_NE(link, nullptr) << error;
  const uint64_t start = link->now();
  ASSERT_TRUE(link->run(100000000, &error)) << error;  // 100 ms
  EXPECT_GE(link->now() - start, uint64_t{100000000});
  server.reset();
  EXPECT_FALSE(link->run(100000000, &error));
  EXPECT_EQ(error, "the daemon closed the connection");
  const auto result = link->send(NAPP_CMD_RESET_TESTAPP_V01, std::vector<uint8_t>(40));
  EXPECT_FALSE(result.sent);
}

TEST(SocketLinkSession, TheSummaryLeavesOutWhatOnlyASimulatorKnows) {
  DeviceServer server;
  std::string error;
  auto link = openLink(server.path(), &error);
  ASSERT_NE(link, nullptr) << error;
  session::Session session(std::move(link));
  std::ostringstream out, err;
  session::TextRenderer text(out, true);
  session::ErrorLog errors(err);
  session.addObserver(&text);
  session.addObserver(&errors);
  std::istringstream script(
      "enable\n"
      "expect rc 0\n"
      "expect samples accel == 1\n"
      "expect generated accel == 0\n"
      "expect dropped accel == 0\n");
  session.runScript(script, "device.session");
  EXPECT_EQ(session.finish(), 1);
  for (const char *line : {"device.session:4: expect generated: only a simulator knows",
                           "device.session:5: expect dropped: only a simulator knows"}) {
    EXPECT_NE(err.str().find(line), std::string::npos) << err.str();
  }
  const std::string summary = out.str().substr(out.str().find("summary at"));
  EXPECT_EQ(summary.find("generated"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  sensor             received  batches  gaps overlaps"),
            std::string::npos)
      << summary;
  // What the host received, and no check against what was generated.
  EXPECT_NE(summary.find("  accel (1)                 1        1     0        0"),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("check FAILED"), std::string::npos) << summary;
  EXPECT_NE(summary.find("ignored: 1 messages of other nanoapps, 0 messages of other clients, "
                         "0 unreadable packets"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(
                "expects: 2 passed, 0 failed; checks (standard): 0 passed, 0 failed; 2 failure(s)"),
            std::string::npos)
      << summary;
}

// The daemon goes away during a run: one error, naming the run and that the session stops; no
// later line runs (the configure would fail to send, the expect would fail), and exit 2.
TEST(SocketLinkSession, ADroppedLinkStopsTheSessionWithOneError) {
  auto server = std::make_unique<DeviceServer>();
  std::string error;
  auto link = openLink(server->path(), &error);
  ASSERT_NE(link, nullptr) << error;
  session::Session session(std::move(link));
  std::ostringstream out, err;
  session::TextRenderer text(out, true);
  session::ErrorLog errors(err);
  session.addObserver(&text);
  session.addObserver(&errors);
  std::istringstream script(
      "enable\n"
      "run 20s\n"
      "configure accel 50\n"
      "expect rc 0\n"
      "run 1s\n");
  std::thread stopper([&server] {
    std::this_thread::sleep_for(milliseconds(200));
    server.reset();
  });
  session.runScript(script, "dropped.session");
  stopper.join();
  EXPECT_TRUE(session.stopped());
  EXPECT_EQ(session.finish(), 2);
  EXPECT_EQ(err.str(),
            "dropped.session:2: run: the daemon closed the connection; the session stops\n");
  EXPECT_EQ(out.str().find("dropped.session:3"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace orvelt::chre_socket::test
