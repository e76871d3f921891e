/*
 * Hashes input files as one unbroken stream each, and runs hashing on a thread beside the split.
 * InputHashes keeps for each file how far its hash has come: add() fills gaps by reading the file
 * and drops bytes already hashed, finish() completes whole files, and result() reports the range
 * covered. HashLane counts batches submitted and hashed under one mutex, with one condition
 * variable waking both its thread and those who wait for it. The first failure stops the lane and
 * is rethrown to the waiters.
 */
#include "common/job/input_hashes.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/error.h"
#include "common/os/sys.h"

#include "common/job/workers.h"

namespace extract {

namespace {

constexpr size_t kGapPiece = size_t{1} << 20;

// Reads [from, to) of the file through `buffer` into the hash.
void hashRange(const InputFile& file, uint64_t from, uint64_t to, Xxh64& hash, AlignedBuffer& buffer) {
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - from));
    const size_t got = file.readAt(from, buffer.data(), want);
    if (got == 0) break;  // past the length it had when opened: nothing more to hash
    hash.update(buffer.data(), got);
    from += got;
  }
}

}  // namespace

InputHashes::InputHashes(const std::vector<InputFile>& files, InputHashing mode)
    : files_(files), mode_(mode), entries_(files.size()), gap_(kGapPiece) {}

void InputHashes::hashFrom(size_t file, uint64_t to) {
  Entry& entry = entries_[file];
  hashRange(files_[file], entry.next, to, entry.hash, gap_);
  entry.next = std::max(entry.next, to);
}

void InputHashes::add(size_t file, uint64_t offset, const uint8_t* data, size_t n) {
  if (file >= entries_.size() || n == 0) return;
  Entry& entry = entries_[file];
  if (!entry.started) {
    entry.started = true;
    // For whole files the stream starts at 0, so a first block at offset 44 makes the gap step
    // below read bytes 0 to 43 first.
    entry.start = mode_ == InputHashing::kWhole ? 0 : offset;
    entry.next = entry.start;
  }
  if (offset > entry.next) hashFrom(file, offset);
  const uint64_t end = offset + n;
  if (end <= entry.next) return;  // read before: a block two ranges share
  // With next at 100, a block of 50 bytes at offset 80 ends at 130: its first 20 bytes are skipped
  // and the last 30 hashed.
  const size_t skip = static_cast<size_t>(entry.next - offset);
  entry.hash.update(data + skip, n - skip);
  entry.next = end;
}

void InputHashes::finish(int32_t threads) {
  if (mode_ != InputHashing::kWhole) return;
  // At least one worker, even for an empty list of files, and no more than there are files.
  WorkerCrew crew(std::max(1, std::min(threads, static_cast<int32_t>(entries_.size()))));
  std::vector<AlignedBuffer> buffers;
  for (int w = 0; w < crew.size(); ++w) buffers.emplace_back(kGapPiece);
  crew.run(static_cast<int>(entries_.size()), [&](int i, int worker) {
    Entry& entry = entries_[static_cast<size_t>(i)];
    const InputFile& file = files_[static_cast<size_t>(i)];
    entry.started = true;
    // Each worker reads through its own buffer and each file is one task, so no entry is shared.
    // This has to follow the last add(), as it takes the stream on to the file's end.
    hashRange(file, entry.next, file.size(), entry.hash, buffers[static_cast<size_t>(worker)]);
    entry.next = std::max(entry.next, file.size());
  });
}

std::vector<InputHash> InputHashes::result() const {
  std::vector<InputHash> hashes;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    hashes.push_back(InputHash{files_[i].path(), entry.start, entry.next - entry.start, entry.hash.digest()});
  }
  return hashes;
}

HashLane::HashLane(std::function<void(uint64_t)> hash) : hash_(std::move(hash)) {
  const sys::SignalsBlocked quiet;  // the process's signals stay with its own threads
  try {
    thread_ = std::thread(&HashLane::serve, this);
  } catch (const std::system_error& e) {
    // A code of 0 is replaced by 1, so the error still carries a nonzero reason.
    const int reason = e.code().value() ? e.code().value() : 1;
    throw Error("Unable to start worker thread: " + systemReason(reason), reason);
  }
}

HashLane::~HashLane() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HashLane::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // After a failure the lane takes no further batch, but stays here until the destructor stops
    // it.
    changed_.wait(lock, [&] { return stopping_ || (hashed_ < submitted_ && !failure_); });
    if (stopping_) return;
    const uint64_t batch = hashed_;
    // Released while hashing, so that submit() and busy() need not wait for a whole batch.
    lock.unlock();
    std::exception_ptr failure;
    try {
      hash_(batch);
    } catch (...) {
      // An exception leaving the thread's function would end the process; it is kept for the
      // waiters instead.
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      failure_ = failure;
    } else {
      ++hashed_;
    }
    changed_.notify_all();
  }
}

void HashLane::submit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++submitted_;
  }
  changed_.notify_all();
}

void HashLane::waitFor(uint64_t batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Batch 0 is done once hashed_ is 1, hence the >. The last condition ends the wait for a batch
  // not submitted: with 2 submitted, waitFor(3) returns when both are hashed.
  changed_.wait(lock, [&] { return failure_ || hashed_ > batch || hashed_ >= submitted_; });
  if (failure_) std::rethrow_exception(failure_);
}

bool HashLane::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  // False after a failure too, even with batches left, as the lane will not take them.
  return hashed_ < submitted_ && !failure_ && !stopping_;
}

void HashLane::waitForAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || hashed_ >= submitted_; });
  if (failure_) std::rethrow_exception(failure_);
}

FileHash hashFile(const std::string& path) {
  constexpr size_t kPiece = size_t{4} << 20;
  const InputFile file(path, "file");
  AlignedBuffer buffer(kPiece);
  Xxh64 hash;
  hashRange(file, 0, file.size(), hash, buffer);
  return FileHash{hash.bytes(), hash.digest()};
}

}  // namespace extract
