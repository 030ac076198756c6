// Copyright 2026 The ORVELT Authors.
//
// The summary: each sensor's report from its stream and what the simulator knows,
// the checks made of it, and the session's totals.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine.h"
#include "orvelt_protocol/forwarded_types.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::typeName;

namespace {

std::string msText(int64_t ns) {
  const uint64_t magnitude = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  return std::to_string(std::llround(static_cast<double>(magnitude) / 1e6)) + " ms";
}

//! A drift this large, over this many windows, is a clock's: no constant delay has one.
constexpr double kDriftEvidencePpm = 20;
constexpr size_t kDriftEvidenceWindows = 10;

// What a failing timestamp check adds about the clocks. A constant delay and an offset of the
// clocks look alike in what the host receives, so the clocks are blamed only on evidence: the
// simulator's own hub clock (a reference), a sample stamped after its receipt (a hub ahead),
// or a drift. Without any, the check says that it cannot tell.
std::string racing(const ClockFigures &clock) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1fx", 1 + clock.driftPpm / 1e6);
  return "; the hub's clock runs " + std::string(rate) +
         " as fast as the host's: the clocks, not the sensor, disagree, and no clock offset "
         "corrects it";
}

std::string clockCause(const ClockFigures &clock, const std::optional<HubReference> &reference,
                       bool future) {
  if (!clock.known) {
    return "";
  }
  const auto side = [](int64_t offset) {
    return offset > 0 ? std::string(" (hub behind host)") : std::string(" (hub ahead of host)");
  };
  const int64_t residual = clock.residualNs();
  const bool apart = residual <= -kClocksAgreeNs || residual >= kClocksAgreeNs;
  if (reference) {
    // The simulator's hub clock, less what was corrected already, beats any estimate.
    if (reference->driftPpm > ClockCorrector::kPlausiblePpm ||
        reference->driftPpm < -ClockCorrector::kPlausiblePpm) {
      return racing(clock);
    }
    const int64_t left = reference->offsetNs - (clock.applied() ? clock.correctionEndNs : 0);
    if (left > -kClocksAgreeNs && left < kClocksAgreeNs) {
      return apart || !clock.plausible
                 ? "; the simulator's own clocks agree, whatever the estimate says: the delay "
                   "is the sensor's, not the clocks'"
                 : "";
    }
    return "; the clocks, not the sensor, differ by about " + msText(left) + side(left) +
           ", as the simulator's own hub clock says: --clock-offset auto corrects it";
  }
  if (future && residual < 0) {
    return "; the clocks, not the sensor, differ by about " + msText(residual) + side(residual) +
           ", as samples stamped after their receipt show: --clock-offset auto corrects it";
  }
  if (!clock.plausible) {
    return racing(clock);
  }
  if (!apart) {
    return "";
  }
  if ((clock.driftPpm >= kDriftEvidencePpm || clock.driftPpm <= -kDriftEvidencePpm) &&
      clock.windows >= kDriftEvidenceWindows) {
    return "; the clocks, not the sensor, differ by about " + msText(residual) + side(residual) +
           ", as the clocks' drift shows: --clock-offset auto corrects it";
  }
  return "; every sample at least " + msText(residual) +
         " old: a constant delay, the sensor's or an offset of the clocks, which nothing "
         "received tells apart (no sample stamped after its receipt, no drift); with the offset "
         "known, --clock-offset D corrects it";
}

// Under --clock-offset auto, what a passing timestamp check adds when it passes only because
// of the estimate: uncorrected, its worst sample would be older than the bound, and a constant
// delay of the sensor's that large would pass as well.
std::string estimateCause(const ClockFigures &clock, const Verdict &v) {
  if (clock.correction != ClockCorrection::Mode::kAuto || !clock.applied()) {
    return "";
  }
  const int64_t shift = std::max(clock.correctionNs, clock.correctionEndNs);
  if (shift <= 0 || v.value + static_cast<double>(shift) / 1e6 <= v.limit) {
    return "";
  }
  return "; passes only because of --clock-offset auto's estimate of " + msText(shift) +
         ": a constant delay of the sensor's up to that much would pass as well";
}

}  // namespace

