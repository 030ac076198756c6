/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Replays transcripts (orvelt_sim/transcript_format.h) against the loaded nanoapp: performs
 * each recorded action, answers each CHRE call as the recorded runtime did, and checks that the
 * nanoapp makes exactly the recorded calls with the recorded arguments and sends the recorded
 * messages byte for byte. The first difference in a transcript is reported with the
 * transcript's name and the offset in it; the transcript is then abandoned (the runtime refuses
 * whatever the nanoapp still asks until it returns) and the next one replayed.
 */
#include "replay.h"

#include "orvelt_sim/transcript_format.h"
#include "rt.h"
#include "stack.h"

/* --- The runtime's heap: blocks with a header, a red zone and accounting --------------------- */

#define HEAP_SIZE (32u << 20)
// Block numbers count up from 0 and are not reused within a transcript, so this bounds the
// allocations of one transcript, not the blocks live at once.
#define MAX_BLOCKS (1u << 16)
#define RED_ZONE 16u
#define RED_BYTE 0xA5u
#define STALE_BYTE 0xCDu
#define BLOCK_MAGIC 0x4B4C4230u

// Lies directly before the pointer the nanoapp holds, so header_of() finds it by stepping back
// HEADER_SIZE bytes. Freeing clears live but leaves magic and id in place, which is how a second
// free of the same block is still recognised.
typedef struct {
  uint32_t magic;
  uint32_t id;
  uint32_t size;
  uint32_t live;
  chreMessageFreeFunction *free_callback; /* given with the block's send */
  uint32_t sent_size;
  uint32_t sent;
} block_header;
// Rounded up to 8 so that the block after the header is 8-byte aligned: the arena starts on a page
// and each block takes a multiple of 8 bytes.
#define HEADER_SIZE ((sizeof(block_header) + 7u) & ~7u)

static uint8_t *heap;
// Offset of the first unused byte of the arena. It moves up with each allocation; a free does not
// lower it.
static uint32_t heap_top;
// Indexed by block number. Entries from blocks_given upwards may be left over from an earlier
// transcript, so compare a number with blocks_given before using its entry.
static block_header *blocks[MAX_BLOCKS];
static uint32_t blocks_given;
static uint32_t live_blocks;
static uint32_t live_bytes;

/* --- Replay state ------------------------------------------------------------------------------
 */

static const struct chreNslNanoappInfo *app;
static const char *name;
static const uint8_t *tr;
static size_t tr_size;
static size_t pos;
static bool failed;
static replay_totals *totals;
static uint32_t messages_in_transcript;
// Shared by all transcripts of a run: replay_transcript() does not reset it, so after 20 printed
// differences later transcripts fail without a message.
static uint32_t reports_left = 20;

// Each is refilled from its end by the next event or call that uses it, so what the nanoapp was
// given there holds just until then.
static rt_guarded event_area, payload_area, host_area, name_area;

// Upper limit of what stack_painted can show: a nanoapp that goes deeper than this still counts as
// 8192 bytes.
#define PAINT_BYTES 8192u

// A view into the transcript, not a copy: p stays valid as long as the bytes given to
// replay_transcript() do.
typedef struct {
  uint32_t tag;
  const uint8_t *p; /* payload */
  uint32_t len;
  size_t offset; /* of the payload in the transcript */
} record;

// Tag 0 is what peek() leaves when fewer than 8 bytes remain, hence its wording as the
// transcript's end.
static const char *tag_name(uint32_t tag) {
  switch (tag) {
    case TRANSCRIPT_EVENT:
      return "an event";
    case TRANSCRIPT_RELEASE:
      return "a release";
    case TRANSCRIPT_RETURN:
      return "the nanoapp to return";
    case TRANSCRIPT_ALLOC:
      return "chreHeapAlloc";
    case TRANSCRIPT_FREE:
      return "chreHeapFree";
    case TRANSCRIPT_SEND:
      return "chreSendMessageToHost";
    case TRANSCRIPT_FIND_DEFAULT:
      return "chreSensorFindDefault";
    case TRANSCRIPT_SENSOR_INFO:
      return "chreGetSensorInfo";
    case TRANSCRIPT_SAMPLING_STATUS:
      return "chreGetSensorSamplingStatus";
    case TRANSCRIPT_CONFIGURE:
      return "chreSensorConfigure";
    case 0:
      return "nothing more (the transcript ends)";
    default:
      return "an unknown record";
  }
}

