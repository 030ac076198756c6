// Copyright 2026 The ORVELT Authors.
//
// Readable output: a line per event, the summary table, and the error log.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "orvelt_host/protocol.h"
#include "orvelt_outputs/renderers.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::durationText;
using text::hz;
using text::seconds;

namespace {

std::string stamp(uint64_t ns) { return "t=" + seconds(ns) + "  "; }

// An expectation's words as written, quoting those that need it.
std::string expectation(const std::vector<std::string> &words) {
  std::string s = "expect";
  for (const std::string &w : words) {
    // An empty word is quoted too, or it would show only as a second space: the words accel, "max
    // rate" and an empty one give expect accel "max rate" "".
    const bool quote = w.empty() || w.find(' ') != std::string::npos;
    s += " " + (quote ? '"' + w + '"' : w);
  }
  return s;
}

std::string number(double v) { return text::general(v, 4); }

// The quality figures of a sensor, lines of their own under its row.
void qualityLines(std::ostream &out, const SensorReport &r) {
  // Up to three parts share this line: jitter, latency and future stamps. Each later part puts ";
  // " in front only when something already stands there, and with no part the line is left out.
  std::string timing;
  // The interval is the divisor of the share below, so a stream without one shows no jitter at
  // all.
  if (r.stream.jitterNs.count != 0 && r.stream.intervalNs != 0) {
    // The 95th percentile as a percentage of the interval: 500000 ns of jitter at an interval of
    // 10000000 ns gives 5.
    const double share = 100.0 * static_cast<double>(r.stream.jitterNs.p95) /
                         static_cast<double>(r.stream.intervalNs);
    timing = "jitter p50 " + text::roughDuration(r.stream.jitterNs.p50) + ", p95 " +
             text::roughDuration(r.stream.jitterNs.p95) + " (" + number(share) + "%), max " +
             text::roughDuration(r.stream.jitterNs.max) + " of " +
             text::roughDuration(r.stream.intervalNs);
  }
  if (r.stream.latencyNs.count != 0) {
    // One operand has to be a std::string, because two C strings cannot be joined with +.
    timing += (timing.empty() ? "" : "; ") + std::string("latency p50 ") +
              text::roughDuration(r.stream.latencyNs.p50) + ", p95 " +
              text::roughDuration(r.stream.latencyNs.p95) + ", max " +
              text::roughDuration(r.stream.latencyNs.max) + " (requested " +
              (r.stream.requestedLatencyNs == UINT64_MAX
                   ? std::string("default")
                   : text::roughDuration(r.stream.requestedLatencyNs)) +
              ")";
  }
  if (r.stream.future != 0) {
    timing += (timing.empty() ? "" : "; ") + std::to_string(r.stream.future) +
              " samples stamped after their receipt, by up to " +
              text::roughDuration(r.stream.futureMaxNs);
  }
  if (!timing.empty()) {
    out << "    " << timing << "\n";
  }
  // The first axis decides for the whole line: with neither a finite nor a non-finite value
  // counted there, no values are shown.
  if (r.stream.axes > 0 && r.stream.values[0].count + r.stream.values[0].nonFinite != 0) {
    static const char *const kAxes[] = {"x", "y", "z"};
    std::string values;
    // kAxes has three names, so a stream with more than one axis must not have more than three. A
    // single axis is named after its sensor type instead.
    for (int a = 0; a < r.stream.axes; ++a) {
      const AxisStats &v = r.stream.values[a];
      values +=
          std::string(a ? "; " : "") + (r.stream.axes == 1 ? text::valueName(r.type) : kAxes[a]);
      // An axis that had only NaN or infinite readings has no mean or range to show; the count of
      // those readings still follows.
      if (v.count != 0) {
        values += " mean " + text::valueText(v.mean, r.type) + " sd " + number(v.stddev) + " min " +
                  text::valueText(v.min, r.type) + " max " + text::valueText(v.max, r.type);
      } else {
        values += " no finite value";
      }
      if (v.nonFinite != 0) {
        values += ", " + std::to_string(v.nonFinite) + " not finite (NaN or infinite)";
      }
    }
    if (r.onChange) {
      values += ", " + std::to_string(r.stream.changes) + " changes";
    }
    out << "    " << values << "\n";
  }
  if (r.suppressed != 0) {
    out << "    " << r.suppressed << " suppressed while forwarding was off\n";
  }
  if (r.droppedByHeap != 0 || r.droppedBySend != 0) {
    out << "    dropped: " << r.droppedByHeap << " by the heap, " << r.droppedBySend
        << " by a refused send\n";
  }
  if (r.droppedBySensor != 0) {
    out << "    " << r.droppedBySensor << " left out by the simulated sensor on purpose\n";
  }
}

// A line per check that did not pass, then the names of those that did, per segment.
void checkLines(std::ostream &out, const SensorReport &r) {
  // The highest segment index plus one. The index is shown in names only when this is above 1.
  int segments = 0;
  for (const Verdict &v : r.checks) {
    segments = std::max(segments, v.segment + 1);
  }
  std::string passed;
  // This must differ from the first key: only the branch for a new key fills passed, and
  // passed.back() below needs a string that is not empty.
  int passedSegment = -2;
  std::string open, openDetail, openWho;  // a line of checks that did not pass
  const char *openOutcome = "";
  // Writes the held line, if there is one. The detail is added only here, so that further check
  // names can still be appended to the line before it goes out.
  const auto closeOpen = [&] {
    if (!open.empty()) {
      out << open << ": " << openDetail << "\n";
      open.clear();
    }
  };
  // Writes the list of passed checks gathered so far and empties it for the next segment.
  const auto flush = [&] {
    if (!passed.empty()) {
      out << "    checks passed" << passed << "\n";
      passed.clear();
    }
  };
  for (const Verdict &v : r.checks) {
    const std::string who =
        r.name +
        (segments > 1 && v.segment >= 0 ? "[" + std::to_string(v.segment) + "]" : std::string());
    // A pass that rests on the estimate is not listed with the plain passes; it gets a line of its
    // own below, like a check that did not pass.
    if (v.passed() && !v.passedByEstimate) {
      // With at most one segment, all checks share key 0, so those with a negative segment and
      // those of segment 0 end up in one list.
      const int key = segments > 1 ? v.segment : 0;
      if (key != passedSegment) {
        flush();
        // The text ends in a colon so that the first check name follows after a space and later
        // ones after a comma: "checks passed accel[1]: rate, gaps".
        passed = segments > 1 && v.segment >= 0 ? " " + who + ":" : ":";
        passedSegment = key;
      }
      passed += (passed.back() == ':' ? " " : ", ") + v.check;
      continue;
    }
    // The order matters: a pass that gets here needed the estimate, and only a judged check that
    // did not pass is split by whether it is enforced.
    const char *outcome = v.passed()                                  ? "PASSED BY THE ESTIMATE"
                          : v.outcome == Verdict::Outcome::kNotJudged ? "NOT JUDGED"
                          : v.enforced                                ? "FAILED"
                                                                      : "REPORTED";
    // Checks of a segment that end alike (no readings) share one line.
    if (!open.empty() && outcome == openOutcome && v.detail == openDetail && who == openWho) {
      // Two checks of one sensor with the same outcome and detail give, for example, "check NOT
      // JUDGED accel rate, gaps: no readings".
      open += ", " + v.check;
      continue;
    }
    closeOpen();
    open = "    check " + std::string(outcome) + " " + who + " " + v.check;
    openOutcome = outcome;
    openDetail = v.detail;
    openWho = who;
  }
  // The last held line and the last list of passes are still unwritten when the loop ends.
  closeOpen();
  flush();
}

// Appends the first sample's values to line, with the sensor's unit where it has one, by
// payload kind: 0.012, -0.034, 9.81 m/s^2; 1013.25 hPa; near or far.
void appendFirstValues(const BatchEvent &e, std::string &line) {
  // The caller must make sure that the batch has a sample; onBatch calls this only when
  // samples_len is above 0.
  const vrx_sens_sample_s_v01 &s = e.record->samples[0];
  const auto append = [&line](double v, int digits) { text::appendGeneral(line, v, digits); };
  switch (e.payload) {
    case protocol::PayloadKind::kThreeAxis:
      append(static_cast<double>(s.x), 4);
      line += ", ";
      append(static_cast<double>(s.y), 4);
      line += ", ";
      append(static_cast<double>(s.z), 4);
      break;
    case protocol::PayloadKind::kByte:  // bit 0 of the byte: 1.0 near, 0.0 far
      line += s.x != 0.0f ? "near" : "far";
      // Returns rather than breaks, so that no unit follows the word.
      return;
    case protocol::PayloadKind::kFloat:
      append(static_cast<double>(s.x), 6);  // six digits: a pressure's
      break;
    case protocol::PayloadKind::kOccurrence:
      return;
  }
  const char *unit = text::unitOf(e.sensorType);
  if (*unit) {
    line += ' ';
    line += unit;
  }
}

std::string reporting(const SimulatedSensor &s) {
  // One-shot is tested first and wins if both flags are set.
  return s.oneShot ? "one-shot" : s.onChange ? "on-change" : "continuous";
}

}  // namespace

