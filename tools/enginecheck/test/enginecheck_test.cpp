// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts; a tree backed up through the
// stand-in server comes back by both restore roads (the classic restore, and
// the no-query restore of a server that offers it) with the access and
// default lists, owners, modes and times of its directories; a second
// restore over it keeps what is there as REPLACE or the question says; a
// link planted in a restore's destination fails only what lies below it; a
// shutdown signal ends a run whose server never answers; a mount point named
// with or without its slash is backed up whole; the command line's options
// choose versions, dates, descriptions and the incremental by date, and a
// value they refuse stops the run before anything is done; and a restore
// killed at any moment leaves no part of a file under its name, and the next
// restore completes the tree.
#include <acl/libacl.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"

namespace {

namespace fs = std::filesystem;

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }
std::string serverProgram() { return RVQSERVER_PATH; }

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
      {{"restore", "/tmp/*", "-frobnicate"}, "unknown option"},
      {{"restore", "/tmp/*", "-la"}, "unknown option"},  // LATEST takes three letters
      {{"incremental", "-latest", "/tmp/"}, "an option the operation does not take"},
      {{"archive", "/tmp/", "-replace=all"}, "an option the operation does not take"},
      {{"retrieve", "/tmp/*", "-pitdate=01/01/2020"}, "an option the operation does not take"},
      {{"restore", "/tmp/*", "-description=x"}, "an option the operation does not take"},
      {{"selective", "/tmp/", "-incrbydate"}, "an option the operation does not take"},
      {{"restore", "/tmp/*", "-latest=yes"}, "a value for an option that takes none"},
      {{"restore", "/tmp/*", "-replace"}, "an option without its value"},
      {{"restore", "/tmp/*", "-pitdate="}, "an option without its value"},
      {{"restore", "/tmp/*", "-pittime=10:00:00"}, "-pittime needs -pitdate"},
      {{"restore", "/tmp/*", "-pitdate=01/01/2020", "-todate=01/01/2021"},
       "-pitdate takes neither -fromdate nor -todate"},
      {{"restore", "/tmp/*", "-fromdate=01/01/2020", "-pitdate=01/01/2021"},
       "-pitdate takes neither -fromdate nor -todate"},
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
    // The partial path puts the tree's objects below DEST/tree.
    const std::string tree = dir.file("tree"), dest = dir.file("restored"), placed = dest + "/tree",
                      root = dir.file("rootonly");
    for (const char* d :
         {"tree", "tree/home", "tree/home/u", "tree/home/u/d", "tree/home/u/d/sub", "tree/opt",
          "tree/zz", "restored", "restored/tree", "restored/tree/home", "restored/tree/home/u"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    for (const char* f : {"tree/a.txt", "tree/home/u/d/x.txt", "tree/home/u/d/sub/y.txt",
                          "tree/opt/o.txt", "tree/zz/z.txt"})
      dir.write(f, std::string(f) + "\n");
    std::string out;
    ASSERT_EQ(engine.run({"incremental", tree + "/"}, &out), 0) << out;
    ASSERT_EQ(chown(dir.file("restored/tree/home/u").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(root.c_str(), dir.file("restored/tree/home/u/d").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("restored/tree/home/u/d").c_str(), 65534, 65534), 0);

    const int rc = engine.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out);
    EXPECT_EQ(rc, 12) << out;
    const std::string link =
        "The symbolic link '" + placed + "/home/u/d' pointing to '" + root + "' on the path of '";
    for (const char* below : {"", "/sub", "/x.txt", "/sub/y.txt"}) {
      const std::string name = placed + "/home/u/d" + below;
      EXPECT_EQ(count(out, "QBS1194E " + link + name + "' is not followed"), 1u) << name << out;
      EXPECT_EQ(count(out, "QBS1197E The object '" + name + "' is not processed"), 1u)
          << name << out;
      EXPECT_EQ(count(engine.errorLog(), link + name + "'"), 1u) << name << engine.errorLog();
    }
    EXPECT_EQ(out.find("not available on this platform"), std::string::npos) << out;
    EXPECT_EQ(out.find("'//"), std::string::npos) << out;
    for (const char* f : {"a.txt", "opt/o.txt", "zz/z.txt"})
      EXPECT_EQ(testsupport::readFile(placed + "/" + f), "tree/" + std::string(f) + "\n") << f;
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

// Where a restore of the tree's objects puts them below the destination, by
// each operand form on both roads: the partial path, cut at the source
// path's last delimiter, keeps the tree's own name with or without the
// subdirectories, as the command-line client does.
TEST(EngineCheckRun, ThePartialPathKeepsTheTreesNameOnBothRoads) {
  struct Case {
    const char* operand;  // below the tree's directory
    bool subdir;
    std::vector<std::string> want, wantNot;  // below the destination
  } const kCases[] = {
      {"tree/*", true, {"/tree/f1", "/tree/f2", "/tree/sub/g"}, {"/f1", "/sub"}},
      {"tree/*", false, {"/tree/f1", "/tree/f2"}, {"/f1", "/tree/sub/g"}},
      {"tree/f*", false, {"/tree/f1", "/tree/f2"}, {"/f1", "/f2"}},
  };
  for (const Road& road : kRoads) {
    testsupport::EngineRun r = engineRun();
    ASSERT_TRUE(r.start(road.profile, "CHECKNODE", "checkpw1", true)) << r.serverLog();
    ASSERT_EQ(mkdir(r.dir.file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(r.dir.file("tree/sub").c_str(), 0755), 0);
    for (const char* f : {"tree/f1", "tree/f2", "tree/sub/g"}) r.dir.write(f, f);
    std::string out;
    ASSERT_EQ(r.run({"incremental", r.dir.file("tree") + "/"}, &out), 0) << out;
    int n = 0;
    for (const Case& c : kCases) {
      const std::string what =
          std::string(road.name) + ", " + c.operand + (c.subdir ? " -subdir=yes" : "");
      SCOPED_TRACE(what);
      const std::string dest = r.dir.file("restored" + std::to_string(n++));
      ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
      std::vector<std::string> args = {"restore", r.dir.file(c.operand), dest + "/"};
      if (c.subdir) args.push_back("-subdir=yes");
      const size_t before = testsupport::readFile(r.dir.file("transcript")).size();
      EXPECT_EQ(r.run(args, &out), 0) << out;
      const std::string verbs = testsupport::readFile(r.dir.file("transcript")).substr(before);
      const bool noQuery = verbs.find(" in 0x53 ") != std::string::npos ||
                           verbs.find(" in 0x65200 ") != std::string::npos;
      EXPECT_EQ(noQuery, !road.profile.empty() && std::string(c.operand) == "tree/*");
      for (const std::string& w : c.want)
        EXPECT_EQ(testsupport::readFile(dest + w), w.substr(1)) << w << "\n" << out;
      for (const std::string& w : c.wantNot) EXPECT_FALSE(fs::exists(dest + w)) << w << "\n" << out;
    }
  }
}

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
      // The partial path puts the tree's objects below DEST/tree.
      const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored"),
                        placed = dest + "/tree";
      std::string why;
      if (!makeAclTree(r.dir, tree, &why)) {
        if (!why.empty()) GTEST_SKIP() << why;
        FAIL() << "the tree could not be made";
      }
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      if (existing) {
        ASSERT_EQ(mkdir(placed.c_str(), 0755), 0);
        for (const DirCase& d : kDirs) {
          const std::string p = placed + "/" + d.rel;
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
        EXPECT_NE(out.find(tree + "/" + d.rel + " --> " + placed + "/" + d.rel + " [Done]"),
                  std::string::npos)
            << d.rel << "\n"
            << out;
      expectSameTree(tree, placed);
      EXPECT_EQ(r.errorLog(), "");
    }
  }
}

// A second restore into the same place, each road, under each REPLACE value
// of the options file or of the command line, which wins (PROMPT by default,
// its question unanswered at the end of standard input: skip): a file there
// already is replaced by YES and ALL and kept by NO and the question, is never
// reported as failed, and the run ends with no error line; a kept file is
// reported skipped.
TEST(EngineCheckRun, AnExistingFileIsReplacedOrKeptAsReplaceSays) {
  struct Case {
    const char* options;  // lines of the client options file
    const char* arg;      // the second restore's -replace=, or null
    bool replaced;
  };
  const Case kCases[] = {
      {"REPLACE YES\n", nullptr, true},
      {"REPLACE ALL\n", nullptr, true},
      {"REPLACE NO\n", nullptr, false},
      {"REPLACE PROMPT\n", nullptr, false},
      {"", nullptr, false},
      {"", "-replace=all", true},
      {"", "-replace=yes", true},
      {"REPLACE YES\n", "-replace=no", false},
      {"REPLACE NO\n", "-replace=a", true},  // ALL, abbreviated as the option allows
  };
  for (const Road& road : kRoads) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(road.name) + ", options '" + c.options + "', " +
                   (c.arg ? c.arg : "no -replace"));
      testsupport::EngineRun r = engineRun();
      ASSERT_TRUE(r.start(road.profile)) << r.serverLog();
      const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored");
      ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
      r.dir.write("tree/a.txt", "first");
      r.dir.write("tree/sub/b.txt", "second");
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      // The partial path puts the tree's objects below DEST/tree.
      const std::string placed = dest + "/tree";
      std::string out;
      ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
      ASSERT_EQ(r.run({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
      r.dir.write("restored/tree/a.txt", "kept");
      r.options(c.options);
      std::vector<std::string> args = {"restore", tree + "/*", dest + "/", "-subdir=yes"};
      if (c.arg) args.push_back(c.arg);
      // A kept file is reported skipped, a warning of its own (4).
      EXPECT_EQ(r.run(args, &out), c.replaced ? 0 : 4) << out;
      EXPECT_FALSE(hasErrorLine(out)) << out;
      EXPECT_NE(out.find("QBS4959I Objects failed:                   0"), std::string::npos) << out;
      EXPECT_EQ(testsupport::readFile(placed + "/a.txt"), c.replaced ? "first" : "kept");
      EXPECT_EQ(testsupport::readFile(placed + "/sub/b.txt"), "second");
      const std::string log = r.errorLog();
      EXPECT_EQ(log.find("QBS1946W The file " + placed + "/a.txt") != std::string::npos,
                !c.replaced)
          << log;
      EXPECT_FALSE(hasErrorLine(log)) << log;
    }
  }
}

// A restore into a directory whose files are there already, REPLACE PROMPT,
// the answers on standard input: the file-exists question asked for each
// file unless an answer was for all of them, what each answer does to the
// files, and NO skipping every file with its line and no question.
TEST(EngineCheckRun, TheFileExistsQuestionIsAnsweredFromStandardInput) {
  struct Case {
    const char* input;
    const char* arg;  // the second restore's -replace=
    int replaced;     // of the three files
    int asked;        // questions put
    int skippedLines; // messages 1946
  };
  const Case kCases[] = {
      {"1\n1\n1\n", "-replace=prompt", 3, 3, 0},
      {"2\n", "-replace=prompt", 3, 1, 0},
      {"3\n3\n3\n", "-replace=prompt", 0, 3, 3},
      {"4\n", "-replace=prompt", 0, 1, 3},
      {"5\n", "-replace=prompt", 0, 1, 0},
      {"", "-replace=prompt", 0, 3, 3},
      {"1\n", "-replace=no", 0, 0, 3},
  };
  for (const Road& road : kRoads) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(road.name) + ", '" + c.input + "', " + c.arg);
      testsupport::EngineRun r = engineRun();
      ASSERT_TRUE(r.start(road.profile)) << r.serverLog();
      const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored");
      ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
      // The partial path puts the tree's objects below DEST/tree.
      const std::string placed = dest + "/tree";
      ASSERT_EQ(mkdir(placed.c_str(), 0700), 0);
      for (const char* f : {"a.txt", "b.txt", "c.txt"}) {
        r.dir.write(std::string("tree/") + f, "stored");
        r.dir.write(std::string("restored/tree/") + f, "kept");
      }
      std::string out;
      ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
      const std::string in = r.dir.write("answers", c.input), got = r.dir.file("out");
      testsupport::inChild([&] {
        if (freopen(in.c_str(), "r", stdin) == nullptr) return 125;
        std::string text;
        int rc = r.run({"restore", tree + "/*", dest + "/", "-subdir=yes", c.arg}, &text, true);
        std::ofstream(got) << text;
        return rc;
      });
      out = testsupport::readFile(got);
      int replaced = 0;
      for (const char* f : {"a.txt", "b.txt", "c.txt"})
        replaced += testsupport::readFile(placed + "/" + f) == "stored" ? 1 : 0;
      EXPECT_EQ(replaced, c.replaced) << "[" << out << "]";
      size_t asked = 0, skipped = 0;
      for (size_t at = out.find("Select an action:"); at != std::string::npos;
           at = out.find("Select an action:", at + 1))
        ++asked;
      for (size_t at = out.find("QBS1946W"); at != std::string::npos; at = out.find("QBS1946W", at + 1))
        ++skipped;
      EXPECT_EQ(asked, static_cast<size_t>(c.asked)) << out;
      EXPECT_EQ(skipped, static_cast<size_t>(c.skippedLines)) << out;
    }
  }
}

