#include "common/os/files.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os/sys.h"
#include "temp_dir.h"

namespace extract {
namespace {

// A message "<what> <path>: <reason>": POSIX's reason is fixed here; Windows' (FormatMessage,
// which depends on the system's language) is checked to be there.
void expectSystemMessage(const std::string& message, const std::string& named, const std::string& posixReason) {
#ifdef _WIN32
  EXPECT_EQ(message.compare(0, named.size() + 2, named + ": "), 0) << message;
  EXPECT_GT(message.size(), named.size() + 2) << message;
  (void)posixReason;
#else
  EXPECT_EQ(message, named + ": " + posixReason);
#endif
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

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

TEST(OutputFile, DurableCommitPublishesOutputsInSeveralFolders) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/b"));
  std::vector<OutputFile> outputs;
  outputs.emplace_back(dir.path() + "/a.wav");
  outputs.emplace_back(dir.path() + "/b/b.wav");
  outputs[0].write("one", 3);
  outputs[1].write("two", 3);
  commitOutputs(outputs, {}, true);
  EXPECT_EQ(slurp(dir.path() + "/a.wav"), "one");
  EXPECT_EQ(slurp(dir.path() + "/b/b.wav"), "two");
}

TEST(OutputFile, RunsFollowBufferedBytesInOrder) {
  TempDir dir;
  const std::string target = dir.path() + "/runs.wav";
  std::string expected = "head";
  std::vector<std::string> pieces;
  for (int i = 0; i < 150; ++i)
    pieces.push_back(std::string(static_cast<size_t>(i * 37 % 501), static_cast<char>('a' + i % 26)));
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

// Space set aside up front changes neither the bytes nor the size, and none is left taken past
// the end.
TEST(OutputFile, ReservedSpaceLeavesTheFileAsWritten) {
  TempDir dir;
  const std::string target = dir.path() + "/reserved.wav";
  const std::string body(1 << 20, 'x');
  {
    OutputFile out(target);
    out.write("head", 4);
    out.reserve(4 + body.size());
    const OutputFile::Run run{body.data(), body.size()};
    out.writeRuns(&run, 1);
    out.finish();
    out.publish();
  }
  EXPECT_EQ(slurp(target), "head" + body);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 4 + body.size());
  const uint64_t blockBytes = static_cast<uint64_t>(st.st_blksize);
  EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, (4 + body.size() + blockBytes - 1) / blockBytes * blockBytes);
#endif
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
  // The reason is the system's text: POSIX's is fixed here, Windows' is checked to be there.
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
      const size_t colon = row.message.rfind(": ");
      expectSystemMessage(e.what(), row.message.substr(0, colon), row.message.substr(colon + 2));
      EXPECT_STREQ(e.code(), row.code) << row.what;
    }
  }
}

// A FIFO would block the open (no writer) and a device never end: only regular files are read.
TEST(InputFile, OpensOnlyARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev are POSIX's";
#else
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.WAV";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    try {
      InputFile in(path, "recording file");
      ADD_FAILURE() << path << ": opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open recording file " + path + ": it is not a regular file");
      EXPECT_EQ(e.path(), path);
    }
  }
#endif
}

// Bytes the file held when opened and holds no longer: an error naming it, never a short read.
// Past the length of the open, reads come back short as ever.
TEST(InputFile, AFileCutAfterItWasOpenedFailsToRead) {
  TempDir dir;
  const std::string path = dir.path() + "/in.bin";
  spill(path, std::string(100, 'a'));
  const InputFile in(path, "session file");
  EXPECT_EQ(in.size(), 100u);
  char buffer[64];
  EXPECT_EQ(in.readAt(90, buffer, sizeof buffer), 10u);
  std::filesystem::resize_file(path, 40);
  EXPECT_EQ(in.readAt(0, buffer, 40), 40u);
  EXPECT_EQ(in.readAt(100, buffer, sizeof buffer), 0u);
  try {
    in.readAt(20, buffer, sizeof buffer);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read session file " + path +
                                         ": it is shorter than when the split began (changed during the split?)");
    EXPECT_EQ(e.path(), path);
  }
  EXPECT_THROW(checkInputLength(in, 101), Error);
  EXPECT_NO_THROW(checkInputLength(in, 100));
}

