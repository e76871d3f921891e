// The system layer on its own: UTF-8 names, positional reads and writes (also past 4 GiB),
// replacing a file, and failures named the way Node names them.
#include "common/os/sys.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace extract {
namespace {

// Runs the sys calls against real files, most tests in a fresh TempDir, and checks many results by
// a second route: slurp, the folder's list of names, or stat. A test opens a Folder, creates,
// renames and removes by names relative to it, and passes Handles to reads and writes at explicit
// offsets. Steps that later ones depend on use ASSERT, so a failure ends the test before a bad
// handle is used. slurp returns an empty string for a file it cannot open, which then fails the
// comparison with the expected text.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Sys, NonAsciiNamesWriteReadAndReplace) {
  TempDir dir;
  const std::string name =
      "\xC3\xBC"
      "ber \xE2\x82\xAC \xE6\x97\xA5.wav";  // "über € 日.wav" in UTF-8
  const std::string path = dir.path() + "/" + name;
  sys::Folder folder;
  ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
  sys::Handle out = sys::kNoHandle;
  ASSERT_TRUE(sys::createNewAt(folder, name, &out).ok());
  // The runs land back to back from offset 0 and the empty one in the middle adds nothing: 4 + 0 +
  // 5 = 9 bytes, so the tail goes in at offset 9.
  const sys::Run runs[] = {{"head", 4}, {"", 0}, {"-body", 5}};
  ASSERT_TRUE(sys::writeAt(out, 0, runs, 3).ok());
  const sys::Run tail{"!", 1};
  ASSERT_TRUE(sys::writeAt(out, 9, &tail, 1).ok());
  sys::startWriteback(out, 0, 10);
  EXPECT_TRUE(sys::syncData(out).ok());
  sys::Handle again = sys::kNoHandle;
  // Creating a name that exists must fail rather than open or truncate it; the contents checked
  // below would show the loss.
  EXPECT_EQ(sys::createNewAt(folder, name, &again).errnum, EEXIST);
  ASSERT_TRUE(sys::close(out).ok());
  // The name on disk is the UTF-8 name, not a transcoding of it.
  EXPECT_EQ(slurp(std::filesystem::u8path(path)), "head-body!");

  sys::Handle in = sys::kNoHandle;
  ASSERT_TRUE(sys::openRead(path, &in).ok());
  uint64_t size = 0;
  ASSERT_TRUE(sys::fileSize(in, &size).ok());
  EXPECT_EQ(size, 10u);
  char buffer[16] = {0};
  size_t got = 0;
  // Asks for 16 bytes at offset 5 of a 10-byte file: five remain, so got is 5 and the status is
  // still ok.
  ASSERT_TRUE(sys::readAt(in, 5, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "body!");  // short only at the end
  ASSERT_TRUE(sys::close(in).ok());

  const std::string other = dir.path() + "/earlier.wav";
  // The temporary stream closes at the end of this statement, so the target exists with its old
  // text on disk before renameAt has to replace it.
  std::ofstream(std::filesystem::u8path(other), std::ios::binary) << "earlier";
  ASSERT_TRUE(sys::renameAt(folder, name, "earlier.wav").ok());
  EXPECT_TRUE(sys::syncFolder(folder).ok());
  EXPECT_EQ(slurp(std::filesystem::u8path(other)), "head-body!");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"earlier.wav"});
  ASSERT_TRUE(sys::removeAt(folder, "earlier.wav").ok());
  EXPECT_TRUE(dir.names().empty());
  sys::closeFolder(folder);
}

TEST(Sys, OffsetsPastFourGibibytes) {
  TempDir dir;
  const std::string path = dir.path() + "/sparse.bin";
  // 4294967303. Cut to 32 bits it would be 7, and the size below would come out as 10 instead of
  // far + 3.
  const uint64_t far = (uint64_t{1} << 32) + 7;
  sys::Folder folder;
  ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
  sys::Handle out = sys::kNoHandle;
  ASSERT_TRUE(sys::createNewAt(folder, "sparse.bin", &out).ok());
  // The file handle must keep working after the folder it was created through is closed.
  sys::closeFolder(folder);
  const sys::Run run{"far", 3};
  ASSERT_TRUE(sys::writeAt(out, far, &run, 1).ok());
  ASSERT_TRUE(sys::close(out).ok());
  sys::Handle in = sys::kNoHandle;
  ASSERT_TRUE(sys::openRead(path, &in).ok());
  uint64_t size = 0;
  ASSERT_TRUE(sys::fileSize(in, &size).ok());
  EXPECT_EQ(size, far + 3);
  char buffer[3] = {0};
  size_t got = 0;
  ASSERT_TRUE(sys::readAt(in, far, buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "far");
  ASSERT_TRUE(sys::readAt(in, 0, buffer, 3, &got).ok());  // the hole reads as zeros
  EXPECT_EQ(std::string(buffer, got), std::string(3, '\0'));
  ASSERT_TRUE(sys::close(in).ok());
}

#ifndef _WIN32
// The space set aside stops before the block that holds the last byte, for a length on a block
// boundary too: that block is left to the file system's own allocation.
TEST(Sys, ReservedSpaceStopsBeforeTheLastBlock) {
  TempDir dir;
  sys::Folder folder;
  ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
  for (const uint64_t bytes : {uint64_t{1} << 20, (uint64_t{1} << 20) + 44}) {
    const std::string name = "reserved-" + std::to_string(bytes);
    sys::Handle out = sys::kNoHandle;
    ASSERT_TRUE(sys::createNewAt(folder, name, &out).ok());
    // Only an upper bound is checked afterwards, so a file system that reserves nothing passes
    // too.
    sys::reserveSpace(out, bytes);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/" + name).c_str(), &st), 0);
    const uint64_t block = static_cast<uint64_t>(st.st_blksize);
    // Reserving must not change the length a reader sees.
    EXPECT_EQ(st.st_size, 0) << bytes;
    // st_blocks counts units of 512 bytes, whatever st_blksize says. With 4096-byte blocks the
    // limit is 1044480 for 1048576 bytes, and 1048576 for the length 44 bytes longer.
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, (bytes - 1) / block * block) << bytes;
    ASSERT_TRUE(sys::close(out).ok());
  }
  sys::closeFolder(folder);
}
#endif

