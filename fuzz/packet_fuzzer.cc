// Copyright 2026 The ORVELT Authors.
//
// Coverage-guided fuzzing of the daemon socket: the packet decoder, and the server's dispatch
// with the real nanoapp in the simulated runtime behind it. An input is a sequence of packets,
// each a 2-byte little-endian length and that many bytes (the rest of the input when fewer are
// left). Every packet is decoded on its own, then all are sent, as one client, to a server that
// runs for the whole fuzzing process (the nanoapp is reset at the start of each input). Checks:
//   - no crash, hang, leak or sanitizer report (the sanitizers and libFuzzer see to those);
//   - a packet that decodes encodes again to one that decodes to the same type;
//   - everything the server sends its client verifies, and is for that client or for all;
//   - the server still answers a hub info request after the input, and never drops the client
//     for anything it sent (only a zero-length packet is a disconnect).
// Any broken invariant prints the input's packets and aborts.
#include <chre.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_chre_socket/client.h"
#include "orvelt_chre_socket/server.h"
#include "orvelt_chre_socket/wire.h"
#include "orvelt_links/sim_link.h"

namespace {

using namespace orvelt::chre_socket;
using orvelt::session::HostMessage;
using orvelt::session::LinkReceiver;
using orvelt::session::SimLink;

//! Virtual time the nanoapp runs after each input's packets: answers and a batch or two.
constexpr uint64_t kRunNs = 20000000;  // 20 ms
//! Queued bytes a client may have waiting; small, so that the overflow path is reached.
constexpr size_t kMaxQueued = 256 * 1024;

std::vector<std::vector<uint8_t>> split(const uint8_t *data, size_t size) {
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 0;
  while (at + 2 <= size && packets.size() < 64) {
    const size_t length =
        std::min<size_t>(size_t{data[at]} | size_t{data[at + 1]} << 8, size - at - 2);
    packets.emplace_back(data + at + 2, data + at + 2 + length);
    at += 2 + length;
  }
  return packets;
}

std::vector<std::vector<uint8_t>> current;  // the input being run, for the failure report

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "\n*** packet check failed: %s\nPackets:\n", what.c_str());
  for (const auto &packet : current) {
    std::fprintf(stderr, "  %zu bytes:", packet.size());
    for (size_t i = 0; i < packet.size() && i < 64; ++i) {
      std::fprintf(stderr, " %02x", packet[i]);
    }
    std::fprintf(stderr, "%s\n", packet.size() > 64 ? " ..." : "");
  }
  std::fflush(stderr);
  std::abort();
}

DecodeStatus decodeAligned(const std::vector<uint8_t> &bytes, Packet *packet) {
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  if (!bytes.empty()) {
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
  }
  return decode(reinterpret_cast<const uint8_t *>(aligned.data()), bytes.size(), packet);
}

//! The packet encoded again, for the types this side sends; empty for the others.
std::vector<uint8_t> reencode(const Packet &packet) {
  switch (packet.type) {
    case MessageType::kNanoappMessage:
      return encode(std::get<NanoappMessage>(packet.message), packet.clientId);
    case MessageType::kHubInfoRequest:
      return encodeHubInfoRequest(packet.clientId);
    case MessageType::kHubInfoResponse:
      return encode(std::get<HubInfo>(packet.message), packet.clientId);
    case MessageType::kNanoappListRequest:
      return encodeNanoappListRequest(packet.clientId);
    case MessageType::kNanoappListResponse:
      return encode(std::get<NanoappList>(packet.message), packet.clientId);
    case MessageType::kLoadNanoappRequest:
      return encodeLoadNanoappRequest(std::get<LoadNanoappRequest>(packet.message),
                                      packet.clientId);
    case MessageType::kUnloadNanoappRequest:
      return encodeUnloadNanoappRequest(std::get<UnloadNanoappRequest>(packet.message),
                                        packet.clientId);
    default:
      return {};
  }
}

void checkDecoder(const std::vector<uint8_t> &bytes) {
  Packet packet;
  if (decodeAligned(bytes, &packet) != DecodeStatus::kOk) {
    return;
  }
  const std::vector<uint8_t> again = reencode(packet);
  if (again.empty()) {
    return;
  }
  Packet second;
  if (decodeAligned(again, &second) != DecodeStatus::kOk || second.type != packet.type ||
      second.clientId != packet.clientId) {
    fail("a decoded " + name(packet.type) + " does not survive encoding again");
  }
}

//! The simulated hub: the nanoapp in the simulated runtime on a virtual clock that only the
//! harness moves, so that an input runs the same however fast the machine.
class FuzzHub : public Hub, public LinkReceiver {
 public:
  std::unique_ptr<SimLink> link;
  Server *server = nullptr;