// Holes may be stepped over, data never: wherever the system can tell, and wherever it cannot.
TEST(InputFile, DataAfterSkipsHolesOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/sparse.bin";
  const uint64_t dataAt = uint64_t{8} << 20;
  {
    std::ofstream out(path, std::ios::binary);
    out << "head";
    out.seekp(static_cast<std::streamoff>(dataAt));
    out << "tail";
  }
  std::filesystem::resize_file(path, dataAt + (uint64_t{8} << 20));  // a hole after the data too
  const InputFile in(path, "recording file");
  const struct {
    uint64_t from, most;  // dataAfter(from) lies in [from, most]
  } rows[] = {
      {0, 0}, {2, 2}, {4096, dataAt}, {dataAt - 1, dataAt}, {dataAt + 2, dataAt + 2}, {dataAt + 8192, in.size()}};
  for (const auto& row : rows) {
    const uint64_t at = in.dataAfter(row.from);
    EXPECT_GE(at, row.from) << row.from;
    EXPECT_LE(at, row.most) << row.from;
  }
}

TEST(OutputFile, AFileSizeLimitIsReportedWithTheName) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit (setrlimit); Windows has none";
#else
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
#endif
}

// The names in the folder that were not there in `before`.
std::vector<std::string> added(const TempDir& dir, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  for (const std::string& name : dir.names()) {
    if (std::find(before.begin(), before.end(), name) == before.end()) out.push_back(name);
  }
  return out;
}

TEST(CommitOutputs, AFailedRenamePutsBackEveryEarlierFile) {
  TempDir dir;
  const std::string a = dir.path() + "/a.wav";
  const std::string b = dir.path() + "/b.wav";
  const std::string c = dir.path() + "/c.wav";
  spill(a, "earlier a");
  spill(c, "earlier c");
  std::vector<OutputFile> outputs = createOutputs({a, b});
  const std::vector<std::string> before = dir.names();
  outputs.emplace_back(c);
  const std::vector<std::string> temporary = added(dir, before);
  ASSERT_EQ(temporary.size(), 2u);  // c's lock file and temporary
  const auto tmp = std::find_if(temporary.begin(), temporary.end(), [](const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
  });
  ASSERT_NE(tmp, temporary.end());
  // c's rename fails, after a's and b's have worked.
  OutputFolder::setFaultHook([&](const char* call, const std::string& name) {
    return std::string(call) == "rename" && name == *tmp ? sys::fromErrno(EIO) : sys::Status{};
  });
  for (OutputFile& output : outputs) output.write("new", 3);
  try {
    commitOutputs(outputs);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    expectSystemMessage(e.what(), "Unable to replace output file " + c, "Input/output error");
  }
  OutputFolder::setFaultHook({});
  outputs.clear();
  EXPECT_EQ(slurp(a), "earlier a");
  EXPECT_EQ(slurp(c), "earlier c");
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "c.wav"}));  // b was new: gone again
}

TEST(CommitOutputs, ChecksEveryNameBeforeTheFirstRename) {
  TempDir dir;
  const std::string a = dir.path() + "/a.wav";
  const std::string b = dir.path() + "/b.wav";
  spill(a, "earlier a");
  std::vector<OutputFile> outputs = createOutputs({a, b});
  std::filesystem::create_directory(b);  // appears while the outputs are written
  try {
    commitOutputs(outputs);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    expectSystemMessage(e.what(), "Unable to replace output file " + b, "Is a directory");
    EXPECT_STREQ(e.code(), "EISDIR");
  }
  outputs.clear();
  EXPECT_EQ(slurp(a), "earlier a");
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A silent channel's output left out: its temporary goes, its name is neither checked nor touched.
TEST(CommitOutputs, RemovesTheOutputsToDiscardAndPublishesTheRest) {
  TempDir dir;
  const std::string a = dir.path() + "/a.wav";
  const std::string b = dir.path() + "/b.wav";
  const std::string c = dir.path() + "/c.wav";
  spill(a, "earlier a");
  std::vector<OutputFile> outputs = createOutputs({a, b, c});
  std::filesystem::create_directory(c);  // would be refused if c were published
  for (OutputFile& output : outputs) output.write("new", 3);
  outputs[0].discardAtCommit();
  outputs[2].discardAtCommit();
  commitOutputs(outputs);
  outputs.clear();
  EXPECT_EQ(slurp(a), "earlier a");
  EXPECT_EQ(slurp(b), "new");
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

TEST(OutputFile, HoldsItsNameUntilDone) {
  TempDir dir;
  const std::string target = dir.path() + "/out.wav";
  {
    OutputFile first(target);
    try {
      OutputFile second(target);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Unable to create output file " + target + ": another split is writing it");
      EXPECT_STREQ(e.code(), "EBUSY");
    }
    OutputFile other(dir.path() + "/other.wav");  // another name is free
  }
  OutputFile again(target);
}

// The lock file's name for an output: the one name ending ".lock" while the output lives.
std::string lockNameOf(const TempDir& dir, const std::string& target) {
  const std::vector<std::string> before = dir.names();
  OutputFile out(target);
  for (const std::string& name : dir.names()) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0 &&
        std::find(before.begin(), before.end(), name) == before.end()) {
      return name;
    }
  }
  return {};
}

