// Copyright 2026 The ORVELT Authors.
//
// Session's typed calls are the verbs' commands: a call and the line that says the same send
// the same messages and get the same answers.
#include <chre.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_session_test.h"

namespace orvelt::session {
namespace {

constexpr uint8_t kAccel = SENS_TYPE_ACCEL_V01;

// What crossed the link, as bytes: each command sent and each answer's record.
struct Traffic : SessionObserver {
  std::vector<std::string> messages;
  void onSent(const SentEvent &e) override {
    messages.push_back("sent " + std::to_string(e.type) + " " + bytes(e.command));
  }
  void onResponse(const ResponseEvent &e) override {
    messages.push_back("answer " + std::to_string(e.type) + " " + bytes(e.record));
  }
  template <typename Record>
  static std::string bytes(const Record &r) {
    return std::string(reinterpret_cast<const char *>(&r), sizeof(r));
  }
};

struct TypedCall {
  const char *line;
  std::function<bool(Session &)> call;
};

class TypedCalls : public SimSessionTest {
 protected:
  // The traffic of a fresh session after setup, then either the line or the call.
  std::vector<std::string> traffic(const TypedCall &c, bool typed) {
    openSession(ORVELT_NANOAPP_PATH);
    Traffic seen;
    session_->addObserver(&seen);
    run("enable\nfind accel\n");
    if (typed) {
      c.call(*session_);
    } else {
      run(c.line);
    }
    const SensorReport *accel = reportFor(kAccel);
    seen.messages.push_back("received " + std::to_string(accel ? accel->stream.received : 0));
    return seen.messages;
  }
};

TEST_F(TypedCalls, SendWhatTheirVerbsSend) {
  ConfigureRequest configure;
  configure.sensor.type = kAccel;
  configure.hz = 50;
  configure.latencyNs = 100000000;
  ConfigureRequest rateChange = configure;
  rateChange.hz = 100;
  rateChange.rateChange = true;
  SensorRef accel;
  accel.type = kAccel;
  const TypedCall cases[] = {
      {"info", [](Session &s) { return s.command(NAPP_CMD_GET_TESTAPP_INFO_V01); }},
      {"find gyro", [](Session &s) { return s.find(SENS_TYPE_GYRO_V01); }},
      {"configure accel 50 100ms\nrun 1s",
       [&](Session &s) { return s.configure(configure) && s.run(1000000000); }},
      {"configure accel 50 100ms\nrate-change accel 100 100ms",
       [&](Session &s) { return s.configure(configure) && s.configure(rateChange); }},
      {"configure accel 50\nstatus accel",
       [&](Session &s) {
         ConfigureRequest plain = configure;
         plain.latencyNs = 0;
         return s.configure(plain) && s.status(accel);
       }},
      {"configure accel 50\nrelease accel",
       [&](Session &s) {
         ConfigureRequest plain = configure;
         plain.latencyNs = 0;
         return s.configure(plain) && s.release(accel);
       }},
  };
  for (const TypedCall &c : cases) {
    const std::vector<std::string> byLine = traffic(c, false);
    const std::vector<std::string> byCall = traffic(c, true);
    EXPECT_GE(byLine.size(), 3u) << c.line;  // something was sent and answered
    EXPECT_EQ(byLine, byCall) << c.line;
  }
}

}  // namespace
}  // namespace orvelt::session
