// Copyright 2026 The ORVELT Authors.
//
// Failing sessions shrunk (shrink.h).
#include "orvelt_compare/shrink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

#include "orvelt_checks/checks.h"
#include "orvelt_session/script.h"
#include "run_build.h"

namespace orvelt::compare {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// What a run's failures are, as Outcome names them.
class FailureCollector : public session::SessionObserver {
 public:
  // The collector does not own the outcome. It appends in the order events arrive, and that order
  // matters: firstFailure() takes the front entry as the failure to keep when none is asked for.
  explicit FailureCollector(Outcome *outcome) : outcome_(outcome) {}
  void onExpect(const session::ExpectEvent &event) override {
    if (!event.ok) {
      std::string text = "expect";
      for (const std::string &word : event.words) {
        text += " " + word;
      }
      outcome_->failures.push_back(text);
    }
  }
  void onError(const session::ErrorEvent &event) override {
    outcome_->failures.push_back("error " + event.message);
  }
  void onSummary(const session::SummaryEvent &event) override {
    if (!event.final) {
      return;
    }
    for (const session::SensorReport &sensor : event.sensors) {
      for (const session::Verdict &verdict : sensor.checks) {
        if (verdict.failing()) {
          // Sensor and check are joined with no leading word, as in "gyro event-gap". failsAs()
          // therefore compares such an entry whole, while entries starting with "expect " or
          // "error " may also match in part.
          outcome_->failures.push_back(verdict.sensor + " " + verdict.check);
        }
      }
    }
    if (!event.runtimeProblems.empty()) {
      outcome_->failures.push_back("runtime problem");
    }
  }

 private:
  Outcome *outcome_;
};

// The outcome as the child writes it to its parent: a line a failure, the status last.
std::string encode(const Outcome &outcome) {
  std::string text;
  for (const std::string &failure : outcome.failures) {
    std::string one = failure;
    // The format is one failure per line, so a newline inside a message would cut it in two and
    // the remainder would be lost or misread by decode().
    std::replace(one.begin(), one.end(), '\n', ' ');
    text += "fail " + one + "\n";
  }
  return text + "status " + std::to_string(outcome.status) + "\n";
}

// Adds to the outcome without clearing it, so it expects a fresh one. False means no status line
// came, as when the child died or exited before reporting; the caller then counts the run as
// crashed, whatever failures were read before that.
bool decode(const std::string &text, Outcome *outcome) {
  std::istringstream in(text);
  bool haveStatus = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fail ", 0) == 0) {
      outcome->failures.push_back(line.substr(5));
    } else if (line.rfind("status ", 0) == 0) {
      outcome->status = std::atoi(line.c_str() + 7);
      haveStatus = true;
    }
  }
  return haveStatus;
}

// A pipe may take only part of the text, so writing goes on from where the last write stopped. An
// interrupted write is repeated; any other failure ends the attempt, and the parent judges the run
// by what it has received.
void writeAll(int fd, const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    at += static_cast<size_t>(n);
  }
}

// Candidates run in child processes, at most `jobs` at a time, each bounded in real time.
class Runner {
 public:
  Runner(const ShrinkOptions &options, const std::string &name) : options_(options), name_(name) {}

