// Copyright 2026 The ORVELT Authors.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // runs past 2 GB on 32-bit targets
#endif
#include "orvelt_checks/value_counts.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvelt::session {

namespace {

// Counts how often 64-bit values occur and answers rank questions about them, holding a limited
// number in memory and the rest in a temporary file. New values go into a hash table; once it
// holds cap_ distinct values, spill() writes them to the file as a run sorted by value and empties
// the table, while mergeRuns() keeps the runs few. sorted() joins the runs into one and takes a
// sorted copy of the table, and the queries on the result add up both parts. If the file fails
// during a spill, the table grows past cap_ instead.
constexpr size_t kFirstSlots = 16;
constexpr size_t kMergeFanIn = 16;       // runs of one level merged into one of the next
constexpr size_t kBufferEntries = 1024;  // read and written a block at a time

struct FileEntry {
  uint64_t value;
  // Running total of the counts in this run up to and including value, so one entry answers "how
  // many are at or below value" without summing the ones before it.
  uint64_t atMost;
};

// pwrite may take fewer bytes than asked, hence the loop. It goes to the descriptor at an explicit
// offset, past the stream's own buffer and position, so stdio calls on the same file must not be
// mixed in.
bool writeAll(std::FILE *file, uint64_t offset, const void *data, size_t bytes) {
  const int fd = fileno(file);
  const auto *p = static_cast<const char *>(data);
  while (bytes != 0) {
    const ssize_t n = pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (n <= 0) {
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Reaching the end of the file early counts as failure, so a short run can't pass for a whole one.
bool readAll(std::FILE *file, uint64_t offset, void *data, size_t bytes) {
  const int fd = fileno(file);
  auto *p = static_cast<char *>(data);
  while (bytes != 0) {
    const ssize_t n = pread(fd, p, bytes, static_cast<off_t>(offset));
    if (n <= 0) {
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Appends (value, count) pairs to the file as (value, at most) entries, a block at a time.
class RunWriter {
 public:
  RunWriter(std::FILE *file, uint64_t offset) : file_(file), offset_(offset) {
    buffer_.reserve(kBufferEntries);
  }
  // Values must come in ascending order and once each, or the running totals mean nothing. Adding
  // (5, 2) and (9, 3) stores (5, 2) and (9, 5).
  void add(uint64_t value, uint64_t count) {
    atMost_ += count;
    buffer_.push_back({value, atMost_});
    entries_ += 1;
    if (buffer_.size() == kBufferEntries) {
      flush();
    }
  }
  // Must be called before entries() and end() are relied on: up to then the last partial block is
  // still in the buffer and end() doesn't include it.
  bool finish() {
    flush();
    return ok_;
  }
  uint64_t entries() const { return entries_; }
  uint64_t end() const { return offset_; }

 private:
  void flush() {
    if (buffer_.empty()) {
      return;
    }
    const size_t bytes = buffer_.size() * sizeof(FileEntry);
    // After one failed write the later ones are skipped but offset_ still advances, so end() is
    // meaningful only when finish() returned true.
    ok_ = ok_ && writeAll(file_, offset_, buffer_.data(), bytes);
    offset_ += bytes;
    buffer_.clear();
  }
  std::FILE *file_;
  uint64_t offset_;
  uint64_t atMost_ = 0;
  uint64_t entries_ = 0;
  bool ok_ = true;
  std::vector<FileEntry> buffer_;
};

// Reads one run's entries in order, as (value, count).
class RunReader {
 public:
  RunReader(std::FILE *file, uint64_t offset, uint64_t entries)
      : file_(file), offset_(offset), left_(entries) {}
  // Undoes the running total by subtracting the previous entry's: (5, 2), (9, 5) come back as
  // counts 2 and 3. False means either the end of the run or a failed read; ok() tells which.
  bool next(uint64_t *value, uint64_t *count) {
    if (at_ == buffer_.size()) {
      if (left_ == 0) {
        return false;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, kBufferEntries));
      buffer_.resize(n);
      if (!readAll(file_, offset_, buffer_.data(), n * sizeof(FileEntry))) {
        ok_ = false;
        return false;
      }
      offset_ += n * sizeof(FileEntry);
      left_ -= n;
      at_ = 0;
    }
    *value = buffer_[at_].value;
    *count = buffer_[at_].atMost - previous_;
    previous_ = buffer_[at_].atMost;
    at_ += 1;
    return true;
  }
  bool ok() const { return ok_; }

 private:
  std::FILE *file_;
  uint64_t offset_;
  uint64_t left_;
  uint64_t previous_ = 0;
  bool ok_ = true;
  std::vector<FileEntry> buffer_;
  size_t at_ = 0;
};

}  // namespace

// With a cap of at least 4, a full table is never an empty one, so spill() always has entries to
// write.
ValueCounts::ValueCounts(size_t cap) : cap_(std::max<size_t>(cap, 4)) {}

ValueCounts::~ValueCounts() { clear(); }

ValueCounts::ValueCounts(ValueCounts &&other) noexcept { *this = std::move(other); }

ValueCounts &ValueCounts::operator=(ValueCounts &&other) noexcept {
  if (this != &other) {
    clear();
    cap_ = other.cap_;
    slotStore_ = std::move(other.slotStore_);
    slots_ = other.slots_;
    mask_ = other.mask_;
    used_ = other.used_;
    lastValue_ = other.lastValue_;
    lastSlot_ = other.lastSlot_;
    total_ = other.total_;
    min_ = other.min_;
    max_ = other.max_;
    file_ = other.file_;
    runs_ = std::move(other.runs_);
    fileEnd_ = other.fileEnd_;
    fileFailed_ = other.fileFailed_;
    // The table and the file now belong to this object. Without these two lines other.clear()
    // would close the file that was just taken over.
    other.slots_ = nullptr;
    other.file_ = nullptr;
    other.clear();
  }
  return *this;
}

void ValueCounts::clear() {
  slotStore_.reset();
  slots_ = nullptr;
  mask_ = 0;
  used_ = 0;
  total_ = 0;
  // The empty range is stored inverted, so the first value added becomes both minimum and maximum.
  min_ = UINT64_MAX;
  max_ = 0;
  // Closing a tmpfile() stream also deletes the file, and any Sorted still reading from it loses
  // its data.
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  runs_.clear();
  runs_.shrink_to_fit();
  fileEnd_ = 0;
}

// Linear probing: returns the slot holding value, or the empty one where it belongs. A count of 0
// marks an empty slot, so the value 0 needs no special case. The loop ends only because addNew()
// keeps at least half the slots empty.
size_t ValueCounts::find(uint64_t value) const {
  size_t i = slotOf(value, mask_);
  while (slots_[i].count != 0 && slots_[i].value != value) {
    i = (i + 1) & mask_;
  }
  return i;
}

// slots must be a power of two, as mask_ serves to wrap the index. Entries are placed afresh
// because their position depends on the mask; any slot index found earlier is stale afterwards.
void ValueCounts::grow(size_t slots) {
  std::unique_ptr<Slot[]> old = std::move(slotStore_);
  const size_t oldSlots = slots_ == nullptr ? 0 : mask_ + 1;
  slotStore_.reset(new Slot[slots]());
  slots_ = slotStore_.get();
  mask_ = slots - 1;
  for (size_t k = 0; k < oldSlots; ++k) {
    if (old[k].count != 0) {
      slots_[find(old[k].value)] = old[k];
    }
  }
}

void ValueCounts::addNew(uint64_t value) {
  if (slots_ == nullptr) {
    grow(kFirstSlots);
  }
  size_t i = find(value);
  if (slots_[i].count == 0) {
    // Spilling comes before the growth check, so a table emptied here needn't grow. Both steps can
    // move or clear slots, so the index is looked up again after each.
    if (used_ >= cap_ && !fileFailed_) {
      spill();
      i = find(value);
    }
    // Keeps the table at most half full: with 16 slots the eighth value fits (16 > 16 is false),
    // the ninth (18 > 16) doubles it to 32.
    if ((used_ + 1) * 2 > mask_ + 1) {
      grow((mask_ + 1) * 2);
      i = find(value);
    }
    slots_[i].value = value;
    used_ += 1;
  }
  slots_[i].count += 1;
  lastValue_ = value;
  lastSlot_ = i;
  total_ += 1;
  min_ = value < min_ ? value : min_;
  max_ = value > max_ ? value : max_;
}

void ValueCounts::spill() {
  if (file_ == nullptr) {
    file_ = std::tmpfile();
    if (file_ == nullptr) {
      fileFailed_ = true;
      return;
    }
  }
  std::vector<Slot> sorted;
  sorted.reserve(used_);
  for (size_t k = 0; k <= mask_; ++k) {
    if (slots_[k].count != 0) {
      sorted.push_back(slots_[k]);
    }
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Slot &a, const Slot &b) { return a.value < b.value; });
  RunWriter writer(file_, fileEnd_);
  for (const Slot &s : sorted) {
    writer.add(s.value, s.count);
  }
  if (!writer.finish()) {
    fileFailed_ = true;  // kept in memory: nothing is lost
    return;
  }
  // The run is listed only once it is written whole, and the table is cleared only after that. If
  // the write fails, fileEnd_ stays put and the counts remain in the table.
  runs_.push_back({fileEnd_, writer.entries(), 0});
  fileEnd_ = writer.end();
  std::memset(static_cast<void *>(slots_), 0, (mask_ + 1) * sizeof(Slot));
  used_ = 0;
  // Sixteen runs of a level become one of the next, so that few runs stand at any time.
  for (;;) {
    const int level = runs_.back().level;
    size_t from = runs_.size();
    // Higher levels stand first in runs_, so the runs of the last level form its tail. A merge can
    // complete a group one level up, like a carry, hence the outer loop: the 256th spill can leave
    // a single run of level 2.
    while (from > 0 && runs_[from - 1].level == level) {
      from -= 1;
    }
    if (runs_.size() - from < kMergeFanIn || !mergeRuns(from, level + 1)) {
      break;
    }
  }
}

// Replaces the runs from index from to the end by one run, appended at fileEnd_. Nothing in the
// file below fileEnd_ is overwritten, so on failure the old runs stay listed and readable, and the
// next writer starts over the partial output.
bool ValueCounts::mergeRuns(size_t from, int level) const {
  std::vector<RunReader> readers;
  for (size_t k = from; k < runs_.size(); ++k) {
    readers.emplace_back(file_, runs_[k].offset, runs_[k].entries);
  }
  // The readers' heads, smallest value first.
  struct Head {
    uint64_t value;
    uint64_t count;
    size_t reader;
  };
  const auto later = [](const Head &a, const Head &b) { return a.value > b.value; };
  std::vector<Head> heap;
  for (size_t r = 0; r < readers.size(); ++r) {
    Head h{0, 0, r};
    if (readers[r].next(&h.value, &h.count)) {
      heap.push_back(h);
    }
  }
  std::make_heap(heap.begin(), heap.end(), later);
  RunWriter writer(file_, fileEnd_);
  bool have = false;
  uint64_t value = 0;
  uint64_t count = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    Head h = heap.back();
    heap.pop_back();
    // The heap yields values in ascending order, so equal values from different runs arrive one
    // after another and are summed: (7, 2) and (7, 3) become (7, 5).
    if (have && h.value == value) {
      count += h.count;
    } else {
      if (have) {
        writer.add(value, count);
      }
      have = true;
      value = h.value;
      count = h.count;
    }
    if (readers[h.reader].next(&h.value, &h.count)) {
      heap.push_back(h);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  if (have) {
    writer.add(value, count);
  }
  // A reader that failed looks exhausted to the loop above, so its remaining counts would be
  // missing from the output. This has to be checked before the source runs are dropped.
  for (const RunReader &r : readers) {
    if (!r.ok()) {
      return false;
    }
  }
  if (!writer.finish()) {
    return false;
  }
  runs_.resize(from);
  runs_.push_back({fileEnd_, writer.entries(), level});
  fileEnd_ = writer.end();
  return true;
}

// Although const, this may merge runs, which changes runs_, fileEnd_ and the file, so it must not
// run in two threads at once on the same object.
ValueCounts::Sorted ValueCounts::sorted() const {
  Sorted out;
  out.total_ = total_;
  out.min_ = min_;
  out.max_ = max_;
  if (slots_ != nullptr) {
    out.memory_.reserve(used_);
    for (size_t k = 0; k <= mask_; ++k) {
      if (slots_[k].count != 0) {
        out.memory_.push_back({slots_[k].value, slots_[k].count});
      }
    }
    std::sort(out.memory_.begin(), out.memory_.end(),
              [](const Sorted::Entry &a, const Sorted::Entry &b) { return a.value < b.value; });
    uint64_t sum = 0;
    for (Sorted::Entry &e : out.memory_) {
      // Up to here atMost holds the plain count. Values 3, 5, 8 with counts 2, 1, 4 end up with 2,
      // 3, 7.
      sum += e.atMost;
      e.atMost = sum;
    }
  }
  // Sorted can search only one run, so all levels are joined here whatever their number.
  if (runs_.size() > 1) {
    int top = 0;
    for (const Run &r : runs_) {
      top = std::max(top, r.level);
    }
    mergeRuns(0, top + 1);
  }
  if (runs_.size() == 1) {
    // The stream is borrowed, not owned: the result can be queried only while the file stays open.
    // Later spills append after this run and leave it intact.
    out.file_ = file_;
    out.fileOffset_ = runs_[0].offset;
    out.fileEntries_ = runs_[0].entries;
  } else if (runs_.size() > 1) {
    // The file could not be merged: the figures would be wrong, so none are given.
    out.total_ = 0;
    out.memory_.clear();
  }
  return out;
}

// A value counted both before and after a spill is in the file and in memory, so the two parts are
// looked up separately and added.
uint64_t ValueCounts::Sorted::atMost(uint64_t x) const {
  uint64_t n = 0;
  const auto it = std::upper_bound(memory_.begin(), memory_.end(), x,
                                   [](uint64_t v, const Entry &e) { return v < e.value; });
  if (it != memory_.begin()) {
    n += std::prev(it)->atMost;
  }
  if (file_ != nullptr && fileEntries_ != 0) {
    // The last entry at or below x, by bisection over the file's run.
    uint64_t lo = 0;
    uint64_t hi = fileEntries_;  // entries [lo, hi) not yet known to be above x
    uint64_t found = 0;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      FileEntry e{};
      if (!readAll(file_, fileOffset_ + mid * sizeof(FileEntry), &e, sizeof e)) {
        return n;
      }
      if (e.value <= x) {
        found = e.atMost;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    n += found;
  }
  return n;
}

uint64_t ValueCounts::Sorted::atRank(uint64_t rank) const {
  if (total_ == 0) {
    return 0;
  }
  rank = std::min(std::max<uint64_t>(rank, 1), total_);
  // Without a file run the running totals can be searched directly. With one, neither part alone
  // gives the rank, so the search goes over the values from min_ to max_ and asks atMost(), which
  // doesn't fall as its argument rises.
  if (file_ == nullptr) {
    const auto it = std::lower_bound(memory_.begin(), memory_.end(), rank,
                                     [](const Entry &e, uint64_t r) { return e.atMost < r; });
    return it == memory_.end() ? max_ : it->value;
  }
  // The smallest value with at least rank values at or below it.
  uint64_t lo = min_;
  uint64_t hi = max_;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (atMost(mid) >= rank) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

uint64_t ValueCounts::Sorted::distanceAtRank(uint64_t centre, uint64_t rank) const {
  if (total_ == 0) {
    return 0;
  }
  rank = std::min(std::max<uint64_t>(rank, 1), total_);
  // For centre 10 and d 3 this is atMost(13) - atMost(6), the values 7 to 13. Once d reaches
  // centre the span starts at 0 and there is nothing to subtract.
  const auto within = [&](uint64_t d) {  // values v with |v - centre| <= d
    const uint64_t top = centre > UINT64_MAX - d ? UINT64_MAX : centre + d;
    const uint64_t below = d < centre ? atMost(centre - d - 1) : 0;
    return atMost(top) - below;
  };
  uint64_t lo = 0;
  // At this distance the span covers everything from min_ to max_, so the answer can't lie beyond
  // it. Centre 10 with values from 4 to 25 gives 15.
  uint64_t hi = std::max(centre > min_ ? centre - min_ : 0, max_ > centre ? max_ - centre : 0);
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (within(mid) >= rank) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

uint64_t ValueCounts::nearestRank(uint64_t count, uint64_t num, uint64_t den) {
  // ceil(count num / den) without overflow: whole multiples of den, then the rest.
  const uint64_t whole = count / den * num;
  // For count 250 and 99/100, whole is 2 * 99 = 198 and rest is (4950 + 99) / 100 = 50, together
  // 248, the ceiling of 247.5. den must not be 0.
  const uint64_t rest = (count % den * num + den - 1) / den;
  // Ranks start at 1, so a count of 0 still gives 1.
  return std::max<uint64_t>(1, whole + rest);
}

}  // namespace orvelt::session
