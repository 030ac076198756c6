// Copyright 2026 The ORVELT Authors.
//
// Where orvelt-sim finds its nanoapp when --nanoapp does not say: beside itself, at the place
// the install gives it, so that an installed tree works wherever it is moved; the build tree's
// own nanoapp only when this is the binary of the build tree.
#ifndef ORVELT_SIM_NANOAPP_PATH_H_
#define ORVELT_SIM_NANOAPP_PATH_H_

#include <string>

namespace orvelt::tool {

//! The default nanoapp's path; empty (and why in *error) when the tool cannot tell where its
//! own binary is.
std::string defaultNanoapp(std::string *error);

}  // namespace orvelt::tool

#endif  // ORVELT_SIM_NANOAPP_PATH_H_
