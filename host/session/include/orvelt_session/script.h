// Copyright 2026 The ORVELT Authors.
//
// The session language: a line split into words, the values its arguments take, and the one
// table of verbs from which dispatch, the tool's help and the manual's table all come.
#ifndef ORVELT_SESSION_SCRIPT_H_
#define ORVELT_SESSION_SCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelt::session {

//! One line of a session, split into words.
struct ScriptLine {
  std::string source;
  int number = 0;
  std::string text;
  std::vector<std::string> words;
  std::string where() const { return source + ":" + std::to_string(number); }
};

//! Splits a line into words; "double quotes" keep spaces, # starts a comment outside them.
//! Empty with *error set when a quote is not closed.
std::optional<std::vector<std::string>> splitWords(const std::string &line, std::string *error);

//! Parses a duration such as 2s, 500ms, 1.5m, 1h, 20us or 100ns; a bare 0 is accepted too.
//! Over 2^64 - 1 ns (the largest a duration field holds, kLargestDuration) it is refused, and
//! *tooLarge (when given) says that was why.
std::optional<uint64_t> parseDuration(const std::string &text, bool *tooLarge = nullptr);
//! The largest duration, as error messages name it.
inline constexpr const char *kLargestDuration = "18446744073709551615ns (about 584 years)";
//! A duration that may be negative: a duration as above with an optional leading - or +
//! (-100ms), within +/-2^63 ns.
std::optional<int64_t> parseSignedDuration(const std::string &text);

//! A sensor type as a line names it: a number, a short or protocol name, or typeNN (as the
//! summary names a type without a short name). Empty, and why in *error in the words of the
//! session's own messages, when the word names none.
std::optional<uint32_t> sensorTypeOf(const std::string &word, std::string *error);
//! The session's name for a sensor type: its short name, or typeNN.
std::string sensorTypeName(uint8_t type);

//! What the verb table says about a verb, for help texts.
struct VerbInfo {
  const char *name;
  const char *arguments;  //!< e.g. "<sensor> <Hz> [latency] [mode]"
  const char *usage;      //!< what it sends or does, one line of Markdown
};
//! Every verb, in the order help lists them.
std::vector<VerbInfo> verbs();
//! The verbs as a Markdown table, as docs/sessions.md shows it.
std::string verbTableMarkdown();
//! The verbs as plain lines for --help.
std::string verbHelp();

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_SCRIPT_H_
