// The plug-in loader over real libraries: the test plug-ins built beside this
// program are copied into a temporary installation's plug-in directory, the
// table is built from it, listed, instantiated from and ended.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"
#include "common/ut/picommon.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard output of fn, through a file.
template <typename Fn>
std::string stdoutOf(const testsupport::TempDir& dir, Fn fn) {
  const std::string path = dir.file("stdout.txt");
  // Text already buffered must go to the real output first, or it would land in the file.
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 1 now refers to the file by itself, so fd can be closed at once. Working on the
  // descriptor also catches output written by other code in the process.
  dup2(fd, 1);
  close(fd);
  fn();
  // Flushed while descriptor 1 still refers to the file; after the second dup2 the text would go
  // to the real output.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return slurp(path);
}

// Gives each test an installation of its own and leads the loader there through RVQ_DIR. A test
// must install its libraries before piInitGlobalPluginTable, since the table is built from what
// the directory holds at that moment.
class PiLoader : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string plugins;
  std::string terminateLog;

  void SetUp() override {
    plugins = dir.file("inst/plugins");
    fs::create_directories(plugins);
    terminateLog = dir.file("terminated.txt");
    setenv("RVQ_DIR", dir.file("inst").c_str(), 1);
    setenv("FAKE_PI_TERMINATE_LOG", terminateLog.c_str(), 1);
  }
  void TearDown() override {
    // Runs while both variables are still set, because ending a plug-in may write to the log they
    // name. Tests that have already ended the table may come here too.
    piGlobalTerminate();
    unsetenv("RVQ_DIR");
    unsetenv("FAKE_PI_TERMINATE_LOG");
  }

  // The name in as decides whether the loader considers the file: it must begin with libPlug.
  // copy_file throws if the target already exists.
  void install(const std::string& tag, const std::string& as) {
    const std::string to = plugins + "/" + as;
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_" + tag + ".so", to);
    // Sets the mode explicitly, because a loader running as root skips files that group or others
    // may write.
    chmod(to.c_str(), 0755);
  }
  // Six real libraries and two text files. The junk file has a matching name, so the loader tries
  // to open it and fails; otherName.so does not match the name pattern.
  void installAll() {
    install("image", "libPlugImage.so");
    install("nas", "libPlugNas.so");
    install("v52", "libPlugV52.so");
    install("v53", "libPlugV53.so");
    install("crypt", "libPlugCrypt.so");
    install("noquery", "libPlugNoQuery.so");
    dir.write("inst/plugins/libPlugJunk.so", "this is no library\n");
    dir.write("inst/plugins/otherName.so", "not a candidate\n");
  }

  // The handle of the loaded plug-in with the short name; 0 when none.
  unsigned short handleOf(const char* name) {
    piTable* t = getPiGlobalTableHandle();
    unsigned short handles[16];
    const unsigned char n = piGetPluginEntries(t, 0, 0, handles, 16);
    piInfoBlock info;
    // The name is compared only after piGetPluginInfo has succeeded, so info is never read before
    // it is filled.
    for (unsigned i = 0; i < n; ++i)
      if (piGetPluginInfo(t, handles[i], &info) && strcmp(info.shortName, name) == 0)
        return handles[i];
    // 0 can mean none because handles start at PI_FIRST_HANDLE.
    return 0;
  }
  // Finds the dlopen handle that the loader itself holds, so that dlsym reaches the counters of
  // the loaded copy.
  void* libraryOf(unsigned short handle) {
    for (piTableEntry* e = getPiGlobalTableHandle()->first; e != nullptr; e = e->next)
      if (e->handle == handle) return e->libHandle;
    return nullptr;
  }
};