  HubInfo hubInfo() override {
    HubInfo info;
    info.name = "fuzz";
    info.maxMessageLength = 4000;
    info.chrePlatformVersion = 0x01020000;
    return info;
  }
  NanoappList nanoapps() override {
    const chreNslNanoappInfo *info = link->nanoappInfo();
    if (info == nullptr) {
      return {};
    }
    return {{{info->appId, info->appVersion, true, info->isSystemNanoapp != 0}}};
  }
  bool deliver(const NanoappMessage &message, uint16_t) override {
    const chreNslNanoappInfo *info = link->nanoappInfo();
    if (info == nullptr || message.appId != info->appId) {
      return false;
    }
    link->send(message.messageType, message.message);
    return true;
  }
  void onMessage(const HostMessage &message) override {
    server->send(
        {link->nanoappInfo()->appId, message.type, kHostEndpointBroadcast, message.copyBytes()},
        kClientIdUnspecified);
  }
};

struct Fixture {
  std::string dir;
  FuzzHub hub;
  std::unique_ptr<Server> server;
};

Fixture &fixture() {
  static Fixture *f = [] {
    auto *made = new Fixture;
    char pattern[] = "/tmp/orvelt-packet-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    made->dir = pattern;
    std::string error;
    orvelt::session::SimLinkOptions options;
    options.nanoapp = ORVELT_NANOAPP_PATH;
    made->hub.link = SimLink::open(options, &error);
    if (made->hub.link == nullptr) {
      std::fprintf(stderr, "the nanoapp does not load: %s\n", error.c_str());
      std::abort();
    }
    ServerOptions serverOptions;
    serverOptions.path = made->dir + "/chre";
    serverOptions.maxQueuedBytes = kMaxQueued;
    serverOptions.allowLoad = true;  // fragments are assembled; the hub refuses the binary
    serverOptions.log = [](const std::string &) {};
    made->server = Server::open(serverOptions, made->hub, &error);
    if (made->server == nullptr) {
      std::fprintf(stderr, "the server does not open: %s\n", error.c_str());
      std::abort();
    }
    made->hub.server = made->server.get();
    made->hub.link->setReceiver(&made->hub);
    std::atexit([] {
      ::unlink((fixture().dir + "/chre").c_str());
      ::rmdir(fixture().dir.c_str());
    });
    return made;
  }();
  return *f;
}

void serveAWhile(Server &server) {
  for (int i = 0; i < 3; ++i) {
    server.serve(std::chrono::nanoseconds(0));
  }
}

//! Reads what the server sent; every packet must verify and be for this client or for all.
void drain(Client &client, uint16_t id) {
  Packet packet;
  while (client.receive(Client::Clock::now(), &packet) == Client::Status::kPacket) {
    if (packet.clientId != kClientIdUnspecified && packet.clientId != id) {
      fail("a packet for client " + std::to_string(packet.clientId) + " reached client " +
           std::to_string(id));
    }
  }
  if (client.drops().unverifiable + client.drops().unknownType != 0) {
    fail("the server sent a packet that does not verify");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  current = split(data, size);
  for (const auto &packet : current) {
    checkDecoder(packet);
  }
  Fixture &f = fixture();
  f.hub.link->send(NAPP_CMD_RESET_TESTAPP_V01,
                   std::vector<uint8_t>(sizeof(vrx_napp_cmd_msg_s_v01)));
  std::string error;
  std::unique_ptr<Client> client = Client::connect(f.dir + "/chre", &error);
  if (client == nullptr) {
    fail("the server takes no client: " + error);
  }
  serveAWhile(*f.server);
  const std::vector<uint16_t> ids = f.server->clientIds();
  if (ids.size() != 1) {
    fail(std::to_string(ids.size()) + " clients where one connected");
  }
  const uint16_t id = ids.front();
  const uint64_t overflowedBefore = f.server->stats().clientsOverflowed;
  bool zeroLength = false;
  for (const auto &packet : current) {
    zeroLength = zeroLength || packet.empty();
    ::send(client->fd(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    serveAWhile(*f.server);
    drain(*client, id);
  }
  std::string why;
  f.hub.link->run(kRunNs, &why);
  serveAWhile(*f.server);
  drain(*client, id);
  const std::vector<uint16_t> after = f.server->clientIds();
  const bool connected = after.size() == 1 && after.front() == id;
  // Only a zero-length packet or a queue that overflowed ends the client's connection.
  if (!connected && !zeroLength && f.server->stats().clientsOverflowed == overflowedBefore) {
    fail("the server dropped its client for what it sent");
  }
  if (connected) {
    client->send(encodeHubInfoRequest(), &error);
    Packet packet;
    bool answered = false;
    // Behind what was queued before, and read by the client's own reader thread: each round
    // waits a little for it, so that a loaded machine's scheduling is no finding.
    const auto deadline = Client::Clock::now() + std::chrono::seconds(5);
    while (!answered && Client::Clock::now() < deadline) {
      serveAWhile(*f.server);
      while (!answered && client->receive(Client::Clock::now() + std::chrono::milliseconds(2),
                                          &packet) == Client::Status::kPacket) {
        answered = packet.type == MessageType::kHubInfoResponse;
      }
    }
    if (!answered && f.server->stats().clientsOverflowed == overflowedBefore) {
      fail("no answer to a hub info request after the input");
    }
  }
  client.reset();
  serveAWhile(*f.server);
  if (!f.server->clientIds().empty()) {
    fail("a client that left is still served");
  }
  return 0;
}
