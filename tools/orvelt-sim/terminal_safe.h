// Copyright 2026 The ORVELT Authors.
//
// Text from a file the tool did not write (a recording's lines, notes and strings) on its way
// to a terminal: control characters (C0 but tab and newline, DEL, C1) and bytes that are not
// UTF-8 are written as \xNN escapes, so that no sequence in a crafted file can retitle, clear
// or recolour the terminal, or hide what the tool says.
#ifndef ORVELT_TOOLS_ORVELT_SIM_TERMINAL_SAFE_H_
#define ORVELT_TOOLS_ORVELT_SIM_TERMINAL_SAFE_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace orvelt::tool {

//! Text with its control characters and bytes that are not UTF-8 escaped (complete text:
//! a sequence cut at its end is escaped too).
std::string terminalSafe(const std::string &text);

//! Filters what a stream writes through terminalSafe() until destroyed; a UTF-8 sequence cut
//! between two writes is held for the next.
class TerminalSafeStream : public std::streambuf {
 public:
  explicit TerminalSafeStream(std::ostream &stream);
  ~TerminalSafeStream() override;
  TerminalSafeStream(const TerminalSafeStream &) = delete;
  TerminalSafeStream &operator=(const TerminalSafeStream &) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int sync() override;

 private:
  void pass(bool complete);

  std::ostream &stream_;
  std::streambuf *target_;
  std::string pending_;  // bytes not yet passed on: at most a cut UTF-8 sequence
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_TERMINAL_SAFE_H_
