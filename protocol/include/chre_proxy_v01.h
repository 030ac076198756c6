/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The ORVELT proxy protocol, version 1: every byte that crosses the link between the
 * nanoapp and the host test tool. Each record travels as its in-memory image, little-endian,
 * with exactly the offsets asserted below on every target, so 64-bit fields are aligned by
 * hand (i386 would put them on 4-byte boundaries) and every enum carries 32-bit sentinels
 * (toolchains built with -fshort-enums would otherwise narrow it).
 */
#ifndef CHRE_PROXY_V01_H_
#define CHRE_PROXY_V01_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VRX_ALIGN8 alignas(8)
#define VRX_STATIC_ASSERT(cond) static_assert(cond, #cond)
extern "C" {
#else
#define VRX_ALIGN8 _Alignas(8)
#define VRX_STATIC_ASSERT(cond) _Static_assert(cond, #cond)
#endif

//! Command types are answered under their own value; an alias is the command plus this.
#define NAPP_CMD_ALIAS_OFFSET_V01 UINT32_C(0x400)
//! A sensor batch travels under this base plus its sensor type.
#define VRX_SENSOR_EVENT_MSG_BASE_V01 UINT32_C(0x100)
//! At most this many samples per batch.
#define VRX_MAX_SAMPLES_V01 100
//! Bytes of a sensor name that a response holds.
#define VRX_SENSOR_NAME_SIZE_V01 64
//! Entries of the supported-rates table in a sensor description.
#define VRX_MAX_SUPPORTED_RATES_V01 32
//! Version of the nanoapp that a GET_TESTAPP_INFO response reports.
#define VRX_NAPP_VERSION_V01 UINT32_C(1)

typedef enum {
  NAPP_CMD_E_MIN_ENUM_VAL_V01 = -2147483647,
  NAPP_CMD_RESET_TESTAPP_V01 = 0x10001,
  NAPP_CMD_GET_TESTAPP_INFO_V01 = 0x10002,
  NAPP_CMD_EVENT_ENABLE_V01 = 0x10003,
  NAPP_CMD_EVENT_DISABLE_V01 = 0x10004,
  NAPP_CMD_SENS_FIND_V01 = 0x10005,
  NAPP_CMD_SENS_REQUEST_V01 = 0x10006,
  NAPP_CMD_SENS_EVENT_V01 = 0x10007,
  NAPP_CMD_SENS_REQ_RATE_CHANGE_V01 = 0x10008,
  NAPP_CMD_SENS_GET_CUR_RATE_V01 = 0x10009,
  NAPP_CMD_SENS_RELEASE_V01 = 0x1000A,
  NAPP_CMD_SENS_TRIG_ON_DEMAND_V01 = 0x1000B,
  NAPP_CMD_E_MAX_ENUM_VAL_V01 = 2147483647
} napp_cmd_e_v01;

typedef enum {
  VRX_RC_E_MIN_ENUM_VAL_V01 = -2147483647,
  VRX_RC_SUCCESS_V01 = 0,
  VRX_RC_FAILED_V01 = 1,
  VRX_RC_FIRST_FOPEN_V01 = 2,
  VRX_RC_SECONDARY_FOPEN_V01 = 3,
  VRX_RC_EMEMORY_V01 = 4,
  VRX_RC_TIMEOUT_V01 = 5,
  VRX_RC_INVALID_MSG_ID_V01 = 6,
  VRX_RC_INVALID_MSG_TYPE_V01 = 7,
  VRX_RC_INVALID_HUB_ID_V01 = 8,
  VRX_RC_INVALID_APP_ID_V01 = 9,
  VRX_RC_INVALID_SENSOR_ID_V01 = 10,
  VRX_RC_INVALID_NAPP_ARGS_V01 = 11,
  VRX_RC_PAYLOAD_TRUCATED_V01 = 12,
  VRX_RC_PAYLOAD_TOO_LONG_V01 = 13,
  VRX_RC_DIAG_ERROR_V01 = 256,
  VRX_RC_DIAG_HEADER_VERSION_V01 = 257,
  VRX_RC_DIAG_HEADER_MSG_ID_V01 = 258,
  VRX_RC_DIAG_HEADER_MSG_TYPE_V01 = 259,
  VRX_RC_DIAG_HEADER_PAYLOAD_LEN_V01 = 260,
  VRX_RC_DIAG_ZOL_ENCODE_V01 = 261,
  VRX_RC_DIAG_ZOL_DECODE_V01 = 262,
  VRX_RC_DIAG_EMEMORY_V01 = 263,
  VRX_RC_E_MAX_ENUM_VAL_V01 = 2147483647
} vrx_rc_e_v01;

// Sensor types in CHRE's own numbering.
typedef enum {
  VRX_SENSTYPE_E_MIN_ENUM_VAL_V01 = -2147483647,
  SENS_TYPE_INVALID_V01 = 0,
  SENS_TYPE_ACCEL_V01 = 1,
  SENS_TYPE_ANY_MOTION_V01 = 2,
  SENS_TYPE_NO_MOTION_V01 = 3,
  SENS_TYPE_SIG_MOTION_V01 = 4,
  SENS_TYPE_FLAT_V01 = 5,
  SENS_TYPE_GYRO_V01 = 6,
  SENS_TYPE_GYRO_UNCAL_V01 = 7,
  SENS_TYPE_MAG_V01 = 8,
  SENS_TYPE_MAG_UNCAL_V01 = 9,
  SENS_TYPE_BARO_V01 = 10,
  SENS_TYPE_TEMP_V01 = 11,
  SENS_TYPE_ALS_V01 = 12,
  SENS_TYPE_PROX_V01 = 13,
  SENS_TYPE_ORIENTATION_V01 = 14,
  SENS_TYPE_HEARTRATE_ECG_V01 = 15,
  SENS_TYPE_HEARTRATE_PPG_V01 = 16,
  SENS_TYPE_GRAVITY_V01 = 17,
  SENS_TYPE_LINEAR_ACCEL_V01 = 18,
  SENS_TYPE_ROTATION_VECTOR_V01 = 19,
  SENS_TYPE_GEO_MAG_ROT_VEC_V01 = 20,
  SENS_TYPE_GAME_ROT_VECTOR_V01 = 21,
  SENS_TYPE_STEP_COUNT_V01 = 22,
  SENS_TYPE_STEP_DETECT_V01 = 23,
  SENS_TYPE_GESTURE_V01 = 24,
  SENS_TYPE_TILT_V01 = 25,
  SENS_TYPE_DOUBLE_TWIST_V01 = 26,
  SENS_TYPE_DOUBLE_TAP_V01 = 27,
  SENS_TYPE_WIN_ORIENTATION_V01 = 28,
  SENS_TYPE_HALL_V01 = 29,
  SENS_TYPE_ACTIVITY_V01 = 30,
  SENS_TYPE_VSYNC_V01 = 31,
  SENS_TYPE_ACCEL_RAW_V01 = 32,
  SENS_TYPE_WIFI_SCAN_V01 = 33,
  SENS_TYPE_BLE_SCAN_V01 = 34,
  SENS_TYPE_GPS_LOCATION_V01 = 35,
  SENS_TYPE_GNSS_DATA_V01 = 36,
  SENS_TYPE_CELL_INFO_V01 = 37,
  SENS_TYPE_WRIST_TILT_V01 = 39,
  SENS_TYPE_FIRST_USER_V01 = 64,
  SENS_TYPE_LAST_USER_V01 = 128,
  VRX_SENSTYPE_E_MAX_ENUM_VAL_V01 = 2147483647
} vrx_senstype_e_v01;

// How many of a sample's three values carry data.
typedef enum {
  VRX_NUMAXIS_E_MIN_ENUM_VAL_V01 = -2147483647,
  NUM_AXIS_EMBEDDED_V01 = 0,
  NUM_AXIS_ONE_V01 = 1,
  NUM_AXIS_THREE_V01 = 3,
  NUM_AXIS_WIFI_V01 = 251,
  NUM_AXIS_BLE_V01 = 252,
  NUM_AXIS_CELL_INFO_V01 = 253,
  NUM_AXIS_GPS_LOC_V01 = 254,
  NUM_AXIS_GNSS_DATA_V01 = 255,
  VRX_NUMAXIS_E_MAX_ENUM_VAL_V01 = 2147483647
} vrx_numaxis_e_v01;

// Host to nanoapp: one command (40 bytes).
typedef struct {
  VRX_ALIGN8 uint64_t latency;    // ns, for the configure commands
  uint32_t rate;                  // 1/1024 Hz, for the configure commands
  vrx_senstype_e_v01 sensorType;  // low byte read, by SENS_FIND
  uint32_t idx;                   // not read
  uint32_t sensorHandle;          // read by configure, status and release
  uint32_t cmd;                   // not read: the message type names the command
  uint32_t flags;                 // not read
  uint32_t mode;                  // chreSensorConfigureMode in the low byte
  uint8_t reserved[4];
} vrx_napp_cmd_msg_s_v01;

// A sensor's description within a response (216 bytes).
typedef struct {
  uint8_t sensorName_len;
  uint8_t sensorName[VRX_SENSOR_NAME_SIZE_V01];
  uint8_t num_supportedRates;
  uint8_t reserved[2];
  uint32_t supportedRates[VRX_MAX_SUPPORTED_RATES_V01];
  vrx_senstype_e_v01 sensorType;  // SENS_TYPE_INVALID_V01 when no sensor was found
  vrx_numaxis_e_v01 numAxis;
  uint8_t interrupt;
  uint8_t flags1;
  uint16_t minSamples;
  uint8_t biasType;
  uint8_t rawType;
  uint16_t pad;
  float rawScale;
} vrx_sensorInfo_v01;

// Nanoapp to host: the answer to one command (256 bytes).
typedef struct {
  vrx_rc_e_v01 rc;  // 0 or 1 as the nanoapp sends it
  uint32_t napp_version;
  uint32_t sensorHandle;
  vrx_sensorInfo_v01 si;
  uint32_t cur_rate;  // 1/1024 Hz
  VRX_ALIGN8 uint64_t interval;
  VRX_ALIGN8 uint64_t latency;
  uint32_t enabled;
  uint8_t reserved[4];
} vrx_napp_evt_msg_s_v01;

// Counts of a batch (4 bytes, at the odd offset 21).
typedef struct {
  uint8_t numSamples;
  uint8_t numFlushes;
  uint8_t biasBits;
  uint8_t interrupt;
} vrx_SensorFirstSample_s_v01;

// One sample; shaped like a CHRE three-axis reading.
typedef struct {
  uint32_t deltaTime;  // ns since the previous sample of the batch; 0 in the first
  float x;
  float y;
  float z;
} vrx_sens_sample_s_v01;

// Nanoapp to host: a batch of at most 100 samples (1648 bytes).
typedef struct {
  uint32_t hub_id;
  uint8_t reserved0[4];
  VRX_ALIGN8 uint64_t app_id;
  vrx_senstype_e_v01 sensorType;
  uint8_t numAxis;  // vrx_numaxis_e_v01
  vrx_SensorFirstSample_s_v01 samplesInfo;
  uint8_t reserved1[7];
  VRX_ALIGN8 uint64_t firstSampleTs;  // ns, absolute
  uint32_t samples_len;
  vrx_sens_sample_s_v01 samples[VRX_MAX_SAMPLES_V01];
  uint8_t reserved2[4];
} vrx_sensor_event_msg_v01;

VRX_STATIC_ASSERT(sizeof(napp_cmd_e_v01) == 4);
VRX_STATIC_ASSERT(sizeof(vrx_rc_e_v01) == 4);
VRX_STATIC_ASSERT(sizeof(vrx_senstype_e_v01) == 4);
VRX_STATIC_ASSERT(sizeof(vrx_numaxis_e_v01) == 4);

VRX_STATIC_ASSERT(sizeof(vrx_napp_cmd_msg_s_v01) == 40);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, latency) == 0);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, rate) == 8);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, sensorType) == 12);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, idx) == 16);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, sensorHandle) == 20);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, cmd) == 24);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, flags) == 28);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, mode) == 32);
VRX_STATIC_ASSERT(offsetof(vrx_napp_cmd_msg_s_v01, reserved) == 36);

