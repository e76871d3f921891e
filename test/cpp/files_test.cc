#include "common/files.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"

namespace extract {
namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/extract-files-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* dir = ::opendir(path_.c_str());
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(dir);
    return out;
  }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(OutputFile, ReplacesTheFinalNameOnlyWhenPublished) {
  TempDir dir;
  const std::string target = dir.path() + "/out.wav";
  spill(target, "earlier");
  {
    OutputFile out(target);
    out.write("new bytes", 9);
    out.writeZeros(3);
    EXPECT_EQ(out.bytesWritten(), 12u);
    out.finish();
    EXPECT_EQ(slurp(target), "earlier");  // not yet published
    out.publish();
  }
  EXPECT_EQ(slurp(target), std::string("new bytes") + std::string(3, '\0'));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
}

TEST(OutputFile, RunsFollowBufferedBytesInOrder) {
  TempDir dir;
  const std::string target = dir.path() + "/runs.wav";
  std::string expected = "head";
  std::vector<std::string> pieces;
  for (int i = 0; i < 150; ++i) pieces.push_back(std::string(static_cast<size_t>(i * 37 % 501), static_cast<char>('a' + i % 26)));
  {
    OutputFile out(target);
    out.write("head", 4);
    std::vector<OutputFile::Run> runs;
    for (const std::string& piece : pieces) {
      runs.push_back({piece.data(), piece.size()});
      expected += piece;
    }
    out.writeRuns(runs.data(), runs.size());  // more runs than one gathering write takes
    out.write("tail", 4);
    expected += "tail";
    EXPECT_EQ(out.bytesWritten(), expected.size());
    out.finish();
    out.publish();
  }
  EXPECT_EQ(slurp(target), expected);
}

TEST(OutputFile, AnUnpublishedFileLeavesNoTraceAndKeepsTheEarlierOne) {
  TempDir dir;
  const std::string target = dir.path() + "/out.wav";
  spill(target, "earlier");
  {
    std::vector<OutputFile> outputs;
    outputs.emplace_back(target);
    outputs.emplace_back(dir.path() + "/other.wav");
    outputs[0].write(std::string(3 << 20, 'x').data(), 3 << 20);  // larger than the buffer
  }
  EXPECT_EQ(slurp(target), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
}

TEST(Files, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  struct Row {
    std::string what;
    std::function<void()> act;
    std::string message;
    const char* code;
  };
  const std::string missing = dir.path() + "/nowhere/out.wav";
  const std::vector<Row> rows = {
      {"output in a missing folder", [&] { OutputFile out(missing); },
       "Unable to create output file " + missing + ": No such file or directory", "ENOENT"},
      {"missing input", [&] { InputFile in(dir.path() + "/none.bin", "session file"); },
       "Unable to open session file " + dir.path() + "/none.bin: No such file or directory", "ENOENT"},
      {"directory as input", [&] { InputFile in(dir.path(), "recording file"); },
       "Unable to open recording file " + dir.path() + ": Is a directory", "EISDIR"},
  };
  for (const Row& row : rows) {
    try {
      row.act();
      ADD_FAILURE() << row.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), row.message) << row.what;
      EXPECT_STREQ(e.code(), row.code) << row.what;
    }
  }
}

TEST(OutputFile, AFileSizeLimitIsReportedWithTheName) {
  TempDir dir;
  const std::string target = dir.path() + "/big.wav";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      OutputFile out(target);
      out.writeZeros(3 << 20);
      out.finish();
      ::_exit(1);
    } catch (const Error& e) {
      const std::string expected = "Unable to write output file " + target + ": File too large";
      ::_exit(e.what() == expected && e.errnum() == EFBIG ? 0 : 2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{});  // the temporary is gone too
}

TEST(AlignedBuffer, IsPageAlignedAndZeroed) {
  AlignedBuffer buffer(0x50000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u);
  for (size_t i = 0; i < buffer.size(); i += 4099) EXPECT_EQ(buffer.data()[i], 0);
}

}  // namespace
}  // namespace extract
