/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "elf_loader.h"

#include "rt.h"

/* ELF32 as the Hexagon ABI uses it: little-endian, RELA relocations. */
enum {
  EM_HEXAGON = 164,
  ET_DYN = 3,
  PT_LOAD = 1,
  PT_DYNAMIC = 2,
  PF_X = 1,
  PF_W = 2,
  DT_NULL = 0,
  DT_NEEDED = 1,
  DT_PLTRELSZ = 2,
  DT_HASH = 4,
  DT_STRTAB = 5,
  DT_SYMTAB = 6,
  DT_RELA = 7,
  DT_RELASZ = 8,
  DT_RELAENT = 9,
  DT_STRSZ = 10,
  DT_SYMENT = 11,
  /* DT_REL and DT_TEXTREL are named only so that read_dynamic can refuse an object carrying them. */
  DT_REL = 17,
  DT_PLTREL = 20,
  DT_TEXTREL = 22,
  DT_JMPREL = 23,
  R_HEX_32 = 6,
  R_HEX_GLOB_DAT = 33,
  R_HEX_JMP_SLOT = 34,
  R_HEX_RELATIVE = 35,
};
#define EHDR_SIZE 52u
#define PHDR_SIZE 32u
/* Strides through the symbol and relocation tables; read_dynamic refuses an object whose DT_SYMENT
   or DT_RELAENT disagrees with them. */
#define SYM_SIZE 16u
#define RELA_SIZE 12u

/* Set by nanoapp_load and read by each failure message, including those of a later nanoapp_reload,
   so the path string must outlive the image's reloads. */
static const char *g_path;

/* Returns false so that a check can report and give up in one statement: return fail(...). */
static bool fail(const char *what) {
  out_str("load ");
  out_str(g_path);
  out_str(": ");
  out_str(what);
  out_str("\n");
  return false;
}

static bool fail_at(const char *what, uint64_t value, const char *rest) {
  out_str("load ");
  out_str(g_path);
  out_str(": ");
  out_str(what);
  out_hex(value);
  out_str(rest);
  out_str("\n");
  return false;
}

/* Is [offset, offset + size) within the file? */
static bool in_file(const nanoapp_image *im, uint32_t offset, uint32_t size) {
  return offset <= im->file_size && size <= im->file_size - offset;
}

/* The same test for the mapping, where addresses are offsets from base. Subtracting instead of
   adding keeps a large vaddr from wrapping: with vaddr 0xFFFFFFFE and size 4 the sum would be 2
   and pass, while here the first comparison rejects it. */
static bool in_span(const nanoapp_image *im, uint32_t vaddr, uint32_t size) {
  return vaddr <= im->span && size <= im->span - vaddr;
}

/* Does no checking of its own: nanoapp_load must have validated the program headers and mapped the
   span first. Bytes beyond filesz are zeroed, so a segment with filesz 0x200 and memsz 0x300 gets
   0x200 bytes from the file and 0x100 zeros. On a reload this also clears what the nanoapp left in
   its zero-initialised data. */
static void copy_segments(nanoapp_image *im, bool writable_only) {
  const uint8_t *f = im->file;
  const uint32_t phoff = rd32(f + 28);
  const uint32_t phnum = f[44] | (uint32_t)f[45] << 8;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t *ph = f + phoff + i * PHDR_SIZE;
    if (rd32(ph) != PT_LOAD || (writable_only && (rd32(ph + 24) & PF_W) == 0)) {
      continue;
    }
    const uint32_t offset = rd32(ph + 4), vaddr = rd32(ph + 8);
    const uint32_t filesz = rd32(ph + 16), memsz = rd32(ph + 20);
    memcpy(im->base + vaddr, f + offset, filesz);
    memset(im->base + vaddr + filesz, 0, memsz - filesz);
  }
}

/* Both strings must end at the same position, so a table entry "memcpy" does not satisfy an import
   of "memcpy2". The first matching entry wins, and an entry with a NULL address counts as not
   found. */
static void *find_import(const char *name, const import_entry *imports, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char *a = imports[i].name;
    size_t k = 0;
    while (a[k] != '\0' && a[k] == name[k]) {
      ++k;
    }
    if (a[k] == '\0' && name[k] == '\0') {
      return imports[i].address;
    }
  }
  return NULL;
}

