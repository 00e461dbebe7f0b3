#include "common/unxsvc/psperms.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/idnames.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psproc.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kNoNamespace = 77;

using testsupport::inChild;

// In a child: a private mount namespace where the given TempDir files stand
// in for system databases.
bool bindOver(const std::vector<std::pair<std::string, const char*>>& files) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const auto& f : files)
    if (mount(f.first.c_str(), f.second, nullptr, MS_BIND, nullptr) != 0) return false;
  return true;
}

std::string selfExe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(PsWhoAmI, ProgramPathIsTheExecutedFileWhateverTheName) {
  const std::string want = selfExe();
  ASSERT_FALSE(want.empty());
  testsupport::TempDir dir;
  const std::string decoy = dir.write("rvqc", "#!/bin/sh\n");
  ASSERT_EQ(chmod(decoy.c_str(), 0755), 0);
  dir.setEnv("PATH", dir.path());
  for (const char* name : {"rvqc", decoy.c_str(), "./rvqc", "../../nowhere/rvqc"}) {
    char* out = nullptr;
    ASSERT_EQ(psWhoAmI(name, &out), 0) << name;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), want) << name;
    dsFree(out);
  }
  char sentinel = 0;
  char* out = &sentinel;
  EXPECT_EQ(psWhoAmI(nullptr, &out), 0);
  EXPECT_EQ(psWhoAmI("", &out), 0);
  EXPECT_EQ(out, &sentinel);
}

// The privilege record for each way a program can be started. Every case runs
// in a child that takes the ids first (as a set-user-id exec would leave them).
struct PermCase {
  const char* name;
  uid_t ruid, euid, suid;  // ids at "exec"
  int file;                // 0 none (null path), 1 regular file, 2 directory
  mode_t mode;             // of the file
  uid_t fileOwner;
  // expected
  uid_t fileUid;
  int setUidOn, needSwitch, pswdA, dropped;
  uid_t euidAfter;
  bool cut;  // path cut to its directory
};