TEST(Sys, PathsLongerThanTheClassicLimit) {
  TempDir dir;
  // 244 characters stay within the usual 255 for a single name, so it is the whole path that is
  // long.
  const std::string name = std::string(240, 'n') + ".wav";  // with the folder, over 260 characters
  const std::string renamed = std::string(240, 'm') + ".wav";
  sys::Folder folder;
  ASSERT_TRUE(sys::openFolder(dir.path() + "//", &folder).ok());  // a doubled separator, cleaned up
  sys::Handle out = sys::kNoHandle;
  ASSERT_TRUE(sys::createNewAt(folder, name, &out).ok());
  const sys::Run run{"long", 4};
  ASSERT_TRUE(sys::writeAt(out, 0, &run, 1).ok());
  ASSERT_TRUE(sys::close(out).ok());
  ASSERT_TRUE(sys::renameAt(folder, name, renamed).ok());
  sys::Handle in = sys::kNoHandle;
  ASSERT_TRUE(sys::openRead(dir.path() + "/" + renamed, &in).ok());
  char buffer[4] = {0};
  size_t got = 0;
  ASSERT_TRUE(sys::readAt(in, 0, buffer, 4, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "long");
  ASSERT_TRUE(sys::close(in).ok());
  EXPECT_EQ(dir.names(), std::vector<std::string>{renamed});
  EXPECT_TRUE(sys::removeAt(folder, renamed).ok());
  sys::closeFolder(folder);
}

TEST(Sys, FailuresCarryNodesNamesAndTheSystemsText) {
  TempDir dir;
  struct Row {
    const char* what;
    sys::Status status;
    int errnum;
  };
  sys::Handle h = sys::kNoHandle;
  sys::Folder folder;
  sys::Folder missing;
  ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
  // The calls run in order while the table is built, so the folder must still be open here and can
  // be closed before the loop.
  const Row rows[] = {
      {"missing file", sys::openRead(dir.path() + "/none.bin", &h), ENOENT},
      {"missing folder", sys::openFolder(dir.path() + "/no/", &missing), ENOENT},
      {"folder as input", sys::openRead(dir.path(), &h), EISDIR},
      {"rename of a missing file", sys::renameAt(folder, "none", "x"), ENOENT},
      {"removing a missing file", sys::removeAt(folder, "none"), ENOENT},
  };
  sys::closeFolder(folder);
  for (const Row& row : rows) {
    EXPECT_EQ(row.status.errnum, row.errnum) << row.what;
    const std::string text = sys::reason(row.status);
    EXPECT_FALSE(text.empty()) << row.what;
    // The text must fit inside a longer message; Windows ends its own system messages with a line
    // break.
    EXPECT_NE(text.back(), '\n') << row.what;
  }
  // The failed opens share h and must leave it untouched, so there is nothing to close.
  EXPECT_EQ(h, sys::kNoHandle);
}

TEST(Sys, Separators) {
  EXPECT_TRUE(sys::isSeparator('/'));
#ifdef _WIN32
  EXPECT_TRUE(sys::isSeparator('\\'));
#else
  // Elsewhere a backslash is an ordinary character in a file name.
  EXPECT_FALSE(sys::isSeparator('\\'));
#endif
  EXPECT_FALSE(sys::isSeparator(':'));
}

#if defined(__linux__)
// Read-ahead takes turns only on disks that seek: fake sysfs folders of each kind of device.
TEST(Sys, RotatingScsiDisksAndTheirPartitions) {
  const TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir.fsPath() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  write("hdd/queue/rotational", "1\n");
  write("hdd/device/queue_depth", "1\n");
  // The partition has no queue folder of its own, so its answer has to come from the disk's folder
  // above it.
  write("hdd/hdd1/partition", "1\n");
  write("ssd/queue/rotational", "0\n");
  write("ssd/device/queue_depth", "32\n");
  write("virtio/queue/rotational", "1\n");  // virtual disks say they rotate, with no SCSI queue
  write("nvme/queue/rotational", "0\n");
  // True needs both a rotational flag of 1 and a device/queue_depth: ssd lacks the first, virtio
  // the second, nvme both. A missing folder counts as false.
  const std::vector<std::pair<std::string, bool>> rows = {{"hdd", true},     {"hdd/hdd1", true}, {"ssd", false},
                                                          {"virtio", false}, {"nvme", false},    {"missing", false}};
  for (const auto& [name, seeks] : rows) {
    EXPECT_EQ(sys::rotatingScsiDisk((dir.fsPath() / name).string()), seeks) << name;
  }
}
#endif

}  // namespace
}  // namespace extract
