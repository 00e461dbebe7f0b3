#include "vyr/vyrstub.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

std::string buildDir() {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  return b != nullptr ? b : "";
}
std::string goodLibrary() { return buildDir() + "/vyr/vyrlib/libvyrlib.so"; }
std::string brokenLibrary() { return buildDir() + "/vyr/broken/vyr/vyrlib/libvyrlib.so"; }

// Copies a library file to dir/vyr/vyrlib/libvyrlib.so with the given mode.
void install(const std::string& from, const std::string& dir, mode_t mode = 0755) {
  std::string d = dir + "/vyr";
  mkdir(dir.c_str(), 0755);
  mkdir(d.c_str(), 0755);
  d += "/vyrlib";
  mkdir(d.c_str(), 0755);
  std::string to = d + "/libvyrlib.so";
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  ASSERT_TRUE(in.good() || in.eof()) << from;
  ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

class VyrStub : public ::testing::Test {
 protected:
  void SetUp() override {
    if (buildDir().empty()) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
    good = tmp.file("good");
    bad = tmp.file("bad");
    install(goodLibrary(), good);
    install(brokenLibrary(), bad);
  }
  // Loads with LD_LIBRARY_PATH set to env (null: unset); true when loaded.
  bool load(const char* directory, const char* env, VYR_STATUS_t* st) {
    if (env != nullptr)
      setenv("LD_LIBRARY_PATH", env, 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    VYR_t* ctx = VYRC_Init(st, directory);
    if (ctx == nullptr) return false;
    EXPECT_NE(ctx->libCtx, nullptr);
    VYR_STATUS_t cst;
    EXPECT_EQ(VYRC_Cleanup(ctx, &cst), 1) << cst.desc;
    return true;
  }
  testsupport::TempDir tmp;
  std::string good, bad;
};

TEST_F(VyrStub, SearchesTheDirectoryThenTheLibraryPath) {
  tmp.setEnv("LD_LIBRARY_PATH", "");  // restored afterwards
  const std::string none = tmp.file("none");
  struct Case {
    const char* what;
    std::string directory;  // empty: none given
    const char* env;        // null: LD_LIBRARY_PATH unset
    bool loads;
    int major, minor;
    const char* desc;  // part of the status description
  };
  const std::string goodPath = good + ":" + bad;
  const std::string goodParent = good + "/lib";
  const Case kCases[] = {
      {"the given directory", good, nullptr, true, 0, 0, "OK"},
      {"nothing to search", "", nullptr, false, 0, 0, "OK"},
      {"missing file", none, nullptr, false, 4, ENOENT, "libvyrlib.so"},
      {"an element of the library path", none, goodPath.c_str(), true, 0, 0, "OK"},
      {"an element's parent", none, goodParent.c_str(), true, 0, 0, "OK"},
      {"one entry missing", bad, nullptr, false, 2, 5, "Failure in loading functions"},
      {"one entry missing, next directory", bad, good.c_str(), true, 0, 0, "OK"},
      {"empty elements only", none, "::", false, 4, ENOENT, "libvyrlib.so"},
      {"too long", std::string(300, 'd'), nullptr, false, 2, 9, "Parameter is too large"},
  };
  for (const Case& c : kCases) {
    VYR_STATUS_t st;
    memset(&st, 0x55, sizeof st);
    bool loaded = load(c.directory.empty() ? nullptr : c.directory.c_str(), c.env, &st);
    EXPECT_EQ(loaded, c.loads) << c.what;
    EXPECT_EQ(st.major, c.major) << c.what << ": " << st.desc;
    EXPECT_EQ(st.minor, c.minor) << c.what << ": " << st.desc;
    EXPECT_NE(strstr(st.desc, c.desc), nullptr) << c.what << ": " << st.desc;
  }
  VYR_STATUS_t st;
  ASSERT_FALSE(load(std::string(300, 'd').c_str(), nullptr, &st));
  EXPECT_EQ(st.mode, -1);
}

// A relative element names whatever the working directory holds: it is never
// searched.
TEST_F(VyrStub, PassesOverRelativeElements) {
  const std::string root = tmp.path();
  int rc = testsupport::inChild([&] {
    if (chdir(root.c_str()) != 0) return 2;
    setenv("LD_LIBRARY_PATH", "good:./good:good/lib", 1);
    VYR_STATUS_t st;
    VYR_t* ctx = VYRC_Init(&st, nullptr);
    if (ctx != nullptr) return 1;
    return strcmp(st.desc, "OK") == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

// Only a file that nobody else could have written is loaded.
TEST_F(VyrStub, RefusesLibraryFilesOthersCouldHaveWritten) {
  tmp.setEnv("LD_LIBRARY_PATH", "");
  struct Case {
    const char* what;
    mode_t mode;
    const char* desc;
  };
  const Case kCases[] = {
      {"group-writable", 0775, "writable by group or others"},
      {"world-writable", 0757, "writable by group or others"},
      {"private to the owner", 0700, "OK"},
  };
  for (const Case& c : kCases) {
    std::string dir = tmp.file(std::string("m") + std::to_string(c.mode));
    install(goodLibrary(), dir, c.mode);
    VYR_STATUS_t st;
    bool loaded = load(dir.c_str(), nullptr, &st);
    EXPECT_EQ(loaded, strcmp(c.desc, "OK") == 0) << c.what;
    EXPECT_NE(strstr(st.desc, c.desc), nullptr) << c.what << ": " << st.desc;
    if (!loaded) {
      EXPECT_EQ(st.minor, EACCES) << c.what;
    }
  }

  // A symbolic link in the library's place is not followed.
  std::string linked = tmp.file("linked");
  install(goodLibrary(), linked);
  std::string file = linked + "/vyr/vyrlib/libvyrlib.so";
  ASSERT_EQ(rename(file.c_str(), (file + ".real").c_str()), 0);
  ASSERT_EQ(symlink((file + ".real").c_str(), file.c_str()), 0);
  VYR_STATUS_t st;
  EXPECT_FALSE(load(linked.c_str(), nullptr, &st));
  EXPECT_EQ(st.minor, ELOOP) << st.desc;

  // Owned by another user (needs root to hand the file over).
  if (geteuid() == 0) {
    std::string other = tmp.file("other");
    install(goodLibrary(), other);
    ASSERT_EQ(chown((other + "/vyr/vyrlib/libvyrlib.so").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(load(other.c_str(), nullptr, &st));
    EXPECT_NE(strstr(st.desc, "not owned by root or the running user"), nullptr) << st.desc;
  }
}

// Nor from a directory that others could have written: the library could
// have been put there, or renamed away and another put in its place.
TEST_F(VyrStub, RefusesDirectoriesOthersCouldHaveWritten) {
  tmp.setEnv("LD_LIBRARY_PATH", "");
  struct Case {
    const char* what;
    const char* sub;  // below the directory searched
    mode_t mode;
    const char* desc;
  };
  const Case kCases[] = {
      {"world-writable", "", 0777, "is writable by group or others"},
      {"world-writable with the sticky bit", "", 01777, "is writable by group or others"},
      {"group-writable vyr", "/vyr", 0775, "is writable by group or others"},
      {"world-writable vyrlib", "/vyr/vyrlib", 0757, "is writable by group or others"},
      {"private to the owner", "/vyr/vyrlib", 0700, nullptr},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string dir = tmp.file("d" + std::to_string(n++));
    install(goodLibrary(), dir);
    ASSERT_EQ(chmod((dir + c.sub).c_str(), c.mode), 0) << c.what;
    VYR_STATUS_t st;
    const bool loaded = load(dir.c_str(), nullptr, &st);
    EXPECT_EQ(loaded, c.desc == nullptr) << c.what;
    if (c.desc == nullptr) continue;
    const std::string want =
        "directory '" + dir + c.sub + "' " + c.desc + ", looking for " + dir + "/vyr/vyrlib/libvyrlib.so";
    EXPECT_STREQ(st.desc, want.c_str()) << c.what;
    EXPECT_EQ(st.minor, EACCES) << c.what;
  }

  // Below a directory of a long name the reason still fits the status
  // record: it comes before the library's file, which is cut first.
  {
    const std::string dir = tmp.file(std::string(150, 'x'));
    install(goodLibrary(), dir);
    ASSERT_EQ(chmod((dir + "/vyr").c_str(), 0777), 0);
    VYR_STATUS_t st;
    EXPECT_FALSE(load(dir.c_str(), nullptr, &st));
    const std::string want = "directory '" + dir + "/vyr' is writable by group or others, looking for ";
    EXPECT_EQ(std::string(st.desc).rfind(want, 0), 0u) << st.desc;
  }

  // Owned by another user (needs root to hand the directory over).
  if (geteuid() == 0) {
    const std::string other = tmp.file("other");
    install(goodLibrary(), other);
    ASSERT_EQ(chown((other + "/vyr").c_str(), 65534, 65534), 0);
    VYR_STATUS_t st;
    EXPECT_FALSE(load(other.c_str(), nullptr, &st));
    const std::string want = "directory '" + other + "/vyr' is not owned by root or the running user";
    EXPECT_NE(std::string(st.desc).find(want), std::string::npos) << st.desc;
  }
}

// Every forwarder, without a context and with one whose entries are
// unresolved, calls nothing and answers -2, null or nothing.
template <class R, class... A>
void expectUnavailable(R (*f)(VYR_t*, A...), VYR_t* ctx, const char* name) {
  if constexpr (std::is_void_v<R>) {
    f(ctx, A{}...);
  } else if constexpr (std::is_pointer_v<R>) {
    EXPECT_EQ(f(ctx, A{}...), nullptr) << name;
  } else {
    EXPECT_EQ(f(ctx, A{}...), static_cast<R>(-2)) << name;
  }
}

TEST(VyrForwarders, AnswerWithoutCallingWhenUnavailable) {
  VYR_t unresolved;
  memset(&unresolved, 0, sizeof unresolved);
  // Any call through this would crash the test.
  unresolved.libCtx = reinterpret_cast<void*>(0x1);
  for (VYR_t* ctx : {static_cast<VYR_t*>(nullptr), &unresolved}) {
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) expectUnavailable(&VYRC_##NAME, ctx, #NAME);
#include "vyr/vyrentries.def"
#undef VYR_ENTRY
  }
}

TEST(VyrStubCalls, CleanupAndLoaderErrors) {
  VYR_STATUS_t st;
  EXPECT_EQ(VYRC_Cleanup(nullptr, nullptr), -2);
  EXPECT_EQ(VYRC_Cleanup(nullptr, &st), 2);
  EXPECT_EQ(st.major, 2);
  EXPECT_EQ(st.minor, 10);
  EXPECT_STREQ(st.desc, "VYR has not been initialized");
  EXPECT_EQ(st.mode, -1);
  EXPECT_EQ(VYRC_Init(nullptr, "/"), nullptr);

  EXPECT_EQ(VYRC_LoadLibrary("/nonexistent/libvyrlib-missing.so"), nullptr);
  char buf[16];
  memset(buf, 'x', sizeof buf);
  VYRC_GetLibraryError(buf, sizeof buf);
  EXPECT_STREQ(buf, "directory '/non");  // the first 15 characters
  VYRC_GetLibraryError(buf, sizeof buf);
  EXPECT_STREQ(buf, "");  // reported once

  pthread_mutex_t m;
  ASSERT_EQ(VYRC_CreateMutex(&m), 0);
  EXPECT_EQ(VYRC_LockMutex(&m), 0);
  EXPECT_EQ(VYRC_UnlockMutex(&m), 0);
  EXPECT_EQ(VYRC_DestroyMutex(&m), 0);
  EXPECT_EQ(VYRC_GetProcessId(), static_cast<int>(getpid()));
}

// The library answers the value requests and its own known-answer test.
TEST_F(VyrStub, LibraryValuesAndSelfTest) {
  VYR_STATUS_t st;
  tmp.setEnv("LD_LIBRARY_PATH", "");
  VYR_t* ctx = VYRC_Init(&st, good.c_str());
  ASSERT_NE(ctx, nullptr) << st.desc;
  char version[64] = {};
  EXPECT_EQ(VYRC_GetValue(ctx, VYR_VERSION, version, sizeof version), 1);
  EXPECT_NE(strstr(version, "OpenSSL 3"), nullptr) << version;
  EXPECT_EQ(VYRC_SelfTest(ctx), 1);
  // FIPS approved mode is on, or refused with a warning where no FIPS
  // provider is installed; either way the call succeeds.
  EXPECT_EQ(VYRC_SetValue(ctx, VYR_FIPS_APPROVED_MODE, "on"), 1);
  ASSERT_EQ(VYRC_GetStatus(ctx, &st), 1);
  char fips[8] = {};
  EXPECT_EQ(VYRC_GetValue(ctx, VYR_FIPS_APPROVED_MODE, fips, sizeof fips), 1);
  if (st.major == VYR_MAJOR_WARNING)
    EXPECT_STREQ(fips, "off");
  else
    EXPECT_STREQ(fips, "on");
  EXPECT_EQ(VYRC_SetValue(ctx, VYR_FIPS_APPROVED_MODE, "off"), 1);
  EXPECT_EQ(VYRC_SetValue(ctx, 77, "on"), 0);
  ASSERT_EQ(VYRC_GetStatus(ctx, &st), 1);
  EXPECT_EQ(st.major, VYR_MAJOR_BAD_CALL);
  EXPECT_EQ(VYRC_Cleanup(ctx, &st), 1);
}

}  // namespace