// Whatever an attacker (or an accident) puts at a lock file's name is neither followed nor
// opened, and the message says what was found.
TEST(OutputFile, RefusesALockNameThatIsNotARegularFile) {
  TempDir dir;
  const std::string target = dir.path() + "/out.wav";
  const std::string lock = lockNameOf(dir, target);
  ASSERT_FALSE(lock.empty());
  const std::filesystem::path at = dir.fsPath() / lock;
  const std::string elsewhere = dir.path() + "/elsewhere";
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: not possible here
    std::string found;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a file not there",
       [&] {
         std::error_code failed;
         std::filesystem::create_symlink(elsewhere, at, failed);
         return !failed;
       },
       "is a symbolic link", "ELOOP"},
      {"a folder", [&] { return std::filesystem::create_directory(at); }, "is not a regular file", "EEXIST"},
#ifndef _WIN32
      {"a FIFO, which would block an open", [&] { return ::mkfifo(at.c_str(), 0644) == 0; }, "is not a regular file",
       "EEXIST"},
#endif
  };
  for (const Case& c : cases) {
    if (!c.make()) {
      std::cout << "skipped (cannot be made here): " << c.what << "\n";
      continue;
    }
    try {
      OutputFile out(target);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Unable to create output file " + target + ": its lock file " + lock + " " + c.found)
          << c.what;
      EXPECT_STREQ(e.code(), c.code) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << c.what;
    std::filesystem::remove(at);
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << c.what;
  }
}

