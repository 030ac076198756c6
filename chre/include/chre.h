/*
 * Copyright 2026 The ORVELT Authors.
 *
 * CHRE 1.2 API, the subset that ORVELT uses, written from the platform's ABI: natural
 * alignment, no packing, C linkage. A device build compiles the nanoapp against the
 * platform's own headers instead; nothing here may differ from them in layout or meaning.
 */
#ifndef CHRE_H_
#define CHRE_H_

#include <chre/event.h>
#include <chre/nanoapp.h>
#include <chre/re.h>
#include <chre/sensor.h>
#include <chre/version.h>

#endif  // CHRE_H_
