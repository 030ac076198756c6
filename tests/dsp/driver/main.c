/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The Hexagon test driver: loads the shipped orvelt.so into a runtime of its own and runs it
 * under qemu-hexagon and replays transcripts against it.
 *
 *   orvelt-dsp-driver replay NANOAPP DIR [NAME...]
 *       replays the transcripts listed in DIR/index (or the NAMEs given, relative to DIR);
 *       exit status 0 when every one replays identically, 1 when one differs, 2 when the
 *       nanoapp or a transcript cannot be read.
 */
#include "elf_loader.h"
#include "replay.h"
#include "rt.h"

/* Holds the nanoapp's bytes for the whole run: each nanoapp_reload copies from this buffer, so it
   must not be reused for transcripts. */
static uint8_t *nanoapp_file;
static size_t nanoapp_cap;

static void print_errno(const char *what, const char *path, int err) {
  out_str(what);
  out_str(path);
  out_str(": error ");
  out_dec((uint64_t)err);
  /* Error 2 is ENOENT, the only one spelled out; others appear as numbers. */
  out_str(err == 2 ? " (no such file)\n" : "\n");
}

static bool load(nanoapp_image *image, const char *path, const import_entry *imports,
                 size_t count) {
  int err = 0;
  const long size = rt_read_file(path, &nanoapp_file, &nanoapp_cap, &err);
  if (size < 0) {
    print_errno("cannot read ", path, err);
    return false;
  }
  return nanoapp_load(image, path, nanoapp_file, (size_t)size, imports, count);
}

/* Takes the name's length because names from the index end at a newline, not a NUL. Returns the
   length without the NUL, or 0 when the result does not fit: "out" and "a.orvt" need 11 bytes and
   return 10. */
static size_t join(char *out, size_t cap, const char *dir, const char *name, size_t name_len) {
  const size_t dir_len = strlen(dir);
  if (dir_len + 1 + name_len + 1 > cap) {
    return 0;
  }
  memcpy(out, dir, dir_len);
  out[dir_len] = '/';
  memcpy(out + dir_len + 1, name, name_len);
  out[dir_len + 1 + name_len] = '\0';
  return dir_len + 1 + name_len;
}

/* Loads the nanoapp once, then reloads it before each transcript. A transcript that differs is
   counted and the run goes on; one that cannot be read ends it at once with 2, without the
   summary. */
static int replay(const char *nanoapp, const char *dir, int count, char **names) {
  size_t import_count;
  const import_entry *imports = replay_import_table(&import_count);
  nanoapp_image image;
  if (!replay_init()) {
    out_str("cannot map the driver's memory\n");
    return 2;
  }
  if (!load(&image, nanoapp, imports, import_count)) {
    return 2;
  }
  out_str("loaded ");
  out_str(nanoapp);
  out_str(": ");
  out_dec(image.span);
  out_str(" bytes at ");
  out_hex((uintptr_t)image.base);
  out_str(", ");
  out_dec(image.relocations);
  out_str(" relocations, app ");
  out_hex(image.info->appId);
  out_str("\n");

  static char path[4096];
  /* The buffers and their capacities are passed to rt_read_file again for each transcript. The
     index has its own, since names point into it throughout the loop. */
  static uint8_t *index, *transcript;
  static size_t index_cap, transcript_cap;
  size_t index_size = 0;
  int err = 0;
  if (count == 0) {
    join(path, sizeof(path), dir, "index", 5);
    const long n = rt_read_file(path, &index, &index_cap, &err);
    if (n < 0) {
      print_errno("cannot read the transcript index ", path, err);
      return 2;
    }
    index_size = (size_t)n;
  }
  replay_totals totals;
  memset(&totals, 0, sizeof(totals));
  uint32_t differing = 0;
  size_t at = 0;
  /* Two sources share this loop: with names given, i selects the next one; with the index, at is
     the cursor and i plays no part. */
  for (int i = 0;; ++i) {
    const char *name;
    size_t len;
    /* Empty lines are skipped, and a last line without a newline still counts: "a\n\nb" yields a
       and b. */
    if (count == 0) {
      while (at < index_size && index[at] == '\n') ++at;
      if (at >= index_size) break;
      name = (const char *)index + at;
      len = 0;
      while (at + len < index_size && index[at + len] != '\n') ++len;
      at += len;
    } else {
      if (i >= count) break;
      name = names[i];
      len = strlen(name);
    }
    if (join(path, sizeof(path), dir, name, len) == 0) {
      out_str("transcript path too long\n");
      return 2;
    }
    const long size = rt_read_file(path, &transcript, &transcript_cap, &err);
    if (size < 0) {
      print_errno("cannot read transcript ", path, err);
      return 2;
    }
    /* Puts the nanoapp's variables back to their initial state, so that no transcript depends on
       those replayed before it or on their order. */
    if (!nanoapp_reload(&image, imports, import_count)) {
      return 2;
    }
    /* Taken from path and not from name, because join has terminated it while a name in the index
       runs on into the following lines. */
    const char *display = path + strlen(dir) + 1;
    if (!replay_transcript(image.info, display, transcript, (size_t)size, &totals)) {
      ++differing;
    }
  }
  out_str(differing == 0 ? "identical: " : "DIFFERENT: ");
  /* The subtraction relies on totals.transcripts including the differing ones: 40 replayed with 2
     differing prints "DIFFERENT: 38 of 40". */
  out_dec(totals.transcripts - differing);
  out_str(" of ");
  out_dec(totals.transcripts);
  out_str(" transcripts replayed identically on Hexagon (");
  out_dec(totals.events);
  out_str(" events, ");
  out_dec(totals.calls);
  out_str(" CHRE calls, ");
  out_dec(totals.messages);
  out_str(" messages of ");
  out_dec(totals.message_bytes);
  out_str(" bytes)\n");
  out_str("heap: ");
  out_dec(totals.allocations);
  out_str(" blocks, at most ");
  out_dec(totals.heap_peak);
  out_str(" bytes live at once\n");
  out_str("stack: the nanoapp ");
  out_dec(totals.stack_at_calls);
  out_str(" bytes deep at its deepest runtime call; ");
  out_dec(totals.stack_painted);
  out_str(" bytes painted over by an event, runtime calls included\n");
  return differing == 0 ? 0 : 1;
}

int driver_main(int argc, char **argv) {
  /* Seven bytes include the NUL, so "replays" is not accepted. Names start at argv[4]; with argc 4
     the count is 0, which makes replay read DIR/index. */
  if (argc >= 4 && memcmp(argv[1], "replay", 7) == 0) {
    return replay(argv[2], argv[3], argc - 4, argv + 4);
  }
  out_str("usage: orvelt-dsp-driver replay NANOAPP DIR [NAME...]\n");
  return 2;
}