/* Addresses are offsets from base and sizes are in bytes, except nsyms, which counts symbols. A
   field stays 0 when its tag is absent; link skips a relocation table whose size is 0. */
typedef struct {
  uint32_t symtab, strtab, strsz, nsyms;
  uint32_t rela, relasz, jmprel, pltrelsz;
} dynamic_info;

/* Reads the dynamic entries from the mapping, not from the file, so copy_segments must have run.
   It checks the extents of the symbol, string and hash tables; those of the relocation tables are
   left to relocate. */
static bool read_dynamic(nanoapp_image *im, dynamic_info *d) {
  const uint8_t *f = im->file;
  const uint32_t phoff = rd32(f + 28);
  const uint32_t phnum = f[44] | (uint32_t)f[45] << 8;
  const uint8_t *dyn = NULL;
  uint32_t dynsize = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t *ph = f + phoff + i * PHDR_SIZE;
    if (rd32(ph) == PT_DYNAMIC) {
      if (!in_span(im, rd32(ph + 8), rd32(ph + 16))) {
        return fail("dynamic segment outside the loaded segments");
      }
      dyn = im->base + rd32(ph + 8);
      dynsize = rd32(ph + 16);
    }
  }
  if (dyn == NULL) {
    return fail("no dynamic segment: not a shared object");
  }
  memset(d, 0, sizeof(*d));
  uint32_t hash = 0, needed[4], needed_count = 0;
  for (uint32_t at = 0; at + 8 <= dynsize; at += 8) {
    const uint32_t tag = rd32(dyn + at), val = rd32(dyn + at + 4);
    switch (tag) {
      case DT_NULL:
        /* A break here leaves only the switch, so moving at to the end is what stops the loop. */
        at = dynsize;
        break;
      case DT_NEEDED:
        if (needed_count < 4) {
          /* Kept as a string table offset and looked up after the loop, because DT_STRTAB may come
             later than DT_NEEDED. */
          needed[needed_count] = val;
        }
        ++needed_count;
        break;
      case DT_HASH:
        hash = val;
        break;
      case DT_STRTAB:
        d->strtab = val;
        break;
      case DT_STRSZ:
        d->strsz = val;
        break;
      case DT_SYMTAB:
        d->symtab = val;
        break;
      case DT_RELA:
        d->rela = val;
        break;
      case DT_RELASZ:
        d->relasz = val;
        break;
      case DT_JMPREL:
        d->jmprel = val;
        break;
      case DT_PLTRELSZ:
        d->pltrelsz = val;
        break;
      case DT_RELAENT:
        if (val != RELA_SIZE) return fail_at("relocation entries of ", val, " bytes");
        break;
      case DT_SYMENT:
        if (val != SYM_SIZE) return fail_at("symbol entries of ", val, " bytes");
        break;
      case DT_PLTREL:
        if (val != DT_RELA) return fail("PLT relocations are not RELA");
        break;
      case DT_REL:
        return fail("REL relocations: Hexagon objects use RELA");
      case DT_TEXTREL:
        return fail("relocations in the code (TEXTREL)");
      default:
        break;
    }
  }
  /* The first 8 bytes of the hash table are its bucket and chain counts; the second is read just
     below. */
  if (d->symtab == 0 || d->strtab == 0 || hash == 0 || !in_span(im, hash, 8) ||
      !in_span(im, d->strtab, d->strsz)) {
    return fail("no symbol table, string table or hash table");
  }
  d->nsyms = rd32(im->base + hash + 4); /* nchain: one entry per symbol */
  if (!in_span(im, d->symtab, d->nsyms * SYM_SIZE)) {
    return fail("symbol table outside the loaded segments");
  }
  /* The one needed library is the runtime's own. */
  for (uint32_t i = 0; i < needed_count && i < 4; ++i) {
    const char *name = (const char *)im->base + d->strtab + needed[i];
    const char *want = "libchre.so";
    /* Eleven bytes take in the terminating NUL, so "libchre.so.1" is refused too. */
    if (needed[i] >= d->strsz || memcmp(name, want, 11) != 0) {
      out_str("load ");
      out_str(g_path);
      out_str(": needs a library other than libchre.so: ");
      out_str(needed[i] < d->strsz ? name : "?");
      out_str("\n");
      return false;
    }
  }
  return true;
}