  // Runs every candidate to an end, a crash or the bound, and returns outcomes[i] for
  // candidates[i], in whatever order the children finish. Search depends on that order to choose
  // the first failing candidate.
  std::vector<Outcome> runAll(const std::vector<Lines> &candidates,
                              std::chrono::milliseconds bound) {
    struct Child {
      pid_t pid = -1;
      int fd = -1;
      size_t index = 0;
      Clock::time_point start;
      std::string output;
      bool hung = false;
    };
    std::vector<Outcome> outcomes(candidates.size());
    std::vector<Child> running;
    size_t next = 0;
    // With zero jobs no child would ever start and the loop below would not end, so at least one
    // is allowed.
    const unsigned jobs = std::max(1u, options_.jobs);
    while (next < candidates.size() || !running.empty()) {
      while (next < candidates.size() && running.size() < jobs) {
        Child child;
        child.index = next;
        child.start = Clock::now();
        if (!start(candidates[next], &child.pid, &child.fd)) {
          outcomes[next].crashed = true;  // a child that could not start fails nothing kept
          outcomes[next].status = -1;
        } else {
          running.push_back(child);
        }
        ++next;
      }
      // The loop above leaves nothing running only when all remaining candidates failed to start,
      // so there is nothing to poll and the outer condition ends the loop.
      if (running.empty()) {
        continue;
      }
      std::vector<pollfd> fds;
      int waitMs = 1000;
      const Clock::time_point now = Clock::now();
      for (const Child &child : running) {
        fds.push_back({child.fd, POLLIN, 0});
        // The wait is the time left to the nearest deadline, at most a second and never negative.
        // With 300 ms and 40 ms left for two children, poll() sleeps at most 40 ms, so a hung
        // child is noticed close to its bound.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(child.start + bound - now)
                .count();
        waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(waitMs, left)));
      }
      ::poll(fds.data(), fds.size(), waitMs);
      // Goes from the last to the first because finished children are erased on the way: erasing
      // entry k moves only those after it, which are already handled, so fds[k] and running[k]
      // still belong together. If poll() was interrupted, revents are still the zeros set above
      // and only the deadlines count.
      for (size_t k = running.size(); k-- > 0;) {
        Child &child = running[k];
        bool done = false;
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char buffer[4096];
          const ssize_t n = ::read(child.fd, buffer, sizeof(buffer));
          // Text may come in several pieces, so it is gathered until read() returns 0, the end of
          // the pipe once no process holds its write end. A read that was interrupted is tried
          // again on the next round.
          if (n > 0) {
            child.output.append(buffer, static_cast<size_t>(n));
          } else if (n == 0 || errno != EINTR) {
            done = true;
          }
        }
        // A child whose pipe has already ended is done and is not called hung, even if its bound
        // has passed in the meantime.
        if (!done && Clock::now() - child.start >= bound) {
          ::kill(child.pid, SIGKILL);
          child.hung = true;
          done = true;
        }
        if (!done) {
          continue;
        }
        int wstatus = 0;
        // Reaping the child gives its exit state and leaves no zombie behind; a signal arriving
        // during the wait only repeats it.
        while (::waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        ::close(child.fd);
        Outcome &outcome = outcomes[child.index];
        // Measured from before the fork until after the reaping. shrinkSession() derives the bound
        // for all candidates from this figure of the original run.
        outcome.wallSeconds = std::chrono::duration<double>(Clock::now() - child.start).count();
        if (child.hung) {
          outcome.hung = true;
        } else if (WIFSIGNALED(wstatus) || !decode(child.output, &outcome)) {
          outcome.crashed = true;
        }
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    return outcomes;
  }

 private:
  // Forks a child that runs the session and sends its outcome through a pipe. The parent gets the
  // pid and the read end, which runAll() must reap and close. On failure both outputs are left as
  // they were.
  bool start(const Lines &lines, pid_t *pid, int *fd) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      return false;
    }
    // Flushed before the fork so that the child does not inherit a copy of pending output and
    // write it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      return false;
    }
    if (child == 0) {
      ::close(pipeFds[0]);
      // What the run prints is nobody's business: only its outcome goes back.
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::signal(SIGPIPE, SIG_IGN);
      // From here the nanoapp runs in the child alone: a crash or an endless loop costs one
      // candidate, not the search.
      Outcome outcome;
      FailureCollector collector(&outcome);
      BuildRun run;
      run.nanoapp = options_.nanoapp;
      run.seed = options_.seed;
      run.profile = options_.profile;
      run.observers.push_back(&collector);
      SessionSource source;
      source.name = name_;
      source.lines = lines;
      std::string error;
      outcome.status = runBuild(run, source, &error);
      if (!error.empty()) {
        outcome.failures.push_back("error " + error);
      }
      // With SIGPIPE ignored, a vanished reader makes the write fail instead of killing the child.
      // The exit that follows skips the exit handlers and static destructors copied from the
      // parent.
      writeAll(pipeFds[1], encode(outcome));
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    *pid = child;
    *fd = pipeFds[0];
    return true;
  }

  // Both are references, so the options and the name must outlive the runner.
  const ShrinkOptions &options_;
  const std::string &name_;
};

// Candidate sessions tried, each once, against the budget.
class Search {
 public:
  Search(const ShrinkOptions &options, const std::string &name, const std::string &keep,
         std::chrono::milliseconds bound, ShrinkResult *result)
      : runner_(options, name), options_(options), keep_(keep), bound_(bound), result_(result) {}