/* Starts the report of the first difference in this transcript; false when it is not printed
 * (a difference was already reported here, or enough were reported). */
static bool differ(size_t offset) {
  if (failed) {
    return false;
  }
  failed = true;
  if (reports_left == 0) {
    return false;
  }
  --reports_left;
  out_str("DIFFERS: transcript ");
  out_str(name);
  out_str(", offset ");
  out_dec(offset);
  out_str(": ");
  return true;
}

// Decodes the record at pos without consuming it. With less than a record header left the tag
// stays 0; pos may even lie past tr_size, when the last record's padding was cut off, and the
// first test covers that too.
static void peek(record *r) {
  r->tag = 0;
  r->p = NULL;
  r->len = 0;
  r->offset = pos;
  if (pos + 8 > tr_size) {
    return;
  }
  const uint32_t len = rd32(tr + pos + 4);
  // Compared by subtraction, which cannot wrap after the test above, whereas pos + 8 + len could.
  // The tag set here is none that the callers look for, so they report a difference.
  if (len > tr_size - pos - 8) {
    r->tag = 0xFFFFFFFFu; /* malformed */
    return;
  }
  r->tag = rd32(tr + pos);
  r->len = len;
  r->p = tr + pos + 8;
  r->offset = pos + 8;
}

// Payloads are padded to 4 bytes: one of 6 bytes moves pos to 8 past its start. The record must
// come from peek(), since pos is set from its offset and not from the old pos.
static void advance(const record *r) { pos = r->offset + ((r->len + 3u) & ~3u); }

// Returns false in all cases, so that a runtime call can report the record and refuse the nanoapp
// in one statement.
static bool malformed(const record *r) {
  if (differ(r->offset)) {
    out_str("malformed record (tag ");
    out_dec(r->tag);
    out_str(", ");
    out_dec(r->len);
    out_str(" bytes)\n");
  }
  return false;
}

/* The next record must be the call `tag` with at least min_len bytes; it is consumed. */
static bool expect_call(uint32_t tag, uint32_t min_len, record *r) {
  // After a difference the transcript no longer lines up with the nanoapp, so nothing more is read
  // from it and the calls that rely on this function are refused.
  if (failed) {
    return false;
  }
  peek(r);
  if (r->tag != tag) {
    if (differ(r->offset)) {
      out_str("the nanoapp called ");
      out_str(tag_name(tag));
      out_str(", the transcript expects ");
      out_str(tag_name(r->tag));
      out_str("\n");
    }
    return false;
  }
  // min_len covers the fixed fields alone. Callers whose record ends in variable data, a message
  // or a sensor name, check that length themselves before reading it.
  if (r->len < min_len) {
    return malformed(r);
  }
  advance(r);
  ++totals->calls;
  return true;
}

// field is the byte offset of the value in the payload, so the report points at the differing
// field itself and not at the start of the record.
static bool same(const record *r, uint32_t field, const char *what, uint64_t got, uint64_t want) {
  if (got == want) {
    return true;
  }
  if (differ(r->offset + field)) {
    out_str(tag_name(r->tag));
    out_str(": ");
    out_str(what);
    out_str(" is ");
    out_hex(got);
    out_str(", the transcript has ");
    out_hex(want);
    out_str("\n");
  }
  return false;
}

// Null and pointers outside the arena give NULL before any memory is read; inside it the magic
// decides. A freed block still has its header, so callers that need a live one must test live as
// well.
static block_header *header_of(const void *p) {
  const uint8_t *b = p;
  if (b < heap + HEADER_SIZE || b >= heap + HEAP_SIZE) {
    return NULL;
  }
  block_header *h = (block_header *)(b - HEADER_SIZE);
  return h->magic == BLOCK_MAGIC ? h : NULL;
}

// A pointer that is no block gets a number of its own, so that it can be compared with the
// transcript like any other.
static uint32_t id_of(const void *p) {
  const block_header *h = header_of(p);
  return h != NULL ? h->id : TRANSCRIPT_UNKNOWN_BLOCK;
}

static void run_release(const record *r);

/* --- The CHRE calls ------------------------------------------------------------------------------
 */