std::string sensorTable(const std::vector<SimulatedSensor> &sensors) {
  char row[512];
  // The column widths here and in the row format below must change together, or the headings no
  // longer stand over their columns.
  std::snprintf(row, sizeof(row),
                "  %4s  %-12s %-36s %6s %12s %10s %10s  %-10s %5s %9s  %-34s  %s\n", "type",
                "short name", "name", "handle", "min interval", "max rate", "default", "reports",
                "fifo", "forwarded", "modes", "signal");
  std::string table = row;
  for (const SimulatedSensor &s : sensors) {
    const std::string modes =
        s.oneShot ? "one-shot, passive-one-shot, done" : "continuous, passive-continuous, done";
    // Nanoseconds between samples to samples per second: 5000000 ns gives 200 Hz. An interval of 0
    // shows "-" instead of dividing by zero.
    const std::string maxRate =
        s.minIntervalNs ? hz(1e9 / static_cast<double>(s.minIntervalNs)) + " Hz" : "-";
    const std::string defaultRate =
        s.defaultIntervalNs ? hz(1e9 / static_cast<double>(s.defaultIntervalNs)) + " Hz" : "-";
    const std::string fifo = s.fifoDepth ? std::to_string(s.fifoDepth) : "-";
    // The temporary strings behind these c_str() calls live until the end of the whole call, so
    // their pointers hold while the row is formatted.
    std::snprintf(row, sizeof(row),
                  "  %4u  %-12s %-36s %6" PRIu32 " %12s %10s %10s  %-10s %5s %9s  %-34s  %s\n",
                  s.type, text::typeName(s.type).c_str(), s.name.c_str(), s.handle,
                  durationText(s.minIntervalNs).c_str(), maxRate.c_str(), defaultRate.c_str(),
                  reporting(s).c_str(), fifo.c_str(), s.forwarded ? "yes" : "no", modes.c_str(),
                  s.signal.c_str());
    table += row;
  }
  return table;
}

