// Copyright 2026 The ORVELT Authors.
//
// The server through real clients on a socket in one process: answers and routing, client ids,
// the client limit, every kind of bad packet, disconnects, and a client that stops reading.
#include "orvelt_chre_socket/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "host_messages_generated.h"
#include "test_server.h"

namespace orvelt::chre_socket::test {
namespace {

using std::chrono::milliseconds;

uint16_t idOf(Client &client) {
  HubInfo info;
  std::string error;
  EXPECT_TRUE(client.hubInfo(milliseconds(2000), &info, &error)) << error;
  return client.clientId();
}

NanoappMessage nanoappMessage(const Packet &packet) {
  EXPECT_EQ(packet.type, MessageType::kNanoappMessage);
  return std::get<NanoappMessage>(packet.message);
}

std::vector<uint8_t> le32s(uint32_t a, uint32_t b) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &a, 4);
  std::memcpy(bytes.data() + 4, &b, 4);
  return bytes;
}

TEST(ServerAnswers, HubInfoAndNanoappListGoToTheAskingClientOnly) {
  TestServer server;
  auto a = server.connect();
  auto b = server.connect();
  HubInfo info;
  std::string error;
  ASSERT_TRUE(a->hubInfo(milliseconds(2000), &info, &error)) << error;
  EXPECT_EQ(info.name, "Scripted Hub");
  EXPECT_EQ(info.chrePlatformVersion, 0x01020003u);
  EXPECT_EQ(a->clientId(), 1);
  Packet packet;
  EXPECT_EQ(receiveWithin(*b, &packet, milliseconds(100)), Client::Status::kTimeout);
  NanoappList list;
  ASSERT_TRUE(b->nanoappList(milliseconds(2000), &list, &error)) << error;
  ASSERT_EQ(list.nanoapps.size(), 1u);
  EXPECT_EQ(list.nanoapps[0].appId, kAppId);
  EXPECT_EQ(list.nanoapps[0].version, 7u);
  EXPECT_EQ(b->clientId(), 2);
  EXPECT_EQ(receiveWithin(*a, &packet, milliseconds(100)), Client::Status::kTimeout);
}

TEST(ServerAnswers, TheSendersIdReplacesWhateverItWrote) {
  TestServer server;
  auto a = server.connect();
  auto b = server.connect();
  EXPECT_EQ(idOf(*a), 1);
  EXPECT_EQ(idOf(*b), 2);
  std::string error;
  // b claims a's id and the daemon's: the hub still sees b, and only b gets the answer.
  for (uint16_t claimed : {uint16_t{1}, kClientIdDaemon}) {
    ASSERT_TRUE(
        b->send(encode(NanoappMessage{kAppId, kEchoToSender, 0xFFFE, {9}}, claimed), &error));
    Packet packet;
    ASSERT_EQ(receiveWithin(*b, &packet), Client::Status::kPacket);
    EXPECT_EQ(packet.clientId, 2);
  }
  ASSERT_TRUE(a->send(encodeHubInfoRequest(2), &error));
  Packet answer;
  ASSERT_EQ(receiveWithin(*a, &answer), Client::Status::kPacket);
  EXPECT_EQ(answer.type, MessageType::kHubInfoResponse);
  EXPECT_EQ(answer.clientId, 1);
  server.stop();
  ASSERT_EQ(server.hub().deliveries.size(), 2u);
  EXPECT_EQ(server.hub().deliveries[0].clientId, 2);
  EXPECT_EQ(server.hub().deliveries[1].clientId, 2);
}

