// The inputs' hashes of a split: each input file's XXH64 over the audio bytes the split reads
// (from the first byte read to the last, in file order) or over the whole file. The copy hands
// every batch's input bytes over in order, as it read them; a stretch it did not read between two
// it did (cuts apart) is read here, so that the hash covers one unbroken range a user can check.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/job/job.h"
#include "common/os/files.h"
#include "common/xxh64.h"

namespace extract {

// A stretch of a block's bytes as it lies in an input file (by its place in the job's files).
struct InputPiece {
  size_t file = 0;
  uint64_t offset = 0;
  size_t bytes = 0;
};

class InputHashes {
 public:
  // The files stay open for the object's lifetime.
  InputHashes(const std::vector<InputFile>& files, InputHashing mode);

  // Bytes [offset, offset + n) of file `file`, handed over in file order (a range read again
  // is hashed once). Not thread-safe: one caller at a time, in order.
  void add(size_t file, uint64_t offset, const uint8_t* data, size_t n);
  // Whole files: the bytes before the first read and after the last, read here, file by file
  // side by side on up to `threads` workers.
  void finish(int32_t threads);
  std::vector<InputHash> result() const;

 private:
  struct Entry {
    Xxh64 hash;
    uint64_t start = 0;  // the first byte hashed
    uint64_t next = 0;   // one past the last
    bool started = false;
  };
  void hashFrom(size_t file, uint64_t to);  // reads [next, to) and hashes it

  const std::vector<InputFile>& files_;
  InputHashing mode_;
  std::vector<Entry> entries_;
  AlignedBuffer gap_;  // for the stretches read here in add()
};

// A thread of its own that hashes a split's batches, one after the other in the order given,
// while the workers go on with the next ones: an input's hash is one stream that no two threads
// can share, and bound to the rounds it would hold every round up.
class HashLane {
 public:
  // hash(batch) runs on the lane's thread. Throws "Unable to start worker thread: ..."
  explicit HashLane(std::function<void(uint64_t batch)> hash);
  ~HashLane();  // lets the batch under way end, skips the rest, joins
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  // Batches go in as 0, 1, 2, ...: submit() takes the next.
  void submit();
  // Returns once every batch up to `batch` is hashed (when it was submitted); rethrows what a
  // hash threw.
  void waitFor(uint64_t batch);
  void waitForAll();
  // True while a submitted batch is not yet hashed: the lane's thread runs.
  bool busy();

 private:
  void serve();

  std::function<void(uint64_t)> hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t submitted_ = 0;
  uint64_t hashed_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// One file read whole and hashed, as xxhsum would: throws "Unable to read file <path>: ...".
struct FileHash {
  uint64_t bytes = 0;
  uint64_t xxh64 = 0;
};
FileHash hashFile(const std::string& path);

}  // namespace extract