  //! The first of the candidates, in order, that still fails as kept; -1 when none does (or
  //! the budget ran out before one did).
  long firstFailing(const std::vector<Lines> &candidates) {
    const size_t batch = std::max<size_t>(1, options_.jobs);
    for (size_t from = 0; from < candidates.size(); from += batch) {
      std::vector<Lines> toRun;
      std::vector<size_t> which;
      long found = -1;
      for (size_t k = from; k < std::min(candidates.size(), from + batch); ++k) {
        const auto known = seen_.find(candidates[k]);
        if (known != seen_.end()) {
          // A known failure ends the search for later candidates, but unknown ones before it in
          // the batch still run, as one of them may fail and come first.
          if (known->second && found < 0) {
            found = static_cast<long>(k);
          }
          continue;
        }
        if (found >= 0) {
          break;
        }
        // Candidates already queued still run. With a budget of 3, 2 runs made and 2 jobs, the
        // first unknown candidate is queued and the second marks the budget as spent; if the
        // queued one fails, it is still returned.
        if (result_->runs + toRun.size() >= options_.budget) {
          result_->budgetSpent = true;
          break;
        }
        toRun.push_back(candidates[k]);
        which.push_back(k);
      }
      if (!toRun.empty()) {
        const std::vector<Outcome> outcomes = runner_.runAll(toRun, bound_);
        result_->runs += toRun.size();
        for (size_t j = 0; j < outcomes.size(); ++j) {
          const bool fails = failsAs(outcomes[j], keep_);
          seen_[toRun[j]] = fails;
          // A candidate just run may come before one already known to fail. If 5 was known and 4
          // now fails, 4 is the answer, so the choice follows the candidates' order and not the
          // finishing order.
          if (fails && (found < 0 || static_cast<long>(which[j]) < found)) {
            found = static_cast<long>(which[j]);
          }
        }
      }
      if (found >= 0) {
        return found;
      }
      if (result_->budgetSpent) {
        return -1;
      }
    }
    return -1;
  }
  bool spent() const { return result_->budgetSpent; }

 private:
  Runner runner_;
  const ShrinkOptions &options_;
  // Refers to the keep inside the result, which must not change while the search lives.
  const std::string &keep_;
  const std::chrono::milliseconds bound_;
  ShrinkResult *result_;
  // Keyed by the whole session, true when it fails as kept.
  std::map<Lines, bool> seen_;
};

// Delta debugging (ddmin): the fewest lines, found by trying parts of the lines alone and
// then the lines without each part, in ever smaller parts.
Lines ddmin(Search &search, Lines lines) {
  size_t parts = 2;
  while (lines.size() >= 2 && !search.spent()) {
    const size_t size = lines.size();
    // No more parts than lines, so that no part is empty.
    parts = std::min(parts, size);
    std::vector<Lines> subsets;
    std::vector<Lines> complements;
    for (size_t k = 0; k < parts; ++k) {
      // Integer bounds cover every line once even when the division is uneven: 14 lines in 3 parts
      // give 0 to 4, 4 to 9 and 9 to 14, each end excluded.
      const size_t begin = k * size / parts;
      const size_t end = (k + 1) * size / parts;
      subsets.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                           lines.begin() + static_cast<std::ptrdiff_t>(end));
      Lines rest(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(begin));
      rest.insert(rest.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
      complements.push_back(std::move(rest));
    }
    long found = search.firstFailing(subsets);
    if (found >= 0) {
      lines = subsets[static_cast<size_t>(found)];
      // A part that fails alone is a new, smaller problem, so the division starts again from
      // halves.
      parts = 2;
      continue;
    }
    // With two parts each complement is the other part, tried already.
    found = parts > 2 ? search.firstFailing(complements) : -1;
    if (found >= 0) {
      lines = complements[static_cast<size_t>(found)];
      // One part is gone, so one fewer keeps the parts about the same size: after dropping one of
      // 4, the rest is tried in 3.
      parts = std::max<size_t>(parts - 1, 2);
      continue;
    }
    // Each part was a single line, and neither one alone nor the rest without it failed, so no
    // finer division is left to try.
    if (parts >= size) {
      break;
    }
    parts = std::min(size, parts * 2);
  }
  // The loop stops at a single line, so the empty session is tried separately: a failure that
  // needs no command at all shrinks to nothing. Index 0 is the only candidate.
  if (lines.size() == 1 && !search.spent() && search.firstFailing({Lines{}}) == 0) {
    lines.clear();
  }
  return lines;
}

