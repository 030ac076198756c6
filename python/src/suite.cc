// Copyright 2026 The ORVELT Authors.
//
// orvelt._core's battery and cells, for the sweep (orvelt/sweep.py): the battery's cells as
// session text, and one cell run in a fresh session with its verdicts, figures and digest, the
// SHA-256 of every response and batch the host received with its receive time. A cell over
// the simulator opens the process's one simulated runtime for its run and closes it after.
#include <openssl/evp.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "orvelt_links/links.h"
#include "orvelt_session/events.h"
#include "orvelt_session/interrupt.h"
#include "orvelt_suite/cells.h"
#include "orvelt_suite/runner.h"

namespace orvelt::python {
namespace {

// Every response and batch, in the order received: receive time and message type as 8 and 4
// little-endian bytes, then the record's bytes.
class Digest : public session::SessionObserver {
 public:
  // One context gathers the whole run's events, so the order in which they arrive is part of the
  // result. The object owns the raw pointer, which is why copying is deleted: two owners would
  // free it twice.
  Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Digest() override { EVP_MD_CTX_free(context_); }
  Digest(const Digest &) = delete;
  Digest &operator=(const Digest &) = delete;

  void onResponse(const session::ResponseEvent &e) override {
    // The record goes in as it lies in memory, so its field layout, byte order and padding all
    // shape the digest; changing the struct changes the digest of an otherwise identical run.
    add(e.timeNs, e.type, &e.record, sizeof(e.record));
  }
  void onBatch(const session::BatchEvent &e) override {
    // An event without a record adds nothing, not even its time and type.
    if (e.record != nullptr) {
      add(e.timeNs, e.type, e.record, sizeof(*e.record));
    }
  }
  // Finalises the context, so it is called once, after the last event; nothing can be added
  // afterwards.
  std::string hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_, sum, &size);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      // High nibble first: a byte of 0xa7 gives "a" and then "7".
      out += kDigits[sum[i] >> 4];
      out += kDigits[sum[i] & 15];
    }
    return out;
  }

 private:
  void add(uint64_t timeNs, uint32_t type, const void *record, size_t size) {
    unsigned char head[12];
    for (int i = 0; i < 8; ++i) {
      head[i] = static_cast<unsigned char>(timeNs >> (8 * i));
    }
    // Shifting makes these bytes the same on a host of either byte order: type 0x0102 is written
    // as 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
      head[8 + i] = static_cast<unsigned char>(type >> (8 * i));
    }
    EVP_DigestUpdate(context_, head, sizeof(head));
    EVP_DigestUpdate(context_, record, size);
  }
  EVP_MD_CTX *context_;
};

// Checks everything before a link is opened, and reads a Python object for the seed, so the caller
// must hold the GIL.
session::LinkOptions linkOptions(const std::string &link, const std::string &nanoapp,
                                 py::handle seed, double timeoutSeconds) {
  const std::string unknown = session::checkLinkName(link);
  if (!unknown.empty()) {
    throw py::value_error(unknown);
  }
  if (session::isSimulatorLink(link) && simulationOpen()) {
    throw py::value_error(
        "a simulated session is open in this process; the simulated runtime is one per "
        "process: close() it first");
  }
  // Phrased as a negated range so that NaN, which fails every comparison, is refused as well.
  if (!(timeoutSeconds > 0 && timeoutSeconds <= 3600)) {
    throw py::value_error("timeout must be above 0 and at most 3600 seconds");
  }
  session::LinkOptions options;
  options.name = link;
  options.nanoapp = nanoapp;
  options.seed = toInt<uint64_t>(seed, "seed");
  // The cast drops any fraction of a millisecond: 0.0125 s is 12.5 ms and becomes 12.
  options.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  return options;
}

suite::LinkFactory factoryOf(const session::LinkOptions &options) {
  // Captures the options by value, so the factory stays usable after the caller's reference is
  // gone.
  return [options](std::string *error) {
    std::string description;
    return session::openLink(options, &description, error);
  };
}

// The battery on the link's sensors; SessionError-like RuntimeError when they cannot be found.
std::vector<suite::Cell> batteryOf(const session::LinkOptions &options, const std::string &sensors,
                                   const std::vector<std::string> &setup) {
  std::string error;
  std::optional<std::vector<suite::SuiteSensor>> found;
  {
    // The GIL is given up only for discovery, which touches no Python object, and is held again
    // before anything below can throw into Python.
    py::gil_scoped_release release;
    found = suite::discoverSensors(factoryOf(options), &error);
  }
  // The order matters: selection dereferences the list, so it runs only when discovery produced
  // one. Whichever step fails leaves its reason in the same string.
  if (!found || !suite::selectSensors(&*found, sensors, &error)) {
    throw std::runtime_error(error);
  }
  return suite::generateCells(*found, setup, !session::isSimulatorLink(options.name));
}

py::list suiteCells(const std::string &link, const std::string &nanoapp, py::handle seed,
                    double timeout, const std::string &sensors,
                    const std::vector<std::string> &setup) {
  py::list out;
  for (const suite::Cell &cell :
       batteryOf(linkOptions(link, nanoapp, seed, timeout), sensors, setup)) {
    py::dict row;
    row["key"] = cell.key;
    row["sensor"] = cell.sensor.name;
    row["text"] = suite::sessionText(cell);
    row["duration_ns"] = cell.durationNs;
    out.append(row);
  }
  return out;
}

