// Publishing under faults: file systems without hard links (the link refused as on FAT, exFAT or
// under fs.protected_hardlinks), without a rename-exchange, a folder that cannot be flushed, and a
// kill at every step. A kill is the folder as it stood before a step: what a process killed there
// leaves, since nothing of it runs afterwards.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os/files.h"
#include "common/os/folder.h"
#include "common/os/sys.h"
#include "temp_dir.h"

namespace extract {
namespace {

using Snapshot = std::map<std::string, std::string>;  // name -> bytes

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Snapshot snapshotOf(const std::filesystem::path& dir) {
  Snapshot out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out[entry.path().filename().string()] = slurp(entry.path());
  }
  return out;
}

bool isScratch(const std::string& name) { return name.compare(0, 9, ".extract-") == 0; }

// Installs a fault hook for one test and takes it away after.
class FaultHook {
 public:
  explicit FaultHook(OutputFolder::FaultHook hook) { OutputFolder::setFaultHook(std::move(hook)); }
  ~FaultHook() { OutputFolder::setFaultHook({}); }
};

struct Outputs {
  std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
  std::map<std::string, std::string> earlier = {{"a.wav", "earlier a"},
                                                {"b.wav", "earlier b, longer"}};  // c.wav is new
  std::string fresh(const std::string& name) const { return "new " + name + std::string(100, 'x'); }
};

// Every output name holds a whole file, its earlier one or its new one (a new name: none yet).
void expectWhole(const Snapshot& state, const Outputs& outputs, const std::string& when) {
  for (const std::string& name : outputs.names) {
    const auto found = state.find(name);
    const auto before = outputs.earlier.find(name);
    if (found == state.end()) {
      EXPECT_TRUE(before == outputs.earlier.end()) << when << ": " << name << " is missing";
    } else {
      EXPECT_TRUE(found->second == outputs.fresh(name) ||
                  (before != outputs.earlier.end() && found->second == before->second))
          << when << ": " << name << " holds \"" << found->second << "\"";
    }
  }
}

struct Row {
  const char* what;
  int linkFailure;      // 0: hard links work
  int exchangeFailure;  // 0: a rename-exchange works (where the system has one)
  bool folderSyncFails;
};

TEST(Publish, EveryNameIsWholeAtEveryKillPointAndTheNextSweepLeavesNoScratchFile) {
  const Row rows[] = {
      {"hard links", 0, 0, false},
      {"no hard link (EPERM), an exchange", EPERM, 0, false},
      {"no hard link (EOPNOTSUPP), no exchange (EINVAL): a copy", EOPNOTSUPP, EINVAL, false},
      {"no hard link (EPERM), no exchange (ENOSYS): a copy", EPERM, ENOSYS, false},
      {"hard links, the folder flush fails", 0, 0, true},
      {"no hard link, an exchange, the folder flush fails", EPERM, 0, true},
      {"no hard link, no exchange, the folder flush fails", EOPNOTSUPP, ENOTSUP, true},
  };
  const Outputs outputs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    for (const auto& [name, bytes] : outputs.earlier) spill(dir.fsPath() / name, bytes);
    std::vector<Snapshot> killPoints;
    bool backupSeen = false;
    {
      const FaultHook hook([&](const char* call, const std::string&) {
        const std::string step = call;
        killPoints.push_back(snapshotOf(dir.fsPath()));
        for (const auto& [name, bytes] : killPoints.back())
          backupSeen = backupSeen || name.find(".bak") != std::string::npos;
        if (step == "link" && row.linkFailure) return sys::fromErrno(row.linkFailure);
        if (step == "exchange" && row.exchangeFailure) return sys::fromErrno(row.exchangeFailure);
        if (step == "sync" && row.folderSyncFails) return sys::fromErrno(EIO);
        return sys::Status{};
      });
      std::vector<std::string> paths;
      for (const std::string& name : outputs.names) paths.push_back(dir.path() + "/" + name);
      std::vector<OutputFile> files = createOutputs(paths);
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = outputs.fresh(outputs.names[i]);
        files[i].write(bytes.data(), bytes.size());
      }
      try {
        commitOutputs(files, {}, true);
        EXPECT_FALSE(row.folderSyncFails) << "no error";
      } catch (const Error& e) {
        EXPECT_TRUE(row.folderSyncFails) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Unable to flush output folder to the disk " + dir.path() + "/: ", 0), 0u)
            << e.what();
      }
    }
    // As the call left it: new, or after a failed flush every earlier file back and nothing more.
    Snapshot after = snapshotOf(dir.fsPath());
    if (row.folderSyncFails) {
      Snapshot expected(outputs.earlier.begin(), outputs.earlier.end());
      EXPECT_EQ(after, expected);
    } else {
      for (const std::string& name : outputs.names) EXPECT_EQ(after[name], outputs.fresh(name)) << name;
      EXPECT_EQ(after.size(), outputs.names.size());
    }
    // The exchange keeps the earlier file under the temporary's name; a link or a copy as a backup.
    [[maybe_unused]] const bool exchanged = row.linkFailure && !row.exchangeFailure;
#ifdef _WIN32
    EXPECT_TRUE(backupSeen);  // no rename-exchange on Windows: a copy
#elif defined(__linux__)
    EXPECT_EQ(backupSeen, !exchanged);
#endif
    ASSERT_GT(killPoints.size(), 6u);
    for (size_t k = 0; k < killPoints.size(); ++k) {
      const std::string when = "killed at step " + std::to_string(k);
      expectWhole(killPoints[k], outputs, when);
      // The next split into the folder: what the dead one held is held no more.
      TempDir next;
      for (const auto& [name, bytes] : killPoints[k]) spill(next.fsPath() / name, bytes);
      OutputFolder::forOutput(next.path() + "/other.wav");
      const Snapshot swept = snapshotOf(next.fsPath());
      expectWhole(swept, outputs, when + ", then swept");
      for (const auto& [name, bytes] : swept) EXPECT_FALSE(isScratch(name)) << when << ": " << name << " left";
    }
  }
}

// On a real file system: under fs.protected_hardlinks another user's earlier file cannot be
// linked (EPERM); it is still replaced, and put back as the very file it was when the call fails.
TEST(Publish, AnotherUsersEarlierFileWithoutAHardLink) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to make";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string target = dir.path() + "/a.wav";
  spill(target, "earlier");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const auto commit = [&](bool folderSyncFails) {
      const FaultHook hook([&](const char* call, const std::string&) {
        return std::string(call) == "sync" && folderSyncFails ? sys::fromErrno(EIO) : sys::Status{};
      });
      std::vector<OutputFile> files = createOutputs({target});
      files[0].write("new", 3);
      try {
        commitOutputs(files, {}, true);
        return true;
      } catch (const Error&) {
        return false;
      }
    };
    struct stat st {};
    if (commit(true)) ::_exit(1);
    if (slurp(target) != "earlier" || ::stat(target.c_str(), &st) != 0 || st.st_uid != 0) ::_exit(2);
    if (!commit(false) || slurp(target) != "new") ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.wav"});
#endif
}

}  // namespace
}  // namespace extract
