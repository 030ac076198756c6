// Copyright 2026 The ORVELT Authors.
//
// orvelt.diff and orvelt.shrink's compiled half: the comparison and the shrinking of
// orvelt-sim diff and shrink (host/compare), so that Python gets the tool's results.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "bindings.h"
#include "orvelt_compare/diff.h"
#include "orvelt_compare/shrink.h"

namespace orvelt::python {
namespace {

// Each run opens a simulated runtime of its own, which a process holds one of at a time; a
// shrink's children copy the process, the open session's runtime with it.
void refuseWhileASessionIsOpen(const char *what) {
  if (simulationOpen()) {
    throw py::value_error(std::string(what) +
                          " runs simulated runtimes of its own: close the open simulated "
                          "orvelt.Session first");
  }
}

// Turns the reader's failure into a ValueError with its message, so callers get either a source
// that was read or an exception.
compare::SessionSource sourceOf(const std::string &file) {
  compare::SessionSource source;
  std::string error;
  if (!compare::readSessionSource(file, &source, &error)) {
    throw py::value_error(error);
  }
  return source;
}

}  // namespace

// Both functions keep one order: refuse an open session, check the arguments, read the file, work
// without the GIL, then build the Python result with the GIL held again.
void bindCompare(py::module_ &m) {
  m.def(
      "diff_builds",
      [](const std::string &a, const std::string &b, const std::string &file, uint64_t seed,
         const std::vector<std::string> &ignore) {
        refuseWhileASessionIsOpen("diff");
        compare::DiffOptions options;
        options.nanoappA = a;
        options.nanoappB = b;
        options.seed = seed;
        options.ignore = ignore;
        // An empty string means that the list is acceptable; otherwise it is the complaint.
        // Checking here rejects a bad entry before the file is read or a build is run.
        const std::string bad = compare::checkIgnored(ignore);
        if (!bad.empty()) {
          throw py::value_error("ignore: " + bad);
        }
        const compare::SessionSource source = sourceOf(file);
        compare::DiffResult result;
        std::string error;
        int status = 0;
        {
          // The comparison works on C++ values already converted from the arguments, so other
          // Python threads may run meanwhile. The braces matter: the GIL must be held again before
          // an exception is raised or a tuple is made.
          py::gil_scoped_release release;
          status = compare::diffBuilds(options, source, &result, &error);
        }
        // Only 2 raises; any other status goes on to return the result. The shrink below differs,
        // raising on every status but 0.
        if (status == 2) {
          throw py::value_error(error);
        }
        // Both renderings come from the same result, so the JSON and the text describe one
        // comparison.
        std::ostringstream json;
        compare::writeDiffJson(json, result);
        std::ostringstream text;
        compare::writeDiffText(text, result);
        return py::make_tuple(json.str(), text.str());
      },
      py::arg("a"), py::arg("b"), py::arg("file"), py::arg("seed") = 1,
      py::arg("ignore") = std::vector<std::string>{});
  m.def(
      "shrink_session",
      [](const std::string &file, const std::string &keep, const std::string &nanoapp,
         uint64_t seed, const std::string &profile, size_t budget, unsigned jobs, double timeout) {
        refuseWhileASessionIsOpen("shrink");
        compare::ShrinkOptions options;
        options.nanoapp = nanoapp;
        options.seed = seed;
        options.profile = profile;
        options.keep = keep;
        options.budget = budget;
        // 0 jobs means one per hardware thread; hardware_concurrency may itself return 0 when it
        // cannot tell, hence the floor of 1.
        options.jobs = jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs;
        // Written as a negation so that NaN, which compares false with everything, is refused
        // along with zero and negatives.
        if (!(timeout > 0)) {
          throw py::value_error("timeout must be above 0 seconds");
        }
        // Seconds become whole milliseconds, with the rest cut off: 1.2345 gives 1234.
        options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
        const compare::SessionSource source = sourceOf(file);
        compare::ShrinkResult result;
        std::string error;
        int status = 0;
        {
          py::gil_scoped_release release;
          status = compare::shrinkSession(options, source, &result, &error);
        }
        if (status != 0) {
          throw py::value_error(error);
        }
        std::ostringstream text;
        // The text is written from the options and the source as well as the result, so all three
        // must outlive the run.
        compare::writeShrunkSession(text, options, source, result);
        py::dict out;
        out["keep"] = result.keep;
        out["lines"] = result.lines;
        out["original_lines"] = result.originalLines;
        out["runs"] = result.runs;
        out["budget_spent"] = result.budgetSpent;
        out["text"] = text.str();
        return out;
      },
      py::arg("file"), py::arg("keep"), py::arg("nanoapp"), py::arg("seed"), py::arg("profile"),
      py::arg("budget"), py::arg("jobs"), py::arg("timeout"));
}

}  // namespace orvelt::python
