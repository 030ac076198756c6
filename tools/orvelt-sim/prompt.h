// Copyright 2026 The ORVELT Authors.
//
// The session prompt on a terminal, with line editing and Tab completion where the build has
// libedit.
#ifndef ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
#define ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_

#include <string>
#include <vector>

namespace orvelt::tool {

enum class PromptRead {
  kLine,       //!< a line was entered
  kEnd,        //!< the end of input (Ctrl-D)
  kCancelled,  //!< a signal came while the line was typed (Ctrl-C); *line is empty when
               //!< nothing had been typed
};
//! Reads a line after the prompt into *line.
PromptRead readTerminalLine(std::string *line);

//! What Tab offers for the word that starts at byte start of line and runs to its end: the
//! verbs that begin with it as the line's first word (and after `help`), else the sensor names
//! the session knows; in table order, none when nothing begins so.
std::vector<std::string> completions(const std::string &line, size_t start);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
