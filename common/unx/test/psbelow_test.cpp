/*
 * Checks that removing a name below a base directory cannot reach anything outside it, whether
 * through dot-dot parts or symbolic links. Each case builds a new tree with a base, a neighbouring
 * directory and links from one to the other, calls the removal, and then looks at both the return
 * code and what is left on disk.
 */
#include "common/unx/psbelow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

struct Tree {
  // Declared first, so the temporary directory exists before the paths are built and outlives
  // them.
  testsupport::TempDir t;
  std::string base;  // the directory names are taken below
  std::string outside;
  Tree() {
    base = t.file("base");
    outside = t.file("outside");
    mkdir(base.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    mkdir((base + "/a").c_str(), 0700);
    mkdir((base + "/a/b").c_str(), 0700);
    t.write("base/a/f", "x");
    t.write("outside/f", "keep");
    mkdir((outside + "/b").c_str(), 0700);
    // Links owned by the running user (root in CI) must not be followed either.
    symlink(outside.c_str(), (base + "/link").c_str());
    symlink((outside + "/f").c_str(), (base + "/a/flink").c_str());
  }
  bool exists(const std::string& p) const {
    // lstat looks at the name itself, so a link counts as present whatever it points to.
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
};

TEST(PsRemoveBelow, RemovesOnlyWhatTheCheckedNameReachesWithoutALink) {
  // A link in the middle of the name gives RC_SYMLINK, while a link as the last part, when a
  // directory is asked for, gives RC_ACCESS_DENIED. Malformed names are refused as invalid even
  // where they would stay inside the base, as "/a/./f" does.
  struct Case {
    const char* rel;
    int isDir;
    int want;
  } const kCases[] = {
      {"/../outside/f", 0, RC_INVALID_PARM},
      {"/a/../../outside/f", 0, RC_INVALID_PARM},
      {"/a/./f", 0, RC_INVALID_PARM},
      {"/a//f", 0, RC_INVALID_PARM},
      {"/a/", 0, RC_INVALID_PARM},
      {"/a/..", 1, RC_INVALID_PARM},
      {"", 0, RC_INVALID_PARM},
      {"/link/f", 0, RC_SYMLINK},
      {"/link/b", 1, RC_SYMLINK},
      {"/link", 1, RC_ACCESS_DENIED},
  };
  for (const Case& c : kCases) {
    // A new tree for each case keeps a wrong removal in one from hiding or causing a failure in
    // the next.
    Tree tr;
    EXPECT_EQ(psRemoveBelow(tr.base.c_str(), c.rel, c.isDir), c.want) << c.rel;
    EXPECT_TRUE(tr.exists(tr.outside + "/f")) << c.rel;
    EXPECT_TRUE(tr.exists(tr.outside + "/b")) << c.rel;
    EXPECT_TRUE(tr.exists(tr.base + "/a/f")) << c.rel;
  }
}

TEST(PsRemoveBelow, RemovesFilesDirectoriesAndLinksThemselves) {
  Tree tr;
  // As the last part, a link may be removed as a file: the link goes and its target keeps its
  // content.
  EXPECT_EQ(psRemoveBelow(tr.base.c_str(), "/a/flink", 0), 0);
  EXPECT_FALSE(tr.exists(tr.base + "/a/flink"));
  EXPECT_EQ(testsupport::readFile(tr.outside + "/f"), "keep");
  EXPECT_EQ(psRemoveBelow(tr.base.c_str(), "/a/f", 0), 0);
  EXPECT_FALSE(tr.exists(tr.base + "/a/f"));
  // The leading slash is optional: "a/b" is taken below the base just as "/a/f" is.
  EXPECT_EQ(psRemoveBelow(tr.base.c_str(), "a/b", 1), 0);
  EXPECT_FALSE(tr.exists(tr.base + "/a/b"));
  EXPECT_EQ(psRemoveBelow(tr.base.c_str(), "/a/missing", 0), RC_NOT_FOUND);
}

}  // namespace