void TextRenderer::onSensors(const SensorsEvent &e) {
  out_ << stamp(e.timeNs) << "sensors:\n" << sensorTable(e.sensors);
}

void TextRenderer::onResponse(const ResponseEvent &e) {
  const vrx_napp_evt_msg_s_v01 &r = e.record;
  std::ostringstream line;
  line << stamp(e.timeNs) << text::shortCommandName(e.type) << " rc " << r.rc;
  // The two ordinary codes, success and failed, are shown as bare numbers. Other codes get their
  // name, or "undeclared" when rcName returns null.
  if (r.rc != VRX_RC_SUCCESS_V01 && r.rc != VRX_RC_FAILED_V01) {
    const char *rc = proto::rcName(r.rc);
    line << " (" << (rc ? rc : "undeclared") << ")";
  }
  // Only these three commands have answers with details to show; the line for the others ends
  // after rc.
  switch (e.type) {
    case NAPP_CMD_GET_TESTAPP_INFO_V01:
      line << ", napp_version " << r.napp_version;
      break;
    case NAPP_CMD_SENS_FIND_V01:
      // The type alone decides, not rc, so a failed answer whose type is 0 reads the same way.
      if (r.si.sensorType == SENS_TYPE_INVALID_V01) {
        line << ", no sensor found (sensorType 0)";
      } else {
        line << ", handle " << r.sensorHandle << ", type " << r.si.sensorType << " ("
             << text::typeName(static_cast<uint8_t>(r.si.sensorType)) << "), name \""
             << text::sensorNameOf(r.si) << "\"";
      }
      break;
    case NAPP_CMD_SENS_GET_CUR_RATE_V01:
      // A failed answer leaves these fields zero, as checkResponse in the decoder demands, so
      // showing them would pass zeros off as a real status.
      if (r.rc == 0) {
        line << ", " << (r.enabled ? "enabled" : "disabled") << ", cur_rate " << r.cur_rate << " ("
             << hz(proto::rateToHz(r.cur_rate)) << " Hz), interval " << durationText(r.interval)
             << ", latency " << durationText(r.latency);
      }
      break;
    default:
      break;
  }
  out_ << line.str() << "\n";
}