TEST(ServerRouting, BroadcastReachesEveryClientAnAddressedMessageOnlyItsClient) {
  TestServer server;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(server.connect());
    idOf(*clients.back());
  }
  std::string error;
  ASSERT_TRUE(clients[2]->sendToNanoapp(kAppId, kEchoToSender, {0xAA}, &error));
  Packet own;
  ASSERT_EQ(receiveWithin(*clients[2], &own), Client::Status::kPacket);
  EXPECT_EQ(own.clientId, 3);
  EXPECT_EQ(nanoappMessage(own).message, std::vector<uint8_t>{0xAA});
  ASSERT_TRUE(clients[1]->sendToNanoapp(kAppId, kEchoToAll, {0xBB, 0xCC}, &error));
  for (size_t i = 0; i < clients.size(); ++i) {
    // The first packet of every other client is the broadcast: nobody else got 0xAA.
    Packet packet;
    ASSERT_EQ(receiveWithin(*clients[i], &packet), Client::Status::kPacket) << i;
    EXPECT_EQ(packet.clientId, kClientIdUnspecified) << i;
    const NanoappMessage message = nanoappMessage(packet);
    EXPECT_EQ(message.appId, kAppId);
    EXPECT_EQ(message.messageType, uint32_t{kEchoToAll});
    EXPECT_EQ(message.hostEndpoint, kHostEndpointBroadcast);
    EXPECT_EQ(message.message, (std::vector<uint8_t>{0xBB, 0xCC}));
  }
  server.stop();
  EXPECT_EQ(server.stats().mostClientsAtOnce, 4u);
}

TEST(ServerClients, AFifthClientIsAcceptedAndClosedAtOnce) {
  TestServer server;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(server.connect());
    EXPECT_EQ(idOf(*clients.back()), i + 1);
  }
  auto fifth = server.connect();  // the kernel accepts; the server closes it
  Packet packet;
  EXPECT_EQ(receiveWithin(*fifth, &packet, milliseconds(5000)), Client::Status::kClosed);
  ASSERT_TRUE(server.waitForLog("refused a client: already serving 4 clients"));
  for (auto &client : clients) {  // the four go on
    EXPECT_NE(idOf(*client), 0);
  }
  clients[0].reset();
  ASSERT_TRUE(server.waitForLog("client 1 disconnected"));
  auto next = server.connect();
  EXPECT_EQ(idOf(*next), 5);  // the refused client took no id
  server.stop();
  EXPECT_EQ(server.stats().clientsRefused, 1u);
  EXPECT_EQ(server.stats().mostClientsAtOnce, 4u);
}

TEST(ServerClients, AZeroLengthPacketIsADisconnect) {
  TestServer server;
  auto a = server.connect();
  auto b = server.connect();
  const uint16_t id = idOf(*a);
  idOf(*b);
  ASSERT_EQ(::send(a->fd(), "", 0, 0), 0);
  ASSERT_TRUE(server.waitForLog("client " + std::to_string(id) + " disconnected"));
  Packet packet;
  EXPECT_EQ(receiveWithin(*a, &packet), Client::Status::kClosed);
  EXPECT_NE(idOf(*b), 0);
}

TEST(ServerClients, AClientThatVanishesCostsOnlyItsOwnMessages) {
  TestServer server;
  auto steady = server.connect();
  idOf(*steady);
  std::string error;
  for (int round = 0; round < 3; ++round) {
    auto leaving = server.connect();
    idOf(*leaving);
    // Broadcasts in flight towards it when it goes.
    ASSERT_TRUE(leaving->sendToNanoapp(kAppId, kFlood, le32s(50, 100), &error));
    leaving.reset();
    for (uint32_t i = 0; i < 50; ++i) {
      Packet packet;
      ASSERT_EQ(receiveWithin(*steady, &packet), Client::Status::kPacket);
      uint32_t seq;
      std::memcpy(&seq, nanoappMessage(packet).message.data(), 4);
      EXPECT_EQ(seq, i);
    }
  }
  EXPECT_NE(idOf(*steady), 0);
}

// --- Bad packets -----------------------------------------------------------------------------

