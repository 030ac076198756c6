// Copyright 2026 The ORVELT Authors.
//
// Exact percentiles of non-negative integers (spacings, latencies in ns) in bounded memory: a
// count a distinct value, in an open-addressing table that grows with the distinct values, not
// with the run. Past a cap of distinct values the table is written out as a sorted run to a
// temporary file and emptied; runs are merged sixteen at a time as they come, and into one
// when a query needs them, so a query reads one sorted run from the file and one from memory.
#ifndef ORVELT_CHECKS_VALUE_COUNTS_H_
#define ORVELT_CHECKS_VALUE_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace orvelt::session {

class ValueCounts {
 public:
  //! Distinct values held in memory before a run goes to the file.
  static constexpr size_t kDefaultCap = 8192;
  explicit ValueCounts(size_t cap = kDefaultCap);
  ~ValueCounts();
  ValueCounts(ValueCounts &&other) noexcept;
  ValueCounts &operator=(ValueCounts &&other) noexcept;
  ValueCounts(const ValueCounts &) = delete;
  ValueCounts &operator=(const ValueCounts &) = delete;

  //! Inline: it runs for every sample. A value equal to the last one costs a compare, one
  //! already counted a probe.
  void add(uint64_t value) {
    if (slots_ != nullptr) {
      size_t i = lastSlot_;
      if (value != lastValue_) {
        i = slotOf(value, mask_);
        if (slots_[i].value != value || slots_[i].count == 0) {
          addNew(value);
          return;
        }
        lastValue_ = value;
        lastSlot_ = i;
      }
      slots_[i].count += 1;
      total_ += 1;
      return;
    }
    addNew(value);
  }
  uint64_t count() const { return total_; }
  uint64_t min() const { return min_; }
  uint64_t max() const { return max_; }
  //! Everything forgotten, memory and file given back.
  void clear();

  //! The values in order, for queries; made once for a set of them. Ranks count from 1.
  class Sorted {
   public:
    uint64_t count() const { return total_; }
    //! How many values are at or below x.
    uint64_t atMost(uint64_t x) const;
    //! The rank-th smallest value (rank clamped to 1..count); 0 with no values.
    uint64_t atRank(uint64_t rank) const;
    //! The rank-th smallest distance |v - centre|; 0 with no values.
    uint64_t distanceAtRank(uint64_t centre, uint64_t rank) const;

   private:
    friend class ValueCounts;
    struct Entry {
      uint64_t value;
      uint64_t atMost;  // entries up to this one, counts summed
    };
    std::vector<Entry> memory_;
    std::FILE *file_ = nullptr;  // the merged run of the file, when there is one
    uint64_t fileEntries_ = 0;
    uint64_t fileOffset_ = 0;
    uint64_t total_ = 0;
    uint64_t min_ = 0;
    uint64_t max_ = 0;
  };
  //! Valid while this object is not changed.
  Sorted sorted() const;

  //! The nearest-rank percentile's rank, num/den of count, in integers: the smallest rank with
  //! at least that share at or below it (at least 1).
  static uint64_t nearestRank(uint64_t count, uint64_t num, uint64_t den);

 private:
  struct Slot {
    uint64_t value;
    uint64_t count;  // 0: empty
  };
  struct Run {
    uint64_t offset;   // in the file, bytes
    uint64_t entries;  // (value, at most) pairs
    int level;         // how many merges made it
  };
  static size_t slotOf(uint64_t value, size_t mask) {
    return static_cast<size_t>((value * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  void addNew(uint64_t value);
  void grow(size_t slots);
  void spill();
  //! The runs from index `from` on merged into one, appended to the file.
  bool mergeRuns(size_t from, int level) const;
  size_t find(uint64_t value) const;

  size_t cap_;
  std::unique_ptr<Slot[]> slotStore_;
  Slot *slots_ = nullptr;
  size_t mask_ = 0;  // slots - 1; a power of two
  size_t used_ = 0;
  uint64_t lastValue_ = 0;
  size_t lastSlot_ = 0;
  uint64_t total_ = 0;
  uint64_t min_ = UINT64_MAX;
  uint64_t max_ = 0;
  // Spilled runs, and where the file ends.
  mutable std::FILE *file_ = nullptr;
  mutable std::vector<Run> runs_;
  mutable uint64_t fileEnd_ = 0;
  bool fileFailed_ = false;  // no temporary file: the table grows past its cap instead
};

}  // namespace orvelt::session

#endif  // ORVELT_CHECKS_VALUE_COUNTS_H_