/* Applies one table, either the general or the PLT one. Addends come from the table and not from
   the words being patched, so applying it again at the same base gives the same values, which
   nanoapp_reload relies on. */
static bool relocate(nanoapp_image *im, const dynamic_info *d, uint32_t table, uint32_t size,
                     const import_entry *imports, size_t import_count) {
  if (!in_span(im, table, size)) {
    return fail("relocation table outside the loaded segments");
  }
  for (uint32_t at = 0; at + RELA_SIZE <= size; at += RELA_SIZE) {
    const uint8_t *r = im->base + table + at;
    const uint32_t offset = rd32(r), info = rd32(r + 4), addend = rd32(r + 8);
    /* The low byte is the type and the rest the symbol index: info 0x522 is type 0x22 (34,
       R_HEX_JMP_SLOT) for symbol 5. */
    const uint32_t type = info & 0xFFu, sym = info >> 8;
    if (!in_span(im, offset, 4) || (offset & 3u) != 0) {
      return fail_at("relocation at ", offset, " outside the loaded segments or unaligned");
    }
    uint32_t value = 0;
    /* Needs no symbol: the addend is an offset in the image, so base 0x40000000 and addend 0x1200
       store 0x40001200. */
    if (type == R_HEX_RELATIVE) {
      value = (uint32_t)(uintptr_t)im->base + addend;
    } else if (type == R_HEX_32 || type == R_HEX_GLOB_DAT || type == R_HEX_JMP_SLOT) {
      if (sym >= d->nsyms) {
        return fail_at("relocation at ", offset, " names no symbol");
      }
      const uint8_t *s = im->base + d->symtab + sym * SYM_SIZE;
      const uint32_t name = rd32(s), shndx = s[14] | (uint32_t)s[15] << 8;
      if (name >= d->strsz) {
        return fail_at("symbol ", sym, " has no name");
      }
      const char *symbol = (const char *)im->base + d->strtab + name;
      uint32_t target;
      /* A nonzero section index means the object defines the symbol itself; that definition is
         used and the import table is not consulted. */
      if (shndx != 0) {
        target = (uint32_t)(uintptr_t)im->base + rd32(s + 4);
      } else {
        void *address = find_import(symbol, imports, import_count);
        if (address == NULL) {
          out_str("load ");
          out_str(g_path);
          out_str(": imports ");
          out_str(symbol);
          out_str(", which this runtime does not provide\n");
          return false;
        }
        target = (uint32_t)(uintptr_t)address;
      }
      /* A jump slot receives the bare function address; its addend is ignored. */
      value = type == R_HEX_JMP_SLOT ? target : target + addend;
    } else {
      out_str("load ");
      out_str(g_path);
      out_str(": relocation type ");
      out_dec(type);
      out_str(" at ");
      out_hex(offset);
      out_str(" is not supported (R_HEX_RELATIVE, R_HEX_32, R_HEX_GLOB_DAT, R_HEX_JMP_SLOT are)\n");
      return false;
    }
    memcpy(im->base + offset, &value, 4);
    ++im->relocations;
  }
  return true;
}

/* Runs after every copy_segments, on first load and on reload. Relocation comes before the
   descriptor search, so the pointers inside the descriptor are already usable when info is set. */