// ---- A shutdown signal against a server that never answers ----

// A socket bound to port on the loopback address; -1 when the port is taken.
int bindLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A listening socket on the loopback address that accepts and never answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    for (int tries = 0; tries < 20 && fd < 0; ++tries) {
      port = testsupport::freeOptionPort();
      fd = bindLoopback(port);
    }
    if (fd >= 0 && listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~SilentListener() {
    if (conn_ >= 0) close(conn_);
    if (fd >= 0) close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // Waits until a client connected and sent its first bytes: it then waits
  // for the answer. The connection stays open until the listener goes.
  bool clientWaits() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return false;
    conn_ = accept(fd, nullptr, nullptr);
    pollfd q{conn_, POLLIN, 0};
    char c;
    return conn_ >= 0 && poll(&q, 1, 30000) == 1 && read(conn_, &c, 1) == 1;
  }

 private:
  int conn_ = -1;
};

// Whether a connection to port on the loopback address is established (the
// kernel completes it for a listener whose process is stopped).
bool connectedTo(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (state == "01" && colon != std::string::npos &&
        std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

class EngineCheckSignal : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("inst"));
    fs::create_directories(dir_.file("log"));
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/../common/nls/en_US",
                                 dir_.file("inst/en_US"));
    dir_.write("rvq.opt", "* enginecheck options\n");
  }
  void pointAt(int port) {
    dir_.write("inst/rvq.sys",
               "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
               "TCPPORT " +
                   std::to_string(port) + "\nNODENAME SIGNODE\nPASSWORD signode1\n");
  }
  // Starts "enginecheck restore DIR/src/* DIR/dest/" with its output into a file.
  pid_t startRestore() {
    std::vector<std::string> env = {"RVQ_DIR=" + dir_.file("inst"),
                                    "RVQ_CONFIG=" + dir_.file("rvq.opt"),
                                    "RVQ_LOG=" + dir_.file("log"), "PWD=" + dir_.path()};
    for (const char* keep :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    const std::string src = dir_.file("src/*"), dest = dir_.file("dest/");
    const std::string out = dir_.file("out");
    const std::string prog = program();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>("restore"),
                                 const_cast<char*>(src.c_str()), const_cast<char*>(dest.c_str()),
                                 nullptr};
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(126);
    }
    return pid;
  }
  // Sends sig and waits up to 20 s for the end: the exit code (100 + the
  // signal that ended it, -1 after 20 s) and the milliseconds it took.
  int signalAndWait(pid_t pid, int sig, long long* ms) {
    const auto t0 = testsupport::Clock::now();
    kill(pid, sig);
    int status = 0;
    pid_t w = 0;
    while ((w = waitpid(pid, &status, WNOHANG)) == 0 && testsupport::msSince(t0) < 20000)
      usleep(5000);
    *ms = testsupport::msSince(t0);
    if (w != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  std::string output() const { return testsupport::readFile(dir_.file("out")); }

  testsupport::TempDir dir_;
};

// The signal ends the restore within 10 s with message 2820 and the return
// code it raised, whether the server process is stopped or only its socket
// is there.
TEST_F(EngineCheckSignal, ShutdownSignalEndsARestoreWhoseServerNeverAnswers) {
  struct Case {
    int sig;
    bool stoppedServer;  // else a listener that never answers
  };
  const Case kCases[] = {{SIGTERM, true}, {SIGINT, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.stoppedServer ? "stopped server" : "silent listener") + ", signal " +
                 std::to_string(c.sig));
    std::unique_ptr<testsupport::ServerProcess> server;
    std::unique_ptr<SilentListener> listener;
    int port = 0;
    if (c.stoppedServer) {
      ASSERT_EQ(
          testsupport::addServerNode(serverProgram(), dir_.file("srv"), "SIGNODE", "signode1"), 0);
      for (int tries = 0; tries < 5 && port == 0; ++tries) {
        const int want = testsupport::freeOptionPort();
        server = std::make_unique<testsupport::ServerProcess>(
            serverProgram(), dir_,
            std::vector<std::string>{"--port", std::to_string(want), "--address", "127.0.0.1"});
        port = server->port();
      }
      ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    } else {
      listener = std::make_unique<SilentListener>();
      ASSERT_GE(listener->fd, 0);
      port = listener->port;
    }
    ASSERT_GT(port, 0);
    pointAt(port);
    const pid_t pid = startRestore();
    ASSERT_GT(pid, 0);
    const bool waiting = c.stoppedServer
                             ? testsupport::waitUntil([port] { return connectedTo(port); })
                             : listener->clientWaits();
    if (!waiting) kill(pid, SIGKILL);
    ASSERT_TRUE(waiting) << output();
    long long ms = 0;
    const int rc = signalAndWait(pid, c.sig, &ms);
    EXPECT_EQ(rc, 12) << output();
    EXPECT_LT(ms, 10000);
    EXPECT_NE(output().find("QBS2820E The program was interrupted and ends.\n"), std::string::npos)
        << output();
    if (server) kill(server->pid(), SIGCONT);
  }
}

