// Copyright 2026 The ORVELT Authors.
//
// The battery's cells: which sessions each sensor gets, and their text.
#include "orvelt_suite/cells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace orvelt::suite {
namespace {

// Turns a list of sensors into scripted sessions, which are only written here, as lines of text.
// generateCells picks the cells by how a sensor reports; each is put together by a CellBuilder,
// whose calls append lines in the order they are made, so the order of a chain is the order of the
// session. The builder also adds up the run times that the cell carries. sessionCell and
// sessionText go between text and cells, and selectSensors cuts a sensor list down by name.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;

// The protocol carries rates in 1/1024 Hz: two rates that come to the same count are one.
int64_t protocolRate(double hz) { return std::llround(hz * 1024); }

double clampRate(double hz, const SuiteSensor &sensor) {
  // std::clamp needs an upper bound no lower than the lower one, hence the max: a fastestHz of 0
  // gives 1 Hz.
  return std::clamp(hz, kSlowestHz, std::max(kSlowestHz, sensor.fastestHz));
}

// The distinct rates of a list once clamped to the sensor's range, in the list's order.
std::vector<double> clampedRates(const std::vector<double> &rates, const SuiteSensor &sensor) {
  std::vector<double> out;
  for (double hz : rates) {
    const double clamped = clampRate(hz, sensor);
    // Compared after clamping and as protocol counts, so rates cut to the same limit collapse into
    // one. With fastestHz 104, the list 104, 200, 100 gives 104, 100: the 200 becomes a second 104
    // and is dropped.
    const bool seen = std::any_of(out.begin(), out.end(), [&](double other) {
      return protocolRate(other) == protocolRate(clamped);
    });
    if (!seen) {
      out.push_back(clamped);
    }
  }
  return out;
}

// The sample period in whole nanoseconds, 20000000 for 50 Hz. The rate must not be zero; callers
// pass clamped rates, which are at least 1 Hz.
uint64_t intervalOf(double hz) { return static_cast<uint64_t>(std::llround(1e9 / hz)); }

// A duration as the session language writes it, exact to the microsecond (rounded up).
std::string durationWord(uint64_t ns) {
  if (ns % kSecond == 0) {
    return std::to_string(ns / kSecond) + "s";
  }
  if (ns % kMs == 0) {
    return std::to_string(ns / kMs) + "ms";
  }
  // Adding 999 before the division rounds up, so a written run is never shorter than asked:
  // 1234567 ns becomes 1235us.
  return std::to_string((ns + 999) / 1000) + "us";
}

class CellBuilder {
 public:
  CellBuilder(const SuiteSensor &sensor, CellKind kind, std::string key,
              const std::vector<std::string> &setup) {
    cell_.sensor = sensor;
    cell_.kind = kind;
    cell_.key = sensor.name + "/" + key;
    // Setup lines come before anything the cell adds itself. They go in as plain text, so a run
    // among them would not count in durationNs.
    for (const std::string &line : setup) {
      add(line);
    }
  }
  CellBuilder &add(std::string text, std::string mark = "", int client = 0) {
    cell_.lines.push_back({std::move(text), client, std::move(mark)});
    return *this;
  }
  // The one place where durationNs grows. A run line added through add() is left out of the cell's
  // time.
  CellBuilder &run(uint64_t ns, std::string mark = "") {
    cell_.durationNs += ns;
    return add("run " + durationWord(ns), std::move(mark));
  }
  CellBuilder &configure(double hz, uint64_t latencyNs = 0, int client = 0) {
    std::string line = "configure " + cell_.sensor.name + " " + rateText(hz);
    // A zero latency is left off the line, so a cell that must write it out has to add the line
    // itself.
    if (latencyNs != 0) {
      line += " " + durationWord(latencyNs);
    }
    return add(line, "", client);
  }
  CellBuilder &verb(const std::string &verb, std::string mark = "", int client = 0) {
    return add(verb + " " + cell_.sensor.name, std::move(mark), client);
  }
  Cell &cell() { return cell_; }

  static std::string rateText(double hz) {
    std::string word = rateWord(hz);
    return word.substr(0, word.size() - 2);  // without "hz"
  }