static bool link(nanoapp_image *im, const import_entry *imports, size_t import_count) {
  dynamic_info d;
  if (!read_dynamic(im, &d)) {
    return false;
  }
  /* Starts again from zero, so that after a reload the count covers one pass over both tables, not
     the sum of all loads. */
  im->relocations = 0;
  if ((d.relasz != 0 && !relocate(im, &d, d.rela, d.relasz, imports, import_count)) ||
      (d.pltrelsz != 0 && !relocate(im, &d, d.jmprel, d.pltrelsz, imports, import_count))) {
    return false;
  }
  /* Cleared so that a pointer from an earlier link cannot pass for a descriptor found now. */
  im->info = NULL;
  /* Symbol 0 is the reserved undefined entry in ELF. */
  for (uint32_t i = 1; i < d.nsyms; ++i) {
    const uint8_t *s = im->base + d.symtab + i * SYM_SIZE;
    const uint32_t name = rd32(s), shndx = s[14] | (uint32_t)s[15] << 8;
    const char *want = CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME;
    /* Only a definition counts, not a reference. The +1 compares the NUL as well, so a longer name
       with this prefix does not match. */
    if (shndx != 0 && name < d.strsz &&
        memcmp(im->base + d.strtab + name, want, strlen(want) + 1) == 0) {
      if (!in_span(im, rd32(s + 4), sizeof(struct chreNslNanoappInfo))) {
        return fail("descriptor outside the loaded segments");
      }
      im->info = (const struct chreNslNanoappInfo *)(im->base + rd32(s + 4));
    }
  }
  if (im->info == NULL) {
    return fail("exports no " CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME ": not a nanoapp");
  }
  return true;
}

/* Validates headers before using them, then maps, copies and links in that order. The image keeps
   the file pointer, not a copy, because nanoapp_reload reads the segments from it again. */
bool nanoapp_load(nanoapp_image *im, const char *path, const uint8_t *f, size_t size,
                  const import_entry *imports, size_t import_count) {
  g_path = path;
  memset(im, 0, sizeof(*im));
  im->file = f;
  im->file_size = size;
  /* The size test comes first, since the fixed header fields read below all lie within these 52
     bytes. */
  if (size < EHDR_SIZE || memcmp(f, "\177ELF", 4) != 0) {
    return fail("not an ELF file");
  }
  if (f[4] != 1 || f[5] != 1) {
    return fail("not a 32-bit little-endian ELF file");
  }
  const uint32_t type = f[16] | (uint32_t)f[17] << 8, machine = f[18] | (uint32_t)f[19] << 8;
  if (machine != EM_HEXAGON) {
    return fail_at("machine ", machine, " is not Hexagon (164)");
  }
  if (type != ET_DYN) {
    return fail("not a shared object");
  }
  const uint32_t phoff = rd32(f + 28);
  const uint32_t phnum = f[44] | (uint32_t)f[45] << 8;
  if (!in_file(im, phoff, phnum * PHDR_SIZE)) {
    return fail("program headers outside the file");
  }
  uint32_t end = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t *ph = f + phoff + i * PHDR_SIZE;
    if (rd32(ph) != PT_LOAD) {
      continue;
    }
    const uint32_t offset = rd32(ph + 4), vaddr = rd32(ph + 8);
    const uint32_t filesz = rd32(ph + 16), memsz = rd32(ph + 20);
    /* filesz <= memsz keeps the zero fill in copy_segments from wrapping. The two limits bound
       vaddr + memsz by 0x20000000, so the sum below cannot overflow 32 bits. */
    if (!in_file(im, offset, filesz) || filesz > memsz || vaddr > 0x10000000u ||
        memsz > 0x10000000u) {
      return fail_at("loadable segment at ", vaddr, " is malformed");
    }
    /* The span runs from offset 0 to the highest segment end, gaps included: segments at 0 of size
       0x1800 and at 0x3000 of size 0x400 give 0x3400. */
    if (vaddr + memsz > end) {
      end = vaddr + memsz;
    }
    if ((rd32(ph + 24) & PF_X) != 0) {
      im->text_begin = vaddr;
      im->text_end = vaddr + memsz;
    }
  }
  if (end == 0) {
    return fail("no loadable segment");
  }
  im->span = end;
  im->base = rt_map(end);
  if (im->base == NULL) {
    return fail("cannot map the segments");
  }
  copy_segments(im, false);
  return link(im, imports, import_count);
}

/* Needs an image that nanoapp_load accepted. The base does not change, so addresses inside the
   image stay valid; info is looked up afresh. */
bool nanoapp_reload(nanoapp_image *im, const import_entry *imports, size_t import_count) {
  copy_segments(im, true);
  return link(im, imports, import_count);
}
