/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The descriptor through which the CHRE runtime identifies ORVELT and finds its entry points.
 */
#include <chre.h>
#include <stdint.h>

#include "orvelt_protocol/forwarded_types.h"

// The runtime finds the descriptor by this name; the CHRE headers leave its declaration to the
// nanoapp.
extern "C" __attribute__((visibility("default")))
const struct chreNslNanoappInfo _chreNslDsoNanoappInfo;

const struct chreNslNanoappInfo _chreNslDsoNanoappInfo = {
    /*magic=*/CHRE_NSL_NANOAPP_INFO_MAGIC,
    /*structMinorVersion=*/CHRE_NSL_NANOAPP_INFO_STRUCT_MINOR_VERSION,
    /*isSystemNanoapp=*/0,
    /*isTcmNanoapp=*/0,
    /*reservedFlags=*/0,
    /*reserved=*/0,
    /*targetApiVersion=*/CHRE_API_VERSION_1_2,
    /*vendor=*/"TARV",
    /*name=*/"ORVELT",
    /*appId=*/orvelt::protocol::kAppId,
    /*appVersion=*/0,
    /*entryPoints=*/{nanoappStart, nanoappHandleEvent, nanoappEnd},
};