 private:
  Cell cell_;
};

void continuousCells(const SuiteSensor &s, const std::vector<std::string> &setup, bool twoClients,
                     std::vector<Cell> *out) {
  // The sensor's own fastest rate goes first, so it gets a cell even when it is not in the
  // battery's list, and the rates above it then fold into that one.
  std::vector<double> rates{s.fastestHz};
  rates.insert(rates.end(), batteryRates().begin(), batteryRates().end());
  for (double hz : clampedRates(rates, s)) {
    CellBuilder b(s, CellKind::kRate, "rate/" + rateWord(hz), setup);
    b.cell().hz = hz;
    b.verb("find").configure(hz).run(3 * kSecond, "settle").run(5 * kSecond, "collect");
    b.verb("release");
    out->push_back(b.cell());
  }
  // A sensor no faster than 50 Hz gets one batch cell, since both rates clamp to the same value.
  for (double hz : clampedRates({s.fastestHz, 50}, s)) {
    const uint64_t latency = 10 * kSecond;
    // The 10s in the key is fixed text, so it has to change along with the latency above.
    CellBuilder b(s, CellKind::kBatch, "batch/" + rateWord(hz) + "-10s", setup);
    b.cell().hz = hz;
    b.cell().latencyNs = latency;
    // The run outlasts the 10 s latency by 3 s, so a full batch has time to come due before the
    // release.
    b.verb("find").configure(hz, latency).run(13 * kSecond).verb("release");
    out->push_back(b.cell());
  }
  {
    const double fast = clampRate(s.fastestHz, s);
    const double slow = kSlowestHz;
    CellBuilder b(s, CellKind::kRateChange, "rate-change/" + rateWord(fast) + "-" + rateWord(slow),
                  setup);
    b.cell().hz = fast;
    b.cell().otherHz = slow;
    // 0.5 s to settle, then room for the 50 samples judged and a few more.
    b.verb("find").configure(fast).run(kSecond);
    b.add("rate-change " + s.name + " " + CellBuilder::rateText(slow), "change");
    // At 1 Hz this is 0.5 s + 55 s = 55.5 s, by far the longest part of the cell; the way back at
    // 200 Hz takes 0.5 s + 275 ms = 775 ms.
    b.run(500 * kMs + 55 * intervalOf(slow));
    b.add("rate-change " + s.name + " " + CellBuilder::rateText(fast), "change");
    b.run(500 * kMs + 55 * intervalOf(fast)).verb("release");
    out->push_back(b.cell());
  }
  {
    const double hz = clampRate(50, s);
    const uint64_t latency = 200 * kMs;
    CellBuilder b(s, CellKind::kForwarding, "forwarding", setup);
    b.cell().hz = hz;
    b.verb("find").configure(hz, latency).run(kSecond);
    b.add("disable", "disable").run(2 * kSecond).add("enable", "enable").run(kSecond);
    b.verb("release");
    out->push_back(b.cell());
  }
  if (twoClients) {
    // Half the fastest rate at most, to leave the second client a faster one to ask for: a 200 Hz
    // sensor gives 25 against 200, a 30 Hz one 15 against 30. Near the 1 Hz floor the two can
    // meet.
    const double hz = clampRate(std::min(25.0, s.fastestHz / 2), s);
    CellBuilder b(s, CellKind::kTwoClients, "two-clients", setup);
    b.cell().hz = hz;
    b.cell().otherHz = clampRate(s.fastestHz, s);
    // Each request followed by the status as both clients read it; at the end each client
    // reads a while, so that it has taken every answer sent before.
    b.verb("find").configure(hz).run(kSecond).verb("status", "own");
    b.verb("find", "connected", 1).configure(b.cell().otherHz, 0, 1);
    b.run(kSecond).verb("status", "fast").verb("status", "fast", 1);
    // The second client now asks for less than the first one's rate, which tells the last request
    // winning from the fastest one winning.
    b.configure(kSlowestHz, 0, 1).run(kSecond).verb("status", "slow").verb("status", "slow", 1);
    b.verb("release", "", 1).run(kSecond).verb("status", "released");
    // The second client's run goes through add(), so only the first client's 100 ms counts in
    // durationNs, for 4.1 s in all.
    b.verb("status", "released", 1).add("run 100ms", "", 1).run(kSecond / 10);
    b.verb("release");
    out->push_back(b.cell());
  }
}

void releaseCell(const SuiteSensor &s, const std::vector<std::string> &setup,
                 std::vector<Cell> *out) {
  const double hz = clampRate(50, s);
  const uint64_t latency = 200 * kMs;
  CellBuilder b(s, CellKind::kRelease, "release", setup);
  b.cell().hz = hz;
  b.cell().latencyNs = latency;
  b.verb("find").configure(hz, latency).run(2 * kSecond);
  b.verb("release", "release").verb("status", "status").add("expect enabled == 0");
  // Listens on after the release for the latency, one sample period and a second more, so that
  // late batches show up: 200 ms + 20 ms + 1 s = 1220 ms at 50 Hz.
  b.run(latency + intervalOf(hz) + kSecond);
  out->push_back(b.cell());
}

}  // namespace