// hl + ll of every active backup version a run's server holds, with its
// stored bytes.
std::map<std::string, std::string> activeVersions(const testsupport::EngineRun& r,
                                                  const char* node = "CHECKNODE") {
  std::map<std::string, std::string> m;
  for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(r.dir.file("srv"), node))
    if (o.state == 1) m[o.hl + o.ll] = o.data;
  return m;
}

constexpr int kNoMounts = 77;

// Runs body(mnt, &output) in a child with a mount namespace of its own, which
// enginecheck shares, and a small tmpfs mounted at mnt in s's directory:
// body's result (kNoMounts when nothing can be mounted), and in *out what
// body's runs printed.
template <class F>
int withMountedTmpfs(testsupport::EngineRun& s, F body, std::string* out) {
  const std::string mnt = s.dir.file("mnt");
  const int rc = testsupport::inChild([&]() -> int {
    if (!testsupport::privateMountNamespace() || !testsupport::mountSmallTmpfs(mnt))
      return kNoMounts;
    std::string output;
    const int r = body(mnt, &output);
    s.dir.write("output", output);
    return r;
  });
  *out = testsupport::readFile(s.dir.file("output"));
  return rc;
}

// A mount point named with or without its trailing slash is the file space
// of a tmpfs mounted there; its incremental backs up the tree below it and
// ends 0, both ways.
TEST(EngineCheck, IncrementalOfAMountPointBacksUpItsTree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  for (const char* tail : {"", "/"}) {
    SCOPED_TRACE(std::string("operand ends with '") + tail + "'");
    testsupport::EngineRun s = engineRun();
    ASSERT_TRUE(s.start("")) << s.serverLog();
    std::string out;
    const int rc = withMountedTmpfs(
        s,
        [&](const std::string& mnt, std::string* output) -> int {
          s.dir.write("mnt/a", "first file\n");
          if (mkdir((mnt + "/d").c_str(), 0755) != 0) return 1;
          s.dir.write("mnt/d/b", "second file\n");
          return s.run({"incremental", mnt + tail}, output);
        },
        &out);
    if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("too long"), std::string::npos) << out;
    const std::map<std::string, std::string> held = activeVersions(s);
    for (const char* name : {"/a", "/d", "/d/b"})
      EXPECT_EQ(held.count(name), 1u) << name << "\n" << out;
    // A stored file's stream ends with its bytes.
    auto b = held.find("/d/b");
    ASSERT_NE(b, held.end());
    EXPECT_EQ(b->second.substr(b->second.size() >= 12 ? b->second.size() - 12 : 0),
              "second file\n");
  }
}

