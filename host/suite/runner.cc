// Copyright 2026 The ORVELT Authors.
//
// Running a cell: a fresh session over a fresh link, its lines one at a time with the clock
// and message count noted at each marked line, then the verdicts.
#include "orvelt_suite/runner.h"

#include <chrono>
#include <cmath>

#include "orvelt_checks/checks.h"
#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_session/events.h"

namespace orvelt::suite {
namespace {

using session::Session;

// The first failed line or expect of a session, in words.
class FirstProblem : public session::SessionObserver {
 public:
  void onExpect(const session::ExpectEvent &e) override {
    if (!e.ok && text.empty()) {
      text = e.where + ": " + e.text + " (found " + e.actual + ")";
    }
  }
  void onError(const session::ErrorEvent &e) override {
    if (text.empty()) {
      text = e.where + ": " + e.message;
    }
  }
  std::string text;
};

// What a cell's rule and verdicts need of the session's events.
class CellObserver : public FirstProblem {
 public:
  CellObserver(uint8_t sensorType, Observed *observed) : type_(sensorType), observed_(observed) {}

  void onResponse(const session::ResponseEvent &e) override {
    Observed::Answer answer;
    answer.receiveNs = e.timeNs;
    answer.order = order_++;
    answer.type = e.type;
    answer.enabled = e.record.enabled != 0;
    answer.intervalNs = e.record.interval;
    last_ = answer;
    observed_->answers += 1;
  }
  void onBatch(const session::BatchEvent &e) override {
    const size_t order = order_++;
    if (type_ != 0 && e.sensorType != type_) {
      return;
    }
    Observed::Batch batch;
    batch.receiveNs = e.timeNs;
    batch.order = order;
    for (size_t i = 0; i < e.sampleTimes.size(); ++i) {
      Observed::Sample s;
      s.timeNs = e.sampleTimes[i];
      if (e.record != nullptr && i < e.record->samples_len && i < VRX_MAX_SAMPLES_V01) {
        s.values[0] = e.record->samples[i].x;
        s.values[1] = e.record->samples[i].y;
        s.values[2] = e.record->samples[i].z;
      }
      batch.samples.push_back(s);
    }
    observed_->batches.push_back(std::move(batch));
  }
  void onSummary(const session::SummaryEvent &e) override { summary_ = e; }

  size_t order() const { return order_; }
  //! The answer received at or after message count from, if any.
  std::optional<Observed::Answer> answerSince(size_t from) const {
    return last_ && last_->order >= from ? last_ : std::nullopt;
  }
  const std::optional<session::SummaryEvent> &summary() const { return summary_; }

 private:
  uint8_t type_;
  Observed *observed_;
  size_t order_ = 0;
  std::optional<Observed::Answer> last_;
  std::optional<session::SummaryEvent> summary_;
};

// The messages a session's link counted as other clients': their answers among them.
uint64_t otherClientMessages(const session::SummaryEvent &summary) {
  for (const auto &[what, count] : summary.ignored) {
    if (what == "messages of other clients") {
      return count;
    }
  }
  return 0;
}

// Whether a session asked anything of a sensor or received anything from it.
bool touched(const session::SensorReport &r) {
  return r.stream.received != 0 || r.stream.batches != 0 || r.stream.requestedHz != 0 ||
         r.stream.inForceHz != 0 || r.malformed != 0;
}

// The profile's verdicts: the summary checks of the cell's sensor (of a session cell, of every
// sensor it touched, by name), and the runtime's rules.
void profileChecks(const Cell &cell, const session::SummaryEvent &summary, bool strict,
                   std::vector<CheckResult> *out) {
  const bool every = cell.kind == CellKind::kSession;
  bool reported = false;
  for (const session::SensorReport &r : summary.sensors) {
    if (every ? !touched(r) : r.type != cell.sensor.type) {
      continue;
    }
    reported = true;
    for (const session::Verdict &v : r.checks) {
      const std::string name =
          v.check + (v.segment > 0 ? "[" + std::to_string(v.segment) + "]" : "");
      // A rate or batch cell is long enough for every check its profile makes: one with
      // nothing to judge fails it, unless the check's own rule needs more samples than any
      // cell at the rate holds (a noise density at 1 Hz). The other cells' short segments
      // leave some checks nothing to judge by design; their own rules judge them.
      const bool judged = v.outcome != session::Verdict::Outcome::kNotJudged;
      const bool streaming = cell.kind == CellKind::kRate || cell.kind == CellKind::kBatch;
      const bool ok = judged ? !v.failing() : (!streaming || v.shortByRule) && !strict;
      const std::string detail = !judged                      ? "not judged: " + v.detail
                                 : !v.enforced && !v.passed() ? "reported only: " + v.detail
                                                              : v.detail;
      CheckResult check(every ? r.name + "." + name : name, ok, detail);
      if (judged) {
        check.value = v.value;
        check.limit = v.limit;
        check.unit = v.unit;
      }
      out->push_back(std::move(check));
    }
  }
  if (!every && !reported) {
    out->push_back({"report", false, "the summary has no report of " + cell.sensor.name});
  }
  if (!summary.runtimeProblems.empty()) {
    out->push_back({"runtime", false, summary.runtimeProblems.front()});
  }
}

}  // namespace

const std::vector<std::string> &profileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const session::Profile &p : session::profiles()) {
      out.push_back(p.name);
    }
    return out;
  }();
  return names;
}