std::vector<uint8_t> containerWithoutAddress() {
  flatbuffers::FlatBufferBuilder builder;
  const auto table = chre::fbs::CreateHubInfoRequest(builder);
  chre::fbs::MessageContainerBuilder container(builder);
  container.add_message_type(chre::fbs::ChreMessage_HubInfoRequest);
  container.add_message(table.Union());
  builder.Finish(container.Finish());
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

//! A valid nanoapp message for kAppId whose packet is exactly size bytes (a multiple of 8, as
//! every finished buffer is), followed by extra bytes that the verifier does not look at.
std::vector<uint8_t> nanoappMessageOfSize(size_t size, size_t extra = 0) {
  const size_t overhead = encode(NanoappMessage{kAppId, 9, 0xFFFE, {}}, 0).size();
  for (size_t payload = size - overhead; payload + 64 > size - overhead && payload > 0; --payload) {
    auto bytes = encode(NanoappMessage{kAppId, 9, 0xFFFE, std::vector<uint8_t>(payload, 1)}, 0);
    if (bytes.size() == size) {
      bytes.resize(size + extra, 0);
      return bytes;
    }
  }
  ADD_FAILURE() << "no packet of " << size << " bytes";
  return {};
}

TEST(ServerBadPackets, EachIsLoggedAndDroppedAndTheClientStaysConnected) {
  ServerOptions options;
  options.maxPacketSize = 4096;  // the size limit itself, without megabyte packets
  TestServer server(options);
  auto bad = server.connect();
  auto bystander = server.connect();
  const uint16_t id = idOf(*bad);
  idOf(*bystander);
  const auto valid = encode(NanoappMessage{kAppId, kEchoToSender, 0xFFFE, {1, 2, 3, 4}}, 0);
  auto truncated = valid;
  truncated.resize(valid.size() / 2);
  auto flipped = valid;
  flipped[0] ^= 0x40;  // the root offset

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *reason;  // the drop reason counted, and what the log line says
  } cases[] = {
      {"one byte", {0}, "unverifiable"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'c', 'h', 'r', 'e'}, "unverifiable"},
      {"a truncated buffer", truncated, "unverifiable"},
      {"a root offset out of the buffer", flipped, "unverifiable"},
      {"a container without host_addr", containerWithoutAddress(), "unverifiable"},
      {"a nanoapp message without payload", encodeEmpty(1, 0), "unverifiable"},
      {"a nanoapp list response without its list", encodeEmpty(5, 0), "unverifiable"},
      {"no union member", encodeEmpty(0, 0), "unknown type"},
      {"union member 18", encodeEmpty(18, 0), "unknown type"},
      {"union member 200", encodeEmpty(200, 0), "unknown type"},
      {"a message for another app id", encode(NanoappMessage{kAppId + 1, 1, 0xFFFE, {1}}, 0),
       "unknown app id"},
      {"a message from the broadcast endpoint", encode(NanoappMessage{kAppId, 1, 0xFFFF, {1}}, 0),
       "broadcast endpoint"},
      {"a hub info response", encode(HubInfo{}, 0), "unexpected type"},
      {"a log message", encodeEmpty(10, 0), "unexpected type"},
      {"a packet one byte over the limit", std::vector<uint8_t>(4097, 0), "too large"},
      {"a valid packet one byte over the limit", nanoappMessageOfSize(4096, 1), "too large"},
  };
  std::string error;
  uint64_t dropped = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bad->send(c.bytes, &error)) << error;
    ++dropped;
    ASSERT_TRUE(server.waitForLog("client " + std::to_string(id) + ": dropped", dropped));
    // Still connected, and its next request answered as if nothing had happened.
    EXPECT_EQ(idOf(*bad), id);
  }
  // Exactly at the limit is fine.
  ASSERT_TRUE(bad->send(nanoappMessageOfSize(4096), &error));
  EXPECT_EQ(idOf(*bad), id);
  // The other client saw none of it.
  Packet packet;
  EXPECT_EQ(receiveWithin(*bystander, &packet, milliseconds(100)), Client::Status::kTimeout);
  EXPECT_NE(idOf(*bystander), 0);
  server.stop();
  EXPECT_EQ(server.stats().packetsDropped, dropped);
  std::map<std::string, uint64_t> expected;
  for (const Case &c : cases) {
    ++expected[c.reason];
  }
  EXPECT_EQ(server.stats().dropReasons, expected);
  ASSERT_EQ(server.hub().deliveries.size(), 1u);  // the one at the limit
  EXPECT_EQ(server.hub().deliveries[0].message.messageType, 9u);
}