void TextRenderer::onSent(const SentEvent &e) {
  const vrx_napp_cmd_msg_s_v01 &c = e.command;
  // The rate is shown both as the number in the command and converted to Hz, so that the two can
  // be compared.
  out_ << stamp(e.timeNs) << "sent " << text::shortCommandName(e.type) << ": handle "
       << c.sensorHandle << ", rate " << c.rate << " = " << hz(proto::rateToHz(c.rate))
       << " Hz, latency " << durationText(c.latency) << ", " << text::modeText(c.mode) << "\n";
}

void TextRenderer::onNote(const NoteEvent &e) {
  out_ << stamp(e.timeNs) << "note: " << e.text << "\n";
}

void TextRenderer::onBatch(const BatchEvent &e) {
  // Quiet mode drops only the batch lines; responses, notes, expectations and summaries are still
  // written.
  if (quiet_) {
    return;
  }
  const vrx_sensor_event_msg_v01 &batch = *e.record;
  // Built in one string that keeps its storage: a long session prints millions of these.
  std::string &line = line_;
  line = "t=";
  line += seconds(e.timeNs);
  line += "  batch ";
  line += text::hex32(e.type);
  line += ' ';
  line += e.sensorName;
  line += ": ";
  // An occurrence carries no samples, so its time is all there is to show.
  if (e.payload == protocol::PayloadKind::kOccurrence) {
    line += "occurrence at ";
    line += seconds(batch.firstSampleTs, 9);
    line += " s";
  } else {
    line += std::to_string(batch.samples_len);
    line += batch.samples_len == 1 ? " sample" : " samples";
    line += ", first ";
    line += seconds(batch.firstSampleTs, 9);
    line += " s";
    if (batch.samples_len > 0) {
      line += " (";
      appendFirstValues(e, line);
      line += ")";
    }
    if (batch.samples_len > 1) {
      // The spacing starts at sample 1, because the first sample's deltaTime is 0 and would drag
      // the minimum down to 0. lo starts at the largest value so that the first one read replaces
      // it.
      uint32_t lo = UINT32_MAX, hi = 0;
      for (uint32_t i = 1; i < batch.samples_len; ++i) {
        lo = std::min(lo, batch.samples[i].deltaTime);
        hi = std::max(hi, batch.samples[i].deltaTime);
      }
      // Nanoseconds to milliseconds: deltas of 5000000 and 5020000 give "spacing 5.000 to 5.020
      // ms", while equal deltas give a single figure.
      line += ", spacing " + text::fixed(lo / 1e6, 3);
      if (lo != hi) {
        line += " to " + text::fixed(hi / 1e6, 3);
      }
      line += " ms";
    }
  }
  line += '\n';
  out_ << line;
}