static void *replay_heap_alloc(uint32_t bytes) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_ALLOC, 8, &r) || !same(&r, 0, "size", bytes, rd32(r.p))) {
    return NULL;
  }
  const uint32_t want = rd32(r.p + 4);
  // The recorded runtime refused this allocation, so the nanoapp must see null here too. No block
  // number is used up.
  if (want == TRANSCRIPT_NO_BLOCK) {
    return NULL;
  }
  if (!same(&r, 4, "block number", blocks_given, want)) {
    return NULL;
  }
  if (live_blocks == 0) {
    heap_top = 0;  // nothing live: start the arena afresh
  }
  // With a 32-byte header, a request for 20 bytes needs 32 + 20 + 16 = 68 bytes, rounded up to 72
  // so that the next header is aligned.
  const uint32_t need = (HEADER_SIZE + bytes + RED_ZONE + 7u) & ~7u;
  if (blocks_given >= MAX_BLOCKS || need > HEAP_SIZE - heap_top) {
    if (differ(r.offset)) out_str("the driver's heap is exhausted\n");
    return NULL;
  }
  block_header *h = (block_header *)(heap + heap_top);
  heap_top += need;
  memset(h, 0, HEADER_SIZE);
  h->magic = BLOCK_MAGIC;
  h->id = blocks_given;
  h->size = bytes;
  h->live = 1;
  uint8_t *block = (uint8_t *)h + HEADER_SIZE;
  // Fresh memory is filled with a known non-zero value: a byte the nanoapp forgot to set then
  // reaches a message as CD and not as a zero that happens to match.
  memset(block, STALE_BYTE, bytes);
  memset(block + bytes, RED_BYTE, RED_ZONE);
  blocks[blocks_given++] = h;
  ++live_blocks;
  live_bytes += bytes;
  if (live_bytes > totals->heap_peak) {
    totals->heap_peak = live_bytes;
  }
  ++totals->allocations;
  return block;
}

static void replay_heap_free(void *ptr) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_FREE, 4, &r)) {
    return;
  }
  block_header *h = header_of(ptr);
  // The numbers can agree although the pointer is no block, when the transcript has
  // TRANSCRIPT_UNKNOWN_BLOCK as well. That is no difference, but there is nothing to free.
  if (!same(&r, 0, "block number", id_of(ptr), rd32(r.p)) || h == NULL) {
    return;
  }
  if (!h->live) {
    if (differ(r.offset)) out_str("block freed twice\n");
    return;
  }
  // The red zone starts right after the bytes asked for, not after the rounded size, so an overrun
  // of a single byte shows. It is looked at here, when the block is freed, and not at the write.
  const uint8_t *zone = (const uint8_t *)ptr + h->size;
  for (uint32_t i = 0; i < RED_ZONE; ++i) {
    if (zone[i] != RED_BYTE) {
      if (differ(r.offset)) out_str("the nanoapp wrote past the end of the block\n");
      return;
    }
  }
  // Only the accounting changes. The space is used again once no block is live and the next
  // allocation restarts the arena.
  h->live = 0;
  --live_blocks;
  live_bytes -= h->size;
}

static bool replay_send(void *message, uint32_t size, uint32_t type,
                        chreMessageFreeFunction *free_callback) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_SEND, 20, &r)) {
    return false;
  }
  block_header *h = header_of(message);
  if (!same(&r, 0, "block number", id_of(message), rd32(r.p)) ||
      !same(&r, 4, "size", size, rd32(r.p + 4)) ||
      !same(&r, 8, "message type", type, rd32(r.p + 8)) ||
      !same(&r, 12, "free callback given", free_callback != NULL, rd32(r.p + 12))) {
    return false;
  }
  // size equals the recorded size by now, so this asks whether the record really holds that many
  // bytes before they are compared.
  if (r.len < 20 + size) {
    return malformed(&r);
  }
  // A matching block number does not settle this: a freed block keeps its number, and so does one
  // already sent.
  if (h == NULL || !h->live || h->sent || size > h->size) {
    if (differ(r.offset)) out_str("the message is not a live, unsent block of its size\n");
    return false;
  }
  const uint8_t *got = message, *want = r.p + 20;
  const uint32_t number = messages_in_transcript++;
  for (uint32_t i = 0; i < size; ++i) {
    if (got[i] != want[i]) {
      if (differ(r.offset + 20 + i)) {
        out_str("message ");
        out_dec(number);
        out_str(" (type ");
        out_hex(type);
        out_str(", ");
        out_dec(size);
        out_str(" bytes): byte ");
        out_dec(i);
        out_str(" is ");
        out_hex2(got[i]);
        out_str(", the transcript has ");
        out_hex2(want[i]);
        out_str("\n");
      }
      return false;
    }
  }
  // Set before the loop below, because run_release() insists on sent and calls the callback with
  // sent_size. It is set for a refused send too, since the recorded runtime may release that block
  // as well.
  h->sent = 1;
  h->sent_size = size;
  h->free_callback = free_callback;
  ++totals->messages;
  totals->message_bytes += size;
  const bool accepted = rd32(r.p + 16) != 0;
  /* Releases that the recorded runtime made inside the send. */
  for (;;) {
    // Each run_release() consumes the release, the calls its callback makes and the callback's
    // return. The first record of another kind belongs to the nanoapp's code after the send and is
    // left for it.
    record next;
    peek(&next);
    if (failed || next.tag != TRANSCRIPT_RELEASE) {
      break;
    }
    run_release(&next);
  }
  return accepted;
}