TEST(ServerBadPackets, MutatedPacketsNeverCrashOrStallTheServer) {
  // Every kind of packet a client may send, with bytes flipped, cut or added by a seeded
  // generator: whatever the server makes of each, it keeps serving both clients.
  TestServer server;
  auto bad = server.connect();
  auto bystander = server.connect();
  const uint16_t id = idOf(*bad);
  idOf(*bystander);
  const std::vector<std::vector<uint8_t>> originals = {
      encode(NanoappMessage{kAppId, kEchoToSender, 0xFFFE, {1, 2, 3, 4, 5, 6, 7, 8}}, 0),
      encodeHubInfoRequest(),
      encodeNanoappListRequest(),
      encodeLoadNanoappRequest({1, kAppId, 1, 0x01020000, std::vector<uint8_t>(32, 0), 1, 64}),
      encodeUnloadNanoappRequest({2, kAppId}),
      encode(NanoappList{{{1, 2, true, false}}}, 0),
  };
  std::mt19937 random(12);
  constexpr int kPackets = 3000;
  std::string error;
  for (int i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> packet = originals[random() % originals.size()];
    switch (random() % 3) {
      case 0:  // flip up to four bytes
        for (unsigned n = random() % 4 + 1; n > 0; --n) {
          packet[random() % packet.size()] ^= static_cast<uint8_t>(random() % 255 + 1);
        }
        break;
      case 1:  // cut
        packet.resize(random() % packet.size() + 1);
        break;
      default:  // extend with noise
        for (unsigned n = random() % 16 + 1; n > 0; --n) {
          packet.push_back(static_cast<uint8_t>(random()));
        }
        break;
    }
    ASSERT_TRUE(bad->send(packet, &error)) << error;
    if (i % 500 == 499) {  // still answering, and in time
      ASSERT_EQ(idOf(*bystander), 2);
    }
  }
  // Still served: a marker echoed back after everything before it (a client's packets are
  // handled in order), whatever else came back meanwhile.
  const std::vector<uint8_t> marker = {0x4D, 0x41, 0x52, 0x4B, 0x45, 0x52, 0x21};
  ASSERT_TRUE(bad->sendToNanoapp(kAppId, kEchoToSender, marker, &error)) << error;
  bool echoed = false;
  Packet packet;
  while (!echoed && receiveWithin(*bad, &packet, milliseconds(5000)) == Client::Status::kPacket) {
    echoed = packet.type == MessageType::kNanoappMessage &&
             std::get<NanoappMessage>(packet.message).message == marker;
  }
  EXPECT_TRUE(echoed);
  EXPECT_EQ(bad->clientId(), id);
  EXPECT_EQ(idOf(*bystander), 2);
  server.stop();
  EXPECT_GE(server.stats().packetsReceived, uint64_t{kPackets});
  EXPECT_EQ(server.stats().clientsAccepted, 2u);
}

TEST(ServerBadPackets, TheRealLimitIsOneMebibyte) {
  TestServer server;
  auto client = server.connect();
  const uint16_t id = idOf(*client);
  // A packet that big needs a send buffer to match; not every machine allows one.
  const int wanted = 3 << 20;
  ::setsockopt(client->fd(), SOL_SOCKET, SO_SNDBUF, &wanted, sizeof(wanted));
  int got = 0;
  socklen_t length = sizeof(got);
  ::getsockopt(client->fd(), SOL_SOCKET, SO_SNDBUF, &got, &length);
  if (got < wanted) {
    GTEST_SKIP() << "the send buffer stays at " << got << " bytes";
  }
  std::string error;
  ASSERT_TRUE(client->send(nanoappMessageOfSize(kMaxPacketSize, 1), &error)) << error;
  ASSERT_TRUE(server.waitForLog("over the limit of 1048576"));
  ASSERT_TRUE(client->send(nanoappMessageOfSize(kMaxPacketSize), &error)) << error;
  EXPECT_EQ(idOf(*client), id);
  server.stop();
  EXPECT_EQ(server.stats().dropReasons.at("too large"), 1u);
  ASSERT_EQ(server.hub().deliveries.size(), 1u);
}