const PermCase kPermCases[] = {
    {"superuser", 0, 0, 0, 1, 0755, 0, 0, 0, 0, 1, 1, 0, true},
    {"setuidRootRunByUser", kNobody, 0, 0, 1, 04755, 0, 0, 1, 1, 0, 1, kNobody, true},
    {"setuidBitNotGranted", kNobody, kNobody, kNobody, 1, 04755, 0, kNobody, 1, 0, 0, 1, kNobody,
     true},
    {"ownSetuidProgram", kNobody, kNobody, kNobody, 1, 04755, kNobody, kNobody, 1, 0, 1, 1, kNobody,
     true},
    {"plainProgramOfUser", kNobody, kNobody, kNobody, 1, 0755, 0, kNobody, 0, 0, 0, 1, kNobody,
     true},
    {"notRegularIdsDiffer", kNobody, 0, 0, 2, 0755, 0, 0, 1, 0, 1, 0, 0, false},
    {"notRegularUser", kNobody, kNobody, kNobody, 2, 0755, 0, 0, 0, 0, 0, 0, kNobody, false},
    {"nullPath", kNobody, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
};

TEST(PsExtPConstructor, RecordForEachWayOfStarting) {
  for (const PermCase& c : kPermCases) {
    testsupport::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string path = c.file == 2 ? dir.path() + "/bin" : dir.write("rvqc", "program");
    if (c.file == 2) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.file == 1) {
      ASSERT_EQ(chown(path.c_str(), c.fileOwner, 0), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);  // after chown, which clears set-user-id
    }
    const gid_t gid = c.ruid == 0 ? 0 : kNobody;
    int rc = inChild([&]() -> int {
      if (setresgid(gid, gid, gid) != 0 || setresuid(c.ruid, c.euid, c.suid) != 0) return 90;
      std::vector<char> buf(path.begin(), path.end());
      buf.push_back('\0');
      extPerms* p = psExtPConstructor(c.file == 0 ? nullptr : buf.data());
      if (p == nullptr) return 91;
      if (psGetExtPerms() != p) return 92;
      if (p->realUid != c.ruid || p->effUid != c.euid) return 1;
      if (p->realGid != gid || p->effGid != gid) return 2;
      if (p->fileUid != c.fileUid) return 3;
      if (p->fileGid != (c.file == 0 || (c.file == 2 && c.ruid == c.euid) ? 0 : gid)) return 4;
      if (p->setUidOn != c.setUidOn) return 5;
      if (p->needSwitch != c.needSwitch) return 6;
      if (p->pswdAuthorized != c.pswdA || psGetpswdA() != c.pswdA) return 7;
      if (p->dropped != c.dropped) return 8;
      if (geteuid() != c.euidAfter) return 9;
      if (p->switchCount != 0) return 10;
      std::string want = c.cut ? dir.path() : path;
      if (c.file != 0 && std::string(buf.data()) != want) return 11;
      psSetpswdA();
      if (psGetpswdA() != 1) return 12;
      if (psSetExtPerms(nullptr) != p || psGetpswdA() != 0) return 13;
      dsFree(p);
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.name;
  }
}

// A set-user-id program run by another user switches to the owner only at the
// outermost enable and back only at the outermost disable.
TEST(PsExtPEnable, NestedSwitchOfTheEffectiveUser) {
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.write("rvqc", "program");
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  int rc = inChild([&]() -> int {
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, 0, 0) != 0) return 90;
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    extPerms* p = psExtPConstructor(buf.data());
    if (p == nullptr || !p->needSwitch || geteuid() != kNobody) return 91;
    struct Step {
      int (*call)();
      int want;
      uid_t euid;
      int count;
    };
    const Step steps[] = {
        {psExtPEnable, 1, 0, 1},        {psExtPEnable, 0, 0, 2},        {psExtPDisable, 0, 0, 1},
        {psExtPDisable, 1, kNobody, 0}, {psExtPDisable, 0, kNobody, 0}, {psExtPEnable, 1, 0, 1},
        {psExtPDisable, 1, kNobody, 0},
    };
    int i = 0;
    for (const Step& s : steps) {
      ++i;
      errno = 4711;
      if (s.call() != s.want) return 10 * i + 1;
      if (errno != 4711) return 10 * i + 2;
      if (geteuid() != s.euid) return 10 * i + 3;
      if (p->switchCount != s.count) return 10 * i + 4;
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(PsExtPEnable, WithoutNeedSwitchNothingChanges) {
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string path = dir.write("rvqc", "program");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  int rc = inChild([&]() -> int {
    if (psExtPEnable() != 0 || psExtPDisable() != 0) return 1;  // no record at all
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, 0) != 0) return 90;
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    extPerms* p = psExtPConstructor(buf.data());
    if (p == nullptr || p->needSwitch) return 91;
    for (int i = 0; i < 2; ++i)
      if (psExtPEnable() != 0 || geteuid() != kNobody) return 2;
    for (int i = 0; i < 2; ++i)
      if (psExtPDisable() != 0 || geteuid() != kNobody) return 3;
    return p->switchCount == 0 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

// ---- Id caches ----

std::string passwdText(const char* prefix, int first, int count) {
  std::string s = "root:x:0:0::/:/bin/sh\n";
  for (int i = first; i < first + count; ++i)
    s += std::string(prefix) + std::to_string(i) + ":x:" + std::to_string(i) + ":100::/:/bin/sh\n";
  return s;
}

// In a child with its own password and group files. Lines written to out are
// compared by the parent.
TEST(IdObject, CachesInMostRecentlyUsedOrderAndDropsTheLeastRecent) {
  testsupport::TempDir dir;
  const std::string pw = dir.write("passwd", passwdText("old", 5000, 130));
  const std::string gr = dir.write("group", "root:x:0:\ngold:x:6000:\n");
  const std::string out = dir.file("out");
  int rc = inChild([&]() -> int {
    if (!bindOver({{pw, "/etc/passwd"}, {gr, "/etc/group"}})) return kNoNamespace;
    FILE* o = fopen(out.c_str(), "w");
    if (o == nullptr) return 90;
    idObject_t* ids = new_idObject();
    if (ids == nullptr) return 91;
    char name[PS_ID_NAME_MAX + 1];
    auto user = [&](unsigned id) {
      int r = ids->idObjGetName(ids, id, name, ID_KIND_USER);
      fprintf(o, "u%u %d %s\n", id, r, name);
    };
    auto grp = [&](unsigned id) {
      int r = ids->idObjGetName(ids, id, name, ID_KIND_GROUP);
      fprintf(o, "g%u %d %s\n", id, r, name);
    };
    for (unsigned id = 5000; id < 5128; ++id) ids->idObjGetName(ids, id, name, ID_KIND_USER);
    grp(6000);
    user(5000);  // now the most recently used; 5001 is the least
    // From here a lookup that reaches the database sees the new names.
    FILE* p = fopen(pw.c_str(), "w");
    FILE* g = fopen(gr.c_str(), "w");
    if (!p || !g) return 92;
    fputs(passwdText("new", 5000, 130).c_str(), p);
    fputs("root:x:0:\ngnew:x:6000:\n", g);
    fclose(p);
    fclose(g);
    user(5128);  // the 129th: replaces 5001
    user(5000);  // cached
    user(5001);  // looked up again, replaces 5002
    user(5003);  // cached
    user(5002);  // looked up again
    grp(6000);   // the group cache is its own
    user(6000);  // unknown as a user: its number
    int r = ids->idObjGetName(ids, 5000, name, 2);
    fprintf(o, "kind2 %d\n", r);
    fprintf(o, "null %d %d\n", ids->idObjGetName(ids, 5000, nullptr, 0),
            idObjGetName(nullptr, 5000, name, 0));
    r = GetSingleIDName(5000, name, ID_KIND_USER);
    fprintf(o, "single %d %s\n", r, name);
    r = GetSingleIDName(6000, name, ID_KIND_GROUP);
    fprintf(o, "single %d %s\n", r, name);
    fprintf(o, "single %d %d\n", GetSingleIDName(1, name, 2), GetSingleIDName(1, nullptr, 0));
    delete_idObject(ids);
    delete_idObject(nullptr);
    fclose(o);
    return 0;
  });
  if (rc == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(testsupport::readFile(out),
            "g6000 0 gold\n"
            "u5000 0 old5000\n"
            "u5128 0 new5128\n"
            "u5000 0 old5000\n"
            "u5001 0 new5001\n"
            "u5003 0 old5003\n"
            "u5002 0 new5002\n"
            "g6000 0 gold\n"
            "u6000 0 6000\n"
            "kind2 109\n"
            "null 109 109\n"
            "single 0 new5000\n"
            "single 0 gnew\n"
            "single 109 109\n");
}

TEST(IdObject, ConcurrentLookupsUnderTheLock) {
  int rc = inChild([]() -> int {
    psSetThreadMode(1);  // the object's mutex is real only in multi-thread mode
    idObject_t* ids = new_idObject();
    if (ids == nullptr) return 91;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        char name[PS_ID_NAME_MAX + 1];
        char want[PS_ID_NAME_MAX + 1];
        for (int i = 0; i < 2000; ++i) {
          unsigned id = 3000000000u + static_cast<unsigned>((i * 7 + t) % 300);
          snprintf(want, sizeof want, "%u", id);
          if (ids->idObjGetName(ids, id, name, i & 1) != 0 || strcmp(name, want) != 0) wrong++;
        }
      });
    }
    for (auto& th : threads) th.join();
    delete_idObject(ids);
    return wrong.load() == 0 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

// ---- Local password check ----

std::string hashOf(const char* password, const char* setting) {
  crypt_data data{};
  const char* h = crypt_r(password, setting, &data);
  return h ? h : "";
}

TEST(PsVerifyLocalUsernamePassword, ChecksAgainstShadowAndPasswd) {
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string alice = hashOf("secret1", "$6$saltsaltsalt$");
  const std::string bob = hashOf("pw2", "$5$othersalt$");
  ASSERT_EQ(alice.rfind("$6$", 0), 0u);
  ASSERT_EQ(bob.rfind("$5$", 0), 0u);
  const std::string pw = dir.write("passwd",
                                   "root:x:0:0::/:/bin/sh\n"
                                   "alice:x:4100:4100::/:/bin/sh\n"
                                   "bob:" +
                                       bob +
                                       ":4101:4101::/:/bin/sh\n"
                                       "carol:x:4102:4102::/:/bin/sh\n"
                                       "dave:x:4103:4103::/:/bin/sh\n"
                                       "erin:x:4104:4104::/:/bin/sh\n"
                                       "frank::4105:4105::/:/bin/sh\n");
  const std::string sh = dir.write("shadow",
                                   "root:*:19000:0:99999:7:::\n"
                                   "alice:" +
                                       alice +
                                       ":19000:0:99999:7:::\n"
                                       "carol:!" +
                                       alice +
                                       ":19000:0:99999:7:::\n"
                                       "dave::19000:0:99999:7:::\n");
  ASSERT_EQ(chmod(pw.c_str(), 0644), 0);
  ASSERT_EQ(chmod(sh.c_str(), 0600), 0);
  struct Case {
    const char* user;
    const char* password;
    int want;
  };
  const Case asRoot[] = {
      {"alice", "secret1", 0},
      {"alice", "secret2", RC_NOT_SUPERUSER},
      {"alice", "", RC_NOT_SUPERUSER},
      {"alice", nullptr, 0},
      {"bob", "pw2", 0},  // hash kept in the password database itself
      {"bob", "pw3", RC_NOT_SUPERUSER},
      {"carol", "secret1", RC_NOT_SUPERUSER},  // locked
      {"dave", "", RC_NOT_SUPERUSER},          // empty hash opens nothing
      {"dave", "x", RC_NOT_SUPERUSER},
      {"erin", "x", RC_NOT_SUPERUSER},  // no shadow entry
      {"frank", "", RC_NOT_SUPERUSER},
      {"nosuch", "pw", RC_UNKNOWN_USER},
      {"nosuch", nullptr, RC_UNKNOWN_USER},
      {nullptr, "pw", RC_INVALID_PARM},
  };
  const Case asUser[] = {
      {"alice", "secret1", RC_NOT_SUPERUSER},
      {"nosuch", "pw", RC_NOT_SUPERUSER},
      {"alice", nullptr, 0},
      {"nosuch", nullptr, RC_UNKNOWN_USER},
      {nullptr, nullptr, RC_INVALID_PARM},
  };
  int rc = inChild([&]() -> int {
    if (!bindOver({{pw, "/etc/passwd"}, {sh, "/etc/shadow"}})) return kNoNamespace;
    int i = 0;
    for (const Case& c : asRoot) {
      ++i;
      int got = psVerifyLocalUsernamePassword(c.user, c.password);
      if (got != c.want) {
        fprintf(stderr, "case %d (%s): got %d, want %d\n", i, c.user ? c.user : "null", got,
                c.want);
        return i;
      }
    }
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
      return 90;
    i = 50;
    for (const Case& c : asUser) {
      ++i;
      int got = psVerifyLocalUsernamePassword(c.user, c.password);
      if (got != c.want) {
        fprintf(stderr, "case %d (%s): got %d, want %d\n", i, c.user ? c.user : "null", got,
                c.want);
        return i;
      }
    }
    return 0;
  });
  if (rc == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(rc, 0) << "failing case number";
}

TEST(PsPerms, ApiPathAndServerName) {
  char buf[64];
  psGetApiPath(buf, sizeof buf);
  EXPECT_STREQ(buf, "/opt/quelm/kvr/client/api/bin");
  char small[9];
  psGetApiPath(small, sizeof small);
  EXPECT_STREQ(small, "/opt/que");
  char opt[] = "opt", srv[] = "server1";
  EXPECT_EQ(psGetServerName(opt, srv), srv);
}

// Start-up and the stat thread change process-wide state: in a child.
TEST(PsCleanUpatExit, RetiresTheStatThreadAndUndoesStartUp) {
  const std::string exe = selfExe();
  ASSERT_FALSE(exe.empty());
  int rc = inChild([&]() -> int {
    char arg0[] = "psperms_test";
    char* argv[] = {arg0, nullptr};
    if (psInitialization(argv) != 0) return 1;
    osSystemInfo_t* info = dsGetSystemInfo();
    if (info->perms == nullptr || info->progDir == nullptr) return 2;
    virtStatSetNfsTimeout(5);
    struct stat st;
    int err = -1;
    if (rvqNFSsyscalls(exe.c_str(), 0, &st, NFS_OP_STAT, err) != 0) return 3;
    if (virtStatThreadsAlive() != 1) return 4;
    psCleanUpatExit();
    if (info->perms != nullptr || info->progDir != nullptr || psGetExtPerms() != nullptr) return 5;
    if (!testsupport::waitUntil([] { return virtStatThreadsAlive() == 0; })) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "failing check number";
}

}  // namespace