static bool replay_find_default(uint8_t sensor_type, uint32_t *handle) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_FIND_DEFAULT, 16, &r) ||
      !same(&r, 0, "sensor type", sensor_type, rd32(r.p))) {
    return false;
  }
  // Whether the handle was written is recorded apart from the result, so the nanoapp's variable
  // stays untouched exactly where the recorded runtime left it so.
  if (rd32(r.p + 8) != 0) {
    *handle = rd32(r.p + 12);
  }
  return rd32(r.p + 4) != 0;
}

static bool replay_sensor_info(uint32_t handle, struct chreSensorInfo *info) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_SENSOR_INFO, 32, &r) || !same(&r, 0, "handle", handle, rd32(r.p))) {
    return false;
  }
  if (rd32(r.p + 8) != 0) {
    const uint32_t name_size = rd32(r.p + 28);
    if (r.len < 32 + name_size) {
      return malformed(&r);
    }
    char *copy = NULL;
    if (name_size != 0) {
      // Alignment 1 puts the last byte of the name right against the guard page, so a name read
      // beyond its recorded size faults.
      copy = rt_guarded_place(&name_area, name_size, 1);
      if (copy == NULL) {
        if (differ(r.offset)) out_str("sensor name too long for the driver\n");
        return false;
      }
      memcpy(copy, r.p + 32, name_size);
    }
    info->sensorName = copy;
    info->sensorType = (uint8_t)rd32(r.p + 12);
    const uint8_t flags = (uint8_t)rd32(r.p + 16);
    // The flags are bit-fields in the byte after sensorType. A bit-field has no address, so the
    // byte is reached from its neighbour and copied whole.
    memcpy((uint8_t *)&info->sensorType + 1, &flags, 1);
    info->minInterval = rd64(r.p + 20);
  }
  return rd32(r.p + 4) != 0;
}

static bool replay_sampling_status(uint32_t handle, struct chreSensorSamplingStatus *status) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_SAMPLING_STATUS, 32, &r) ||
      !same(&r, 0, "handle", handle, rd32(r.p))) {
    return false;
  }
  if (rd32(r.p + 8) != 0) {
    status->interval = rd64(r.p + 12);
    status->latency = rd64(r.p + 20);
    const uint8_t enabled = (uint8_t)rd32(r.p + 28);
    // Copied as a raw byte because the recorded value need not be 0 or 1: assigning a 3 would
    // store 1, and the nanoapp would see something else than it did when recorded.
    memcpy(&status->enabled, &enabled, 1);
  }
  return rd32(r.p + 4) != 0;
}

static bool replay_configure(uint32_t handle, enum chreSensorConfigureMode mode, uint64_t interval,
                             uint64_t latency) {
  STACK_NOTE_CALLER();
  record r;
  if (!expect_call(TRANSCRIPT_CONFIGURE, 28, &r) || !same(&r, 0, "handle", handle, rd32(r.p)) ||
      !same(&r, 4, "mode", (uint8_t)mode, rd32(r.p + 4)) ||
      !same(&r, 8, "interval", interval, rd64(r.p + 8)) ||
      !same(&r, 16, "latency", latency, rd64(r.p + 16))) {
    return false;
  }
  return rd32(r.p + 24) != 0;
}

