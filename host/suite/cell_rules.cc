// Copyright 2026 The ORVELT Authors.
//
// The rules of the battery's own cells, judged from what a cell observed. Each is exact at
// its threshold and fails closed: a rule with nothing to judge fails and says so.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "orvelt_suite/runner.h"

namespace orvelt::suite {
namespace {

constexpr uint64_t kMs = 1000000;
//! The samples a rate change is judged on, and how long they are given to settle first.
constexpr size_t kRateChangeSamples = 50;
constexpr uint64_t kRateChangeSettleNs = 500 * kMs;

// Nanoseconds printed as seconds, to the microsecond: 1500000000 gives "t=1.500000".
std::string at(uint64_t ns) {
  char text[48];
  std::snprintf(text, sizeof(text), "t=%.6f", static_cast<double>(ns) / 1e9);
  return text;
}

std::string ms(uint64_t ns) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

CheckResult pass(const std::string &name, std::string detail) { return {name, true, detail}; }
CheckResult fail(const std::string &name, std::string detail) { return {name, false, detail}; }

// The pointers refer into the observation and must not outlive it. They keep the order of its
// marks, so where a rule takes front() it judges the first mark of that name and ignores repeats.
std::vector<const Observed::Mark *> marksNamed(const Observed &o, const std::string &name) {
  std::vector<const Observed::Mark *> out;
  for (const Observed::Mark &m : o.marks) {
    if (m.name == name) {
      out.push_back(&m);
    }
  }
  return out;
}

// Rounds to the nearest nanosecond: 50 Hz gives 20000000 and 60 Hz gives 16666667. The rate must
// be above zero, as it is the divisor.
uint64_t intervalOf(double hz) { return static_cast<uint64_t>(std::llround(1e9 / hz)); }

CheckResult releaseRule(const Cell &cell, const Observed &o) {
  const char *name = "release";
  const auto release = marksNamed(o, "release");
  const auto status = marksNamed(o, "status");
  if (release.empty() || status.empty()) {
    return fail(name, "the cell has no release and status to judge");
  }
  const Observed::Mark &r = *release.front();
  // What was already batched may still arrive for one latency plus one sample interval: a latency
  // of 100 ms at 50 Hz allows 120 ms after the release.
  const uint64_t grace = cell.latencyNs + intervalOf(cell.hz);
  size_t before = 0;
  for (const Observed::Batch &b : o.batches) {
    // Order, not time, decides which side of the release a batch is on; time is then used only for
    // the grace. A batch exactly at the limit passes, and since the failing branch needs a later
    // one, its subtraction can't wrap below zero.
    if (b.order < r.startOrder) {
      ++before;
    } else if (b.receiveNs > r.startNs + grace) {
      return fail(name, "a batch at " + at(b.receiveNs) + ", " + ms(b.receiveNs - r.startNs) +
                            " after the release, past its grace of " + ms(grace));
    }
  }
  // Silence after the release shows something only if the sensor was delivering before it.
  if (before == 0) {
    return fail(name, "no batch before the release: nothing to judge");
  }
  const auto &answer = status.front()->answer;
  if (!answer) {
    return fail(name, "the status after the release got no answer");
  }
  if (answer->enabled) {
    return fail(name, "the status after the release says enabled");
  }
  return pass(name, std::to_string(before) + " batches before the release, none past its " +
                        "grace of " + ms(grace) + "; status disabled");
}

CheckResult forwardingRule(const Observed &o) {
  const char *name = "forwarding-off";
  const auto disable = marksNamed(o, "disable");
  const auto enable = marksNamed(o, "enable");
  if (disable.empty() || enable.empty()) {
    return fail(name, "the cell has no disable and enable to judge");
  }
  if (!disable.front()->answer) {
    return fail(name, "disable got no answer: when forwarding stopped is not known");
  }
  // The quiet period runs from the answer to disable up to the sending of enable. A batch that
  // arrives while disable is still unanswered counts as before, and one that arrives after enable
  // was sent counts as after, so neither edge is held against the cell.
  const size_t offFrom = disable.front()->answer->order;
  const size_t offTo = enable.front()->startOrder;
  size_t before = 0, while_off = 0, after = 0;
  uint64_t firstOff = 0;
  for (const Observed::Batch &b : o.batches) {
    if (b.order < offFrom) {
      ++before;
    } else if (b.order < offTo) {
      // The counter is compared before it is incremented, so the time is stored for the first such
      // batch and kept for the others.
      firstOff = while_off++ == 0 ? b.receiveNs : firstOff;
    } else {
      ++after;
    }
  }
  if (while_off != 0) {
    return fail(name, std::to_string(while_off) +
                          " batches while forwarding was off, the first at " + at(firstOff));
  }
  // Batches are needed on both sides: without them, the gap could just as well be a stream that
  // never started or never came back.
  if (before == 0 || after == 0) {
    return fail(name, std::string("no batch ") + (before == 0 ? "before disable" : "after enable") +
                          ": nothing to judge");
  }
  return pass(name, std::to_string(before) + " batches before disable, none while off, " +
                        std::to_string(after) + " after enable");
}

CheckResult rateChangeRule(const Cell &cell, const Observed &o) {
  const char *name = "rate-change";
  const auto changes = marksNamed(o, "change");
  if (changes.size() != 2) {
    return fail(name, "the cell has no two rate changes to judge");
  }
  std::string detail;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Observed::Mark &c = *changes[i];
    // The first change goes to the cell's other rate and the second returns to its own, so the
    // order of the two marks decides what each is judged against.
    const double hz = i == 0 ? cell.otherHz : cell.hz;
    // Each change is judged on the batches up to the next one; the last has no successor and runs
    // to the end.
    const size_t until = i + 1 < changes.size() ? changes[i + 1]->startOrder : SIZE_MAX;
    std::vector<uint64_t> times;
    for (const Observed::Batch &b : o.batches) {
      if (b.order < c.startOrder || b.order >= until) {
        continue;
      }
      for (const Observed::Sample &s : b.samples) {
        // Settling is measured on the sample's own timestamp against the start of the change,
        // which requires both to be on one clock. The first 50 samples past that point are taken,
        // and later ones are ignored.
        if (s.timeNs >= c.startNs + kRateChangeSettleNs && times.size() < kRateChangeSamples) {
          times.push_back(s.timeNs);
        }
      }
    }
    const std::string to = "the change to " + rateWord(hz);
    if (times.size() < kRateChangeSamples) {
      return fail(name, "only " + std::to_string(times.size()) + " samples 0.5 s after " + to +
                            ", " + std::to_string(kRateChangeSamples) + " needed");
    }
    // This must precede the subtraction below, which is unsigned and would turn a backward step
    // into an enormous span. Only the two ends are compared.
    if (times.back() < times.front()) {
      return fail(name, "samples after " + to + " go backwards");
    }
    // Mean interval within 10% of 1/hz, in integers and an exact product: 0.9 T <= span / n
    // <= 1.1 T is 9e9 n <= 10 span hz <= 11e9 n.
    const uint64_t span = times.back() - times.front();
    // Fifty samples enclose 49 intervals. At 50 Hz an exact span is 980000000 ns, so the scaled
    // value is 4.9e11, between the limits 4.41e11 and 5.39e11. Both limits themselves pass.
    const double steps = static_cast<double>(kRateChangeSamples - 1);
    const double scaled = 10.0 * static_cast<double>(span) * hz;
    const double mean = static_cast<double>(span) / steps;
    char figures[96];
    std::snprintf(figures, sizeof(figures), "mean interval %.3f ms against %.3f ms", mean / 1e6,
                  1e3 / hz);
    if (scaled < 9e9 * steps || scaled > 11e9 * steps) {
      return fail(name, std::string(figures) + " after " + to + ": off by more than 10%");
    }
    detail += (detail.empty() ? "" : "; ") + to + ": " + figures;
  }
  return pass(name, detail);
}

// Counts samples over all batches, so two occurrences in one batch fail just as two separate
// batches do. The sensor must also report itself disabled afterwards, without having been released
// by this rule's reckoning.
CheckResult oneShotRule(const Observed &o) {
  const char *name = "one-shot";
  size_t occurrences = 0;
  for (const Observed::Batch &b : o.batches) {
    occurrences += b.samples.size();
  }
  if (occurrences > 1) {
    return fail(name, std::to_string(occurrences) + " occurrences for one request; at most one");
  }
  if (occurrences == 0) {
    return fail(name, "no occurrence: nothing to judge");
  }
  const auto status = marksNamed(o, "status");
  if (status.empty() || !status.front()->answer) {
    return fail(name, "the status after the occurrence got no answer");
  }
  if (status.front()->answer->enabled) {
    return fail(name, "the status after the occurrence says enabled, not done");
  }
  return pass(name, "one occurrence, then done");
}

CheckResult onChangeRule(const Observed &o) {
  const char *name = "on-change";
  // Carried across batches, so the first sample of a batch is compared with the last of the one
  // before. The first sample of all has no predecessor and is accepted.
  const Observed::Sample *previous = nullptr;
  size_t count = 0;
  for (const Observed::Batch &b : o.batches) {
    for (const Observed::Sample &s : b.samples) {
      // A repeat means that all three values are exactly equal; a difference in any one counts as
      // a change, and timestamps play no part.
      if (previous != nullptr && previous->values[0] == s.values[0] &&
          previous->values[1] == s.values[1] && previous->values[2] == s.values[2]) {
        return fail(name, "the sample at " + at(s.timeNs) + " repeats the one before: no change");
      }
      previous = &s;
      ++count;
    }
  }
  if (count == 0) {
    return fail(name, "no sample: nothing to judge");
  }
  return pass(name, std::to_string(count) + " samples, each a change");
}

// The commands among a client's lines (every verb but run), from line `from` to line `to`.
size_t commandsOf(const Cell &cell, int client, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to && i < cell.lines.size(); ++i) {
    const CellLine &line = cell.lines[i];
    // rfind from position 0 is a test for a prefix, so a line starting with "run " is not counted.
    // The range includes from and excludes to.
    n += line.client == client && line.text.rfind("run ", 0) != 0 ? 1 : 0;
  }
  return n;
}

