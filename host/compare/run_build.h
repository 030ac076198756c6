// Copyright 2026 The ORVELT Authors.
//
// One session run against one nanoapp build in a fresh simulated runtime, with a tap on every
// message the host receives and on the line that was running when it came: what diff compares
// and shrink judges.
#ifndef ORVELT_COMPARE_RUN_BUILD_H_
#define ORVELT_COMPARE_RUN_BUILD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvelt_compare/session_source.h"
#include "orvelt_session/host_link.h"
#include "orvelt_session/session.h"

namespace orvelt::compare {

struct BuildRun {
  std::string nanoapp;
  uint64_t seed = 1;
  std::string profile = "none";  //!< whose checks judge the streams at the end
  //! Told of each message the host receives, with the line running then ("FILE:N: text").
  std::function<void(const session::HostMessage &, const std::string &line)> onMessage;
  //! Told of each line as it starts.
  std::function<void(const std::string &line)> onLine;
  //! Extra observers of the session (a failure collector).
  std::vector<session::SessionObserver *> observers;
};

//! Runs the source's lines; returns the session's exit status (session.h finish()), or 2 with
//! why in *error when the nanoapp cannot be loaded.
int runBuild(const BuildRun &run, const SessionSource &source, std::string *error);

}  // namespace orvelt::compare

#endif  // ORVELT_COMPARE_RUN_BUILD_H_