// Notes the stack depth but reads no record: the transcript does not hold memory calls, so they
// may come at any point and in any number.
static void *replay_memcpy(void *d, const void *s, size_t n) {
  STACK_NOTE_CALLER();
  return memcpy(d, s, n);
}

static void *replay_memset(void *d, int c, size_t n) {
  STACK_NOTE_CALLER();
  return memset(d, c, n);
}

static const import_entry replay_imports[] = {
    {"chreHeapAlloc", (void *)replay_heap_alloc},
    {"chreHeapFree", (void *)replay_heap_free},
    {"chreSendMessageToHost", (void *)replay_send},
    {"chreSensorFindDefault", (void *)replay_find_default},
    {"chreGetSensorInfo", (void *)replay_sensor_info},
    {"chreGetSensorSamplingStatus", (void *)replay_sampling_status},
    {"chreSensorConfigure", (void *)replay_configure},
    {"memcpy", (void *)replay_memcpy},
    {"memset", (void *)replay_memset},
    {"strlen", (void *)strlen},
};

const import_entry *replay_import_table(size_t *count) {
  *count = sizeof(replay_imports) / sizeof(replay_imports[0]);
  return replay_imports;
}

/* --- Actions -------------------------------------------------------------------------------------
 */

static void expect_return(const char *from) {
  if (failed) {
    return;
  }
  record r;
  peek(&r);
  // Any other record means that the recorded nanoapp made a further call here which this one left
  // out.
  if (r.tag != TRANSCRIPT_RETURN) {
    if (differ(r.offset)) {
      out_str("the nanoapp returned from ");
      out_str(from);
      out_str(", the transcript expects ");
      out_str(tag_name(r.tag));
      out_str("\n");
    }
    return;
  }
  advance(&r);
}

// Consumes the record before running the callback, since the calls made by the callback are
// checked against the records that follow.
static void run_release(const record *r) {
  advance(r);
  if (r->len < 4) {
    malformed(r);
    return;
  }
  const uint32_t id = rd32(r->p);
  block_header *h = id < blocks_given ? blocks[id] : NULL;
  if (h == NULL || !h->sent || h->free_callback == NULL) {
    if (differ(r->offset))
      out_str("the transcript releases a block that was not sent with a free callback\n");
    return;
  }
  // A release inside a send runs on the runtime's frames: not the nanoapp's own depth.
  const uintptr_t event_sp = stack_now.event_sp;
  // With 0 here stack_note() ignores the callback's calls. The old value is put back afterwards,
  // as the event that made the send may still be running.
  stack_now.event_sp = 0;
  h->free_callback((uint8_t *)h + HEADER_SIZE, h->sent_size);
  stack_now.event_sp = event_sp;
  expect_return("the free callback");
}