// Two clients of one nanoapp share its one request a sensor: the last request wins, whoever
// made it. What a sound system shows: after each request both clients' status says so (the
// faster request met, the slower one replacing it, the release releasing), each client
// receives the other's answers, and the second receives every batch the first received while
// it was connected. As in the release cell, nothing else is taken to hold the sensor.
CheckResult twoClientRule(const Cell &cell, const Observed &o) {
  const char *name = "two-clients";
  if (o.second == nullptr) {
    return fail(name, "the second client observed nothing: nothing to judge");
  }
  const Observed &other = *o.second;
  const auto own = marksNamed(o, "own");
  if (own.empty() || !own.front()->answer || !own.front()->answer->enabled) {
    return fail(name, "the first client's sensor is not enabled after its own request");
  }
  // A shorter interval than asked is accepted, here and for the requests below: the rule objects
  // to a sensor slower than the request, not to one that is faster.
  if (own.front()->answer->intervalNs > intervalOf(cell.hz)) {
    return fail(name, "after the first client's own request the interval is " +
                          ms(own.front()->answer->intervalNs) + ", slower than its " +
                          ms(intervalOf(cell.hz)));
  }
  // What both clients' status said after one request of the second client's.
  struct Said {
    const char *mark;
    const char *what;
  };
  // The order matters: the pass for "fast" stores the interval that the pass for "slow" is
  // compared with.
  static const Said kSaid[] = {{"fast", "the second client's faster request"},
                               {"slow", "the second client's slower request"},
                               {"released", "the second client's release"}};
  uint64_t fastInterval = 0;
  for (const Said &said : kSaid) {
    const auto first = marksNamed(o, said.mark);
    const auto second = marksNamed(other, said.mark);
    if (first.empty() || second.empty() || !first.front()->answer || !second.front()->answer) {
      return fail(name, std::string("a status after ") + said.what + " got no answer");
    }
    const Observed::Answer &a = *first.front()->answer;
    const Observed::Answer &b = *second.front()->answer;
    // Intervals are compared only when both say enabled; for a disabled sensor the figure is
    // ignored.
    if (a.enabled != b.enabled || (a.enabled && a.intervalNs != b.intervalNs)) {
      return fail(name, std::string("the clients' status differ after ") + said.what + ": " +
                            (a.enabled ? "enabled at " + ms(a.intervalNs) : "disabled") +
                            " against " +
                            (b.enabled ? "enabled at " + ms(b.intervalNs) : "disabled"));
    }
    const std::string mark = said.mark;
    if (mark == "released") {
      if (a.enabled) {
        return fail(name, std::string("still enabled after ") + said.what +
                              ": the last request, a release, did not win");
      }
      continue;
    }
    if (!a.enabled) {
      return fail(name, std::string("disabled after ") + said.what);
    }
    const uint64_t asked = intervalOf(mark == "fast" ? cell.otherHz : kSlowestHz);
    if (a.intervalNs > asked) {
      return fail(name, std::string("after ") + said.what + " the interval is " + ms(a.intervalNs) +
                            ", slower than the " + ms(asked) + " asked");
    }
    if (mark == "fast") {
      // The slower request must visibly lengthen the interval. If the faster one gave 10 ms, a
      // status still at 10 ms afterwards fails, even though it satisfies the slower rate.
      fastInterval = a.intervalNs;
    } else if (a.intervalNs <= fastInterval) {
      return fail(name, std::string("after ") + said.what + " the interval is still " +
                            ms(a.intervalNs) + ": the last request did not win");
    }
  }
  // Every answer reaches every client: each received, as its own or another client's, at
  // least one answer for every command either client sent while it was connected (which of
  // two answers of one type is whose, a client cannot tell: they are the same message).
  size_t firstOfSecond = cell.lines.size(), lastOfSecond = 0;
  // Takes the second client's first and last lines as the span of its connection. If it has no
  // lines, the start stays at the line count and the ranges below are empty.
  for (size_t i = 0; i < cell.lines.size(); ++i) {
    if (cell.lines[i].client != 0) {
      firstOfSecond = std::min(firstOfSecond, i);
      lastOfSecond = i;
    }
  }
  const size_t sentWhileBoth =
      commandsOf(cell, 0, 0, cell.lines.size()) + commandsOf(cell, 1, 0, cell.lines.size());
  // The first client is held to the commands of the whole cell, the second to those within its
  // span. With five commands sent by clients 0, 1, 0, 1, 0 in turn, the first must receive at
  // least 5 answers and the second at least 3.
  const size_t sentWhileSecond = commandsOf(cell, 0, firstOfSecond, lastOfSecond) +
                                 commandsOf(cell, 1, firstOfSecond, lastOfSecond + 1);
  const auto answersShort = [&](const char *who, const Observed &seen, size_t sent) {
    const uint64_t received = seen.answers + seen.otherClientMessages;
    return received >= sent ? std::string()
                            : std::string("the ") + who + " client received " +
                                  std::to_string(received) + " answers, fewer than the " +
                                  std::to_string(sent) + " commands sent while it was connected";
  };
  for (const std::string &shortfall :
       {answersShort("first", o, sentWhileBoth), answersShort("second", other, sentWhileSecond)}) {
    if (!shortfall.empty()) {
      return fail(name, shortfall);
    }
  }
  // The whole stream: the second client's batches are the first's from the second's first
  // to its last, none missing (a batch known by its first sample's time and its length).
  if (other.batches.empty()) {
    return fail(name, "the second client received no batch");
  }
  // A batch without samples is keyed as time 0 and length 0, so that front() is not called on an
  // empty list.
  const auto key = [](const Observed::Batch &b) {
    return std::make_pair(b.samples.empty() ? 0 : b.samples.front().timeNs, b.samples.size());
  };
  std::set<std::pair<uint64_t, size_t>> seenBySecond, seenByFirst;
  for (const Observed::Batch &b : other.batches) seenBySecond.insert(key(b));
  for (const Observed::Batch &b : o.batches) seenByFirst.insert(key(b));
  // The sets sort by time first, so their ends are the earliest and latest stamps the second
  // client saw. The check for an empty list above is what makes reading them valid.
  const auto from = seenBySecond.begin()->first;
  const auto to = seenBySecond.rbegin()->first;
  size_t shared = 0;
  for (const auto &k : seenByFirst) {
    // Batches outside the window are the first client's alone, from before the second joined or
    // after it left. Inside it, a batch with the same stamp but another length counts as missing.
    if (k.first < from || k.first > to) {
      continue;
    }
    if (seenBySecond.count(k) == 0) {
      return fail(name, "the batch first stamped " + at(k.first) +
                            " reached the first client, not the second");
    }
    ++shared;
  }
  // The reverse check: without it, a batch that only the second client received would go
  // unnoticed.
  for (const auto &k : seenBySecond) {
    if (seenByFirst.count(k) == 0) {
      return fail(name, "the batch first stamped " + at(k.first) +
                            " reached the second client, not the first");
    }
  }
  // By now the sets agree inside the window, so the shared count is the number of distinct batches
  // the second client received, and is at least 1.
  return pass(name, "the last request won each time (status " + ms(fastInterval) +
                        " after the faster, then the slower, then released, as both clients "
                        "read it); each received the other's answers, and both the same " +
                        std::to_string(shared) + " batches");
}

