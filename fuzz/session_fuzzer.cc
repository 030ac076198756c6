// Copyright 2026 The ORVELT Authors.
//
// Coverage-guided fuzzing of the session engine: an input is the text of a session, run line by
// line against the real nanoapp (the build's orvelt.so) in the simulated runtime, with the
// text and JSON outputs rendering everything. The virtual time of one input is bounded: a run
// past the budget is refused like any run the link cannot make. After the session has finished:
//   - no crash, hang, leak or sanitizer report (the sanitizers and libFuzzer see to those);
//   - the nanoapp kept the runtime's rules (no block leaked, freed twice or sent twice);
//   - every reading a simulated sensor generated is accounted for: received by the host, dropped
//     with a reason (refused by the heap or by the send), or suppressed while forwarding was off
//     (generated = received + dropped by the heap + dropped by a refused send + suppressed).
// Any broken invariant prints the session and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "orvelt_host/protocol.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/session.h"

namespace {

using namespace orvelt::session;

//! Virtual time one input may take.
constexpr uint64_t kBudgetNs = UINT64_C(5000000000);  // 5 s
//! Batches of one input that the outputs render; rendering them all would cost most of the
//! time of an input.
constexpr int kRenderedBatches = 16;

// The simulator link, with the virtual time it may still run.
class BudgetLink : public HostLink {
 public:
  explicit BudgetLink(std::unique_ptr<SimLink> link) : link_(std::move(link)) {}
  void setReceiver(LinkReceiver *receiver) override { link_->setReceiver(receiver); }
  SendResult send(uint32_t type, const std::vector<uint8_t> &payload) override {
    return link_->send(type, payload);
  }
  bool run(uint64_t durationNs, std::string *error) override {
    if (durationNs > left_) {
      *error = "over the fuzzing budget of virtual time";
      return false;
    }
    left_ -= durationNs;
    return link_->run(durationNs, error);
  }
  uint64_t now() const override { return link_->now(); }
  Simulator *simulator() override { return link_.get(); }
  const Simulator *simulator() const override { return link_.get(); }

 private:
  std::unique_ptr<SimLink> link_;
  uint64_t left_ = kBudgetNs;
};

// Takes every character and keeps none: the outputs format everything, quickly.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// An output that renders every event but the batches past the first few.
class Sampled : public SessionObserver {
 public:
  explicit Sampled(std::unique_ptr<SessionObserver> output) : output_(std::move(output)) {}
  void onResponse(const ResponseEvent &e) override { output_->onResponse(e); }
  void onBatch(const BatchEvent &e) override {
    if (batches_++ < kRenderedBatches) {
      output_->onBatch(e);
    }
  }
  void onSent(const SentEvent &e) override { output_->onSent(e); }
  void onNote(const NoteEvent &e) override { output_->onNote(e); }
  void onSensors(const SensorsEvent &e) override { output_->onSensors(e); }
  void onExpect(const ExpectEvent &e) override { output_->onExpect(e); }
  void onError(const ErrorEvent &e) override { output_->onError(e); }
  void onEnd() override { output_->onEnd(); }
  void onSummary(const SummaryEvent &e) override { output_->onSummary(e); }

 private:
  std::unique_ptr<SessionObserver> output_;
  int batches_ = 0;
};

[[noreturn]] void fail(const std::string &what, const std::string &script) {
  std::fprintf(stderr, "\n*** session check failed: %s\nSession:\n%s\n", what.c_str(),
               script.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string script(reinterpret_cast<const char *>(data), size);
  SimLinkOptions options;
  options.nanoapp = ORVELT_NANOAPP_PATH;
  std::string error;
  std::unique_ptr<SimLink> sim = SimLink::open(options, &error);
  if (sim == nullptr) {
    fail("the nanoapp does not load: " + error, script);
  }
  Session session(std::make_unique<BudgetLink>(std::move(sim)));
  Discard discard;
  std::ostream out(&discard);
  Sampled text(std::make_unique<TextRenderer>(out, false));
  Sampled json(std::make_unique<JsonRenderer>(out, false));
  session.addObserver(&text);
  session.addObserver(&json);
  std::istringstream in(script);
  session.runScript(in, "fuzz");
  session.finish();

  if (const Simulator *s = session.link().simulator()) {
    for (const std::string &problem : s->runtimeProblems()) {
      fail("the runtime saw a broken rule: " + problem, script);
    }
  }
  for (const SensorReport &r : session.reports()) {
    if (!orvelt::host::isForwardedSensorType(r.type)) {
      continue;
    }
    const uint64_t sum = r.stream.received + r.droppedByHeap + r.droppedBySend + r.suppressed;
    if ((r.generated != 0 && !r.accounted) || sum != r.generated) {
      fail(r.name + ": " + std::to_string(r.generated) + " readings generated, " +
               std::to_string(r.stream.received) + " received, " + std::to_string(r.droppedByHeap) +
               " dropped by the heap, " + std::to_string(r.droppedBySend) +
               " dropped by a refused send, " + std::to_string(r.suppressed) + " suppressed" +
               (r.accounted ? "" : " (not accounted)"),
           script);
    }
  }
  return 0;
}
