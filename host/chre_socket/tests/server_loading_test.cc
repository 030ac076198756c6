// Copyright 2026 The ORVELT Authors.
//
// Loads and unloads through a real client and server: what reaches the hub, what each fragment
// is answered, what is logged, and that every client stays connected whatever a load does.
#include <gtest/gtest.h>

#include <numeric>

#include "orvelt_chre_socket/client.h"
#include "test_server.h"

namespace orvelt::chre_socket::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

//! Takes every binary whose first byte is not 0xFF, and unloads kAppId.
class LoadingHub : public ScriptedHub {
 public:
  std::vector<NanoappBinary> loaded;  // read only once the server thread stopped
  bool unloaded = false;
  bool load(const NanoappBinary &binary, std::string *why) override {
    if (binary.bytes.front() == 0xFF) {
      *why = "the image starts with 0xFF";
      return false;
    }
    loaded.push_back(binary);
    return true;
  }
  bool unload(uint64_t appId, bool, std::string *why) override {
    if (appId != kAppId || unloaded) {
      *why = "not loaded";
      return false;
    }
    unloaded = true;
    return true;
  }
};

ServerOptions allowingLoads() {
  ServerOptions options;
  options.allowLoad = true;
  options.maxNanoappSize = 64 * 1024;
  return options;
}

// The id a client has, asked of the server: it answers, so the client is still served.
uint16_t servedId(Client &client) {
  HubInfo info;
  std::string error;
  EXPECT_TRUE(client.hubInfo(milliseconds(5000), &info, &error)) << error;
  return client.clientId();
}

nanoapp_image::NanoappImage image(size_t size, uint8_t first = 0) {
  nanoapp_image::NanoappImage file;
  file.appId = kAppId;
  file.appVersion = 5;
  file.targetApiVersion = 0x01020000;
  file.bytes.resize(size);
  std::iota(file.bytes.begin(), file.bytes.end(), first);
  return file;
}

TEST(ServerLoading, AFragmentedLoadReachesTheHubWhole) {
  BasicTestServer<LoadingHub> server(allowingLoads());
  auto client = server.connect();
  std::string error;
  // 10000 bytes: 9 fragments of 1 KiB and one of 784; then one of 30 KiB whole.
  const nanoapp_image::NanoappImage small = image(10000);
  ASSERT_TRUE(client->loadNanoapp(small, 1024, seconds(5), &error)) << error;
  ASSERT_TRUE(
      client->loadNanoapp(image(30 * 1024), Client::kDefaultFragmentSize, seconds(5), &error))
      << error;
  EXPECT_TRUE(server.waitForLog("fragment 10) loaded and started: 10000 bytes"));
  EXPECT_TRUE(server.waitForLog("fragment 1) loaded and started: 30720 bytes"));
  server.stop();
  ASSERT_EQ(server.hub().loaded.size(), 2u);
  EXPECT_EQ(server.hub().loaded[0].bytes, small.bytes);
  EXPECT_EQ(server.hub().loaded[0].appId, kAppId);
  EXPECT_EQ(server.hub().loaded[0].appVersion, 5u);
  EXPECT_EQ(server.hub().loaded[1].bytes.size(), 30u * 1024);
}

TEST(ServerLoading, TheHubsRefusalIsAnsweredAndLogged) {
  BasicTestServer<LoadingHub> server(allowingLoads());
  auto client = server.connect();
  std::string error;
  EXPECT_FALSE(client->loadNanoapp(image(3000, 0xFF), 1024, seconds(5), &error));
  EXPECT_EQ(error,
            "the hub refused fragment 3 of 3 (bytes 2048 to 3000) of the load of "
            "0x0123456789abcdef (its log says why)");
  EXPECT_TRUE(server.waitForLog("fragment 3) refused: the image starts with 0xFF"));
  // Over the size limit: refused at the first fragment.
  EXPECT_FALSE(client->loadNanoapp(image(64 * 1024 + 1), 1024, seconds(5), &error));
  EXPECT_NE(error.find("refused fragment 1 of 65"), std::string::npos) << error;
  EXPECT_TRUE(server.waitForLog("a binary of 65537 bytes is over the limit of 65536 bytes"));
}

