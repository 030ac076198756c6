// Copyright 2026 The ORVELT Authors.
//
// The battery's outputs: a line per cell (text or a JSON object), the totals, and a JUnit
// report with one test case per cell and check.
#ifndef ORVELT_SUITE_REPORT_H_
#define ORVELT_SUITE_REPORT_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "orvelt_suite/cells.h"
#include "orvelt_suite/runner.h"

namespace orvelt::suite {

//! One line for --list: the key, what it runs for and how it reports.
std::string listLine(const Cell &cell);
//! The total of the cells' runs in words: "57 cells, 312 s of sensor time".
std::string estimate(const std::vector<Cell> &cells);

//! A cell's verdict on one line: PASS or FAIL, the key (with `(known: REASON)` when a
//! baseline names its failure), and the failed checks' details.
std::string textLine(const CellResult &result, const std::string &knownReason = "");
//! A cell's verdict as one JSON object (no newline): key, sensor, kind, passed, error, checks,
//! virtual_ns, wall_s, and known (the baseline's reason) for a known failure.
std::string jsonLine(const Cell &cell, const CellResult &result,
                     const std::string &knownReason = "");
//! What opens a cell's session lines in a battery's page input: {"kind":"cellStart", key,
//! session (its text)}; the cell's jsonLine closes them.
std::string cellStartLine(const Cell &cell);
//! The totals: how many cells passed and failed, and of those failed how many were known (a
//! baseline's) and new.
std::string totalsLine(const std::vector<CellResult> &results, size_t known = 0);
//! The totals as a JSON object: kind totals, cells, failed; with a baseline also known, new
//! and nowPassing (the entries none of whose cells failed).
std::string totalsJson(const std::vector<CellResult> &results, size_t known,
                       const std::vector<std::string> *nowPassing);

//! Writes the JUnit report: a test suite, a test case per cell and check (classname the key),
//! one per cell that could not run. False (and why) when the file cannot be written.
bool writeJUnit(const std::string &path, const std::vector<CellResult> &results,
                std::string *error);

//! Where a cell's session file goes under a folder: its key as a path, .session added.
std::string sessionPath(const std::string &dir, const std::string &key);

}  // namespace orvelt::suite

#endif  // ORVELT_SUITE_REPORT_H_
