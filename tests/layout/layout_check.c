/* Copyright 2026 The ORVELT Authors. */
#include "chre_proxy_v01.h"

/* The static assertions in the header are the check. */
typedef int orvelt_layout_checked_as_c;
