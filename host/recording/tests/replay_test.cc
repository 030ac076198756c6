// Copyright 2026 The ORVELT Authors.
//
// A session recorded over the simulator and replayed from its recording gives the same
// events: the text and JSON outputs compared byte for byte, for every example session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/session.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::recording {
namespace {

struct Outputs {
  std::string text;
  std::string json;
  int status = -1;
};

// Runs script (named source) over the simulator, recorded into path.
Outputs runLive(const std::string &script, const std::string &source, const std::string &path) {
  session::SimLinkOptions options;
  options.nanoapp = ORVELT_NANOAPP_PATH;
  std::string error;
  std::unique_ptr<session::HostLink> sim = session::SimLink::open(options, &error);
  EXPECT_NE(sim, nullptr) << error;
  auto writer = Writer::create(path, &error);
  EXPECT_NE(writer, nullptr) << error;
  RecordingInfo info;
  info.tool = "orvelt-sim test";
  info.session = source;
  auto recording = std::make_unique<RecordingLink>(std::move(sim), std::move(writer), info);
  RecordingLink *recorder = recording.get();
  Outputs out;
  std::ostringstream text, json;
  {
    session::Session session(std::move(recording));
    LineRecorder lines(*recorder);
    session::TextRenderer textRenderer(text, false);
    session::JsonRenderer jsonRenderer(json, false);
    session.addObserver(&lines);
    session.addObserver(&textRenderer);
    session.addObserver(&jsonRenderer);
    std::istringstream in(script);
    session.runScript(in, source);
    out.status = session.finish();
    EXPECT_TRUE(recorder->finish());
  }
  out.text = text.str();
  out.json = json.str();
  return out;
}

// Replays the recording at path; *problem says where its records stopped early.
Outputs replay(const std::string &path, std::string *problem, size_t *commands = nullptr) {
  std::string error;
  auto reader = Reader::open(path, &error);
  Outputs out;
  if (reader == nullptr) {
    *problem = error;
    return out;
  }
  RecordStream records(*reader);
  RecordingInfo info;
  if (!readInfo(records, &info, &error)) {
    *problem = error;
    return out;
  }
  auto link = std::make_unique<ReplayLink>(records, info.simulator);
  ReplayLink *replayLink = link.get();
  std::ostringstream text, json;
  {
    session::Session session(std::move(link));
    session::TextRenderer textRenderer(text, false);
    session::JsonRenderer jsonRenderer(json, false);
    session.addObserver(&textRenderer);
    session.addObserver(&jsonRenderer);
    const size_t lines = replayLines(records, *replayLink, session);
    if (commands != nullptr) *commands = lines;
    out.status = session.finish();
  }
  *problem = reader->problem();
  out.text = text.str();
  out.json = json.str();
  return out;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Replay, EveryExampleSessionGivesTheLiveOutputs) {
  test::TempDir dir("replay");
  int examples = 0;
  for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    const std::string name = entry.path().filename().string();
    // The hour-long session is measured in bench/, not run by tests.
    if (entry.path().extension() != ".session" || name.find("hour") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(name);
    examples += 1;
    const std::string path = dir.file(name + ".orvrec");
    const Outputs live = runLive(readFile(entry.path().string()), entry.path().string(), path);
    std::string problem;
    const Outputs offline = replay(path, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(offline.status, live.status);
    EXPECT_EQ(offline.text, live.text);
    EXPECT_EQ(offline.json, live.json);
  }
  EXPECT_GE(examples, 5);
}

// A replay reads nothing but its recording: the nanoapp a recorded load line names is not
// read again (from another folder it was not found, and a crafted line read any file), and a
// file the live run could not read gives the same reason.
TEST(Replay, ALoadLineReadsNoFileAgain) {
  test::TempDir dir("replay");
  const std::string copy = dir.file("copy.so");
  std::filesystem::copy_file(ORVELT_NANOAPP_PATH, copy);
  const std::string script = "load " + copy + "\nload " + dir.file("missing.so") + "\nload " +
                             dir.path().string() + "\ninfo\n";
  const Outputs live = runLive(script, "load.session", dir.file("load.orvrec"));
  ASSERT_NE(live.text.find("loaded " + copy), std::string::npos) << live.text;
  ASSERT_NE(live.json.find("No such file or directory"), std::string::npos) << live.json;
  std::filesystem::remove(copy);
  // In its place now, a file that is no nanoapp: a replay that read it would fail its load.
  std::ofstream(dir.file("missing.so")) << "not a nanoapp";
  std::string problem;
  const Outputs offline = replay(dir.file("load.orvrec"), &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(offline.status, live.status);
  EXPECT_EQ(offline.text, live.text);
  EXPECT_EQ(offline.json, live.json);
}

TEST(Replay, VerbsBeyondMessagesComeBackAsTheyWent) {
  // A nanoapp unloaded and loaded again, a fed sensor, a runtime fault, an imperfect sensor,
  // the nanoapp's CHRE calls: each recorded with what it came to, and given back.
  test::TempDir dir("replay");
  std::ofstream(dir.file("gyro.csv")) << "time_ns,x,y,z\n0,1,2,3\n10000000,4,5,6\n";
  const std::string script = "info\nunload\ninfo\nload " + std::string(ORVELT_NANOAPP_PATH) +
                             "\ninfo\nsensor gyro feed " + dir.file("gyro.csv") +
                             " loop\nsensor accel jitter 3%\nfault send-fail every 7\n"
                             "configure gyro 100 50ms\nconfigure accel 50\nenable\nrun 1s\n"
                             "expect call chreSensorConfigure gyro interval 10ms latency 50ms\n"
                             "expect call find accel result true\nsensors\n";
  const std::string path = dir.file("verbs.orvrec");
  const Outputs live = runLive(script, "verbs.session", path);
  ASSERT_NE(live.text.find("loaded"), std::string::npos) << live.text;
  ASSERT_NE(live.text.find("ok: expect call chreSensorConfigure"), std::string::npos);
  std::string problem;
  const Outputs offline = replay(path, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(offline.status, live.status);
  EXPECT_EQ(offline.text, live.text);
  EXPECT_EQ(offline.json, live.json);
}

// The lines two outputs share from their start.
size_t sharedLines(const std::string &a, const std::string &b) {
  std::istringstream x(a), y(b);
  std::string lineA, lineB;
  size_t shared = 0;
  while (std::getline(x, lineA) && std::getline(y, lineB) && lineA == lineB) shared += 1;
  return shared;
}

TEST(Replay, ACutRecordingJudgesWhatCameBefore) {
  test::TempDir dir("replay");
  const std::string path = dir.file("cut.orvrec");
  // Enough batches for a recording of many frames.
  const std::string script =
      "configure accel 200 50ms\nenable\nrun 10s\nexpect samples accel >= 1900\nrun 10s\n"
      "expect samples accel >= 3900\nrun 10s\n";
  const Outputs live = runLive(script, "cut.session", path);
  ASSERT_EQ(live.status, 0) << live.text;
  const std::string whole = readFile(path);
  size_t kept = 0;
  for (int tenth = 1; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() * tenth / 10);
    std::string problem;
    const Outputs offline = replay(path, &problem);
    EXPECT_NE(problem.find(path + ": truncated at offset "), std::string::npos) << problem;
    // What came before the cut is judged: the live run's lines up to the cut, then a summary.
    const size_t shared = sharedLines(live.text, offline.text);
    EXPECT_GE(shared, kept);
    kept = shared;
    EXPECT_NE(offline.text.find("\nsummary at "), std::string::npos);
  }
  // The last tenth keeps most of the live run's batch lines.
  EXPECT_GT(kept, 500u);
}

}  // namespace
}  // namespace orvelt::recording