TEST(ServerTransactions, LoadAndUnloadAreRefusedWithTheirTransaction) {
  TestServer server;
  auto client = server.connect();
  const uint16_t id = idOf(*client);
  std::string error;
  ASSERT_TRUE(client->send(
      encodeLoadNanoappRequest({77, 0x99, 1, 0, std::vector<uint8_t>(64, 0), 3, 0}), &error));
  Packet packet;
  ASSERT_EQ(receiveWithin(*client, &packet), Client::Status::kPacket);
  ASSERT_EQ(packet.type, MessageType::kLoadNanoappResponse);
  EXPECT_EQ(packet.clientId, id);
  auto answer = std::get<TransactionResponse>(packet.message);
  EXPECT_EQ(answer.transactionId, 77u);
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.fragmentId, 3u);
  ASSERT_TRUE(client->send(encodeUnloadNanoappRequest({78, kAppId}), &error));
  ASSERT_EQ(receiveWithin(*client, &packet), Client::Status::kPacket);
  ASSERT_EQ(packet.type, MessageType::kUnloadNanoappResponse);
  answer = std::get<TransactionResponse>(packet.message);
  EXPECT_EQ(answer.transactionId, 78u);
  EXPECT_FALSE(answer.success);
  EXPECT_TRUE(
      server.waitForLog("load of nanoapp 0x0000000000000099 (transaction 77, fragment 3) refused"));
  EXPECT_TRUE(server.waitForLog("unload of nanoapp 0x0123456789abcdef (transaction 78) refused"));
}

// --- A client that stops reading ---------------------------------------------------------------

TEST(ServerBackpressure, AClientThatStopsReadingIsDisconnectedTheOthersGetEverything) {
  ServerOptions options;
  options.maxQueuedBytes = 64 << 10;
  TestServer server(options);
  auto stalled = server.connect(Client::Reading::kWhenReceiving);
  auto reader = server.connect();
  const uint16_t stalledId = idOf(*stalled);
  idOf(*reader);
  // Far more than the stalled client's socket buffer and queue together hold, in bursts the
  // reader keeps up with.
  constexpr uint32_t kBursts = 200, kPerBurst = 20, kSize = 1648;
  std::string error;
  uint32_t expected = 0;
  for (uint32_t burst = 0; burst < kBursts; ++burst) {
    ASSERT_TRUE(reader->sendToNanoapp(kAppId, kFlood, le32s(kPerBurst, kSize), &error));
    for (uint32_t i = 0; i < kPerBurst; ++i, ++expected) {
      Packet packet;
      ASSERT_EQ(receiveWithin(*reader, &packet, milliseconds(5000)), Client::Status::kPacket);
      const NanoappMessage message = nanoappMessage(packet);
      ASSERT_EQ(message.message.size(), kSize);
      uint32_t seq;
      std::memcpy(&seq, message.message.data(), 4);
      ASSERT_EQ(seq, i);
    }
  }
  ASSERT_TRUE(server.waitForLog("client " + std::to_string(stalledId) + " stopped reading"));
  // What the kernel took before the cut is still readable, then the socket is closed.
  Packet packet;
  size_t buffered = 0;
  while (receiveWithin(*stalled, &packet) == Client::Status::kPacket) {
    ++buffered;
  }
  EXPECT_GT(buffered, 0u);
  EXPECT_LT(buffered, size_t{kBursts * kPerBurst});
  server.stop();
  EXPECT_EQ(server.stats().clientsOverflowed, 1u);
}

// --- Blocking delivery, as the platform's daemon --------------------------------------------

ServerOptions blocking() {
  ServerOptions options;
  options.delivery = Delivery::kBlocking;
  options.hubQueueSlots = 32;
  return options;
}

// Reads packets until none comes for a while (or `most` came); the nanoapp messages' sequence
// numbers, in order.
std::vector<uint32_t> drain(Client &client, milliseconds quiet = milliseconds(500),
                            size_t most = SIZE_MAX) {
  std::vector<uint32_t> seqs;
  Packet packet;
  while (seqs.size() < most && receiveWithin(client, &packet, quiet) == Client::Status::kPacket) {
    if (packet.type != MessageType::kNanoappMessage) {
      continue;
    }
    const NanoappMessage message = std::get<NanoappMessage>(packet.message);
    uint32_t seq = 0;
    std::memcpy(&seq, message.message.data(), 4);
    seqs.push_back(seq);
  }
  return seqs;
}

