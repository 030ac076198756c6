// Copyright 2026 The ORVELT Authors.
//
// The fixture of the session tests: a session with a nanoapp loaded into a fresh simulated
// runtime, its script runner and its per-sensor reports.
#ifndef ORVELT_SESSION_TESTS_SIM_SESSION_TEST_H_
#define ORVELT_SESSION_TESTS_SIM_SESSION_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_links/sim_link.h"
#include "orvelt_session/session.h"

namespace orvelt::session {

class SimSessionTest : public ::testing::Test {
 protected:
  //! A new session with `nanoapp` in a fresh simulated runtime; the one before goes first,
  //! since there is one simulated runtime at a time.
  void openSession(const std::string &nanoapp) {
    session_.reset();
    SimLinkOptions options;
    options.nanoapp = nanoapp;
    std::string error;
    std::unique_ptr<SimLink> link = SimLink::open(options, &error);
    ASSERT_NE(link, nullptr) << error;
    link_ = link.get();
    session_ = std::make_unique<Session>(std::move(link));
  }
  //! Runs the lines of script, named "test" in messages.
  void run(const std::string &script) {
    std::istringstream in(script);
    session_->runScript(in, "test");
  }
  //! The report of a sensor type as of now, or null when the session has none.
  const SensorReport *reportFor(uint8_t type) {
    reports_ = session_->reports();
    for (const SensorReport &r : reports_) {
      if (r.type == type) {
        return &r;
      }
    }
    return nullptr;
  }

  SimLink *link_ = nullptr;
  std::unique_ptr<Session> session_;

 private:
  std::vector<SensorReport> reports_;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_TESTS_SIM_SESSION_TEST_H_
