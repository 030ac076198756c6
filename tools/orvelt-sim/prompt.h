// Copyright 2026 The ORVELT Authors.
//
// The session prompt on a terminal, with line editing where the build has libedit.
#ifndef ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
#define ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_

#include <string>

namespace orvelt::tool {

//! Reads a line after the prompt into *line; false at the end of input.
bool readTerminalLine(std::string *line);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_PROMPT_H_
