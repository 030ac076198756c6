// Copyright 2026 The ORVELT Authors.
#include "orvelt_suite/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "orvelt_outputs/renderers.h"

namespace orvelt::suite {
namespace {

// Renders cells and their results as text lines, JSON records and a JUnit file. Each function
// works from its arguments alone and returns a string, except writeJUnit, which writes to disk and
// reports failure through its result and *error. Whether a failure is known is decided by the
// caller, who passes in the reason or the count. kindName and secondsText supply the wording that
// the listing, the estimate and the JSON share.
const char *kindName(CellKind kind) {
  switch (kind) {
    case CellKind::kRate:
      return "rate";
    case CellKind::kBatch:
      return "batch";
    case CellKind::kRateChange:
      return "rate-change";
    case CellKind::kRelease:
      return "release";
    case CellKind::kForwarding:
      return "forwarding";
    case CellKind::kOneShot:
      return "one-shot";
    case CellKind::kOnChange:
      return "on-change";
    case CellKind::kTwoClients:
      return "two-clients";
    case CellKind::kSession:
      return "session";
  }
  return "?";
}

std::string secondsText(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

}  // namespace

std::string listLine(const Cell &cell) {
  char text[160];
  // Keys are padded to 34 characters; a longer one pushes the other columns right, and snprintf
  // cuts the whole line at 159 characters.
  std::snprintf(text, sizeof(text), "%-34s %8s  %s", cell.key.c_str(),
                secondsText(cell.durationNs).c_str(), kindName(cell.kind));
  return text;
}

std::string estimate(const std::vector<Cell> &cells) {
  uint64_t total = 0;
  for (const Cell &c : cells) {
    // Summed in nanoseconds and rounded once at the end, so rounding errors do not pile up: two
    // cells of 1.26 s give 2.5 s, not 2.6 s.
    total += c.durationNs;
  }
  return std::to_string(cells.size()) + " cells, " + secondsText(total) + " of sensor time";
}

std::string textLine(const CellResult &result, const std::string &knownReason) {
  std::string line = (result.passed ? "PASS  " : "FAIL  ") + result.key;
  if (!knownReason.empty()) {
    line += "  (known: " + knownReason + ")";
  }
  if (!result.error.empty()) {
    // A cell that could not run shows its error in place of checks, on the same line.
    return line + "  error: " + result.error;
  }
  for (const CheckResult &c : result.checks) {
    if (!c.ok) {
      // Each failed check takes an indented line of its own, so the result can span several lines;
      // passed checks are not shown.
      line += "\n        " + c.name + ": " + c.detail;
    }
  }
  return line;
}

std::string jsonLine(const Cell &cell, const CellResult &result, const std::string &knownReason) {
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckResult &c : result.checks) {
    nlohmann::json check = {{"check", c.name}, {"passed", c.ok}, {"detail", c.detail}};
    // The figures go in together or not at all: a check without a value gets none of the three
    // fields, and a value without a limit is written with limit 0.
    if (c.value) {
      check["value"] = *c.value;
      check["limit"] = c.limit.value_or(0);
      check["unit"] = c.unit;
    }
    checks.push_back(std::move(check));
  }
  // The key and verdict come from the result, the sensor and kind from the cell, so the two
  // arguments must belong together.
  nlohmann::json record = {{"kind", "cell"},
                           {"key", result.key},
                           {"sensor", cell.sensor.name},
                           {"cell", kindName(cell.kind)},
                           {"passed", result.passed},
                           {"checks", checks},
                           {"virtual_ns", result.virtualNs},
                           {"wall_s", result.wallSeconds}};
  if (!result.error.empty()) {
    record["error"] = result.error;
  }
  if (!knownReason.empty()) {
    record["known"] = knownReason;
  }
  // Indent -1 keeps the record on one line. The replace handler puts a replacement character where
  // a string holds invalid UTF-8; the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string cellStartLine(const Cell &cell) {
  // JSON escapes the newlines of the session text, so the record still fits on one line.
  const nlohmann::json record = {
      {"kind", "cellStart"}, {"key", cell.key}, {"session", sessionText(cell)}};
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string totalsJson(const std::vector<CellResult> &results, size_t known,
                       const std::vector<std::string> *nowPassing) {
  const auto failed = static_cast<size_t>(
      std::count_if(results.begin(), results.end(), [](const CellResult &r) { return !r.passed; }));
  nlohmann::json record = {{"kind", "totals"}, {"cells", results.size()}, {"failed", failed}};
  // The pointer itself says whether there is a baseline: an empty list still writes all three
  // fields, null writes none.
  if (nowPassing != nullptr) {
    record["known"] = known;
    // Unsigned, so known must not exceed failed: 5 failed with 3 known leaves 2 new.
    record["new"] = failed - known;
    record["nowPassing"] = *nowPassing;
  }
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string totalsLine(const std::vector<CellResult> &results, size_t known) {
  size_t passed = 0;
  for (const CellResult &r : results) {
    passed += r.passed ? 1 : 0;
  }
  const size_t failed = results.size() - passed;
  // With 57 results, 3 failed and 2 of them known, this reads "57 cells: 54 passed, 3 failed (2
  // known, 1 new)". With known at 0 the brackets are left out.
  return std::to_string(results.size()) + " cells: " + std::to_string(passed) + " passed, " +
         std::to_string(failed) + " failed" +
         (known == 0 ? ""
                     : " (" + std::to_string(known) + " known, " + std::to_string(failed - known) +
                           " new)");
}

bool writeJUnit(const std::string &path, const std::vector<CellResult> &results,
                std::string *error) {
  using session::xmlAttribute;
  // The cases are built before the header, because the opening tags carry the totals that add()
  // counts along the way.
  std::string cases;
  size_t count = 0, failures = 0;
  auto add = [&](const std::string &classname, const std::string &name, bool ok,
                 const std::string &detail) {
    ++count;
    failures += ok ? 0 : 1;
    cases += "    <testcase classname=\"" + xmlAttribute(classname) + "\" name=\"" +
             xmlAttribute(name) + "\"";
    cases += ok ? "/>\n" : "><failure message=\"" + xmlAttribute(detail) + "\"/></testcase>\n";
  };
  for (const CellResult &r : results) {
    if (!r.error.empty()) {
      // A cell that could not run becomes one failed case named run. It counts among the failures,
      // which is why errors is always 0 below.
      add(r.key, "run", false, r.error);
    }
    for (const CheckResult &c : r.checks) {
      add(r.key, c.name, c.ok, c.detail);
    }
  }
  const std::string totals =
      " tests=\"" + std::to_string(count) + "\" failures=\"" + std::to_string(failures) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"orvelt\"" + totals + ">\n";
  xml += "  <testsuite name=\"orvelt-sim suite\"" + totals + " errors=\"0\">\n";
  xml += cases + "  </testsuite>\n</testsuites>\n";
  // Cleared so that a value left by an earlier call is not blamed for this write.
  errno = 0;
  std::ofstream out(path);
  out << xml;
  // Closing flushes what is still buffered, so a failure at that point is caught by the test below
  // as well.
  out.close();
  if (!out) {
    *error = "cannot write " + path + ": " + (errno ? std::strerror(errno) : "write failed");
    return false;
  }
  return true;
}

std::string sessionPath(const std::string &dir, const std::string &key) {
  // Slashes in the key become folders, which are not created here: out and gyro/rate/200hz give
  // out/gyro/rate/200hz.session.
  return dir + "/" + key + ".session";
}

}  // namespace orvelt::suite