const std::vector<double> &batteryRates() {
  static const std::vector<double> rates{200, 100, 50, 25, 15, 10, 5, 1};
  return rates;
}

std::string rateWord(double hz) {
  char text[32];
  if (std::fabs(hz - std::round(hz)) < 1e-9) {
    std::snprintf(text, sizeof(text), "%lldhz", static_cast<long long>(std::llround(hz)));
  } else {
    std::snprintf(text, sizeof(text), "%.3f", hz);
    std::string word = text;
    // The decimal point stops the erasing, so zeros before it stay. 12.500 becomes 12.5, while
    // 14.9999 prints as 15.000, is cut to 15. and then loses the point.
    word.erase(word.find_last_not_of('0') + 1);
    if (word.back() == '.') {
      word.pop_back();
    }
    return word + "hz";
  }
  return text;
}

std::vector<Cell> generateCells(const std::vector<SuiteSensor> &sensors,
                                const std::vector<std::string> &setup, bool twoClients) {
  std::vector<Cell> cells;
  for (const SuiteSensor &s : sensors) {
    switch (s.reporting) {
      case Reporting::kContinuous:
        continuousCells(s, setup, twoClients, &cells);
        releaseCell(s, setup, &cells);
        break;
      case Reporting::kOnChange: {
        CellBuilder b(s, CellKind::kOnChange, "on-change", setup);
        // Rate 0 is passed as it is, without clamping, and the cell's hz stays 0.
        b.verb("find").configure(0).run(10 * kSecond).verb("release");
        cells.push_back(b.cell());
        releaseCell(s, setup, &cells);
        break;
      }
      case Reporting::kOneShot: {
        CellBuilder b(s, CellKind::kOneShot, "one-shot", setup);
        // Written by hand because configure() has no mode word and would drop the zero latency.
        b.verb("find").add("configure " + s.name + " 0 0 one-shot").run(20 * kSecond);
        b.verb("status", "status");
        cells.push_back(b.cell());
        break;
      }
    }
  }
  return cells;
}

Cell sessionCell(const std::string &key, const std::string &text) {
  Cell cell;
  cell.key = key;
  cell.kind = CellKind::kSession;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines are kept unread, blank ones and comments too, so durationNs stays 0 whatever runs the
    // text holds.
    cell.lines.push_back({line, 0, ""});
  }
  return cell;
}

std::string sessionText(const Cell &cell) {
  // One's own session goes back without a header; its text returns unchanged, but for a newline
  // added when the last line had none.
  if (cell.kind == CellKind::kSession) {
    std::string text;
    for (const CellLine &line : cell.lines) {
      text += line.text + "\n";
    }
    return text;
  }
  std::ostringstream out;
  out << "# orvelt-sim suite cell " << cell.key << "\n";
  for (const CellLine &line : cell.lines) {
    if (line.client != 0) {
      out << "# second client: " << line.text << "\n";
    } else {
      out << line.text << "\n";
    }
  }
  return out.str();
}

bool selectSensors(std::vector<SuiteSensor> *sensors, const std::string &list, std::string *error) {
  if (list.empty()) {
    return true;
  }
  // Chosen sensors are gathered apart, so an unknown name leaves *sensors as it was. They follow
  // the list's order, and a name given twice is taken twice.
  std::vector<SuiteSensor> chosen;
  std::istringstream words(list);
  // Names are matched exactly, spaces included: "gyro, accel" looks for " accel".
  for (std::string name; std::getline(words, name, ',');) {
    auto it = std::find_if(sensors->begin(), sensors->end(),
                           [&](const SuiteSensor &s) { return s.name == name; });
    if (it == sensors->end()) {
      std::string known;
      for (const SuiteSensor &s : *sensors) {
        known += (known.empty() ? "" : ", ") + s.name;
      }
      *error = "no sensor '" + name + "' on this link (there are: " + known + ")";
      return false;
    }
    chosen.push_back(*it);
  }
  *sensors = std::move(chosen);
  return true;
}

}  // namespace orvelt::suite
