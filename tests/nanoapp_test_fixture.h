// Copyright 2026 The ORVELT Authors.
//
// A fresh simulated runtime with the real orvelt.so loaded and started, for each test.
#ifndef ORVELT_TESTS_NANOAPP_TEST_FIXTURE_H_
#define ORVELT_TESTS_NANOAPP_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_sim/transcript_recorder.h"

namespace orvelt::testing {

//! Path of the nanoapp under test, set by the build.
inline const char *nanoappPath() { return ORVELT_NANOAPP_PATH; }

class NanoappTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    app_ = sim::Nanoapp::load(nanoappPath(), &error);
    ASSERT_NE(app_, nullptr) << error;
    ASSERT_TRUE(app_->start());
    // With ORVELT_TRANSCRIPT_DIR set, a passing test leaves its transcript there for the
    // replay on other ABIs (tests/dsp).
    if (std::getenv("ORVELT_TRANSCRIPT_DIR") != nullptr) {
      recorder_ = std::make_unique<sim::TranscriptRecorder>();
    }
  }

  void TearDown() override {
    runtime_.releaseMessages();
    EXPECT_EQ(runtime_.problems(), std::vector<std::string>{});
    if (recorder_ != nullptr && recorder_->replayable() && !HasFailure()) {
      const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string(test->test_suite_name()) + "." + test->name();
      std::replace(name.begin(), name.end(), '/', '-');
      std::string error;
      EXPECT_TRUE(recorder_->write(
          std::string(std::getenv("ORVELT_TRANSCRIPT_DIR")) + "/" + name + ".orvt", &error))
          << error;
    }
    recorder_.reset();
  }

  //! Sends a command record under messageType, whole.
  void command(uint32_t messageType, const vrx_napp_cmd_msg_s_v01 &cmd = {}) {
    runtime_.sendFromHost(*app_, messageType, &cmd, sizeof(cmd));
  }

  void event(uint16_t eventType, const void *data) { runtime_.deliver(*app_, eventType, data); }

  sim::Runtime runtime_;
  std::unique_ptr<sim::Nanoapp> app_;
  std::unique_ptr<sim::TranscriptRecorder> recorder_;
};

}  // namespace orvelt::testing

#endif  // ORVELT_TESTS_NANOAPP_TEST_FIXTURE_H_