void TextRenderer::onExpect(const ExpectEvent &e) {
  out_ << stamp(e.timeNs) << (e.ok ? "ok" : "FAILED") << ": " << expectation(e.words)
       << (e.ok ? "" : " (" + e.actual + ")") << "\n";
}

void TextRenderer::onSummary(const SummaryEvent &e) {
  out_ << (e.final ? "summary at t=" : "summary so far at t=") << seconds(e.timeNs, 3) << " s\n";
  char row[256];
  // A device link cannot know what a sensor generated: those two columns are left out.
  const auto known = [&](const char *text) { return e.generatedKnown ? text : ""; };
  // Each optional heading is 11 characters wide, a space and a column of 10, to match the " %10"
  // pairs that fill the rows below. Both must be left out under the same condition.
  std::snprintf(row, sizeof(row), "  %-16s%s%s %10s %8s %5s %8s  %s\n", "sensor",
                known("  generated"), known("   expected"), "received", "batches", "gaps",
                "overlaps", "rate measured / requested");
  out_ << row;
  // The streams this session asked for, then apart those it did not, under a note of their own.
  std::vector<const SensorReport *> rows;
  // Two passes put the requested streams first and keep the event's order within each group. The
  // pointers refer into e.sensors, which outlives this call.
  for (const bool unasked : {false, true}) {
    for (const SensorReport &r : e.sensors) {
      if (r.unasked == unasked) {
        rows.push_back(&r);
      }
    }
  }
  bool apart = false;
  for (const SensorReport *shown : rows) {
    const SensorReport &r = *shown;
    // A sensor with no activity, no request and no checks gets no row. One that was requested but
    // stayed silent keeps its row, since its requestedHz is not 0.
    if (r.generated == 0 && r.stream.received == 0 && r.stream.requestedHz == 0 &&
        r.stream.batches == 0 && r.checks.empty()) {
      continue;
    }
    // Tested after the skip above, so the note appears once, and only when a row follows it.
    if (r.unasked && !apart) {
      apart = true;
      out_ << "  not asked for by this session (another client's, or a stream left on; not "
              "judged):\n";
    }
    std::string rate;
    if (r.oneShot) {
      rate = "one-shot";
    } else if (r.onChange) {
      rate = "on change";
    } else if (r.stream.requestedHz > 0 || r.stream.inForceHz > 0) {
      // Measured rate, then the requested one, such as "199.8 / 200 Hz". Without a measurement the
      // first is "-"; without a request the second is the rate in force, marked as default. When
      // neither rate is known, the column stays empty.
      rate = (r.stream.measuredHz > 0 ? hz(r.stream.measuredHz) : std::string("-")) + " / " +
             (r.stream.requestedHz > 0 ? hz(r.stream.requestedHz)
                                       : "default " + hz(r.stream.inForceHz)) +
             " Hz";
    }
    const std::string label = r.name + " (" + std::to_string(r.type) + ")";
    // Stays empty when the counts are unknown, so the row keeps in step with the shortened
    // heading.
    char generated[32] = "";
    if (e.generatedKnown) {
      // The second figure is what was generated while forwarding was on. For a type that is never
      // forwarded it is 0, as nothing is expected to arrive.
      std::snprintf(generated, sizeof(generated), " %10" PRIu64 " %10" PRIu64, r.generated,
                    proto::isForwardedSensorType(r.type) ? r.whileForwarding : 0);
    }
    std::snprintf(row, sizeof(row),
                  "  %-16s%s %10" PRIu64 " %8" PRIu64 " %5" PRIu64 " %8" PRIu64 "  %s\n",
                  label.c_str(), generated, r.stream.received, r.stream.batches, r.stream.gaps,
                  r.stream.overlaps, rate.c_str());
    out_ << row;
    // The figures and checks go directly under the row they belong to, indented further than it.
    qualityLines(out_, r);
    checkLines(out_, r);
  }
  for (const std::string &p : e.runtimeProblems) {
    out_ << "  runtime: " << p << "\n";
  }
  if (e.malformed > 0) {
    out_ << "  malformed messages: " << e.malformed << ", each reported above\n";
  }
  if (e.clock.noteworthy()) {
    out_ << "  " << e.clock.line() << "\n";
  }
  if (!e.ignored.empty()) {
    out_ << "  ignored:";
    for (size_t i = 0; i < e.ignored.size(); ++i) {
      out_ << (i ? ", " : " ") << e.ignored[i].second << " " << e.ignored[i].first;
    }
    out_ << "\n";
  }
  out_ << "expects: " << e.expectsPassed << " passed, " << e.expectsFailed << " failed; checks ("
       << e.profile << "): " << e.checksPassed << " passed, " << e.checksFailed << " failed";
  // Reported and not judged checks are mentioned only when there are some, which keeps the usual
  // closing line short.
  if (e.checksReported != 0) {
    out_ << ", " << e.checksReported << " reported";
  }
  if (e.checksNotJudged != 0) {
    out_ << ", " << e.checksNotJudged << " not judged" << (e.strict ? " (failures: --strict)" : "");
  }
  // The total comes from the event and is not added up here, so the strict flag changes only the
  // note above, not this number.
  out_ << "; " << (e.failures == 0 ? "no failures" : std::to_string(e.failures) + " failure(s)")
       << "\n";
  // Pushes the summary out at once, even when the stream is buffered and the session goes on.
  out_.flush();
}

