// Copyright 2026 The ORVELT Authors.
//
// The summary: each sensor's report from its stream tracker and what the simulator knows,
// the checks made of it, and the session's totals.
#include <algorithm>
#include <cmath>

#include "engine.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::hz;
using text::typeName;

SensorReport Engine::report(uint8_t type) const {
  SensorReport r;
  r.type = type;
  r.name = typeName(type);
  if (const auto s = simulated(type)) {
    r.generated = s->generated;
    r.droppedBySensor = s->droppedBySensor;
  }
  const auto it = sensors_.find(type);
  if (it != sensors_.end()) {
    r.stream = it->second.stream.figures();
    r.onChange = it->second.stream.onChange();
    r.whileForwarding = it->second.whileForwarding;
    r.malformed = it->second.malformed;
  }
  if (r.generated > r.whileForwarding) {
    r.suppressed = r.generated - r.whileForwarding;
  }
  if (it != sensors_.end() && it->second.fateKnown) {
    // What the simulator saw beats what the host inferred: an answer to disable or enable
    // that never came leaves the host unsure whether forwarding was off.
    r.accounted = true;
    r.suppressed = std::min(it->second.lost.suppressed, r.generated);
    r.whileForwarding = r.generated - r.suppressed;
    r.droppedByHeap = it->second.lost.droppedByHeap;
    r.droppedBySend = it->second.lost.droppedBySend;
  }
  // The checks.
  const uint64_t expected = proto::isForwardedSensorType(type) ? r.whileForwarding : 0;
  r.dropped = expected > r.stream.received ? expected - r.stream.received : 0;
  auto check = [&r](const char *name, bool ok, std::string detail) {
    if (!ok) {
      r.problems.push_back(detail);
    }
    r.checks.push_back({name, ok, std::move(detail)});
  };
  if (link_->simulator() != nullptr) {  // a device link cannot know what was generated
    check("samples", r.stream.received == expected,
          std::to_string(expected) + " samples expected, " + std::to_string(r.stream.received) +
              " received");
  }
  if (r.accounted) {
    const uint64_t sum = r.stream.received + r.droppedByHeap + r.droppedBySend + r.suppressed;
    check("accounted", sum == r.generated,
          "readings unaccounted for: " + std::to_string(r.generated) + " generated, " +
              std::to_string(r.stream.received) + " received, " + std::to_string(r.droppedByHeap) +
              " dropped by the heap, " + std::to_string(r.droppedBySend) +
              " dropped by a refused send, " + std::to_string(r.suppressed) + " suppressed");
  }
  check("gaps", r.stream.gaps == 0, std::to_string(r.stream.gaps) + " gaps in the time line");
  check("overlaps", r.stream.overlaps == 0,
        std::to_string(r.stream.overlaps) + " overlaps in the time line");
  if (!r.onChange && r.stream.measuredHz > 0 && r.stream.inForceHz > 0) {
    check(
        "rate", std::fabs(r.stream.measuredHz - r.stream.inForceHz) <= 0.01 * r.stream.inForceHz,
        "measured " + hz(r.stream.measuredHz) + " Hz, " + hz(r.stream.inForceHz) + " Hz in force");
  }
  return r;
}

std::vector<SensorReport> Engine::reports() const {
  std::vector<SensorReport> all;
  for (const auto &[type, state] : sensors_) {
    all.push_back(report(type));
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
  for (const SensorReport &r : summary.sensors) {
    summary.failures += r.problems.empty() ? 0 : 1;
  }
  summary.failures += static_cast<int>(summary.runtimeProblems.size());
  summary.malformed = malformed_;
  summary.expectsPassed = expectsPassed_;
  summary.expectsFailed = expectsFailed_;
  return summary;
}

int Engine::finish() {
  emit([&](SessionObserver &o) { o.onEnd(); });
  const SummaryEvent summary = this->summary();
  failures_ = summary.failures;
  emit([&](SessionObserver &o) { o.onSummary(summary); });
  return failures_ == 0 ? 0 : 1;
}

}  // namespace orvelt::session
