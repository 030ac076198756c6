// Copyright 2026 The ORVELT Authors.
//
// The build without the simulator (the device's): no sim link.
#include "link_kind.h"

namespace orvelt::session {

const LinkKind *simulatorLinkKind() { return nullptr; }

}  // namespace orvelt::session