// Uses the largest unit that gives a whole number, so nothing is rounded: 10000000000 becomes
// "10s" and 2500000000 becomes "2500ms".
std::string durationText(uint64_t ns) {
  if (ns % 1000000000u == 0) {
    return std::to_string(ns / 1000000000u) + "s";
  }
  if (ns % 1000000u == 0) {
    return std::to_string(ns / 1000000u) + "ms";
  }
  if (ns % 1000u == 0) {
    return std::to_string(ns / 1000u) + "us";
  }
  return std::to_string(ns) + "ns";
}

std::string rateText(double hz) {
  char text[32];
  // Ten significant digits without trailing zeros: 100 gives "100" and 12.5 gives "12.5".
  std::snprintf(text, sizeof(text), "%.10g", hz);
  return text;
}

std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

//! The shortest a run is halved to, and the slowest a rate.
constexpr uint64_t kShortestRunNs = 1000000;
constexpr double kSlowestHz = 1;

// The line with each value smaller than its own that the line could take, smallest first:
// a run's duration halved down to 1 ms, a configured rate halved down to 1 Hz, a sensor's
// imperfections one at a time left out.
std::vector<std::string> smallerForms(const std::string &line) {
  std::string error;
  const auto split = session::splitWords(line, &error);
  if (!split || split->empty()) {
    return {};
  }
  std::vector<std::string> words = *split;
  std::vector<std::string> forms;
  if (words[0] == "run" && words.size() == 2) {
    const auto ns = session::parseDuration(words[1]);
    if (!ns) {
      return {};
    }
    // Each shorter value goes to the front, so the smallest ends up first. From "run 20s" the
    // halves 10s, 5s, 2500ms and so on are made, and the list begins with the last one not under 1
    // ms.
    for (uint64_t shorter = *ns / 2; shorter >= kShortestRunNs; shorter /= 2) {
      forms.insert(forms.begin(), "run " + durationText(shorter));
    }
  } else if ((words[0] == "configure" || words[0] == "rate-change") && words.size() >= 3) {
    char *end = nullptr;
    const double hz = std::strtod(words[2].c_str(), &end);
    // Refuses a word that is not wholly a number, and a rate that is zero, negative or not a
    // number; such a line is left as it is.
    if (end == nullptr || *end != '\0' || !(hz > 0)) {
      return {};
    }
    for (double slower = hz / 2; slower >= kSlowestHz; slower /= 2) {
      words[2] = rateText(slower);
      forms.insert(forms.begin(), joined(words));
    }
  } else if (words[0] == "sensor" && words.size() >= 4 && words.size() % 2 == 0 &&
             words[2] != "feed") {
    // Imperfections are pairs of words after the sensor's name. "sensor gyro drop 10% jitter 1%"
    // gives "sensor gyro jitter 1%" and then "sensor gyro drop 10%". With one pair left there is
    // no form, since dropping the whole line was ddmin()'s work.
    for (size_t k = 2; k + 1 < words.size() && words.size() > 4; k += 2) {
      std::vector<std::string> fewer = words;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k),
                  fewer.begin() + static_cast<std::ptrdiff_t>(k) + 2);
      forms.push_back(joined(fewer));
    }
  }
  return forms;
}

// Each line cut down to the smallest form that still fails, a line at a time.
Lines smallerValues(Search &search, Lines lines) {
  for (size_t k = 0; k < lines.size() && !search.spent(); ++k) {
    for (bool again = true; again && !search.spent();) {
      again = false;
      const std::vector<std::string> forms = smallerForms(lines[k]);
      std::vector<Lines> candidates;
      for (const std::string &form : forms) {
        Lines candidate = lines;
        candidate[k] = form;
        candidates.push_back(std::move(candidate));
      }
      // The forms of a run or a rate come smallest first, so one call finds the smallest that
      // fails. A line without forms gives no candidates and -1.
      const long found = search.firstFailing(candidates);
      if (found >= 0) {
        lines[k] = forms[static_cast<size_t>(found)];
        // A sensor line left one imperfection fewer may lose another.
        again = lines[k].rfind("sensor ", 0) == 0;
      }
    }
  }
  return lines;
}

}  // namespace