// Lock files are open to every user of a shared folder: a stale one of another user is taken
// over, and one that cannot be opened says so instead of passing for a held lock.
TEST(OutputFile, LockFilesOfOtherUsers) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and modes";
#else
  TempDir dir;
  const std::string target = dir.path() + "/out.wav";
  const std::string lock = lockNameOf(dir, target);
  {
    OutputFile out(target);
    struct stat st {};
    ASSERT_EQ(::stat((dir.fsPath() / lock).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);  // whatever the umask
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to make";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  struct Case {
    mode_t mode;
    bool held;  // by this process, root
    std::string outcome;
  };
  const Case cases[] = {
      {0644, false, "taken over"},  // made before locks were open to all
      {0644, true, "Unable to create output file " + target + ": another split is writing it"},
      {0600, false,
       "Unable to create output file " + target + ": its lock file " + lock + " cannot be opened: Permission denied"},
  };
  for (const Case& c : cases) {
    spill(dir.path() + "/" + lock, "");
    ASSERT_EQ(::chmod((dir.fsPath() / lock).c_str(), c.mode), 0);
    sys::Folder folder;
    sys::Handle held = sys::kNoHandle;
    ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
    if (c.held) {
      ASSERT_TRUE(sys::lockAt(folder, lock, &held).ok());
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      std::string outcome;
      try {
        OutputFile out(target);
        outcome = "taken over";
      } catch (const Error& e) {
        outcome = e.what();
      }
      ::_exit(outcome == c.outcome ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << std::oct << c.mode << ": expected " << c.outcome;
    if (held != sys::kNoHandle) sys::close(held);
    sys::closeFolder(folder);
    std::filesystem::remove(dir.fsPath() / lock);
  }
#endif
}

// The sweep goes by who holds a scratch file, not by its pid: a live split in another PID
// namespace or on another machine holds its own, and a dead one of this very pid (a container's
// first process, started again) holds none.
// What a split is refused by counts on it (createOutputs): an output holds kFilesHeld files at
// every stage, half of them replacing an earlier file (a backup held once published).
TEST(CreateOutputs, EachOutputHoldsItsFilesAtEveryStage) {
  const uint64_t base = sys::openFilesNow();
  if (base == 0) GTEST_SKIP() << "this system does not tell how many files are open";
  TempDir dir;
  constexpr uint64_t kOutputs = 16;
  std::vector<std::string> paths;
  for (uint64_t i = 0; i < kOutputs; ++i) {
    paths.push_back(dir.path() + "/" + std::to_string(i) + ".wav");
    if (i % 2) spill(paths.back(), "earlier");
  }
  const uint64_t most = base + 1 + kOutputs * OutputFile::kFilesHeld;  // the folder's handle, and the outputs'
  std::vector<OutputFile> outputs = createOutputs(paths);
  for (OutputFile& output : outputs) output.write("new", 3);
  EXPECT_LE(sys::openFilesNow(), most) << "written";
  for (OutputFile& output : outputs) output.finish();
  EXPECT_LE(sys::openFilesNow(), most) << "finished";
  for (OutputFile& output : outputs) output.publish();
  EXPECT_LE(sys::openFilesNow(), most) << "published";
  outputs.clear();
  EXPECT_EQ(sys::openFilesNow(), base);
  EXPECT_EQ(slurp(paths[1]), "new");
}

// A soft limit of open files below what the outputs need is raised (up to the hard one), not refused.
TEST(CreateOutputs, RaisesTheSoftLimitOfOpenFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit of open files";
#else
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 512) GTEST_SKIP() << "a hard limit of " << limit.rlim_max;
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) paths.push_back(dir.path() + "/" + std::to_string(i) + ".wav");
    int code = 0;
    try {
      std::vector<OutputFile> outputs = createOutputs(paths);
      for (OutputFile& output : outputs) output.write("x", 1);
      commitOutputs(outputs);
    } catch (const Error& e) {
      std::cerr << e.what() << "\n";
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.names().size(), 100u);
#endif
}

TEST(OutputFolder, RemovesTheScratchFilesNoOneHolds) {
  TempDir dir;
  const std::string self = std::to_string(sys::processId());
  const std::string lockName = ".extract-0123456789abcdef.lock";
  const std::vector<std::string> unheld = {
      ".extract-" + self + "-0123abcd.tmp",  // this pid, not this process's
      ".extract-1-0123abcd.tmp",             // a pid that runs here
      ".extract-99999999-0123abcd.bak",
      lockName,
  };
  const std::vector<std::string> others = {".extract-notes.tmp", "out.wav", ".extract-1-0123abcd.txt"};
  for (const std::string& name : unheld) spill(dir.path() + "/" + name, "left over");
  for (const std::string& name : others) spill(dir.path() + "/" + name, "kept");
  // Held by another open file, as another process would hold them.
  sys::Folder folder;
  ASSERT_TRUE(sys::openFolder(dir.path() + "/", &folder).ok());
  const std::vector<std::string> heldNames = {".extract-1-fedc0123.tmp", ".extract-2-fedc0123.bak"};
  std::vector<sys::Handle> held;
  for (const std::string& name : heldNames) {
    held.push_back(sys::kNoHandle);
    ASSERT_TRUE(sys::createNewAt(folder, name, &held.back()).ok()) << name;
  }
  const std::string heldLock = ".extract-fedcba9876543210.lock";
  held.push_back(sys::kNoHandle);
  ASSERT_TRUE(sys::lockAt(folder, heldLock, &held.back()).ok());
  OutputFolder::forOutput(dir.path() + "/out.wav");
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), heldNames.begin(), heldNames.end());
  expected.push_back(heldLock);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
  for (sys::Handle handle : held) sys::close(handle);
  sys::closeFolder(folder);
}

TEST(AlignedBuffer, IsPageAlignedAndZeroed) {
  AlignedBuffer buffer(0x50000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u);
  for (size_t i = 0; i < buffer.size(); i += 4099) EXPECT_EQ(buffer.data()[i], 0);
}

}  // namespace
}  // namespace extract