// The names below dir, relative to it, each with its status.
void walk(const std::string& dir, const std::string& rel, std::map<std::string, struct stat>* out) {
  DIR* d = opendir((dir + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((dir + rel + "/" + name).c_str(), &st) != 0) continue;
    (*out)[rel + "/" + name] = st;
    if (S_ISDIR(st.st_mode)) walk(dir, rel + "/" + name, out);
  }
  closedir(d);
}

bool isTemporary(const std::string& rel) {
  return rel.substr(rel.rfind('/') + 1).rfind(".rvqrest.", 0) == 0;
}

// ---- The options of an operation on the command line ----

// The date and time formats of the option tests' options files.
constexpr const char* kDateTimeFormats = "DATEFORMAT 3\nTIMEFORMAT 1\n";

// r started against a server of profile, with the formats above and an empty
// directory "tree" to back up; false when the server does not run.
bool startWithTree(testsupport::EngineRun& r, const std::string& profile) {
  if (!r.start(profile)) return false;
  r.options(kDateTimeFormats);
  return mkdir(r.dir.file("tree").c_str(), 0755) == 0;
}

// The local date dayShift days from t, as DATEFORMAT 3 reads it.
std::string dateText(time_t t, int dayShift = 0) {
  struct tm lt;
  localtime_r(&t, &lt);
  lt.tm_mday += dayShift;
  lt.tm_hour = 12;  // away from a change of the clock
  const time_t shifted = mktime(&lt);
  localtime_r(&shifted, &lt);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &lt);
  return text;
}

