// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts; a tree backed up through the
// stand-in server comes back by both restore roads (the classic restore, and
// the no-query restore of a server that offers it) with the access and
// default lists, owners, modes and times of its directories; a second
// restore over it keeps what is there as REPLACE or the question says; and a
// link planted in a restore's destination fails only what lies below it.
#include <acl/libacl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/tempdir.h"

namespace {

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }

TEST(EngineCheck, BadOperandsPrintTheUsageAndExit12) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const Case cases[] = {
      {{}, "an operation and its operands are needed"},
      {{"incremental"}, "an operation and its operands are needed"},
      {{"frobnicate", "/tmp"}, "unknown operation"},
      {{"Incremental", "/tmp"}, "unknown operation"},
      {{"restore", "/tmp/*", "-subdir=maybe"}, "unknown option"},
      {{"incremental", "-latest", "/tmp/"}, "unknown option"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    std::string out;
    int rc = testsupport::runProgram(program(), c.args, {}, dir.path(), &out);
    EXPECT_EQ(rc, 12) << out;
    EXPECT_NE(out.find(std::string("enginecheck: ") + c.why + "\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("usage: enginecheck incremental|selective|archive FILESPEC... [-subdir=yes|no]\n"),
        std::string::npos)
        << out;
  }
}

// A run of enginecheck against a stand-in server of its own.
testsupport::EngineRun engineRun() {
  return testsupport::EngineRun(program(), RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
}

bool setAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t a = acl_from_text(text);
  if (!a) return false;
  const bool ok = acl_set_file(path.c_str(), type, a) == 0;
  acl_free(a);
  return ok;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A user's link planted in a restore's destination, to a directory only root
// may use: what lies below it is refused, each object alone with the link's
// message and a failure line that names it; nothing appears behind the link;
// everything after it in name order is restored and the summary counts both.
// On both roads.
TEST(EngineCheckRestore, ALinkPlantedInTheDestinationFailsOnlyWhatLiesBelowIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  for (bool noQuery : {true, false}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "classic restore");
    testsupport::EngineRun engine = engineRun();
    ASSERT_TRUE(engine.start(noQuery ? testsupport::noQueryProfile() : "")) << engine.serverLog();
    testsupport::TempDir& dir = engine.dir;
    const std::string tree = dir.file("tree"), dest = dir.file("restored"),
                      root = dir.file("rootonly");
    for (const char* d : {"tree", "tree/home", "tree/home/u", "tree/home/u/d", "tree/home/u/d/sub",
                          "tree/opt", "tree/zz", "restored", "restored/home", "restored/home/u"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    for (const char* f : {"tree/a.txt", "tree/home/u/d/x.txt", "tree/home/u/d/sub/y.txt",
                          "tree/opt/o.txt", "tree/zz/z.txt"})
      dir.write(f, std::string(f) + "\n");
    std::string out;
    ASSERT_EQ(engine.run({"incremental", tree + "/"}, &out), 0) << out;
    ASSERT_EQ(chown(dir.file("restored/home/u").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(root.c_str(), dir.file("restored/home/u/d").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("restored/home/u/d").c_str(), 65534, 65534), 0);

    const int rc = engine.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out);
    EXPECT_EQ(rc, 12) << out;
    const std::string link = "The symbolic link '" + dest + "/home/u/d' pointing to '" + root +
                             "' on the path of '";
    for (const char* below : {"", "/sub", "/x.txt", "/sub/y.txt"}) {
      const std::string name = dest + "/home/u/d" + below;
      EXPECT_EQ(count(out, "QBS1194E " + link + name + "' is not followed"), 1u) << name << out;
      EXPECT_EQ(count(out, "QBS1197E The object '" + name + "' is not processed"), 1u)
          << name << out;
      EXPECT_EQ(count(engine.errorLog(), link + name + "'"), 1u) << name << engine.errorLog();
    }
    EXPECT_EQ(out.find("not available on this platform"), std::string::npos) << out;
    EXPECT_EQ(out.find("'//"), std::string::npos) << out;
    for (const char* f : {"a.txt", "opt/o.txt", "zz/z.txt"})
      EXPECT_EQ(testsupport::readFile(dest + "/" + f), "tree/" + std::string(f) + "\n") << f;
    EXPECT_TRUE(std::regex_search(out, std::regex("QBS4955I Objects restored: +7\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("QBS4959I Objects failed: +4\n"))) << out;
    EXPECT_NE(out.find("QBS1160I Restore processing finished."), std::string::npos) << out;
    DIR* d = opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0) << "written behind the link";
  }
}

struct Road {
  const char* name;
  std::string profile;
};
const Road kRoads[] = {{"classic", ""}, {"no-query", testsupport::noQueryProfile()}};

// The tree's directories: one with access and default lists above a plain
// one, one of mode 0700 with a named user its mask shuts out, one whose
// group entry grants nothing under a mask that would, and a file in each.
struct DirCase {
  const char* rel;
  mode_t mode;
  const char* access;       // null: no list of its own
  const char* defaultList;  // null: none
  time_t mtime;
};
const DirCase kDirs[] = {
    {"pub", 0755, "u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::r-x",
     "u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::---", 1100000000},
    {"pub/inner", 0751, nullptr, nullptr, 1200000000},
    {"secret", 0700, "u::rwx,u:nobody:rwx,g::---,m::---,o::---", nullptr, 1300000000},
    {"grp", 0750, "u::rwx,u:nobody:r-x,g::---,m::r-x,o::---", nullptr, 1400000000},
};
const char* const kFiles[] = {"pub/inner/f.txt", "pub/g.txt", "secret/s.txt", "grp/h.txt"};

// Makes the tree at root; false (with a reason in *why) where the file system
// keeps no lists.
bool makeAclTree(testsupport::TempDir& dir, const std::string& root, std::string* why) {
  if (mkdir(root.c_str(), 0755) != 0) return false;
  for (const DirCase& d : kDirs) {
    const std::string p = root + "/" + d.rel;
    if (mkdir(p.c_str(), 0700) != 0 || chmod(p.c_str(), d.mode) != 0) return false;
  }
  for (const char* f : kFiles) dir.write(root.substr(dir.path().size() + 1) + "/" + f, f);
  for (const DirCase& d : kDirs) {
    const std::string p = root + "/" + d.rel;
    if ((d.access && !setAcl(p, d.access)) ||
        (d.defaultList && !setAcl(p, d.defaultList, ACL_TYPE_DEFAULT))) {
      *why = "no ACLs on " + root;
      return false;
    }
  }
  // The times last: a directory's changes with every entry made in it.
  for (const DirCase& d : kDirs) {
    const std::string p = root + "/" + d.rel;
    const struct timespec t[2] = {{d.mtime, 0}, {d.mtime, 0}};
    if (utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0) return false;
  }
  return true;
}

// Every directory and file below got equals its original below want: lists,
// owner, mode, and a directory's modification time.
void expectSameTree(const std::string& want, const std::string& got) {
  std::vector<std::string> rels;
  for (const DirCase& d : kDirs) rels.push_back(d.rel);
  for (const char* f : kFiles) rels.push_back(f);
  for (const std::string& rel : rels) {
    SCOPED_TRACE(rel);
    const std::string a = want + "/" + rel, b = got + "/" + rel;
    struct stat sa {};
    struct stat sb {};
    ASSERT_EQ(lstat(a.c_str(), &sa), 0);
    ASSERT_EQ(lstat(b.c_str(), &sb), 0);
    EXPECT_EQ(testsupport::aclText(b), testsupport::aclText(a));
    if (S_ISDIR(sa.st_mode)) {
      EXPECT_EQ(testsupport::aclText(b, ACL_TYPE_DEFAULT),
                testsupport::aclText(a, ACL_TYPE_DEFAULT));
      EXPECT_EQ(sb.st_mtime, sa.st_mtime);
    }
    EXPECT_EQ(sb.st_mode, sa.st_mode);
    EXPECT_EQ(sb.st_uid, sa.st_uid);
    EXPECT_EQ(sb.st_gid, sa.st_gid);
  }
}

// An error line in a run's output: a message whose severity is E.
bool hasErrorLine(const std::string& out) {
  for (size_t at = out.find("QBS"); at != std::string::npos; at = out.find("QBS", at + 1)) {
    size_t e = at + 3;
    while (e < out.size() && isdigit(static_cast<unsigned char>(out[e]))) ++e;
    if (e > at + 3 && e < out.size() && out[e] == 'E') return true;
  }
  return false;
}

// Each road, into an empty destination and into one whose directories are
// there already, open to everyone and with lists of their own: the restored
// directories equal the originals. Their lists go on after the objects
// below them, so a directory's default list reaches nothing restored into
// it (pub/inner and the files keep no list of their own).
TEST(EngineCheckRun, DirectoryListsModesAndTimesComeBackOnBothRoads) {
  for (const Road& road : kRoads) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(road.name) + (existing ? ", directories there" : ", empty"));
      testsupport::EngineRun r = engineRun();
      ASSERT_TRUE(r.start(road.profile)) << r.serverLog();
      const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored");
      std::string why;
      if (!makeAclTree(r.dir, tree, &why)) {
        if (!why.empty()) GTEST_SKIP() << why;
        FAIL() << "the tree could not be made";
      }
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      if (existing) {
        for (const DirCase& d : kDirs) {
          const std::string p = dest + "/" + d.rel;
          ASSERT_EQ(mkdir(p.c_str(), 0777), 0) << p;
          ASSERT_EQ(chmod(p.c_str(), 0777), 0) << p;
          ASSERT_TRUE(setAcl(p, "u::rwx,u:daemon:rwx,g::rwx,m::rwx,o::rwx", ACL_TYPE_DEFAULT)) << p;
        }
      }
      std::string out;
      ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
      ASSERT_EQ(r.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
      EXPECT_FALSE(hasErrorLine(out)) << out;
      for (const DirCase& d : kDirs)
        EXPECT_NE(out.find(tree + "/" + d.rel + " --> " + dest + "/" + d.rel + " [Done]"),
                  std::string::npos)
            << d.rel << "\n"
            << out;
      expectSameTree(tree, dest);
      EXPECT_EQ(r.errorLog(), "");
    }
  }
}

// A second restore into the same place, each road, with REPLACE NO and with
// the question asked (this front end gives its default answer, skip): every
// file there already is kept as the file-exists question answered, is not
// reported as failed, and the run ends with 0 and no error line.
TEST(EngineCheckRun, ExistingFilesSkippedByTheAnswerAreNoFailure) {
  for (const Road& road : kRoads) {
    for (const char* replace : {"REPLACE NO\n", ""}) {
      SCOPED_TRACE(std::string(road.name) + (replace[0] ? ", REPLACE NO" : ", prompt"));
      testsupport::EngineRun r = engineRun();
      ASSERT_TRUE(r.start(road.profile)) << r.serverLog();
      const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored");
      ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
      r.dir.write("tree/a.txt", "first");
      r.dir.write("tree/sub/b.txt", "second");
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      std::string out;
      ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
      ASSERT_EQ(r.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
      r.dir.write("restored/a.txt", "kept");
      r.options(replace);
      EXPECT_EQ(r.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
      EXPECT_FALSE(hasErrorLine(out)) << out;
      EXPECT_NE(out.find("QBS4959I Objects failed:                   0"), std::string::npos) << out;
      EXPECT_EQ(testsupport::readFile(dest + "/a.txt"), "kept");
      EXPECT_EQ(r.errorLog(), "");
    }
  }
}

}  // namespace
