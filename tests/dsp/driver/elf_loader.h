/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Loads a Hexagon nanoapp shared object the way a CHRE runtime does: maps its loadable segments,
 * applies its relocations, resolves its imports to the functions the caller provides and finds
 * its descriptor.
 */
#ifndef ORVELT_DSP_ELF_LOADER_H_
#define ORVELT_DSP_ELF_LOADER_H_

#include <chre.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const char *name;
  void *address;
} import_entry;

typedef struct {
  /* The file, kept by the caller while the nanoapp is in use. */
  const uint8_t *file;
  size_t file_size;
  /* The mapping of all loadable segments. */
  uint8_t *base;
  uint32_t span;
  uint32_t text_begin, text_end; /* executable segments, as offsets from base */
  const struct chreNslNanoappInfo *info;
  uint32_t relocations;
} nanoapp_image;

/* Checks and maps the file and applies every relocation. On failure prints why (naming the
 * file) and returns false. */
bool nanoapp_load(nanoapp_image *image, const char *path, const uint8_t *file, size_t size,
                  const import_entry *imports, size_t import_count);
/* Puts the writable segments back as a fresh load leaves them (forwarding flag, relocated
 * pointers), without touching the code. */
bool nanoapp_reload(nanoapp_image *image, const import_entry *imports, size_t import_count);

#endif /* ORVELT_DSP_ELF_LOADER_H_ */
