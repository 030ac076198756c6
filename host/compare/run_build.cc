// Copyright 2026 The ORVELT Authors.
//
// A session run against one build, with a tap on what the host receives (run_build.h).
#include "run_build.h"

#include <memory>
#include <utility>

#include "orvelt_checks/checks.h"
#include "orvelt_links/links.h"

namespace orvelt::compare {
namespace {

using session::HostLink;
using session::HostMessage;

// Passes everything through to the link it wraps, telling the run of each message received.
class TapLink : public HostLink, public session::LinkReceiver {
 public:
  // Keeps references to run and line, so both must outlive the link. The line is still empty at
  // this point; LineTracker fills in the same string as the session proceeds.
  TapLink(std::unique_ptr<HostLink> inner, const BuildRun &run, const std::string &line)
      : inner_(std::move(inner)), run_(run), line_(line) {}

  void setReceiver(session::LinkReceiver *receiver) override {
    receiver_ = receiver;
    // The tap puts itself between the link and the session. A null receiver is passed on as null,
    // so the link is not left pointing at a tap with nobody behind it.
    inner_->setReceiver(receiver != nullptr ? this : nullptr);
  }
  session::SendResult send(uint32_t type, const std::vector<uint8_t> &payload) override {
    return inner_->send(type, payload);
  }
  bool run(uint64_t durationNs, std::string *error) override {
    return inner_->run(durationNs, error);
  }
  uint64_t now() const override { return inner_->now(); }
  bool closed() const override { return inner_->closed(); }
  std::vector<std::pair<std::string, uint64_t>> ignored() const override {
    return inner_->ignored();
  }
  bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) override {
    return inner_->loadNanoapp(image, error);
  }
  bool unloadNanoapp(std::string *error) override { return inner_->unloadNanoapp(error); }
  session::Simulator *simulator() override { return inner_->simulator(); }
  const session::Simulator *simulator() const override { return inner_->simulator(); }

  void onMessage(const HostMessage &message) override {
    // The callback comes before the session handles the message, so it sees the message first,
    // with the line that was current on arrival.
    if (run_.onMessage) {
      run_.onMessage(message, line_);
    }
    receiver_->onMessage(message);
  }
  void onGenerated(uint8_t sensorType, uint64_t count) override {
    receiver_->onGenerated(sensorType, count);
  }
  void onFate(uint8_t sensorType, const session::ReadingFate &fate) override {
    receiver_->onFate(sensorType, fate);
  }

 private:
  std::unique_ptr<HostLink> inner_;
  const BuildRun &run_;
  const std::string &line_;
  session::LinkReceiver *receiver_ = nullptr;
};

class LineTracker : public session::SessionObserver {
 public:
  LineTracker(const BuildRun &run, std::string *line) : run_(run), line_(line) {}
  void onLine(const session::LineEvent &event) override {
    *line_ = event.source + ":" + std::to_string(event.number) + ": " + event.text;
    if (run_.onLine) {
      run_.onLine(*line_);
    }
  }

 private:
  const BuildRun &run_;
  std::string *line_;
};

}  // namespace

int runBuild(const BuildRun &run, const SessionSource &source, std::string *error) {
  session::LinkOptions options;
  options.name = "sim";
  options.nanoapp = run.nanoapp;
  options.seed = run.seed;
  std::string description;
  std::unique_ptr<HostLink> link = session::openLink(options, &description, error);
  if (link == nullptr) {
    return 2;
  }
  // Declared before the session, which owns the TapLink that refers to it, so it is destroyed
  // later.
  std::string line;
  session::Session session(std::make_unique<TapLink>(std::move(link), run, line));
  // A profile name that is not found sets no profile and is not reported as an error.
  if (const session::Profile *profile = session::findProfile(run.profile)) {
    session.setProfile(*profile);
  }
  LineTracker tracker(run, &line);
  session.addObserver(&tracker);
  for (session::SessionObserver *observer : run.observers) {
    session.addObserver(observer);
  }
  int number = 0;
  for (const std::string &text : source.lines) {
    if (session.stopped()) {
      break;
    }
    // Numbers start at 1 and count blank and comment lines too, so for a session file they match
    // the file's own.
    session.runLine(text, source.name, ++number);
  }
  // Reached after an early stop as well, so the status always comes from finish() once the link
  // has opened.
  return session.finish();
}

}  // namespace orvelt::compare