// A cell's deadline in real time: past it, the session is asked to stop (the run under way
// ends within a slice, a device's wait within 50 ms), as Ctrl-C would. The process runs one cell
// at a time, so the process's one interrupt flag is the cell's.
class Deadline {
 public:
  // With zero or a negative number no thread starts, and stop() then just returns false.
  explicit Deadline(double seconds) {
    if (seconds > 0) {
      watchdog_ = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a spurious wakeup and a cell that ended before this thread
        // took the lock; the wait yields false only if time ran out with the cell still going.
        if (!done_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return over_; })) {
          passed_ = true;
          session::requestInterrupt();
        }
      });
    }
  }
  // Covers an exception leaving the run: destroying a thread that is still joinable would
  // terminate the process. After an explicit stop() this second call finds nothing to join.
  ~Deadline() { stop(); }
  Deadline(const Deadline &) = delete;
  Deadline &operator=(const Deadline &) = delete;
  //! The cell is over: true when its deadline passed first.
  bool stop() {
    if (watchdog_.joinable()) {
      {
        // Setting the flag under the mutex keeps the wakeup from being lost between the watchdog's
        // check and its sleep. The lock is dropped before the join because the watchdog needs it
        // to return from its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
      }
      done_.notify_one();
      watchdog_.join();
      // Read and cleared only after the join, when the watchdog can no longer raise the interrupt;
      // left set, it would carry over into the next cell.
      if (passed_) {
        session::clearInterrupt();
      }
    }
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  bool passed_ = false;
  std::thread watchdog_;
};

py::dict runCell(const std::string &key, const std::string &nanoapp,
                 std::optional<std::string> text, const std::string &link, py::handle seed,
                 double timeout, const std::string &sensors, const std::vector<std::string> &setup,
                 const std::string &profile, double deadlineSeconds) {
  const session::LinkOptions options = linkOptions(link, nanoapp, seed, timeout);
  const auto &profiles = suite::profileNames();
  if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end()) {
    throw py::value_error("unknown profile '" + profile + "'");
  }
  std::optional<suite::Cell> cell;
  if (text) {
    // With text given, no discovery takes place: the key is simply passed along, and the sensors
    // and setup arguments go unused.
    cell = suite::sessionCell(key, *text);
  } else {
    for (suite::Cell &c : batteryOf(options, sensors, setup)) {
      if (c.key == key) {
        // Moving out of the loop's vector is fine because the search ends here.
        cell = std::move(c);
        break;
      }
    }
    if (!cell) {
      throw py::value_error("the battery has no cell " + key);
    }
  }
  Digest digest;
  suite::RunOptions run;
  run.open = factoryOf(options);
  run.profile = profile;
  // The session gets a pointer to the local digest, which outlives the run and is read only after
  // it.
  run.prepare = [&digest](session::Session &s) { s.addObserver(&digest); };
  suite::CellResult result;
  bool late = false;
  {
    py::gil_scoped_release release;
    // Declared after the GIL release, so it is destroyed first and a join during unwinding happens
    // without the GIL.
    Deadline deadline(deadlineSeconds);
    result = suite::runCell(*cell, run);
    late = deadline.stop();
  }
  // A passed deadline overrides even a cell that finished with a pass, and replaces its error
  // text; the checks and figures gathered so far are still returned.
  if (late) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", deadlineSeconds);
    result.passed = false;
    result.error = std::string("past its deadline of ") + limit + " s (--cell-timeout): stopped";
  }
  py::list checks;
  for (const suite::CheckResult &c : result.checks) {
    // A value or limit that the check lacks becomes None, so the tuple has six places either way.
    checks.append(py::make_tuple(c.name, c.ok, c.detail,
                                 c.value ? py::object(py::float_(*c.value)) : py::none(),
                                 c.limit ? py::object(py::float_(*c.limit)) : py::none(), c.unit));
  }
  py::list figures;
  for (const suite::CellFigures &f : result.figures) {
    py::dict row;
    row["sensor"] = f.sensor;
    row["received"] = f.received;
    row["batches"] = f.batches;
    row["gaps"] = f.gaps;
    row["measured_hz"] = f.measuredHz;
    row["jitter_p95_ns"] = f.jitterP95Ns;
    row["latency_p95_ns"] = f.latencyP95Ns;
    figures.append(row);
  }
  py::dict out;
  out["key"] = result.key;
  out["passed"] = result.passed;
  out["error"] = result.error;
  out["checks"] = checks;
  out["figures"] = figures;
  out["digest"] = digest.hex();
  out["virtual_ns"] = result.virtualNs;
  out["text"] = suite::sessionText(*cell);
  return out;
}

}  // namespace

void bindSuite(py::module_ &m) {
  m.def("suite_cells", &suiteCells, py::arg("link"), py::arg("nanoapp"), py::arg("seed") = 1,
        py::arg("timeout") = 1.0, py::arg("sensors") = "",
        py::arg("setup") = std::vector<std::string>{},
        "The standard battery's cells on the link's sensors: key, sensor, session text, "
        "duration_ns.");
  m.def("suite_profiles", &suite::profileNames, "The profiles a cell can be judged under.");
  // Argument names are matched to runCell's parameters by position, so the two lists must keep the
  // same order.
  m.def("run_cell", &runCell, py::arg("key"), py::arg("nanoapp"), py::arg("text") = std::nullopt,
        py::arg("link") = "sim", py::arg("seed") = 1, py::arg("timeout") = 1.0,
        py::arg("sensors") = "", py::arg("setup") = std::vector<std::string>{},
        py::arg("profile") = "standard", py::arg("deadline") = 0.0,
        "Runs one cell in a fresh session: the battery's cell key, or the session text given; "
        "returns its verdicts, figures and digest. Past deadline seconds of real time (0: none) "
        "the cell is stopped and is an error.");
}

}  // namespace orvelt::python
