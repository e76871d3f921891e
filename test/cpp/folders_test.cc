// The folders of a split's outputs: made below the output folder one by one, never through a
// link, opened once each, and taken away again when left empty.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os/files.h"
#include "temp_dir.h"

namespace extract {
namespace {

namespace fs = std::filesystem;

// Every entry below dir, '/'-separated, sorted.
std::vector<std::string> tree(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir.fsPath())) {
    out.push_back(fs::relative(entry.path(), dir.fsPath()).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CreateOutputs, OpensEachFolderOnceWhateverTheOrderOfItsOutputs) {
  for (const bool make : {false, true}) {
    TempDir dir;
    const std::string base = dir.path() + "/";
    if (!make) {
      fs::create_directory(base + "a");
      fs::create_directory(base + "b");
    }
    const std::vector<std::string> paths = {base + "a/1.wav", base + "b/1.wav", base + "a/2.wav", base + "b/2.wav",
                                            base + "3.wav"};
    std::vector<OutputFile> outputs = createOutputs(paths, {base, make, true});
    EXPECT_EQ(outputs[0].folder(), outputs[2].folder()) << make;
    EXPECT_EQ(outputs[1].folder(), outputs[3].folder()) << make;
    EXPECT_NE(outputs[0].folder(), outputs[1].folder()) << make;
    EXPECT_EQ(outputs[0].folder()->path(), base + "a/") << make;
    for (OutputFile& output : outputs) output.write("x", 1);
    commitOutputs(outputs, {}, true);
    outputs.clear();
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"3.wav", "a", "a/1.wav", "a/2.wav", "b", "b/1.wav", "b/2.wav"}))
        << make;
  }
}

// Folders made for outputs go again, deepest first, once nothing is left in them; those that
// were there stay, and so does one that took a file meanwhile.
TEST(CreateOutputs, FoldersMadeGoAgainWhenLeftEmpty) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  fs::create_directory(base + "kept");
  {
    std::vector<OutputFile> outputs =
        createOutputs({base + "kept/new/deeper/1.wav", base + "kept/2.wav", base + "other/3.wav"}, {base, true, false});
    EXPECT_EQ(tree(dir).size(), 10u);  // 3 folders made, 3 temporaries and 3 locks
    std::ofstream(base + "other/note") << "someone else's";
  }
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"kept", "other", "other/note"}));

  // Outputs left out at publishing (silent channels) leave their folder empty.
  std::vector<OutputFile> outputs = createOutputs({base + "quiet/1.wav", base + "loud/2.wav"}, {base, true, false});
  outputs[0].discardAtCommit();
  commitOutputs(outputs);
  outputs.clear();
  EXPECT_EQ(tree(dir), (std::vector<std::string>{"kept", "loud", "loud/2.wav", "other", "other/note"}));
}

TEST(CreateOutputs, RefusesLinksFilesAndNamesOutsideTheOutputFolder) {
  TempDir outside;
  const std::string victim = outside.path() + "/1.wav";
  std::ofstream(victim) << "not yours";
  TempDir dir;
  const std::string base = dir.path() + "/";
  std::ofstream(base + "file") << "in the way";
  struct Case {
    std::string path;
    const char* code;
    std::string message;
  };
  std::vector<Case> cases = {
      {base + "file/1.wav", "EEXIST",
       "Unable to make the output folder " + base + "file: a file of that name is in the way"},
      {base + "a/../1.wav", "EINVAL",
       "Unable to create output file " + base + "a/../1.wav: it does not lie below the output folder " + base},
  };
  // On Windows a symbolic link needs a right that not every account has: the cases go without.
  fs::create_directory(base + "real");
  for (const std::string& at : {std::string("link"), std::string("real/link")}) {
    std::error_code failed;
    fs::create_directory_symlink(outside.fsPath(), base + at, failed);
    if (failed) continue;
    cases.push_back({base + at + "/1.wav", "ELOOP",
                     "Unable to create output file " + base + at + "/1.wav: " + base + at +
                         " is a symbolic link, and outputs are not written through links"});
  }
  for (const Case& c : cases) {
    const std::vector<std::string> before = tree(dir);
    try {
      // A first output in a folder made, so that the refusal has something to take back.
      createOutputs({base + "made/0.wav", c.path}, {base, true, false});
      ADD_FAILURE() << c.path << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_STREQ(e.code(), c.code);
    }
    EXPECT_EQ(tree(dir), before) << c.path;
  }
  EXPECT_EQ(outside.names(), std::vector<std::string>{"1.wav"});
}

// A path past what the system takes in a call by path (PATH_MAX; Windows 32,767 units): its folders
// and the output could be made through handles, but the folder is looked up by its path when the
// output is published, and the caller opens the output by it. Refused before anything is made; an
// output made there all the same is refused at publishing for that reason, not as a folder moved.
TEST(CreateOutputs, RefusesAPathLongerThanTheSystemTakes) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  std::string path = base;
  while (path.size() <= 33000) path += std::string(200, 'a') + "/";
  path += "1.wav";
  try {
    createOutputs({base + "made/0.wav", path}, {base, true, false});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create output file " + path + ": ", 0), 0u);
    EXPECT_STREQ(e.code(), "ENAMETOOLONG");
    EXPECT_EQ(e.path(), path);
  }
  EXPECT_EQ(tree(dir), std::vector<std::string>{});
#ifndef _WIN32  // Windows makes folders by their path, so none is made there
  {
    OutputFolders folders({base, true, false});
    OutputFile output(path, folders.forOutput(path));
    output.write("x", 1);
    output.finish();
    try {
      output.checkPublishable();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "Unable to replace output file " + path + ": " + systemReason(ENAMETOOLONG));
      EXPECT_STREQ(e.code(), "ENAMETOOLONG");
    }
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
#endif
}

}  // namespace
}  // namespace extract