// A hang or a crash matches only its own name, even if failures were recorded too. Otherwise the
// keep may be an exit status, a whole failure, an expect without its first word, or a piece of an
// expect or error: "no such" matches "error no such sensor", but "gyro" does not match "gyro
// jitter".
bool failsAs(const Outcome &outcome, const std::string &keep) {
  if (keep == "hang") {
    return outcome.hung;
  }
  if (keep == "crash") {
    return outcome.crashed;
  }
  if (outcome.hung || outcome.crashed) {
    return false;
  }
  if (keep.rfind("exit ", 0) == 0) {
    return std::to_string(outcome.status) == keep.substr(5);
  }
  for (const std::string &failure : outcome.failures) {
    if (failure == keep || failure == "expect " + keep) {
      return true;
    }
    const bool worded = failure.rfind("expect ", 0) == 0 || failure.rfind("error ", 0) == 0;
    if (worded && failure.find(keep) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Gives the failure in a form that failsAs() matches against the same outcome, so a keep chosen by
// default passes the check in shrinkSession(). Empty means the run did not fail.
std::string firstFailure(const Outcome &outcome) {
  if (outcome.hung) {
    return "hang";
  }
  if (outcome.crashed) {
    return "crash";
  }
  if (!outcome.failures.empty()) {
    return outcome.failures.front();
  }
  return outcome.status != 0 ? "exit " + std::to_string(outcome.status) : "";
}

// Runs the original once to settle what to keep, then drops lines, then cuts values. Returns 0
// with the shrunk lines, or 2 with the reason in the error when the original does not fail as
// asked; the result then holds the original's outcome but no shrunk lines.
int shrinkSession(const ShrinkOptions &options, const SessionSource &source, ShrinkResult *result,
                  std::string *error) {
  Lines lines;
  for (const std::string &line : source.lines) {
    if (isCommandLine(line)) {
      lines.push_back(line);
    }
  }
  result->originalLines = lines.size();
  Runner runner(options, source.name);
  // This run goes straight to the runner, so it counts neither in the result's runs nor against
  // the budget.
  result->original = runner.runAll({lines}, options.timeout).front();
  result->keep = options.keep.empty() ? firstFailure(result->original) : options.keep;
  if (result->keep.empty()) {
    *error = source.name + " does not fail: there is nothing to keep";
    return 2;
  }
  if (!failsAs(result->original, result->keep)) {
    const std::string first = firstFailure(result->original);
    *error =
        source.name + " does not fail as '" + result->keep + "'" +
        (first.empty() ? ": it does not fail at all" : "; its first failure is '" + first + "'");
    return 2;
  }
  // A candidate may take a few times the original's time before it counts as a hang; a hang
  // kept takes the whole bound.
  std::chrono::milliseconds bound = options.timeout;
  // An original of 0.8 s gives candidates 8 s; one of 0.2 s would give 2 s and is raised to 5 s.
  // The timeout given in the options remains the upper limit.
  if (!result->original.hung) {
    const auto scaled = std::chrono::milliseconds(
        static_cast<long long>(std::ceil(result->original.wallSeconds * 10 * 1000)));
    bound = std::min(options.timeout, std::max(std::chrono::milliseconds(5000), scaled));
  }
  Search search(options, source.name, result->keep, bound, result);
  // Lines go first, so that the value trials run sessions that are already short.
  lines = ddmin(search, lines);
  lines = smallerValues(search, lines);
  result->lines = lines;
  return 0;
}

// The header lines begin with # and the commands follow unchanged, so the output can be run as a
// session itself, with the seed and profile it names.
void writeShrunkSession(std::ostream &out, const ShrinkOptions &options,
                        const SessionSource &source, const ShrinkResult &result) {
  out << "# shrunk by orvelt-sim shrink from " << source.name << ": keeps '" << result.keep << "'\n"
      << "# " << result.lines.size() << " of its " << result.originalLines << " command lines, in "
      << result.runs << " runs"
      << (result.budgetSpent ? " (the budget, " + std::to_string(options.budget) +
                                   " runs, was spent: it may shrink further)"
                             : "")
      << "\n"
      << "# rerun: orvelt-sim --seed " << options.seed << " --profile " << options.profile
      << " FILE\n";
  for (const std::string &line : result.lines) {
    out << line << "\n";
  }
}

}  // namespace orvelt::compare