SensorReport Engine::report(uint8_t type) const {
  SensorReport r;
  r.type = type;
  r.name = typeName(type);
  // CHRE's occurrence sensors (motion detection) are one-shot; a simulator says so itself.
  const protocol::ForwardedType *forwarded = protocol::findForwardedType(type);
  r.oneShot = forwarded != nullptr && forwarded->payload == protocol::PayloadKind::kOccurrence;
  if (const auto s = simulated(type)) {
    r.oneShot = s->oneShot;
    r.generated = s->generated;
    r.droppedBySensor = s->droppedBySensor;
  }
  const SensorState *state = known(type);
  bool configured = false;  // a segment the checks judge
  if (state != nullptr) {
    r.stream = state->stream.figures();
    r.onChange = state->onChange;
    r.whileForwarding = state->whileForwarding;
    r.malformed = state->malformed;
    r.unasked = state->unasked;
    for (const Segment &segment : state->stream.segments()) {
      configured = configured || segment.config().index >= 0;
    }
  }
  if (r.generated > r.whileForwarding) {
    r.suppressed = r.generated - r.whileForwarding;
  }
  if (state != nullptr && state->fateKnown) {
    // What the simulator saw beats what the host inferred: an answer to disable or enable
    // that never came leaves the host unsure whether forwarding was off.
    r.accounted = true;
    r.suppressed = std::min(state->lost.suppressed, r.generated);
    r.whileForwarding = r.generated - r.suppressed;
    r.droppedByHeap = state->lost.droppedByHeap;
    r.droppedBySend = state->lost.droppedBySend;
  }
  // The session's own accounting of the readings, then the profile's checks of each segment.
  const uint64_t expected = proto::isForwardedSensorType(type) ? r.whileForwarding : 0;
  r.dropped = expected > r.stream.received ? expected - r.stream.received : 0;
  const bool touched =
      r.generated != 0 || r.stream.received != 0 || r.stream.batches != 0 || configured;
  auto account = [&](const char *name, bool ok, uint64_t count, std::string detail) {
    Verdict v;
    v.sensor = r.name;
    v.sensorType = type;
    v.segment = -1;
    v.check = name;
    v.profile = profile_->name;
    v.outcome = ok ? Verdict::Outcome::kPassed : Verdict::Outcome::kFailed;
    v.count = count;
    v.unit = "readings";
    v.detail = std::move(detail);
    r.checks.push_back(std::move(v));
  };
  if (touched && !profile_->checks.empty()) {
    if (link_->simulator() != nullptr) {  // a device link cannot know what was generated
      account("samples", r.stream.received == expected, r.stream.received,
              std::to_string(expected) + " samples expected, " + std::to_string(r.stream.received) +
                  " received");
      r.checks.back().value = static_cast<double>(r.stream.received);
      r.checks.back().limit = static_cast<double>(expected);
    }
    if (r.accounted) {
      const uint64_t sum = r.stream.received + r.droppedByHeap + r.droppedBySend + r.suppressed;
      account("accounted", sum == r.generated, r.generated,
              "readings unaccounted for: " + std::to_string(r.generated) + " generated, " +
                  std::to_string(r.stream.received) + " received, " +
                  std::to_string(r.droppedByHeap) + " dropped by the heap, " +
                  std::to_string(r.droppedBySend) + " dropped by a refused send, " +
                  std::to_string(r.suppressed) + " suppressed");
    }
  }
  for (Verdict &v : checks(*profile_, type)) {
    r.checks.push_back(std::move(v));
  }
  for (const Verdict &v : r.checks) {
    if (v.failing()) {
      r.problems.push_back(v.check + ": " + v.detail);
    }
  }
  return r;
}