CheckResult observedRule(const Observed &o) {
  size_t samples = 0;
  for (const Observed::Batch &b : o.batches) {
    samples += b.samples.size();
  }
  // Batches are what is required, not samples: a single batch with no samples still passes,
  // reported with a count of 0.
  if (o.batches.empty()) {
    return fail("observed", "no batch arrived: nothing to judge");
  }
  return pass("observed", std::to_string(o.batches.size()) + " batches, " +
                              std::to_string(samples) + " samples");
}

}  // namespace

// Nullopt means that no rule here applies to the kind, which differs from a failed result; callers
// must not read it as either verdict. The switch has no default, so compilers that warn about
// unhandled enumerators can point out a newly added kind.
std::optional<CheckResult> judgeRule(const Cell &cell, const Observed &observed) {
  switch (cell.kind) {
    case CellKind::kRate:
    case CellKind::kBatch:
      return std::nullopt;
    case CellKind::kRateChange:
      return rateChangeRule(cell, observed);
    case CellKind::kRelease:
      return releaseRule(cell, observed);
    case CellKind::kForwarding:
      return forwardingRule(observed);
    case CellKind::kOneShot:
      return oneShotRule(observed);
    case CellKind::kOnChange:
      return onChangeRule(observed);
    case CellKind::kTwoClients:
      return twoClientRule(cell, observed);
    case CellKind::kSession:
      return observedRule(observed);
  }
  return std::nullopt;
}

}  // namespace orvelt::suite
