#include "common/job/input_hashes.h"

#include <algorithm>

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
    entry.start = mode_ == InputHashing::kWhole ? 0 : offset;
    entry.next = entry.start;
  }
  if (offset > entry.next) hashFrom(file, offset);
  const uint64_t end = offset + n;
  if (end <= entry.next) return;  // read before: a block two ranges share
  const size_t skip = static_cast<size_t>(entry.next - offset);
  entry.hash.update(data + skip, n - skip);
  entry.next = end;
}

void InputHashes::finish(int32_t threads) {
  if (mode_ != InputHashing::kWhole) return;
  WorkerCrew crew(std::max(1, std::min(threads, static_cast<int32_t>(entries_.size()))));
  std::vector<AlignedBuffer> buffers;
  for (int w = 0; w < crew.size(); ++w) buffers.emplace_back(kGapPiece);
  crew.run(static_cast<int>(entries_.size()), [&](int i, int worker) {
    Entry& entry = entries_[static_cast<size_t>(i)];
    const InputFile& file = files_[static_cast<size_t>(i)];
    entry.started = true;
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

FileHash hashFile(const std::string& path) {
  constexpr size_t kPiece = size_t{4} << 20;
  const InputFile file(path, "file");
  AlignedBuffer buffer(kPiece);
  Xxh64 hash;
  hashRange(file, 0, file.size(), hash, buffer);
  return FileHash{hash.bytes(), hash.digest()};
}

}  // namespace extract