std::optional<HubReference> Engine::hubReference() const {
  if (link_->simulator() == nullptr) {
    return std::nullopt;
  }
  // The hub's clock runs driftPpm faster from sinceNs on, so host minus hub shrinks.
  const uint64_t since = hubClock_.sinceNs;
  const double elapsed = static_cast<double>(now() > since ? now() - since : 0);
  return HubReference{
      hubClock_.offsetNs - static_cast<int64_t>(std::llround(elapsed * hubClock_.driftPpm / 1e6)),
      hubClock_.driftPpm};
}

std::vector<Verdict> Engine::checks(const Profile &profile, uint8_t type) const {
  std::vector<Verdict> all;
  const SensorState *state = known(type);
  if (state == nullptr) {
    return all;
  }
  std::optional<ClockFigures> clock;  // found once, and only when a timestamp check is made
  for (const Segment &segment : state->stream.segments()) {
    for (Verdict &v : judge(profile, segment, now())) {
      if (v.id && checkRow(*v.id).clockBound) {
        if (!clock) {
          clock = this->clock();
        }
        if (v.failing()) {
          v.detail += clockCause(*clock, hubReference(), segment.running().future != 0);
        } else if (v.passed()) {
          const std::string cause = estimateCause(*clock, v);
          v.passedByEstimate = !cause.empty();
          v.detail += cause;
        }
      }
      all.push_back(std::move(v));
    }
  }
  return all;
}

std::vector<Verdict> Engine::checks(const Profile &profile) const {
  std::vector<Verdict> all;
  for (size_t type = 0; type < sensors_.size(); ++type) {
    if (sensors_[type]) {
      for (Verdict &v : checks(profile, static_cast<uint8_t>(type))) {
        all.push_back(std::move(v));
      }
    }
  }
  return all;
}

std::vector<SensorReport> Engine::reports() const {
  std::vector<SensorReport> all;
  for (size_t type = 0; type < sensors_.size(); ++type) {
    if (sensors_[type]) {
      all.push_back(report(static_cast<uint8_t>(type)));
    }
  }
  return all;
}

SummaryEvent Engine::summary() {
  SummaryEvent summary;
  if (const Simulator *sim = link_->simulator()) {
    for (const SimulatedSensor &s : sim->sensors()) {
      sensor(s.type);  // every simulated sensor appears in the summary
    }
    summary.runtimeProblems = sim->runtimeProblems();
  }
  summary.timeNs = now();
  summary.generatedKnown = link_->simulator() != nullptr;
  summary.ignored = link_->ignored();
  summary.sensors = reports();
  summary.failures = failures_;
  summary.profile = profile_->name;
  for (const SensorReport &r : summary.sensors) {
    for (const Verdict &v : r.checks) {
      summary.checksPassed += v.passed() ? 1 : 0;
      summary.checksFailed += v.failing() ? 1 : 0;
      summary.checksReported += v.outcome == Verdict::Outcome::kFailed && !v.enforced ? 1 : 0;
      summary.checksNotJudged += v.outcome == Verdict::Outcome::kNotJudged ? 1 : 0;
    }
  }
  summary.failures += summary.checksFailed;
  summary.strict = strict_;
  summary.failures += strict_ ? summary.checksNotJudged : 0;
  summary.failures += static_cast<int>(summary.runtimeProblems.size());
  summary.clock = clock();
  summary.malformed = malformed_;
  summary.expectsPassed = expectsPassed_;
  summary.expectsFailed = expectsFailed_;
  return summary;
}

void Engine::interimSummary() {
  SummaryEvent summary = this->summary();
  summary.final = false;
  emit([&](SessionObserver &o) { o.onSummary(summary); });
}

// Observers get onEnd before the last onSummary. The summary's total then replaces failures_, so
// the exit code also reflects failed checks and runtime problems.
int Engine::finish() {
  emit([&](SessionObserver &o) { o.onEnd(); });
  const SummaryEvent summary = this->summary();
  failures_ = summary.failures;
  emit([&](SessionObserver &o) { o.onSummary(summary); });
  // Bad input takes precedence and returns 2 even when nothing failed; otherwise the result is 1
  // for one or more failures and 0 for none.
  return badInput_ ? 2 : failures_ == 0 ? 0 : 1;
}

}  // namespace orvelt::session
