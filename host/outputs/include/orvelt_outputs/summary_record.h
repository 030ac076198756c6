// Copyright 2026 The ORVELT Authors.
//
// The summary as the record the JSON lines carry, as a value rather than text: the JSON
// renderer writes it, and the Python binding hands it over as dicts and lists, so that every
// field is named in this one place.
#ifndef ORVELT_SESSION_SUMMARY_RECORD_H_
#define ORVELT_SESSION_SUMMARY_RECORD_H_

#include <nlohmann/json.hpp>

#include "orvelt_session/events.h"

namespace orvelt::session {

//! The summary record, "kind" "summary" and every field of it.
nlohmann::json summaryRecord(const SummaryEvent &summary);

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_SUMMARY_RECORD_H_
