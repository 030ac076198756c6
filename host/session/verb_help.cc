// Copyright 2026 The ORVELT Authors.
//
// The whole grammar of the verbs that take more than their one-line usage says, for
// `help <verb>`.
#include <string_view>

#include "engine.h"

namespace orvelt::session {

namespace {

// Keeps the longer grammar texts in a constant table keyed by verb name and finds one by walking
// that table from the top. The help verb in verbs.cc first matches the name in its own table and
// only then asks here, appending what it gets to the one-line usage. A verb without a row is
// normal, and its help is then the usage alone.
struct Detail {
  // Must be spelled exactly as in kVerbs: help looks there first, so a key that matches no verb is
  // never shown.
  const char *verb;
  // Lines are indented by two spaces and the last has no newline; helpVerb puts the newline in
  // front.
  const char *text;
};

// clang-format off
const Detail kDetails[] = {
    {"find",
     "  <type>: a number (1, 0x101: only the low byte counts), a short name (accel, gyro-uncal,\n"
     "  baro, prox, any-motion, ...), a protocol name (SENS_TYPE_ACCEL_V01) or typeNN"},
    {"configure",
     "  <sensor>: a type as find takes it (found first when needed), or handle:N\n"
     "  <Hz>: decimals allowed; 0 or default asks for the sensor's default rate\n"
     "  [latency]: a duration with a unit (100ms, 2s, 0) or default (all ones)\n"
     "  [mode]: continuous, passive-continuous, one-shot, passive-one-shot, done or mode=N"},
    {"rate-change", "  the arguments of configure"},
    {"run", "  <duration>: 100ns, 20us, 500ms, 2s, 1.5s, 1m, 1h or 0"},
    {"raw", "  <message type>: a number; <hex bytes>: pairs of hex digits, spaces allowed"},
    {"expect",
     "  expect <field> [op] <value>: the last response's rc, handle, sensorType, name \"...\",\n"
     "    si.sensorName_len, napp_version, cur_rate, enabled, interval, latency, type\n"
     "  expect none: the last command got no response\n"
     "  expect <samples|batches|generated|gaps|overlaps|rate|dropped|suppressed|changes>\n"
     "    <sensor> [op] <number>: the stream so far (rate in Hz, == within 1%)\n"
     "  expect jitter <sensor> <p50|p95|max> [op] <duration or %>\n"
     "  expect latency <sensor> <p50|p95|max> [op] <duration>\n"
     "  expect <mean|sd|min|max> <sensor>[.x|.y|.z] [op] <value> [+- <tolerance>]\n"
     "  expect range <sensor>[.x|.y|.z] <low> <high>\n"
     "  op: == != < <= > >= (default ==)"},
    {"sensor",
     "  <type> [jitter P%] [drop P%] [bias V] [late D], or <type> perfect: each sample's time\n"
     "  off its tick by up to P% of the interval, P% of readings left out, V added to every\n"
     "  value, each batch up to D late\n"
     "  <type> deliver at-window-end|at-last-reading: a batching request's readings in windows\n"
     "  of its batch's length from the request, each batch delivered at its window's end (a\n"
     "  reading exactly at the end opens the next), or at its last reading (the default)\n"
     "  <type> release drop-pending|flush-pending: a release drops the readings batched and\n"
     "  not yet delivered, or delivers them first (the default)"},
    {"fault",
     "  heap-refuse after N [for M] | heap-refuse every N\n"
     "  send-fail after N [for M] | send-fail every N\n"
     "  max-message-size N | clear"},
    {"help", "  help [verb]: every command, or one command's whole grammar"},
};
// clang-format on

}  // namespace

// The comparison is by content and case-sensitive. The result points to a string literal, so it
// stays valid for the whole run and the caller must not free it.
const char *verbDetail(std::string_view verb) {
  for (const Detail &d : kDetails) {
    if (verb == d.verb) {
      return d.text;
    }
  }
  // Reached by verbs such as status, so callers must test for null before making a string of the
  // result.
  return nullptr;
}

}  // namespace orvelt::session
