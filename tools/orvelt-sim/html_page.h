// Copyright 2026 The ORVELT Authors.
//
// --html FILE: the page a browser shows of a session, a recording or a battery. The tool
// writes the JSON lines it would print with --json (batches included, for the plots) to a
// temporary file, and the Python package's page writer (python3 -m orvelt.report) makes the
// page from them at the end, so that the page and the JSON never disagree.
#ifndef ORVELT_TOOLS_ORVELT_SIM_HTML_PAGE_H_
#define ORVELT_TOOLS_ORVELT_SIM_HTML_PAGE_H_

#include <fstream>
#include <string>

namespace orvelt::tool {

class HtmlPage {
 public:
  explicit HtmlPage(std::string output) : output_(std::move(output)) {}
  ~HtmlPage();
  HtmlPage(const HtmlPage &) = delete;
  HtmlPage &operator=(const HtmlPage &) = delete;

  //! Makes the temporary file for the JSON lines; false (and why) when it cannot, or when
  //! the interpreter that writes the page cannot be run.
  bool open(std::string *error);
  //! Where the JSON lines go.
  std::ostream &lines() { return lines_; }
  //! Writes the page from the lines, titled title; false (and why) when it could not be
  //! written. The temporary file is gone afterwards either way.
  bool write(const std::string &title, std::string *error);

 private:
  std::string output_;
  std::string temporary_;
  std::ofstream lines_;
};

//! The interpreter that writes pages: $ORVELT_PYTHON, else /usr/bin/python3, else python3.
std::string pageInterpreter();

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_HTML_PAGE_H_