// The local time of t, as TIMEFORMAT 1 reads it.
std::string timeText(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  char text[16];
  strftime(text, sizeof text, "%H:%M:%S", &lt);
  return text;
}

// path holds want, or is not there when want is null.
void expectFile(const std::string& path, const char* want) {
  if (want == nullptr) {
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is there";
  } else {
    EXPECT_EQ(testsupport::readFile(path), want) << path;
  }
}

// The line of a restore request that matched nothing.
constexpr const char* kNothingMatched =
    "QBS1345E No stored object matches what the restore asked for.\n";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A value the options or the date and time formats refuse, or a point in
// time against a server without the no-query restore: its one error line,
// exit 12, and nothing restored of a tree the server holds.
TEST(EngineCheckOptions, ARefusedValueEndsTheRunWithNothingDone) {
  struct Case {
    std::string profile;
    std::vector<std::string> options;
    const char* line;
  };
  const std::string noQuery = testsupport::noQueryProfile();
  const Case kCases[] = {
      {noQuery,
       {"-replace=maybe"},
       "QBS1107E The option '-replace=maybe' is not valid or has no value.\n"},
      {noQuery,
       {"-pitdate=2020-13-01"},
       "QBS1107E The option '-pitdate=2020-13-01' is not valid or has no value.\n"},
      {noQuery,
       {"-pitdate=2020-01-01", "-pittime=25:00:00"},
       "QBS1107E The option '-pittime=25:00:00' is not valid or has no value.\n"},
      // A date in another format than DATEFORMAT's.
      {noQuery,
       {"-fromdate=01/01/2020"},
       "QBS1107E The option '-fromdate=01/01/2020' is not valid or has no value.\n"},
      {noQuery,
       {"-todate=yesterday"},
       "QBS1107E The option '-todate=yesterday' is not valid or has no value.\n"},
      {"",
       {"-pitdate=2030-01-01"},
       "QBS1093E A point-in-time restore needs a server that offers the no-query restore.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options.back() + (c.profile.empty() ? ", classic server" : ""));
    testsupport::EngineRun r = engineRun();
    ASSERT_TRUE(startWithTree(r, c.profile)) << r.serverLog();
    const std::string tree = r.dir.file("tree"), dest = r.dir.file("restored");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    r.dir.write("tree/a.txt", "stored");
    std::string out;
    ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
    std::vector<std::string> args = {"restore", tree + "/*", dest + "/", "-subdir=yes",
                                     "-replace=all"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string refused;
    EXPECT_EQ(r.run(args, &refused), 12) << refused;
    EXPECT_NE(refused.find(c.line), std::string::npos) << refused;
    // The refusal is the one error; the sign-on report is all else there is.
    size_t errors = 0;
    for (size_t at = refused.find("QBS"); at != std::string::npos; at = refused.find("QBS", at + 1))
      errors += hasErrorLine(refused.substr(at, refused.find('\n', at) - at)) ? 1 : 0;
    EXPECT_EQ(errors, 1u) << refused;
    std::map<std::string, struct stat> restored;
    walk(dest, "", &restored);
    EXPECT_TRUE(restored.empty()) << restored.begin()->first;
  }
}

// A file's two versions and a file deleted after the first backup, against a
// server that offers the no-query restore: a restore brings back the active
// versions; -inactive and -latest the newest version of each object, the
// deleted one too (they take the classic road); a point in time between the
// two backups the versions of then, by the no-query restore of the
// directory and by the classic one of the file alone.
TEST(EngineCheckOptions, VersionChoicesBringBackTheVersionsTheyName) {
  testsupport::EngineRun r = engineRun();
  ASSERT_TRUE(startWithTree(r, testsupport::noQueryProfile())) << r.serverLog();
  const std::string tree = r.dir.file("tree");
  r.dir.write("tree/a.txt", "first");
  r.dir.write("tree/gone.txt", "deleted later");
  std::string out;
  ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
  // The point in time: after the first backup, and a second of the server's
  // clock before the second.
  const time_t pit = time(nullptr);
  while (time(nullptr) <= pit) usleep(20000);
  r.dir.write("tree/a.txt", "second version");
  ASSERT_EQ(unlink(r.dir.file("tree/gone.txt").c_str()), 0);
  ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;

  const std::string pitDate = "-pitdate=" + dateText(pit), pitTime = "-pittime=" + timeText(pit);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool wholeTree;  // tree/* with its subdirectories, else tree/a.txt alone
    const char* a;   // what comes back as a.txt and gone.txt; null: nothing
    const char* gone;
  };
  const Case kCases[] = {
      {"active versions", {}, true, "second version", nullptr},
      {"-inactive", {"-inactive"}, true, "second version", "deleted later"},
      {"-latest", {"-latest"}, true, "second version", "deleted later"},
      {"point in time of the tree", {pitDate, pitTime}, true, "first", "deleted later"},
      {"point in time of the file", {pitDate, pitTime}, false, "first", nullptr},
      {"point in time ending the day",
       {"-pitdate=" + dateText(pit)},
       true,
       "second version",
       nullptr},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dest = r.dir.file("restored" + std::to_string(n++));
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::vector<std::string> args = {"restore", tree + (c.wholeTree ? "/*" : "/a.txt"), dest + "/"};
    if (c.wholeTree) args.push_back("-subdir=yes");
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string restored;
    EXPECT_EQ(r.run(args, &restored), 0) << restored;
    EXPECT_FALSE(hasErrorLine(restored)) << restored;
    // The tree's objects go below DEST/tree (the partial path), a file named
    // alone straight into DEST.
    const std::string placed = dest + (c.wholeTree ? "/tree" : "");
    expectFile(placed + "/a.txt", c.a);
    expectFile(placed + "/gone.txt", c.gone);
  }
}

// Insertion-date bounds of a restore and a retrieve, on a server that offers
// the no-query restore (the bounds take the classic road): bounds that
// today's backup and archive lie within bring them back, bounds that leave
// them out match nothing. A date alone is the start of its day as the lower
// bound and its end as the upper one.
TEST(EngineCheckOptions, DateBoundsSelectByInsertionDate) {
  testsupport::EngineRun r = engineRun();
  ASSERT_TRUE(startWithTree(r, testsupport::noQueryProfile())) << r.serverLog();
  const std::string tree = r.dir.file("tree");
  r.dir.write("tree/a.txt", "stored");
  const time_t before = time(nullptr);
  std::string out;
  ASSERT_EQ(r.run({"incremental", tree + "/"}, &out), 0) << out;
  ASSERT_EQ(r.run({"archive", tree + "/", "-description=dated"}, &out), 0) << out;
  const std::string today = dateText(before);
  if (dateText(time(nullptr)) != today) GTEST_SKIP() << "the day changed during the backups";
  const std::string yesterday = dateText(before, -1), tomorrow = dateText(before, 1);
  struct Case {
    std::vector<std::string> options;
    bool within;
  };
  const Case kCases[] = {
      {{"-fromdate=" + today}, true},
      {{"-fromdate=" + tomorrow}, false},
      {{"-todate=" + today}, true},
      {{"-todate=" + yesterday}, false},
      {{"-fromdate=" + yesterday, "-todate=" + tomorrow}, true},
  };
  int n = 0;
  for (const char* operation : {"restore", "retrieve"}) {
    for (const Case& c : kCases) {
      std::string what = operation;
      for (const std::string& o : c.options) what += " " + o;
      SCOPED_TRACE(what);
      const std::string dest = r.dir.file("restored" + std::to_string(n++));
      ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
      std::vector<std::string> args = {operation, tree + "/*", dest + "/", "-subdir=yes"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      std::string restored;
      const int rc = r.run(args, &restored);
      if (c.within) {
        EXPECT_EQ(rc, 0) << restored;
        EXPECT_FALSE(hasErrorLine(restored)) << restored;
        expectFile(dest + "/tree/a.txt", "stored");
      } else {
        // What matches nothing is the request's one failure.
        EXPECT_EQ(rc, 12) << restored;
        EXPECT_NE(restored.find(kNothingMatched), std::string::npos) << restored;
        expectFile(dest + "/tree/a.txt", nullptr);
      }
    }
  }
}

// An incremental by date of a whole file space after an incremental of it
// backs up what was changed since that backup and nothing else: neither a
// new file of an older date nor the expiry of a deleted one.
TEST(EngineCheckOptions, IncrementalByDateTakesWhatChangedSinceTheLastBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  testsupport::EngineRun s = engineRun();
  ASSERT_TRUE(s.start("")) << s.serverLog();
  std::string out;
  const int rc = withMountedTmpfs(
      s,
      [&](const std::string& mnt, std::string* output) -> int {
        s.dir.write("mnt/a.txt", "before");
        s.dir.write("mnt/kept.txt", "deleted after the backup");
        const int r = s.run({"incremental", mnt}, output);
        if (r != 0) return r;
        // A change dated after the backup, and a new file dated long before it.
        s.dir.write("mnt/a.txt", "changed");
        const timeval later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
        const timeval early[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
        s.dir.write("mnt/new.txt", "dated before the backup");
        if (utimes((mnt + "/a.txt").c_str(), later) != 0 ||
            utimes((mnt + "/new.txt").c_str(), early) != 0 ||
            unlink((mnt + "/kept.txt").c_str()) != 0)
          return 1;
        output->clear();
        return s.run({"incremental", mnt, "-incrbydate"}, output);
      },
      &out);
  if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(rc, 0) << out;
  const std::map<std::string, std::string> held = activeVersions(s);
  auto a = held.find("/a.txt");
  ASSERT_NE(a, held.end()) << out;
  EXPECT_TRUE(endsWith(a->second, "changed")) << out;
  EXPECT_EQ(held.count("/kept.txt"), 1u) << out;
  EXPECT_EQ(held.count("/new.txt"), 0u) << out;
}

// Archives of one file: each copy keeps the description given (its first
// 254 characters), the default one without -description or with an empty
// one (after a warning); a retrieve by description brings back the copy it
// names.
TEST(EngineCheckOptions, ADescriptionReachesTheArchiveAndChoosesWhatIsRetrieved) {
  testsupport::EngineRun r = engineRun();
  ASSERT_TRUE(startWithTree(r, "")) << r.serverLog();
  const std::string tree = r.dir.file("tree");
  const std::string byDefault = "Archive Date: " + dateText(time(nullptr));
  struct Archived {
    const char* content;
    std::vector<std::string> options;
    std::string description;
    int rc;
  };
  const Archived kArchives[] = {
      {"one", {"-description=first copy"}, "first copy", 0},
      {"two", {"-des=second copy"}, "second copy", 0},
      {"three", {}, byDefault, 0},
      {"four", {"-description="}, byDefault, 8},
      {"five", {"-description=" + std::string(300, 'x')}, std::string(254, 'x'), 0},
  };
  for (const Archived& c : kArchives) {
    SCOPED_TRACE(c.content);
    r.dir.write("tree/a.txt", c.content);
    std::vector<std::string> args = {"archive", tree + "/a.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string out;
    EXPECT_EQ(r.run(args, &out), c.rc) << out;
    if (c.rc == 8) {
      EXPECT_NE(out.find("QBS1261W The description is empty; the archive takes the default "
                         "description.\n"),
                std::string::npos)
          << out;
    }
    std::string newest = "no copy";
    for (const testsupport::StoredObject& o :
         testsupport::storedObjectsIn(r.dir.file("srv"), "CHECKNODE", 1))
      if (o.hl + o.ll == tree + "/a.txt") newest = o.description;
    EXPECT_EQ(newest, c.description);
  }
  struct Retrieved {
    const char* pattern;
    const char* content;
  };
  const Retrieved kRetrieves[] = {{"first copy", "one"}, {"sec*", "two"}};
  int n = 0;
  for (const Retrieved& c : kRetrieves) {
    SCOPED_TRACE(c.pattern);
    const std::string dest = r.dir.file("retrieved" + std::to_string(n++));
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    std::string out;
    EXPECT_EQ(
        r.run({"retrieve", tree + "/a.txt", dest + "/", std::string("-description=") + c.pattern},
              &out),
        0)
        << out;
    expectFile(dest + "/a.txt", c.content);
  }
}

// A tree of several hundred files of varied sizes (a few of megabytes), modes,
// owners, times and access lists, backed up into the stand-in server, and
// restores of it that are killed with SIGKILL.
class KilledRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    makeTree();
    // The server offers the no-query restore; the classic one is asked for
    // by an option.
    ASSERT_TRUE(run.start(testsupport::noQueryProfile(), "KILLED", "killed1")) << run.serverLog();
    std::string out;
    ASSERT_EQ(run.run({"incremental", tree + "/"}, &out), 0) << out;
  }

  // The client options of the road: the no-query restore, or the classic one.
  void road(bool classic) { run.options(classic ? "DISABLENQR YES\n" : ""); }

  void makeTree() {
    tree = dir.file("tree");
    std::mt19937 rng(20240);
    const bool root = geteuid() == 0;
    std::vector<std::string> dirs;
    for (int i = 0; i < 320; ++i) {
      const std::string d = tree + "/d" + std::to_string(i % 6) + "/e" + std::to_string(i % 4);
      if (i < 24) {
        ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
        dirs.push_back(d);
      }
      // Mostly small files, some of a few hundred kilobytes, a few of megabytes.
      const unsigned r = rng() % 100;
      const size_t size = r < 90 ? rng() % 16384 : r < 98 ? 65536 + rng() % 240000
                                                          : (1u << 19) + rng() % (1u << 20);
      std::string bytes(size + 3, '\0');
      for (size_t b = 0; b < size; b += 4) {
        const uint32_t w = rng();
        memcpy(&bytes[b], &w, 4);
      }
      bytes.resize(size);
      const std::string f = d + "/f" + std::to_string(i);
      dir.write(f.substr(dir.path().size() + 1), bytes);
      contents["/" + f.substr(tree.size() + 1)] = bytes;
      static const mode_t kModes[] = {0600, 0640, 0644, 0755};
      ASSERT_EQ(chmod(f.c_str(), kModes[i % 4]), 0);
      if (root && i % 7 == 0) ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
      if (i % 10 == 0) {
        acl_t a = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(acl_set_file(f.c_str(), ACL_TYPE_ACCESS, a), 0);
        acl_free(a);
      }
      const timeval times[2] = {{1500000000 + i, 0}, {1400000000 + i * 1000, 0}};
      ASSERT_EQ(utimes(f.c_str(), times), 0);
    }
    // Directories last, deepest first, so that nothing moves their times.
    for (size_t k = 0; k < dirs.size(); ++k) {
      ASSERT_EQ(chmod(dirs[k].c_str(), k % 2 ? 0750 : 0755), 0);
      if (root && k % 5 == 0) ASSERT_EQ(chown(dirs[k].c_str(), 65534, 65534), 0);
      const timeval times[2] = {{1300000000, 0}, {1200000000 + static_cast<time_t>(k), 0}};
      ASSERT_EQ(utimes(dirs[k].c_str(), times), 0);
    }
    for (int k = 0; k < 6; ++k) {
      const std::string d = tree + "/d" + std::to_string(k);
      ASSERT_EQ(chmod(d.c_str(), 0711), 0);
      const timeval times[2] = {{1300000000, 0}, {1100000000 + k, 0}};
      ASSERT_EQ(utimes(d.c_str(), times), 0);
    }
    walk(tree, "", &original);
  }

  std::vector<std::string> restoreArgs(const std::string& dest) const {
    return {"restore", tree + "/*", dest + "/", "-subdir=yes"};
  }
  // Where that restore puts the tree's objects: below DEST/tree, the
  // partial path.
  static std::string placed(const std::string& dest) { return dest + "/tree"; }
  // A restore into dest killed after delay; false when it could not start.
  bool killedRestore(const std::string& dest, std::chrono::microseconds delay) {
    const std::string path = program();
    const std::vector<std::string> args = restoreArgs(dest);
    const std::vector<std::string> e = run.env();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(run.dir.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& v : e) envp.push_back(const_cast<char*>(v.c_str()));
      envp.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(126);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    return waitpid(pid, &status, 0) == pid;
  }

  // Every file under a name of the tree at dest is the whole file; beside
  // them only temporaries.
  void expectNoPartialFile(const std::string& dest) {
    std::map<std::string, struct stat> seen;
    walk(dest, "", &seen);
    for (const auto& [rel, st] : seen) {
      if (isTemporary(rel)) continue;
      auto it = original.find(rel);
      ASSERT_NE(it, original.end()) << rel;
      if (S_ISREG(st.st_mode))
        EXPECT_TRUE(contents[rel] == testsupport::readFile(dest + rel))
            << rel << " is not the whole file: " << st.st_size << " of " << it->second.st_size
            << " bytes";
    }
  }

  // dest holds the tree: each file whole, with its mode, owner, times and
  // access list; each directory with its mode, owner and times; nothing else.
  void expectTree(const std::string& dest) {
    std::map<std::string, struct stat> seen;
    walk(dest, "", &seen);
    for (const auto& [rel, st] : seen) EXPECT_EQ(original.count(rel), 1u) << rel << " is left";
    for (const auto& [rel, want] : original) {
      SCOPED_TRACE(rel);
      auto it = seen.find(rel);
      ASSERT_NE(it, seen.end()) << "missing";
      const struct stat& got = it->second;
      EXPECT_EQ(got.st_mode, want.st_mode);
      EXPECT_EQ(got.st_uid, want.st_uid);
      EXPECT_EQ(got.st_gid, want.st_gid);
      EXPECT_EQ(got.st_mtime, want.st_mtime);
      if (S_ISREG(want.st_mode)) {
        EXPECT_TRUE(contents[rel] == testsupport::readFile(dest + rel));
        EXPECT_EQ(testsupport::aclText(dest + rel), testsupport::aclText(tree + rel));
      }
    }
  }

  testsupport::EngineRun run{program(), RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  testsupport::TempDir& dir = run.dir;
  std::string tree;
  std::map<std::string, struct stat> original;
  std::map<std::string, std::string> contents;  // of each file, by its name below the tree
};

// Fifty restores killed at random moments, five into each of ten
// destinations (the no-query and the classic restore in turn), each
// destination then restored once more to the end.
TEST_F(KilledRestore, LeavesEveryFileAbsentOrWholeAndTheNextRestoreCompletesTheTree) {
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  road(false);
  ASSERT_EQ(run.run(restoreArgs(dir.file("whole")), &out), 0) << out;
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  expectTree(placed(dir.file("whole")));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("delays from seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, whole.count());
  for (int d = 0; d < 10; ++d) {
    const std::string dest = dir.file("dest" + std::to_string(d));
    const bool classic = d % 2 != 0;
    road(classic);
    SCOPED_TRACE(dest + (classic ? ", classic restore" : ", no-query restore"));
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    for (int k = 0; k < 5; ++k) {
      const std::chrono::microseconds after(delay(rng));
      ASSERT_TRUE(killedRestore(dest, after));
      SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us");
      expectNoPartialFile(placed(dest));
    }
    // Files already there are skipped (and reported so); what is missing
    // comes, and what killed restores left beside it goes.
    const int rc = run.run(restoreArgs(dest), &out);
    EXPECT_LE(rc, 12) << out;
    expectTree(placed(dest));
    if (HasFailure()) return;
  }
}

}  // namespace
