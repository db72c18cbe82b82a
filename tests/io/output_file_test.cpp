// The output helper: files compared by identity whatever name reaches them, a
// temporary file renamed over the target only on commit, and sets of outputs
// written whole or not at all.
#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

using hingefit::BOOL;
using hingefit::FileIdentity;
using hingefit::OutputFile;
using hingefit::OutputText;
using hingefit_test::read_file;
using hingefit_test::write_file;

/// A scratch folder with an existing file a.txt, a link to it, a subfolder and a
/// folder named adir.
struct Folder {
  std::string path = hingefit_test::make_temp_dir();
  Folder() {
    write_file(file("a.txt"), "old a\n");
    EXPECT_EQ(symlink("a.txt", file("link.txt").c_str()), 0);
    EXPECT_EQ(mkdir(file("sub").c_str(), 0700), 0);
    EXPECT_EQ(mkdir(file("adir").c_str(), 0700), 0);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(OutputFile, FilesAreComparedAsFilesNotAsNames) {
  Folder f;
  struct Case {
    const char* name;
    std::string a, b;
    BOOL same;
  };
  const Case cases[] = {
      {"one name twice", f.file("a.txt"), f.file("a.txt"), true},
      {"through a link", f.file("link.txt"), f.file("a.txt"), true},
      {"through ..", f.file("sub/../a.txt"), f.file("a.txt"), true},
      {"a new name, spelt two ways", f.file("./new.json"), f.file("sub/../new.json"), true},
      {"two new names", f.file("new.json"), f.file("other.json"), false},
      {"a new name in another folder", f.file("sub/new.json"), f.file("new.json"), false},
      {"an existing file and a new one", f.file("a.txt"), f.file("new.json"), false},
      // A device is written where it is: naming it twice harms nothing.
      {"/dev/null twice", "/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIdentity a, b;
    ASSERT_TRUE(hingefit::identify_file(&a, c.a.c_str(), nullptr));
    ASSERT_TRUE(hingefit::identify_file(&b, c.b.c_str(), nullptr));
    EXPECT_EQ(hingefit::is_same_file(a, b), c.same);
  }
  std::string reason;
  FileIdentity id;
  EXPECT_FALSE(hingefit::identify_file(&id, "", &reason));
  EXPECT_EQ(reason, "an output file name is empty");
}

TEST(OutputFile, CommitReplacesTheTargetAndDiscardLeavesIt) {
  Folder f;
  ASSERT_EQ(chmod(f.file("a.txt").c_str(), 0640), 0);
  // Discarded: the target as it was, nothing beside it.
  OutputFile out;
  hingefit::init_output_file(&out);
  std::string reason;
  ASSERT_TRUE(hingefit::open_output_file(&out, f.file("a.txt").c_str(), &reason)) << reason;
  std::fputs("new a\n", out.fp);
  EXPECT_EQ(f.names().size(), 5u);  // the temporary file is beside the target
  hingefit::discard_output_file(&out);
  hingefit::discard_output_file(&out);
  EXPECT_EQ(read_file(f.file("a.txt")), "old a\n");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a.txt", "adir", "link.txt", "sub"}));

  // Committed through the link: the file it points to changes, the link stays a
  // link, the permissions stay as they were.
  ASSERT_TRUE(hingefit::open_output_file(&out, f.file("link.txt").c_str(), &reason)) << reason;
  std::fputs("new a\n", out.fp);
  ASSERT_TRUE(hingefit::commit_output_file(&out, &reason)) << reason;
  EXPECT_EQ(read_file(f.file("a.txt")), "new a\n");
  EXPECT_TRUE(std::filesystem::is_symlink(f.file("link.txt")));
  struct stat st;
  ASSERT_EQ(stat(f.file("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a.txt", "adir", "link.txt", "sub"}));

  // Refused before anything is made.
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } refusals[] = {
      {"a directory", f.file("adir"), "cannot open '" + f.file("adir") + "' for writing: Is a directory"},
      {"a missing folder", f.file("none/x.txt"),
       "cannot open '" + f.file("none/x.txt") + "' for writing: No such file or directory"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    hingefit::init_output_file(&out);
    EXPECT_FALSE(hingefit::open_output_file(&out, r.path.c_str(), &reason));
    EXPECT_EQ(reason, r.reason);
    EXPECT_EQ(out.fp, nullptr);
  }
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a.txt", "adir", "link.txt", "sub"}));
}

TEST(OutputFile, ASetIsWrittenWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::vector<std::string> outputs;  ///< names in the folder
    std::vector<std::string> inputs;
    BOOL ok;
    std::string reason;  ///< with the folder's path as F
  };
  const Case cases[] = {
      {"two new files", {"j.json", "p.pml"}, {"a.txt"}, true, ""},
      {"the second is a directory", {"j.json", "adir", "p.svg"}, {}, false,
       "cannot open 'F/adir' for writing: Is a directory"},
      {"one file under two names", {"./j.json", "sub/../j.json"}, {}, false,
       "two outputs name the same file 'F/sub/../j.json'"},
      {"an input through a link", {"j.json", "link.txt"}, {"a.txt"}, false,
       "output 'F/link.txt' would replace the input 'F/a.txt'"},
      {"an existing file is replaced", {"a.txt"}, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    std::vector<std::string> paths, inputs;
    for (const std::string& o : c.outputs) paths.push_back(f.file(o));
    for (const std::string& i : c.inputs) inputs.push_back(f.file(i));
    std::vector<OutputText> set;
    for (size_t k = 0; k < paths.size(); k++) set.push_back({paths[k].c_str(), "text " + std::to_string(k) + "\n"});
    const std::vector<std::string> before = f.names();
    std::string reason;
    EXPECT_EQ(hingefit::write_output_set(set, inputs, &reason), c.ok);
    std::string expected_reason = c.reason;
    for (size_t at; (at = expected_reason.find("'F/")) != std::string::npos;) expected_reason.replace(at + 1, 1, f.path);
    EXPECT_EQ(reason, expected_reason);
    if (c.ok) {
      for (size_t k = 0; k < paths.size(); k++) EXPECT_EQ(read_file(paths[k]), "text " + std::to_string(k) + "\n");
    } else {
      EXPECT_EQ(f.names(), before);
      EXPECT_EQ(read_file(f.file("a.txt")), "old a\n");
    }
  }
}

}  // namespace

// What was checked is what is replaced: a target changed between the open and the
// commit (a link swapped in for the file, a file made where there was none) is
// refused, and neither the new thing at the name nor what a link points to changes.
TEST(OutputFile, ATargetChangedAfterTheOpenIsRefused) {
  Folder f;
  write_file(f.file("input.pdb"), "an input\n");
  const struct {
    const char* name;
    const char* target;
    bool existed;
  } cases[] = {
      {"an existing file swapped for a link to an input", "a.txt", true},
      {"a new name taken by a link to an input", "new.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFile out;
    hingefit::init_output_file(&out);
    std::string reason;
    ASSERT_TRUE(hingefit::open_output_file(&out, f.file(c.target).c_str(), &reason)) << reason;
    EXPECT_EQ(bool(out.target.exists), c.existed);
    std::fputs("the output\n", out.fp);
    std::filesystem::remove(f.file(c.target));
    ASSERT_EQ(symlink("input.pdb", f.file(c.target).c_str()), 0);
    EXPECT_FALSE(hingefit::commit_output_file(&out, &reason));
    EXPECT_EQ(reason, "output '" + f.file(c.target) +
                          "' was changed by someone else while it was written; it is left as it is");
    EXPECT_EQ(read_file(f.file("input.pdb")), "an input\n");
    EXPECT_TRUE(std::filesystem::is_symlink(f.file(c.target)));
    std::filesystem::remove(f.file(c.target));
  }
  // The opened identity, not the name looked up again, is what is compared with the
  // inputs: a name that reached the input when opened is refused.
  std::vector<OutputFile> files;
  std::string reason;
  ASSERT_EQ(symlink("input.pdb", f.file("late.txt").c_str()), 0);
  const std::string late = f.file("late.txt");
  EXPECT_FALSE(hingefit::open_output_set({late.c_str()}, {f.file("input.pdb")}, &files, &reason));
  EXPECT_EQ(reason, "output '" + late + "' would replace the input '" + f.file("input.pdb") + "'");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"adir", "input.pdb", "late.txt", "link.txt", "sub"}));
}