TEST(ServerBlockingDelivery, EveryClientGetsEveryMessageInOrderWhileAllRead) {
  TestServer server(blocking());
  auto a = server.connect();
  auto b = server.connect();
  idOf(*a);
  idOf(*b);
  std::string error;
  // In bursts the queue holds: nothing is refused.
  constexpr uint32_t kBursts = 20, kPerBurst = 16;
  for (uint32_t burst = 0; burst < kBursts; ++burst) {
    ASSERT_TRUE(a->sendToNanoapp(kAppId, kFlood, le32s(kPerBurst, 1648), &error));
    for (Client *client : {a.get(), b.get()}) {
      for (uint32_t i = 0; i < kPerBurst; ++i) {
        Packet packet;
        ASSERT_EQ(receiveWithin(*client, &packet, milliseconds(5000)), Client::Status::kPacket);
        uint32_t seq = 0;
        std::memcpy(&seq, nanoappMessage(packet).message.data(), 4);
        ASSERT_EQ(seq, i);
      }
    }
  }
  server.stop();
  EXPECT_EQ(server.hub().sendsRefused, 0u);
  EXPECT_EQ(server.stats().clientsOverflowed, 0u);
}

TEST(ServerBlockingDelivery, AClientThatStopsReadingStallsEveryoneAndTheHubsSendsFail) {
  TestServer server(blocking());
  auto stalled = server.connect(Client::Reading::kWhenReceiving);
  auto reader = server.connect();
  const uint16_t stalledId = idOf(*stalled);
  idOf(*reader);
  std::string error;
  // Bursts the hub's queue holds, each read by the reader, until one does not come whole:
  // the stalled client's socket buffer is full and the sending thread waits on it.
  constexpr uint32_t kPerBurst = 16, kMaxBursts = 4000;
  size_t sent = 0, received = 0;
  bool stalledNow = false;
  for (uint32_t burst = 0; burst < kMaxBursts && !stalledNow; ++burst) {
    ASSERT_TRUE(reader->sendToNanoapp(kAppId, kFlood, le32s(kPerBurst, 1648), &error));
    sent += kPerBurst;
    const size_t got = drain(*reader, milliseconds(2000), kPerBurst).size();
    received += got;
    stalledNow = got < kPerBurst;
  }
  ASSERT_TRUE(stalledNow) << "the stalled client never held the sending thread";
  // Now the queue fills and the hub's sends fail; the reader's own answers wait too.
  ASSERT_TRUE(reader->sendToNanoapp(kAppId, kFlood, le32s(100, 1648), &error));
  sent += 100;
  HubInfo info;
  EXPECT_FALSE(reader->hubInfo(milliseconds(300), &info, &error));
  // The stalled client leaves: what the hub's queue held goes out, the rest never will.
  stalled.reset();
  ASSERT_TRUE(server.waitForLog("client " + std::to_string(stalledId) + " disconnected"));
  received += drain(*reader).size();
  server.stop();
  EXPECT_EQ(server.stats().clientsOverflowed, 0u);  // nobody is cut off: everyone waits
  EXPECT_GE(server.hub().sendsRefused, 100u - 32u);
  // Every message either reached the reader or was refused by the full queue (the hub-info
  // answer given up on above is no nanoapp message).
  EXPECT_EQ(received + server.hub().sendsRefused, sent);
  EXPECT_TRUE(server.waitForLog("an answer was not sent: all 32 slots of the hub's queue"));
}

TEST(ServerBlockingDelivery, AnIdleLimitIsRefused) {
  TempDir dir("socket");
  ServerOptions options = blocking();
  options.path = dir.file("chre");
  options.idleTimeout = std::chrono::seconds(5);
  ScriptedHub hub;
  std::string error;
  EXPECT_EQ(Server::open(options, hub, &error), nullptr);
  EXPECT_NE(error.find("idle limit needs queued delivery"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvelt::chre_socket::test
