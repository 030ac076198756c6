// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvelt::sim {

GuardedBuffer::GuardedBuffer(size_t size, size_t alignment) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up, with room for aligning: size 100, alignment 8 and 4096-byte pages give one data
  // page, plus the guard.
  const size_t dataPages = (size + alignment + page - 1) / page;
  mappingSize_ = (dataPages + 1) * page;
  void *mapping =
      mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::bad_alloc();
  }
  mapping_ = static_cast<uint8_t *>(mapping);
  uint8_t *guard = mapping_ + dataPages * page;
  // A throwing constructor never reaches the destructor, so the mapping is released here.
  if (mprotect(guard, page, PROT_NONE) != 0) {
    munmap(mapping_, mappingSize_);
    throw std::bad_alloc();
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(guard) - size;
  // Rounds down, so alignment must be a power of two. Size 10 with alignment 8 ends 6 bytes before
  // the guard.
  data_ = reinterpret_cast<uint8_t *>(start & ~(uintptr_t{alignment} - 1));
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

}  // namespace orvelt::sim