void ProgressLine::onProgress(const ProgressEvent &e) {
  constexpr double kQuietSeconds = 1.0;  // shorter runs show nothing
  constexpr double kEvery = 0.2;         // seconds between updates
  // At the end of the run the line is removed. Past this test nowNs is below endNs, so with a
  // start no later than now the division for the share has a divisor above 0.
  if (e.nowNs >= e.endNs) {
    clear();
    return;
  }
  // A negative shownAt_ means that no line is on the screen, so the first one waits only for the
  // quiet second and later ones also for kEvery. The quiet second also keeps wallSeconds, the
  // divisor of the speed, away from 0.
  if (e.wallSeconds < kQuietSeconds || (shownAt_ >= 0 && e.wallSeconds - shownAt_ < kEvery)) {
    return;
  }
  shownAt_ = e.wallSeconds;
  // With a start of 0 s, now at 30 s and an end of 120 s, the share is 25; if that took 10 s of
  // real time, the speed is 3.
  const double share =
      100.0 * static_cast<double>(e.nowNs - e.startNs) / static_cast<double>(e.endNs - e.startNs);
  const double speed = static_cast<double>(e.nowNs - e.startNs) / 1e9 / e.wallSeconds;
  // One write: the error stream writes each piece at once.
  const std::string line = "\r\x1b[Krun: t=" + seconds(e.nowNs, 3) + " s of " +
                           seconds(e.endNs, 3) + " s, " + text::fixed(share, 0) + "%, " +
                           text::general(speed, 3) + " x real time";
  // The text begins with a carriage return and the terminal code that erases to the end of the
  // line, and has no line break, so each update replaces the one before.
  out_ << line << std::flush;
}

void ProgressLine::clear() {
  // With no line showing nothing is written, so a short run leaves no control codes in the output.
  // After a clear, the next progress event may draw again without waiting for kEvery.
  if (shownAt_ >= 0) {
    shownAt_ = -1;  // first: the write may flush a stream whose output clears the line again
    out_ << "\r\x1b[K" << std::flush;  // the line goes; the output goes on where it was
  }
}

void ErrorLog::onExpect(const ExpectEvent &e) {
  // Passed expectations leave no trace in the error log. A failed one is put after the place it
  // came from, in the same form as other errors.
  if (!e.ok) {
    err_ << e.where << ": expectation failed: " << e.text << " (" << e.actual << ")\n";
  }
}

void ErrorLog::onError(const ErrorEvent &e) { err_ << e.where << ": " << e.message << "\n"; }

}  // namespace orvelt::session
