// Copyright 2026 The ORVELT Authors.
//
// load and unload in a session over the simulator: what becomes of a stream when its nanoapp
// goes and comes back, and the lines that cannot be carried out.
#include <chre.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvelt_session/events.h"
#include "orvelt_test/temp_dir.h"
#include "sim_session_test.h"

namespace orvelt::session {
namespace {

struct Errors : SessionObserver {
  std::vector<std::string> messages;
  void onError(const ErrorEvent &e) override { messages.push_back(e.where + ": " + e.message); }
  std::string all() const {
    std::string text;
    for (const auto &m : messages) {
      text += m + "\n";
    }
    return text;
  }
};

class NanoappVerbs : public SimSessionTest {
 protected:
  void SetUp() override {
    openSession(ORVELT_NANOAPP_PATH);
    session_->addObserver(&errors_);
  }
  bool accelEnabled() const {
    for (const SimulatedSensor &s : link_->sensors()) {
      if (s.type == 1) {
        return s.enabled;
      }
    }
    return false;
  }
  Errors errors_;
};

TEST_F(NanoappVerbs, NoBatchAfterAnUnloadAndTheSensorIsReleased) {
  run("configure accel 50\nrun 1s\n");
  ASSERT_EQ(reportFor(1)->stream.received, 50u);
  EXPECT_TRUE(accelEnabled());
  run("unload\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 50u);
  EXPECT_FALSE(accelEnabled());
  EXPECT_EQ(session_->failures(), 0) << errors_.all();
  // Commands go unanswered now, and a second unload has nothing to unload.
  run("info\nunload\n");
  EXPECT_EQ(session_->failures(), 2);
  EXPECT_NE(errors_.all().find("test:1: GET_TESTAPP_INFO: no nanoapp is loaded"), std::string::npos)
      << errors_.all();
  EXPECT_NE(errors_.all().find("test:2: unload: no nanoapp is loaded"), std::string::npos);
  EXPECT_TRUE(link_->runtimeProblems().empty());
}

// Forwarding off in the nanoapp that runs; a load brings a fresh one with it on, and nothing
// configured: the old one's request went with it.
TEST_F(NanoappVerbs, ALoadIsAFreshNanoappInPlaceOfTheOneRunning) {
  run("configure accel 50\ndisable\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 0u);
  run(std::string("load ") + ORVELT_NANOAPP_PATH + "\nrun 1s\n");
  EXPECT_FALSE(accelEnabled());
  EXPECT_EQ(reportFor(1)->stream.received, 0u);
  run("configure accel 50\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 50u);
  // Unloaded, then loaded again: fresh once more.
  run(std::string("disable\nunload\nload ") + ORVELT_NANOAPP_PATH +
      "\nconfigure accel 50\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 100u);
  EXPECT_EQ(session_->failures(), 0) << errors_.all();
}

TEST_F(NanoappVerbs, ALoadThatFailsLeavesTheNanoappRunning) {
  run("disable\nconfigure accel 50\n");
  const orvelt::test::TempDir dir("load");
  const std::string fifo = dir.file("fifo");  // no writer: an open that waits would hang
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"load " + fifo, "not a regular file"},
      {"load /nonexistent/orvelt.so",
       "load: cannot read /nonexistent/orvelt.so: No such file or directory"},
      {"load", "load: expected one nanoapp file"},
      {"load a b", "load: expected one nanoapp file"},
      {"unload orvelt", "unload: takes no arguments"},
  };
  for (const auto &[line, why] : bad) {
    errors_.messages.clear();
    run(line + "\n");
    ASSERT_EQ(errors_.messages.size(), 1u) << line;
    EXPECT_NE(errors_.messages[0].find(why), std::string::npos) << errors_.messages[0];
  }
  run("run 1s\nenable\nrun 1s\n");  // the same nanoapp: forwarding off until enabled
  EXPECT_EQ(reportFor(1)->stream.received, 50u);
  EXPECT_TRUE(accelEnabled());
  // A file read but refused: the same nanoapp runs on, without the sensors released before
  // the load (they are, whatever the file, as the instance running is to go).
  errors_.messages.clear();
  run(std::string("load ") + README_PATH + "\nrun 1s\n");
  ASSERT_EQ(errors_.messages.size(), 1u);
  EXPECT_NE(errors_.messages[0].find("is not loaded: cannot load the image: not an ELF file"),
            std::string::npos)
      << errors_.messages[0];
  EXPECT_FALSE(accelEnabled());
  EXPECT_EQ(reportFor(1)->stream.received, 50u);
}

// What serve asks of the link: the request's app id and version must be the descriptor's.
TEST_F(NanoappVerbs, ALoadForAnotherAppIdOrVersionIsRefused) {
  std::ifstream in(ORVELT_NANOAPP_PATH, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  std::string error;
  const uint64_t orvelt = link_->nanoappInfo()->appId;
  run("disable\n");
  EXPECT_FALSE(link_->loadNanoapp(image, orvelt + 1, 0, &error));
  EXPECT_EQ(error,
            "its descriptor's app id 0x2054415256000040 is not the 0x2054415256000041 asked for");
  EXPECT_FALSE(link_->loadNanoapp(image, orvelt, 1, &error));
  EXPECT_EQ(error, "its descriptor's app version 0 is not the 1 asked for");
  run("configure accel 50\nrun 1s\n");  // still the one not forwarding
  EXPECT_EQ(reportFor(1)->stream.received, 0u);
  EXPECT_TRUE(link_->loadNanoapp(image, orvelt, 0, &error)) << error;
}

}  // namespace
}  // namespace orvelt::session