CellResult runCell(const Cell &cell, const RunOptions &options) {
  CellResult result;
  result.key = cell.key;
  const auto began = std::chrono::steady_clock::now();
  std::string error;
  std::unique_ptr<session::HostLink> link = options.open(&error);
  if (link == nullptr) {
    result.error = "cannot open the link: " + error;
    return result;
  }
  Observed observed;
  CellObserver observer(cell.sensor.type, &observed);
  Session session(std::move(link));
  session.addObserver(&observer);
  const session::Profile *profile = session::findProfile(options.profile);
  if (profile == nullptr) {
    result.error = "no profile '" + options.profile + "'";
    return result;
  }
  session.setProfile(*profile);
  if (options.prepare) {
    options.prepare(session);
  }
  std::unique_ptr<Session> second;  // the other client's, opened at its first line
  // ... and closed after its last: a connection held is a connection read, for nothing.
  size_t lastSecond = 0;
  for (size_t i = 0; i < cell.lines.size(); ++i) {
    lastSecond = cell.lines[i].client != 0 ? i : lastSecond;
  }
  std::unique_ptr<CellObserver> secondObserver;
  bool secondCutOff = false;  // the hub closed the second client's connection
  const uint64_t start = session.now();
  bool linesOk = true;
  for (size_t i = 0; i < cell.lines.size(); ++i) {
    const CellLine &line = cell.lines[i];
    const int number = static_cast<int>(i) + 2;  // under the header line of sessionText
    if (line.client != 0 && second == nullptr) {
      std::unique_ptr<session::HostLink> other = options.open(&error);
      if (other == nullptr) {
        result.error = "cannot open the second client's link: " + error;
        return result;
      }
      second = std::make_unique<Session>(std::move(other));
      observed.second = std::make_shared<Observed>();
      secondObserver = std::make_unique<CellObserver>(cell.sensor.type, observed.second.get());
      second->addObserver(secondObserver.get());
    }
    Session &client = line.client != 0 ? *second : session;
    CellObserver &seen = line.client != 0 ? *secondObserver : observer;
    Observed::Mark mark;
    mark.name = line.mark;
    mark.startNs = client.now();
    mark.startOrder = seen.order();
    const std::string where = line.client != 0 ? cell.key + " (second client)" : cell.key;
    linesOk = client.runLine(line.text, where, number) && linesOk;
    if (!line.mark.empty()) {
      mark.endOrder = seen.order();
      mark.answer = seen.answerSince(mark.startOrder);
      (line.client != 0 ? observed.second->marks : observed.marks).push_back(std::move(mark));
    }
    if (line.client != 0 && i == lastSecond) {
      observed.second->otherClientMessages = otherClientMessages(second->summary());
      secondCutOff = second->stopped();
      second.reset();
    }
  }
  result.virtualNs = session.now() - start;
  session.finish();
  if (observer.summary()) {
    observed.otherClientMessages = otherClientMessages(*observer.summary());
  }
  // A failure always says why: the first problem of either client, and a connection the hub
  // closed (serve cuts off a client with 4 MiB queued for it) named as such.
  std::string problem = observer.text;
  if (problem.empty() && secondObserver != nullptr) {
    problem = secondObserver->text;
  }
  for (const auto &[cutOff, which] :
       {std::pair{session.stopped(), "first"}, std::pair{secondCutOff, "second"}}) {
    if (cutOff) {
      problem += std::string(problem.empty() ? "" : "; ") + "the hub closed the " + which +
                 " client's connection (serve cuts off a client with 4 MiB queued for it)";
    }
  }
  if (problem.empty()) {
    problem = "a line failed; the cell's session (--show " + cell.key + ") shows which";
  }
  result.checks.push_back({"lines", linesOk, linesOk ? "every line and expect held" : problem});
  if (observer.summary()) {
    for (const session::SensorReport &r : observer.summary()->sensors) {
      if (!touched(r)) {
        continue;
      }
      result.figures.push_back({r.name, r.stream.received, r.stream.batches, r.stream.gaps,
                                r.stream.measuredHz, r.stream.jitterNs.p95,
                                r.stream.latencyNs.p95});
    }
  }
  if (options.profile == "none" || cell.kind == CellKind::kTwoClients) {
    // The cell's lines and rule alone: two clients' requests change the rate mid-cell, which
    // only the cell's rule judges.
  } else if (observer.summary()) {
    profileChecks(cell, *observer.summary(), options.strict, &result.checks);
  } else {
    result.checks.push_back({"report", false, "the session gave no summary"});
  }
  if (auto rule = judgeRule(cell, observed)) {
    result.checks.push_back(*rule);
  }
  result.passed = true;
  for (const CheckResult &c : result.checks) {
    result.passed = result.passed && c.ok;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
  result.wallSeconds = wall.count();
  return result;
}

std::optional<std::vector<SuiteSensor>> discoverSensors(const LinkFactory &open,
                                                        std::string *error) {
  std::unique_ptr<session::HostLink> link = open(error);
  if (link == nullptr) {
    return std::nullopt;
  }
  std::vector<session::SimulatedSensor> simulated;
  if (link->simulator() != nullptr) {
    simulated = link->simulator()->sensors();
  }
  const bool device = link->simulator() == nullptr;
  Session session(std::move(link));
  std::vector<SuiteSensor> out;
  for (const protocol::ForwardedType &row : protocol::kForwardedTypes) {
    session.find(row.sensorType);
    const auto answer = session.lastResponse();
    if (!answer || answer->record.rc != 0 || answer->record.si.sensorType == 0) {
      continue;  // not on this hub
    }
    SuiteSensor s;
    s.type = row.sensorType;
    s.name = row.shortName;
    if (!device) {
      for (const session::SimulatedSensor &sim : simulated) {
        if (sim.type != row.sensorType) {
          continue;
        }
        s.fastestHz = sim.minIntervalNs == 0 ? 0 : 1e9 / static_cast<double>(sim.minIntervalNs);
        s.reporting = sim.oneShot    ? Reporting::kOneShot
                      : sim.onChange ? Reporting::kOnChange
                                     : Reporting::kContinuous;
      }
    } else {
      // CHRE's types: instant motion and stationary detect are one-shot, proximity on-change.
      s.reporting = row.payload == protocol::PayloadKind::kOccurrence ? Reporting::kOneShot
                    : row.payload == protocol::PayloadKind::kByte     ? Reporting::kOnChange
                                                                      : Reporting::kContinuous;
    }
    if (device && s.reporting != Reporting::kOneShot) {
      // The host learns no rate range from SENS_FIND: the fastest rate is the fastest of
      // these that the sensor accepts.
      static const double kProbe[] = {1000, 800, 500, 400, 200, 100, 50, 25, 20, 10, 5, 1};
      session::ConfigureRequest request;
      request.sensor.handle = answer->record.sensorHandle;
      for (double hz : kProbe) {
        request.hz = hz;
        session.configure(request);
        const auto granted = session.lastResponse();
        if (granted && granted->record.rc == 0) {
          s.fastestHz = hz;
          break;
        }
      }
      session.release(request.sensor);
    }
    if (s.fastestHz > 0 || s.reporting == Reporting::kOneShot) {
      out.push_back(s);
    }
  }
  if (out.empty()) {
    *error = "no forwarded sensor answered SENS_FIND";
    return std::nullopt;
  }
  return out;
}

}  // namespace orvelt::suite
