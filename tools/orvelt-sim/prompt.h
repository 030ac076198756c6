// Copyright 2026 The ORVELT Authors.
//
// The session prompt on a terminal, with line editing and Tab completion where the build has
// libedit.
#ifndef ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
#define ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_

#include <string>
#include <vector>

namespace orvelt::tool {

//! Reads a line after the prompt into *line; false at the end of input.
bool readTerminalLine(std::string *line);

//! What Tab offers for the word that starts at byte start of line and runs to its end: the
//! verbs that begin with it as the line's first word (and after `help`), else the sensor names
//! the session knows; in table order, none when nothing begins so.
std::vector<std::string> completions(const std::string &line, size_t start);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
