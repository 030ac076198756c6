// Copyright 2026 The ORVELT Authors.
//
// The server's socket file: its mode whatever the umask, what may stand at the path before it,
// and its removal when the server goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "test_server.h"

namespace orvelt::chre_socket::test {
namespace {

class NullHub : public Hub {
 public:
  HubInfo hubInfo() override { return {}; }
  NanoappList nanoapps() override { return {}; }
  bool deliver(const NanoappMessage &, uint16_t) override { return false; }
};

mode_t modeOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::unique_ptr<Server> openAt(const std::string &path, Hub &hub, std::string *error,
                               mode_t mode = 0660) {
  ServerOptions options;
  options.path = path;
  options.socketMode = mode;
  options.log = [](const std::string &) {};
  return Server::open(options, hub, error);
}

//! A socket file that no server answers on: bound, then closed without removing it.
void makeStaleSocket(const std::string &path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(SocketFile, ModeIsTheOneAskedForWhateverTheUmask) {
  TempDir dir;
  NullHub hub;
  struct Case {
    mode_t umask;
    mode_t asked;
  } cases[] = {{0, 0660}, {0022, 0660}, {0077, 0660}, {0777, 0660}, {0, 0600}, {0077, 0666}};
  for (const Case &c : cases) {
    const mode_t previous = ::umask(c.umask);
    std::string error;
    auto server = openAt(dir.file("chre"), hub, &error, c.asked);
    ::umask(previous);
    ASSERT_TRUE(server) << error;
    const mode_t mode = modeOf(dir.file("chre"));
    EXPECT_TRUE(S_ISSOCK(mode));
    EXPECT_EQ(mode & 07777, c.asked) << std::oct << "umask " << c.umask;
  }
}

// Whoever can write to the socket's folder may swap the fresh socket for a link to a file of
// the server's user between the bind and anything done by path: that file keeps its mode, and
// the server refuses to run on a path it no longer owns.
TEST(SocketFile, ASocketSwappedForALinkRightAfterTheBindChangesNothingThroughIt) {
  TempDir dir;
  NullHub hub;
  const std::string secret = dir.file("secret");
  { std::ofstream(secret) << "private\n"; }
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  for (const bool toALink : {true, false}) {
    ServerOptions options;
    options.path = dir.file("chre");
    options.log = [](const std::string &) {};
    options.afterBind = [&] {
      ASSERT_EQ(::unlink(options.path.c_str()), 0);
      if (toALink) {
        ASSERT_EQ(::symlink(secret.c_str(), options.path.c_str()), 0);
      } else {  // a socket of the right kind, made with a wider mode
        const mode_t previous = ::umask(0);
        makeStaleSocket(options.path);
        ::umask(previous);
      }
    };
    std::string error;
    EXPECT_FALSE(Server::open(options, hub, &error)) << (toALink ? "link" : "socket");
    EXPECT_NE(error.find("was replaced while the socket was being made"), std::string::npos)
        << error;
    EXPECT_EQ(modeOf(secret) & 07777, 0600u);
    // What was swapped in is not the server's to remove.
    struct stat st {};
    EXPECT_EQ(::lstat(options.path.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), toALink);
    ASSERT_EQ(::unlink(options.path.c_str()), 0);
  }
}

TEST(SocketFile, TheSocketIsTheServersUsersAndHasItsModeAsSoonAsItExists) {
  TempDir dir;
  NullHub hub;
  for (const mode_t asked : {0600, 0660, 0666}) {
    ServerOptions options;
    options.path = dir.file("chre");
    options.socketMode = asked;
    options.log = [](const std::string &) {};
    struct stat atBind {};
    options.afterBind = [&] { ASSERT_EQ(::lstat(options.path.c_str(), &atBind), 0); };
    std::string error;
    auto server = Server::open(options, hub, &error);
    ASSERT_TRUE(server) << error;
    EXPECT_TRUE(S_ISSOCK(atBind.st_mode));
    EXPECT_EQ(atBind.st_mode & 07777, asked) << std::oct << asked;
    EXPECT_EQ(atBind.st_uid, ::geteuid());
    EXPECT_EQ(modeOf(options.path) & 07777, asked);
  }
}

TEST(SocketFile, AStaleSocketIsReplacedAndTheNewServerAnswers) {
  TempDir dir;
  NullHub hub;
  makeStaleSocket(dir.file("chre"));
  std::string error;
  std::vector<std::string> logs;
  ServerOptions options;
  options.path = dir.file("chre");
  options.log = [&](const std::string &line) { logs.push_back(line); };
  auto server = Server::open(options, hub, &error);
  ASSERT_TRUE(server) << error;
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs[0].find("removed the stale socket"), std::string::npos);
  EXPECT_TRUE(Client::connect(dir.file("chre"), &error)) << error;
}

TEST(SocketFile, ALiveServersSocketIsLeftAlone) {
  TestServer live;
  auto client = live.connect();
  NullHub hub;
  std::string error;
  EXPECT_FALSE(openAt(live.path(), hub, &error));
  EXPECT_NE(error.find("a server already answers on"), std::string::npos) << error;
  // The live server still has its socket and its client.
  HubInfo info;
  EXPECT_TRUE(client->hubInfo(std::chrono::milliseconds(2000), &info, &error)) << error;
  EXPECT_TRUE(live.connect());
}

TEST(SocketFile, AFileOfAnotherKindIsLeftAlone) {
  TempDir dir;
  NullHub hub;
  { std::ofstream(dir.file("regular")) << "keep me\n"; }
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.file("regular").c_str(), dir.file("link").c_str()), 0);
  for (const char *name : {"regular", "folder", "link"}) {
    std::string error;
    EXPECT_FALSE(openAt(dir.file(name), hub, &error)) << name;
    EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;
  }
  std::ifstream in(dir.file("regular"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep me");
}

TEST(SocketFile, RemovedWhenTheServerGoesUnlessSomeoneElsesByThen) {
  TempDir dir;
  NullHub hub;
  std::string error;
  auto server = openAt(dir.file("chre"), hub, &error);
  ASSERT_TRUE(server) << error;
  auto client = Client::connect(dir.file("chre"), &error);
  ASSERT_TRUE(client) << error;
  server->serve(std::chrono::milliseconds(0));  // accepts the client
  server.reset();
  struct stat st {};
  EXPECT_NE(::lstat(dir.file("chre").c_str(), &st), 0);
  Packet packet;
  EXPECT_EQ(receiveWithin(*client, &packet), Client::Status::kClosed);

  // A server whose path was taken over leaves the new file be.
  server = openAt(dir.file("chre"), hub, &error);
  ASSERT_TRUE(server) << error;
  ASSERT_EQ(::unlink(dir.file("chre").c_str()), 0);
  { std::ofstream(dir.file("chre")) << "new\n"; }
  server.reset();
  EXPECT_EQ(::lstat(dir.file("chre").c_str(), &st), 0);
}

TEST(SocketFile, APathTooLongForASocketIsRefused) {
  NullHub hub;
  std::string error;
  EXPECT_FALSE(openAt("/tmp/" + std::string(120, 'x'), hub, &error));
  EXPECT_NE(error.find("longer than 107 bytes"), std::string::npos) << error;
  EXPECT_FALSE(Client::connect("/tmp/" + std::string(120, 'x'), &error));
}

}  // namespace
}  // namespace orvelt::chre_socket::test
