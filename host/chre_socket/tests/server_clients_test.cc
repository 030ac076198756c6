// Copyright 2026 The ORVELT Authors.
//
// Clients coming and going: ids given out again, the idle limit, and a process out of
// descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "test_server.h"

namespace orvelt::chre_socket::test {
namespace {

using std::chrono::milliseconds;

uint16_t idOf(Client &client) {
  HubInfo info;
  std::string error;
  EXPECT_TRUE(client.hubInfo(milliseconds(5000), &info, &error)) << error;
  return client.clientId();
}

ServerOptions withIds(uint16_t last) {
  ServerOptions options;
  options.lastClientId = last;
  return options;
}

TEST(ServerClientIds, FreshIdsFirstThenThoseOfClientsThatLeftTheLongestFreeFirst) {
  TestServer server(withIds(3));
  auto a = server.connect();
  EXPECT_EQ(idOf(*a), 1);
  auto b = server.connect();
  EXPECT_EQ(idOf(*b), 2);
  a.reset();
  ASSERT_TRUE(server.waitForLog("client 1 disconnected"));
  auto c = server.connect();
  EXPECT_EQ(idOf(*c), 3);  // a fresh id while one is left
  b.reset();
  ASSERT_TRUE(server.waitForLog("client 2 disconnected"));
  auto d = server.connect();
  EXPECT_EQ(idOf(*d), 1);  // free since before 2
  auto e = server.connect();
  EXPECT_EQ(idOf(*e), 2);
  // 1, 2 and 3 are all connected: no id is given twice, the client is refused.
  auto f = server.connect();
  Packet packet;
  EXPECT_EQ(receiveWithin(*f, &packet, milliseconds(5000)), Client::Status::kClosed);
  ASSERT_TRUE(server.waitForLog("refused a client: every client id is in use"));
  d.reset();
  ASSERT_TRUE(server.waitForLog("client 1 disconnected", 2));
  auto g = server.connect();
  EXPECT_EQ(idOf(*g), 1);
  EXPECT_EQ(idOf(*c), 3);
  EXPECT_EQ(idOf(*e), 2);
}

TEST(ServerClientIds, TheWholeIdSpaceServesMoreClientsThanItHasIds) {
  TestServer server(withIds(kMaxClients + 1));
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(server.connect());
    idOf(*held.back());
  }
  for (int round = 0; round < 20; ++round) {  // one slot churned far past the id space
    auto churn = server.connect();
    const uint16_t id = idOf(*churn);
    ASSERT_NE(id, 0) << "round " << round;
    for (auto &other : held) {
      ASSERT_NE(id, other->clientId());
    }
    churn.reset();
    ASSERT_TRUE(server.waitForLog(" disconnected", round + 1));
  }
  server.stop();
  EXPECT_EQ(server.stats().clientsRefused, 0u);
}

ServerOptions withIdleLimit(milliseconds limit) {
  ServerOptions options;
  options.idleTimeout = limit;
  return options;
}

TEST(ServerIdleLimit, AClientThatNeverSendsIsDisconnectedAndItsSlotFreed) {
  TestServer server(withIdleLimit(milliseconds(300)));
  std::vector<std::unique_ptr<Client>> idle;
  for (size_t i = 0; i < kMaxClients; ++i) {
    idle.push_back(server.connect());
  }
  ASSERT_TRUE(server.waitForLog("disconnected, its slot freed", kMaxClients));
  Packet packet;
  for (auto &client : idle) {
    EXPECT_EQ(receiveWithin(*client, &packet, milliseconds(5000)), Client::Status::kClosed);
  }
  auto next = server.connect();
  EXPECT_NE(idOf(*next), 0);
  server.stop();
  EXPECT_EQ(server.stats().clientsIdle, kMaxClients);
  EXPECT_EQ(server.stats().clientsRefused, 0u);
}

TEST(ServerIdleLimit, AClientThatSendsWithinTheLimitStays) {
  TestServer server(withIdleLimit(milliseconds(600)));
  auto busy = server.connect();
  auto quiet = server.connect();
  for (int i = 0; i < 15; ++i) {  // 1.5 s, over two limits, each gap a sixth of one
    ASSERT_NE(idOf(*busy), 0);
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_TRUE(server.waitForLog("client 2 idle for"));
  EXPECT_NE(idOf(*busy), 0);
  server.stop();
  EXPECT_EQ(server.stats().clientsIdle, 1u) << "the quiet client only";
}

TEST(ServerIdleLimit, NoneByDefault) {
  TestServer server;
  auto client = server.connect();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_NE(idOf(*client), 0);
  server.stop();
  EXPECT_EQ(server.stats().clientsIdle, 0u);
}

// Clients refused while the server is full are each counted, but logged a line a second at
// most, with how many came since (one test saw 68 992 lines).
TEST(ServerRefusals, LoggedOnceASecondAtMostAndEachCounted) {
  ServerOptions options;
  options.maxClients = 1;
  TestServer server(options);
  auto kept = server.connect();
  idOf(*kept);
  constexpr int kRefused = 30;
  for (int i = 0; i < kRefused; ++i) {
    auto refused = server.connect();
    Packet packet;
    EXPECT_EQ(receiveWithin(*refused, &packet, milliseconds(5000)), Client::Status::kClosed);
  }
  server.stop();
  EXPECT_EQ(server.stats().clientsRefused, uint64_t{kRefused});
  size_t lines = 0;
  for (const std::string &line : server.logs()) {
    lines += line.find("refused a client: already serving 1 clients") != std::string::npos;
  }
  // However slow the machine: a line at the first, then one a second at most.
  EXPECT_GE(lines, 1u);
  EXPECT_LT(lines, size_t{kRefused});
}

//! Takes every descriptor the process may still open, but one.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit lower = previous_;
    lower.rlim_cur = std::min<rlim_t>(previous_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lower);
    for (int fd; (fd = ::dup(0)) >= 0;) {
      fds_.push_back(fd);
    }
    release(1);
  }
  ~DescriptorsTaken() {
    release(fds_.size());
    ::setrlimit(RLIMIT_NOFILE, &previous_);
  }
  void release(size_t count) {
    for (; count > 0 && !fds_.empty(); --count) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }

 private:
  rlimit previous_{};
  std::vector<int> fds_;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

TEST(ServerDescriptors, OutOfDescriptorsTheServerRestsWithOneLineAndAcceptsLater) {
  if (kSanitized) {  // their checks open pipes of their own, and fail without descriptors
    GTEST_SKIP() << "not under the sanitizers";
  }
  TestServer server;
  auto first = server.connect();
  idOf(*first);
  std::unique_ptr<Client> waiting;
  {
    DescriptorsTaken taken;
    waiting = server.connect();  // the last descriptor: the server has none to accept it with
    ASSERT_TRUE(server.waitForLog("cannot accept a client"));
    std::this_thread::sleep_for(milliseconds(300));  // a spinning server logs thousands here
  }
  const auto logs = server.logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string &line) {
                            return line.find("cannot accept") != std::string::npos;
                          }),
            1);
  EXPECT_NE(idOf(*waiting), 0);  // accepted once descriptors are free again
  EXPECT_NE(idOf(*first), 0);
}

}  // namespace
}  // namespace orvelt::chre_socket::test