TEST(ServerLoading, BadFragmentsAreRefusedAndEveryClientStaysConnected) {
  BasicTestServer<LoadingHub> server(allowingLoads());
  auto loader = server.connect();
  auto other = server.connect();
  std::string error;
  auto answer = [&](Client &client, const LoadNanoappRequest &request) {
    EXPECT_TRUE(client.send(encodeLoadNanoappRequest(request), &error)) << error;
    Packet packet;
    EXPECT_EQ(receiveWithin(client, &packet, seconds(5)), Client::Status::kPacket);
    EXPECT_EQ(packet.type, MessageType::kLoadNanoappResponse);
    const auto response = std::get<TransactionResponse>(packet.message);
    EXPECT_EQ(response.transactionId, request.transactionId);
    EXPECT_EQ(response.fragmentId, request.fragmentId);
    return response.success;
  };
  const std::vector<uint8_t> kib(1024, 1);
  EXPECT_TRUE(answer(*loader, {40, kAppId, 5, 0x01020000, kib, 1, 4096}));
  // Another client's load while this one is open; then a gap in the open one.
  EXPECT_FALSE(answer(*other, {41, kAppId, 5, 0x01020000, kib, 1, 2048}));
  EXPECT_TRUE(server.waitForLog("transaction 40 of client 1 is still open: one load at a time"));
  EXPECT_FALSE(answer(*loader, {40, 0, 0, 0, kib, 3, 0}));
  EXPECT_TRUE(server.waitForLog("fragment 3 out of order: fragment 2 was next"));
  // The gap ended transaction 40: the other client's load goes through now.
  EXPECT_TRUE(answer(*other, {41, kAppId, 5, 0x01020000, kib, 1, 2048}));
  EXPECT_TRUE(answer(*other, {41, 0, 0, 0, kib, 2, 0}));
  EXPECT_EQ(servedId(*loader), 1);
  EXPECT_EQ(servedId(*other), 2);
  server.stop();
  EXPECT_EQ(server.hub().loaded.size(), 1u);
}

TEST(ServerLoading, ALoaderThatDisconnectsMidwayLeavesNothingOpen) {
  BasicTestServer<LoadingHub> server(allowingLoads());
  std::string error;
  {
    auto quitter = server.connect();
    ASSERT_TRUE(quitter->send(
        encodeLoadNanoappRequest({50, kAppId, 5, 0, std::vector<uint8_t>(100, 1), 1, 200}),
        &error));
    ASSERT_TRUE(server.waitForLog("opened: 200 bytes"));
  }
  // Gone, however the server learnt it ("client 1 disconnected", "client 1 write failed").
  ASSERT_TRUE(server.waitForLog("client 1 ", 2));
  auto client = server.connect();
  EXPECT_TRUE(client->loadNanoapp(image(500), 100, seconds(5), &error)) << error;
}

TEST(ServerLoading, UnloadReachesTheHubOnlyWhenLoadsAreAllowed) {
  std::string error;
  {
    BasicTestServer<LoadingHub> server(allowingLoads());
    auto client = server.connect();
    EXPECT_TRUE(client->unloadNanoapp(kAppId, seconds(5), &error)) << error;
    EXPECT_FALSE(client->unloadNanoapp(kAppId, seconds(5), &error));
    EXPECT_EQ(error, "the hub refused to unload 0x0123456789abcdef (its log says why)");
    EXPECT_TRUE(server.waitForLog("unload of nanoapp 0x0123456789abcdef"));
    EXPECT_TRUE(server.waitForLog("refused: not loaded"));
  }
  BasicTestServer<LoadingHub> server;  // loads not allowed
  auto client = server.connect();
  EXPECT_FALSE(client->unloadNanoapp(kAppId, seconds(5), &error));
  EXPECT_FALSE(client->loadNanoapp(image(100), 1024, seconds(5), &error));
  EXPECT_TRUE(server.waitForLog("refused: this hub runs its built-in nanoapps only", 2));
  server.stop();
  EXPECT_FALSE(server.hub().unloaded);
  EXPECT_TRUE(server.hub().loaded.empty());
}

}  // namespace
}  // namespace orvelt::chre_socket::test
