// Copyright 2026 The ORVELT Authors.
#include "chre_proxy_v01.h"

// The static assertions in the header are the check; these show that -fshort-enums is on here.
enum PlainEnum { kPlain = 1 };
static_assert(sizeof(PlainEnum) == 1, "this file must be built with -fshort-enums");