VRX_STATIC_ASSERT(sizeof(vrx_sensorInfo_v01) == 216);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, sensorName_len) == 0);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, sensorName) == 1);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, num_supportedRates) == 65);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, reserved) == 66);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, supportedRates) == 68);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, sensorType) == 196);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, numAxis) == 200);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, interrupt) == 204);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, flags1) == 205);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, minSamples) == 206);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, biasType) == 208);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, rawType) == 209);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, pad) == 210);
VRX_STATIC_ASSERT(offsetof(vrx_sensorInfo_v01, rawScale) == 212);

VRX_STATIC_ASSERT(sizeof(vrx_napp_evt_msg_s_v01) == 256);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, rc) == 0);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, napp_version) == 4);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, sensorHandle) == 8);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, si) == 12);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, cur_rate) == 228);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, interval) == 232);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, latency) == 240);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, enabled) == 248);
VRX_STATIC_ASSERT(offsetof(vrx_napp_evt_msg_s_v01, reserved) == 252);

VRX_STATIC_ASSERT(sizeof(vrx_SensorFirstSample_s_v01) == 4);
VRX_STATIC_ASSERT(sizeof(vrx_sens_sample_s_v01) == 16);
VRX_STATIC_ASSERT(offsetof(vrx_sens_sample_s_v01, x) == 4);
VRX_STATIC_ASSERT(offsetof(vrx_sens_sample_s_v01, y) == 8);
VRX_STATIC_ASSERT(offsetof(vrx_sens_sample_s_v01, z) == 12);

VRX_STATIC_ASSERT(sizeof(vrx_sensor_event_msg_v01) == 1648);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, hub_id) == 0);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, reserved0) == 4);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, app_id) == 8);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, sensorType) == 16);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, numAxis) == 20);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, samplesInfo) == 21);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, reserved1) == 25);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, firstSampleTs) == 32);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, samples_len) == 40);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, samples) == 44);
VRX_STATIC_ASSERT(offsetof(vrx_sensor_event_msg_v01, reserved2) == 1644);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // CHRE_PROXY_V01_H_
