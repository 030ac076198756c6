// Copyright 2026 The ORVELT Authors.
//
// A JUnit XML report for CI systems: one test case per expectation, per bad line or message,
// per summary check of a sensor, and per rule the nanoapp broke in the runtime.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvelt_outputs/renderers.h"
#include "orvelt_session/output_file.h"

namespace orvelt::session {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t utf8Length(const std::string &text, size_t i) {
  // Read as unsigned, since where char is signed a byte such as 0xC3 would be negative, pass for
  // less than 0x80 and count as one ASCII character.
  const auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A
  // continuation byte such as 0x80 matches no pattern and gives 0.
  const size_t n = lead < 0x80           ? 1
                   : (lead >> 5) == 0x6  ? 2
                   : (lead >> 4) == 0xE  ? 3
                   : (lead >> 3) == 0x1E ? 4
                                         : 0;
  // A sequence cut off by the end of the text also counts as invalid, which keeps the loop below
  // inside the string.
  if (n == 0 || i + n > text.size()) {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return n;
}

// Text as an XML attribute value: markup escaped; control bytes (not allowed in XML 1.0) and
// bytes that are not UTF-8 replaced with '?'.
std::string attribute(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const size_t n = utf8Length(text, i);
    if (n > 1) {
      out.append(text, i, n);
      // The loop's own ++i steps over the last byte of the sequence.
      i += n - 1;
      continue;
    }
    if (n == 0) {
      // Just this one byte is replaced and the scan resumes at the next, so valid text after a
      // stray byte is kept.
      out += '?';
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        // Written as a character reference, because an XML parser turns a literal line break or
        // tab in an attribute into a space.
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        break;
    }
  }
  return out;
}

}  // namespace

std::string xmlAttribute(const std::string &text) { return attribute(text); }

JUnitWriter::JUnitWriter(std::string path, std::string suite, ErrorSink onError)
    : path_(std::move(path)), suite_(std::move(suite)), onError_(std::move(onError)) {}

void JUnitWriter::onExpect(const ExpectEvent &e) {
  cases_.push_back(
      {"expect", e.where + ": " + e.text, e.ok ? Outcome::kPassed : Outcome::kFailed, e.actual});
}

void JUnitWriter::onError(const ErrorEvent &e) {
  // onSummary reports a failed write under path_, so an error that comes back with that name adds
  // no case.
  if (e.where != path_) {  // not about this report itself
    cases_.push_back({"error", e.where, Outcome::kFailed, e.message});
  }
}

void JUnitWriter::onSummary(const SummaryEvent &e) {
  // Interim summaries write nothing; the cases go on collecting until the final one.
  if (!e.final) {
    return;
  }
  for (const SensorReport &r : e.sensors) {
    // One more than the highest segment index, needed in full before the first name is built: with
    // segments 0 and 1 the names get [0] and [1], with segment 0 alone they get no index.
    int segments = 0;
    for (const Verdict &v : r.checks) {
      segments = std::max(segments, v.segment + 1);
    }
    for (const Verdict &v : r.checks) {
      const std::string sensor =
          r.name + (segments > 1 && v.segment >= 0 ? "[" + std::to_string(v.segment) + "]" : "");
      // Not judged is tested before failing(), so such a check is skipped in the report whatever
      // failing() says.
      const Outcome outcome = v.outcome == Verdict::Outcome::kNotJudged ? Outcome::kSkipped
                              : v.failing()                             ? Outcome::kFailed
                                                                        : Outcome::kPassed;
      cases_.push_back({"check." + e.profile, sensor + "." + v.check, outcome, v.detail});
    }
  }
  for (const std::string &p : e.runtimeProblems) {
    cases_.push_back({"summary.runtime", p, Outcome::kFailed, p});
  }
  // The totals stand in the opening tags, so they are counted before any case is written.
  size_t failures = 0;
  size_t skipped = 0;
  for (const Case &c : cases_) {
    failures += c.outcome == Outcome::kFailed ? 1 : 0;
    skipped += c.outcome == Outcome::kSkipped ? 1 : 0;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"orvelt\" tests=\"" + std::to_string(cases_.size()) + "\" failures=\"" +
         std::to_string(failures) + "\">\n";
  // Bad lines and messages are stored as kFailed, so they count under failures and errors stays 0.
  xml += "  <testsuite name=\"" + attribute(suite_) + "\" tests=\"" +
         std::to_string(cases_.size()) + "\" failures=\"" + std::to_string(failures) +
         "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\">\n";
  for (const Case &c : cases_) {
    xml += "    <testcase classname=\"" + attribute(c.classname) + "\" name=\"" +
           attribute(c.name) + "\"";
    if (c.outcome == Outcome::kPassed) {
      xml += "/>\n";
    } else {
      xml += std::string(c.outcome == Outcome::kFailed ? "><failure" : "><skipped") +
             " message=\"" + attribute(c.detail) + "\"/></testcase>\n";
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  std::string why;
  const int fd = openOutputFile(path_, &why);
  // A write may take only part of the data, so each round goes on from done. Without a descriptor
  // the loop does not run.
  for (size_t done = 0; fd >= 0 && done < xml.size();) {
    const ssize_t n = ::write(fd, xml.data() + done, xml.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A return of 0 sets no errno, hence the fixed text.
      why = n < 0 ? std::strerror(errno) : "write failed";
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close. An earlier reason is kept, as it came
  // first.
  if (fd >= 0 && ::close(fd) != 0 && why.empty()) {
    why = std::strerror(errno);
  }
  if (!why.empty()) {
    onError_(path_, "cannot write the JUnit report: " + why);
  }
}

}  // namespace orvelt::session
