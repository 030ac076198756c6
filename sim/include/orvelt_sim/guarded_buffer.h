// Copyright 2026 The ORVELT Authors.
//
// Memory whose last byte sits right before an inaccessible page, so that reading one byte
// past it faults at once.
#ifndef ORVELT_SIM_GUARDED_BUFFER_H_
#define ORVELT_SIM_GUARDED_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace orvelt::sim {

class GuardedBuffer {
 public:
  //! size bytes, zeroed, starting on `alignment` and ending as close to a guard page as that
  //! allows: right at it when size is a multiple of the alignment.
  explicit GuardedBuffer(size_t size, size_t alignment = 1);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t *mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_GUARDED_BUFFER_H_