static void run_event(const record *r) {
  advance(r);
  // The second test subtracts after the first has made sure of 28 bytes, so it cannot wrap. Extra
  // bytes after the data are tolerated.
  if (r->len < 28 || r->len - 28 < rd32(r->p + 24)) {
    malformed(r);
    return;
  }
  const uint32_t sender = rd32(r->p), type = rd32(r->p + 4), flags = rd32(r->p + 8);
  const uint32_t size = rd32(r->p + 24);
  const uint8_t *data = r->p + 28;
  void *event_data;
  const uint8_t *delivered = NULL; /* the copy of `data` the nanoapp gets, read only */
  if ((flags & TRANSCRIPT_EVENT_HOST_MESSAGE) != 0) {
    struct chreMessageFromHostData *host =
        rt_guarded_place(&host_area, sizeof(struct chreMessageFromHostData), 8);
    memset(host, 0, sizeof(*host));
    host->messageType = rd32(r->p + 12);
    host->messageSize = rd32(r->p + 16);
    host->hostEndpoint = (uint16_t)rd32(r->p + 20);
    host->message = NULL;
    // With a null payload messageSize still keeps its recorded value, and delivered stays NULL,
    // which skips the comparison after the event.
    if ((flags & TRANSCRIPT_EVENT_NULL_PAYLOAD) == 0) {
      void *payload = rt_guarded_place(&payload_area, size, 8);
      if (payload == NULL) {
        if (differ(r->offset)) out_str("payload too large for the driver\n");
        return;
      }
      memcpy(payload, data, size);
      host->message = payload;
      delivered = payload;
    }
    event_data = host;
  } else {
    // The data ends at the guard page, up to 7 bytes short of it for alignment. With size 0 the
    // pointer is the guard page itself, so any read through it faults.
    event_data = rt_guarded_place(&event_area, size, 8);
    if (event_data == NULL) {
      if (differ(r->offset)) out_str("event data too large for the driver\n");
      return;
    }
    memcpy(event_data, data, size);
    delivered = event_data;
  }
  ++totals->events;
  const uintptr_t sp = rt_sp();
  stack_paint(sp, PAINT_BYTES);
  stack_now.event_sp = sp;
  app->entryPoints.handleEvent(sender, (uint16_t)type, event_data);
  // Read back before the comparison and the reports below, whose own frames would otherwise be
  // counted as the nanoapp's.
  const uint32_t depth = stack_painted_depth(sp, PAINT_BYTES);
  stack_now.event_sp = 0;
  if (stack_now.deepest_call > totals->stack_at_calls) {
    totals->stack_at_calls = stack_now.deepest_call;
  }
  if (depth > totals->stack_painted) {
    totals->stack_painted = depth;
  }
  // The nanoapp may not change what it is handed. The memory is writable, so a write does not
  // fault and is found by comparing with the transcript.
  for (uint32_t i = 0; delivered != NULL && i < size; ++i) {
    if (delivered[i] != data[i]) {
      if (differ(r->offset + 28 + i)) {
        out_str("the nanoapp wrote to the event's data: byte ");
        out_dec(i);
        out_str("\n");
      }
      return;
    }
  }
  expect_return("nanoappHandleEvent");
}

// Maps memory that is kept for all transcripts, so it must have succeeded before the first
// replay_transcript().
bool replay_init(void) {
  heap = rt_map(HEAP_SIZE);
  return heap != NULL && rt_guarded_init(&event_area, 2u << 20) &&
         rt_guarded_init(&payload_area, 64u << 10) && rt_guarded_init(&host_area, 4096) &&
         rt_guarded_init(&name_area, 64u << 10);
}

bool replay_transcript(const struct chreNslNanoappInfo *nanoapp, const char *transcript_name,
                       const uint8_t *bytes, size_t size, replay_totals *sum) {
  app = nanoapp;
  name = transcript_name;
  tr = bytes;
  tr_size = size;
  totals = sum;
  failed = false;
  messages_in_transcript = 0;
  blocks_given = 0;
  live_blocks = 0;
  live_bytes = 0;
  heap_top = 0;
  if (size < TRANSCRIPT_HEAD_SIZE || memcmp(bytes, TRANSCRIPT_MAGIC, 4) != 0 ||
      rd32(bytes + 4) != TRANSCRIPT_VERSION) {
    if (differ(0)) out_str("not a transcript of version 1\n");
    return false;
  }
  pos = TRANSCRIPT_HEAD_SIZE;
  // Runs before any record is consumed, so a call made by start would be held against the first
  // record.
  if (!app->entryPoints.start()) {
    if (differ(pos)) out_str("nanoappStart returned false\n");
    return false;
  }
  // Each round consumes at least one record header or sets failed, so the loop ends for any input.
  while (!failed) {
    record r;
    peek(&r);
    // Tag 0 alone is not a proper end: 1 to 7 stray bytes give it too, but then pos is still below
    // size and a difference is reported.
    if (r.tag == 0 && pos >= size) {
      break;
    }
    if (r.tag == TRANSCRIPT_EVENT) {
      run_event(&r);
    } else if (r.tag == TRANSCRIPT_RELEASE) {
      run_release(&r);
    } else {
      if (differ(r.offset)) {
        out_str("the transcript expects ");
        out_str(tag_name(r.tag));
        out_str(" while the nanoapp is not running\n");
      }
    }
  }
  if (!failed) {
    app->entryPoints.end(); /* any call it makes meets the transcript's end */
  }
  // Checked after end() has returned, so that blocks the nanoapp holds until it is unloaded are
  // counted as well.
  if (!failed && live_blocks != 0) {
    if (differ(size)) {
      out_dec(live_blocks);
      out_str(" heap block(s) still live at the end\n");
    }
  }
  ++totals->transcripts;
  return !failed;
}