TEST_F(PiLoader, EmptyDirectoryLeavesAnInvalidTableNamingTheStep) {
  piInitGlobalPluginTable();
  piTable* t = getPiGlobalTableHandle();
  ASSERT_NE(t, nullptr);
  // The table exists even when nothing was loaded, but without the magic value. new_PiObj
  // therefore reports an invalid table and not a missing entry, while the listing can still print
  // the search path and the return code.
  EXPECT_NE(t->magic, PI_TABLE_MAGIC);
  int rc = 0;
  EXPECT_EQ(new_PiObj(t, PI_FIRST_HANDLE, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_TABLE_INVALID);
  const std::string out = stdoutOf(dir, [] { piQueryPlugin(1); });
  // rfind with position 0 matches only at the start, so this tests the beginning of the output.
  EXPECT_EQ(out.rfind("No plug-ins currently installed.\n\n", 0), 0u) << out;
  EXPECT_NE(out.find("Plug-in directory search path       : " + plugins), std::string::npos) << out;
  EXPECT_NE(out.find("Supported plug-in type/server level : none\n"), std::string::npos) << out;
  const std::string tail = "Return code from piTable creation   : 0xc1020000\n\n";
  // Keeps the unsigned subtraction below from wrapping round when the output is too short.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_F(PiLoader, LoadsTheValidLibrariesAndListsThem) {
  installAll();
  // Must exist before the table is built, since the messages checked below are written during that
  // step.
  testsupport::TraceCapture trace;
  piInitGlobalPluginTable();
  piTable* t = getPiGlobalTableHandle();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->magic, PI_TABLE_MAGIC);
  EXPECT_EQ(t->status, 0u);

  // Five libraries have piQueryApp; the junk and the one without take no
  // handle, so the handles run from 1313 without a gap, in directory order.
  unsigned short handles[16];
  const unsigned char n = piGetPluginEntries(t, 0, 0, handles, 16);
  ASSERT_EQ(n, 5);
  std::vector<unsigned short> sorted(handles, handles + n);
  // The order of the returned entries is not relied on: sorted, the five handles must be 1313 to
  // 1317.
  std::sort(sorted.begin(), sorted.end());
  for (unsigned i = 0; i < n; ++i) EXPECT_EQ(sorted[i], PI_FIRST_HANDLE + i);
  EXPECT_TRUE(trace.logged("dlopen() of " + plugins + "/libPlugJunk.so failed."));
  EXPECT_TRUE(trace.logged("dlsym() of piQueryApp failed."));

  // The capacity bounds what is written.
  unsigned short two[2] = {0, 0};
  EXPECT_EQ(piGetPluginEntries(t, 0, 0, two, 2), 2);
  // Three of the five are of type image; the others are the NAS and the encryption plug-in.
  EXPECT_EQ(piGetPluginEntries(t, 0, PI_TYPE_IMAGE, handles, 16), 3);
  EXPECT_EQ(piGetPluginEntries(t, 2, 0, handles, 16), 0);  // no plug-in has bit 2

  // The fragments are searched for one by one, because the order of the plug-ins follows the
  // directory and can differ between file systems.
  const std::string out = stdoutOf(dir, [] { piQueryPlugin(1); });
  for (const char* want :
       {"<<< Installed plug-ins: >>>\n", "Test plug-in PIIMAGE\nfor the loader\n",
        "plug-in name : PIIMAGE\n", "library name : libPlugPIIMAGE.so\n",
        "function map : 0x00000001\n", "plug-in type : Image\n", "plug-in ver. : 5.5.4.7 beta\n",
        "plug-in info.: NONE\n", "plug-in name : PINAS\n", "plug-in type : NAS\n",
        "plug-in type : Encryption\n", "plug-in ver. : 5.2.1\n", "plug-in ver. : 5.3.2.7 beta\n",
        "Plug-in name criteria               : libPlug*\n",
        "Plug-in load member name            : n/a\n",
        "Supported plug-in type/server level : 0x05, 0x0000000a\n",
        "Supported plug-in type/server level : 0x08, 0x00000016\n",
        "Return code from piTable creation   : 00000000\n\n"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_NE(out.find("library path : " + plugins + "/libPlugImage.so\n"), std::string::npos);
  EXPECT_EQ(out.find("PINOQ"), std::string::npos);
  EXPECT_EQ(IsPluginAvailable(PI_TYPE_IMAGE), 1);
  EXPECT_EQ(IsPluginAvailable(PI_TYPE_NAS), 1);
  EXPECT_EQ(IsPluginAvailable(PI_TYPE_ZEL), 0);
}

TEST_F(PiLoader, ObjectCreationCodes) {
  installAll();
  piInitGlobalPluginTable();
  piTable* t = getPiGlobalTableHandle();
  int rc = 0;
  // A missing table is reported before the handle is looked at; this handle would be valid in t.
  EXPECT_EQ(new_PiObj(nullptr, PI_FIRST_HANDLE, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_TABLE_INVALID);
  EXPECT_EQ(new_PiObj(t, 0, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_NO_ENTRY);
  EXPECT_EQ(new_PiObj(t, 4000, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_NO_ENTRY);
  const unsigned short crypt = handleOf("PICRYPT");
  ASSERT_NE(crypt, 0);
  // The encryption plug-in is loaded and listed, but no object can be made from it here. The init
  // counter of 0 below shows that it was refused before its init was called.
  EXPECT_EQ(new_PiObj(t, crypt, nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_NOT_SUPPORTED);
  auto initCalls = reinterpret_cast<int (*)()>(dlsym(libraryOf(crypt), "fakeInitCalls"));
  ASSERT_NE(initCalls, nullptr);
  EXPECT_EQ(initCalls(), 0);

  const unsigned short image = handleOf("PIIMAGE");
  Plugin_t* obj = new_PiObj(t, image, nullptr, nullptr, &rc);
  // An assertion that ends the test, because obj is dereferenced below.
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(obj->info.shortName, "PIIMAGE");
  EXPECT_NE(obj->funcs.slot[0], nullptr);
  EXPECT_NE(obj->funcs.slot[1], nullptr);
  // An entry the library does not offer leaves its slot null and does not stop the object from
  // being made.
  EXPECT_EQ(obj->funcs.slot[2], nullptr);  // the fake has no query entries
  destroy_PiObj(obj);
}

TEST_F(PiLoader, InitsFromManyThreadsNeverOverlap) {
  psSetThreadMode(1);  // the allocator's locks are real, as once start-up has run
  install("image", "libPlugImage.so");
  piInitGlobalPluginTable();
  piTable* t = getPiGlobalTableHandle();
  const unsigned short image = handleOf("PIIMAGE");
  ASSERT_NE(image, 0);
  std::vector<std::thread> threads;
  // The threads only count their successes; the comparison is made once, after they have been
  // joined.
  std::atomic<int> made{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 4; ++k) {
        int rc = 0;
        Plugin_t* obj = new_PiObj(t, image, nullptr, nullptr, &rc);
        if (obj != nullptr) ++made;
        destroy_PiObj(obj);
      }
    });
  // All threads must have ended before the counters are read, or the totals could still change.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(made.load(), 32);
  void* lib = libraryOf(image);
  auto most = reinterpret_cast<int (*)()>(dlsym(lib, "fakeMostInside"));
  auto calls = reinterpret_cast<int (*)()>(dlsym(lib, "fakeInitCalls"));
  ASSERT_NE(most, nullptr);
  // The most threads ever inside the init at one time. A value of 1 shows that new_PiObj lets them
  // in one after another; 8 threads with 4 rounds each make the 32 calls.
  EXPECT_EQ(most(), 1);
  EXPECT_EQ(calls(), 32);
}

TEST_F(PiLoader, TerminateEndsOnlyInitialisedPlugins) {
  installAll();
  piInitGlobalPluginTable();
  piTable* t = getPiGlobalTableHandle();
  int rc = 0;
  // Making one object is what initialises PINAS, and destroying that object does not undo it: its
  // terminate entry still runs below. The other plug-ins are loaded but never initialised, so they
  // must not appear in the log.
  destroy_PiObj(new_PiObj(t, handleOf("PINAS"), nullptr, nullptr, &rc));
  ASSERT_EQ(rc, 0);
  piGlobalTerminate();
  EXPECT_EQ(getPiGlobalTableHandle(), nullptr);
  EXPECT_EQ(slurp(terminateLog), "PINAS\n");
  // Harmless a second time and with no table.
  piGlobalTerminate();
  unsigned short h[4];
  EXPECT_EQ(piGetPluginEntries(nullptr, 0, 0, h, 4), 0);
}

// Run as root, code the root user does not own, or that others may change,
// is not loaded.
TEST_F(PiLoader, RootSkipsFilesOthersMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  install("image", "libPlugImage.so");
  install("nas", "libPlugNas.so");
  // 0775 lets the group write, which is enough for the file to be skipped.
  chmod((plugins + "/libPlugNas.so").c_str(), 0775);
  testsupport::TraceCapture trace;
  piInitGlobalPluginTable();
  EXPECT_NE(handleOf("PIIMAGE"), 0);
  EXPECT_EQ(handleOf("PINAS"), 0);
  EXPECT_TRUE(trace.logged(plugins + "/libPlugNas.so skipped"));
  piGlobalTerminate();

  // The file gets a good mode again, so in this round only the directory's 0777 can be the cause.
  // It rules out everything inside, even PIIMAGE, which loaded before.
  chmod((plugins + "/libPlugNas.so").c_str(), 0755);
  chmod(plugins.c_str(), 0777);
  piInitGlobalPluginTable();
  EXPECT_EQ(handleOf("PIIMAGE"), 0);
  EXPECT_NE(getPiGlobalTableHandle()->magic, PI_TABLE_MAGIC);
  chmod(plugins.c_str(), 0755);
  piGlobalTerminate();

  // A plug-in directory that is not there is no untrusted one.
  fs::remove_all(plugins);
  // A fresh capture, since messages about skipped files were already written earlier in this test.
  testsupport::TraceCapture quiet;
  piInitGlobalPluginTable();
  EXPECT_FALSE(quiet.logged("skipped"));
}

}  // namespace

namespace {

// Type codes without a name, such as 0, 6 and 200, give Invalid. Unknown snapshot values keep
// their number in the text instead, so position 7 is shown as 7 and provider 99 as UNKNOWN:99.
TEST(PiListingTexts, TypeNamesAndSnapshotInformation) {
  struct TypeCase {
    unsigned char type;
    const char* want;
  } const kTypes[] = {{4, "Encryption"}, {5, "Image"},  {8, "NAS"},      {9, "SNAPSHOT"},
                      {10, "ZEL"},       {11, "Morvex"}, {12, "QD9"},     {13, "HDW"},
                      {14, "WINHSMBA"},  {0, "Invalid"}, {6, "Invalid"}, {200, "Invalid"}};
  char text[256];
  for (const TypeCase& c : kTypes) {
    piGetPluginType(c.type, text);
    EXPECT_STREQ(text, c.want) << int(c.type);
  }
  piSnapInfo_t info{1, 0, 2, 1, 0x13, 0};
  piGetPluginSpecificInfo(PI_TYPE_SNAPSHOT, &info, text);
  EXPECT_STREQ(text, "<Provider:KIPO> <Stack Position:Volume Manager> <SnapFuncMap:0x00000013>");
  info.stackPos = 7;
  info.provider = 99;
  piGetPluginSpecificInfo(PI_TYPE_SNAPSHOT, &info, text);
  EXPECT_STREQ(text, "<Provider:UNKNOWN:99> <Stack Position:7> <SnapFuncMap:0x00000013>");
  piGetPluginSpecificInfo(PI_TYPE_SNAPSHOT, nullptr, text);
  EXPECT_STREQ(text, "NONE");
  piGetPluginSpecificInfo(PI_TYPE_IMAGE, &info, text);  // only snapshots carry it
  EXPECT_STREQ(text, "NONE");
}

}  // namespace
