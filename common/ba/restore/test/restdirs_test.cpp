#include "common/ba/restore/restdirs.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

Attrib dirAttrib(mode_t mode, time_t mtime) {
  Attrib a{};
  a.type = ATTRIB_KIND_DIR;
  a.dep.mode = S_IFDIR | mode;
  a.dep.uid = geteuid();
  a.dep.gid = getegid();
  a.dep.mtime = static_cast<uint32_t>(mtime);
  a.dep.atime = static_cast<uint32_t>(mtime);
  return a;
}

struct Spec {
  fileSpec_t* s;
  Spec(const std::string& dir, const std::string& ll)
      : s(fmNewFileSpec(dir.c_str(), "", ll.c_str())) {}
  ~Spec() { fmDeleteFileSpec(s); }
  operator fileSpec_t*() const { return s; }
};

struct stat statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Kept directories are left alone until the list is put back, and then get
// their recorded modes and times; the deepest goes first, so a parent whose
// recorded mode shuts its owner out does not keep a child from its own. The
// restorer is unprivileged here: the superuser would pass the parent anyway.
TEST(RestDirs, KeptDirectoriesGetTheirAttributesAtTheEndDeepestFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the restorer as uid 65534";
  testsupport::TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  const int rc = testsupport::inChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      return 90;
    if (mkdir(dir.file("a").c_str(), 0700) != 0 || mkdir(dir.file("a/b").c_str(), 0700) != 0)
      return 91;
    RestDirList* dirs = rcNewDirList();
    if (!dirs) return 92;
    Spec a(dir.path(), "/a");
    fileSpec_t* b = fmNewFileSpec(dir.path().c_str(), "/a", "/b");
    // The parent first, as a stream sends it.
    Attrib aAttr = dirAttrib(0, 1000000000), bAttr = dirAttrib(0751, 1100000000);
    int r = rcKeepDir(dirs, a, &aAttr, nullptr, 0);
    if (r == 0) r = rcKeepDir(dirs, b, &bAttr, nullptr, 0);
    fmDeleteFileSpec(b);
    if (r != 0) return 93;
    struct stat st {};
    if (stat(dir.file("a").c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return 94;
    r = rcPutBackDirs(dirs);
    rcDeleteDirList(dirs);
    return r == 0 ? 0 : 95;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(statOf(dir.file("a")).st_mode & 07777, 0u);
  EXPECT_EQ(statOf(dir.file("a")).st_mtime, 1000000000);
  EXPECT_EQ(statOf(dir.file("a/b")).st_mode & 07777, 0751u);
  EXPECT_EQ(statOf(dir.file("a/b")).st_mtime, 1100000000);
}

bool setList(const std::string& path, const char* text, acl_type_t type) {
  acl_t a = acl_from_text(text);
  const bool ok = a != nullptr && acl_set_file(path.c_str(), type, a) == 0;
  if (a) acl_free(a);
  return ok;
}

// A directory's lists come from its stream; without the stream the recorded
// mode's group bits (a list's mask) would open it to its group, so they go.
// Outside a list the attributes go on at once.
TEST(RestDirs, ListsComeFromTheStreamAndWithoutItTheGroupGetsNothing) {
  testsupport::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0770), 0);
  if (!setList(dir.file("src"), "u::rwx,u:nobody:rwx,g::---,m::rwx,o::---", ACL_TYPE_ACCESS) ||
      !setList(dir.file("src"), "u::rwx,g::r-x,o::---", ACL_TYPE_DEFAULT))
    GTEST_SKIP() << "no ACLs on " << dir.path();
  Spec src(dir.path(), "/src");
  Attrib srcAttr;
  ASSERT_EQ(fioGetAttrib(src, &srcAttr, 0), 0);
  ASSERT_NE(srcAttr.dep.aclSize, 0u);
  void* h = nullptr;
  ASSERT_EQ(fioOpen(src, &srcAttr, HL_MODE_READ, nullptr, &h), 0);
  std::vector<uint8_t> stream(8192);
  uint32_t n = 0;
  ASSERT_EQ(fioRead(h, stream.data(), static_cast<uint32_t>(stream.size()), &n), 0);
  fioClose(h);
  stream.resize(n);

  struct Case {
    const char* name;
    bool withStream;
    bool inList;
    mode_t mode;
    const char* access;
    const char* defaults;
  };
  const Case cases[] = {
      {"/listed", true, true, 0770, "user::rwx,user:nobody:rwx,group::---,mask::rwx,other::---",
       "user::rwx,group::r-x,other::---"},
      {"/atonce", true, false, 0770, "user::rwx,user:nobody:rwx,group::---,mask::rwx,other::---",
       "user::rwx,group::r-x,other::---"},
      {"/nolists", false, true, 0700, "user::rwx,group::---,other::---", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.file(c.name + 1);
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    Spec d(dir.path(), c.name);
    Attrib a = srcAttr;
    a.dep.mtime = a.dep.atime = 1200000000;
    RestDirList* dirs = c.inList ? rcNewDirList() : nullptr;
    ASSERT_EQ(rcKeepDir(dirs, d, &a, c.withStream ? stream.data() : nullptr,
                        c.withStream ? static_cast<uint32_t>(stream.size()) : 0),
              0);
    EXPECT_EQ(rcPutBackDirs(dirs), 0);
    rcDeleteDirList(dirs);
    EXPECT_EQ(testsupport::aclText(p), c.access);
    EXPECT_EQ(testsupport::aclText(p, ACL_TYPE_DEFAULT), c.defaults);
    EXPECT_EQ(statOf(p).st_mode & 07777, c.mode);
    EXPECT_EQ(statOf(p).st_mtime, 1200000000);
  }
}

}  // namespace
