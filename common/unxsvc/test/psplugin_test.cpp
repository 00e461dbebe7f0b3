#include "common/unxsvc/psplugin.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testsupport/tempdir.h"
#include "common/ut/trace.h"

namespace {

using testsupport::TempDir;

// Records what the plug-in functions log while it lives.
class LogCapture {
 public:
  LogCapture() { trSetLogWriter(record); }
  ~LogCapture() {
    trSetLogWriter(trVLogPrintf);
    lines().clear();
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static bool contains(const std::string& part) {
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static int record(const char*, unsigned, unsigned char, const char* fmt, va_list args) {
    char buf[2048];
    int n = vsnprintf(buf, sizeof buf, fmt, args);
    lines().push_back(buf);
    return n;
  }
};

void copyFile(const std::string& from, const std::string& to) {
  std::string data = testsupport::readFile(from);
  ASSERT_FALSE(data.empty()) << from;
  FILE* f = fopen(to.c_str(), "wb");
  ASSERT_NE(f, nullptr) << to;
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  fclose(f);
}

// The names of dir's entries in the order the system reads them.
std::vector<std::string> readingOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

std::vector<std::string> names(piNameList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

TEST(PsPluginInstallDir, PluginsOfTheInstallationOrOfTheDefault) {
  TempDir dir;
  char out[1024];

  // With a plugins directory, RVQ_DIR without a trailing '/' gets one.
  ASSERT_EQ(mkdir(dir.file("inst").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("inst/plugins").c_str(), 0700), 0);
  dir.setEnv("RVQ_DIR", dir.file("inst"));
  EXPECT_EQ(psGetPluginInstallDir(out), 0);
  EXPECT_STREQ(out, dir.file("inst/plugins").c_str());

  // Without one, the default installation's plugins.
  dir.setEnv("RVQ_DIR", dir.file("empty/"));
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
  EXPECT_EQ(psGetPluginInstallDir(out), 0);
  EXPECT_STREQ(out, "/opt/quelm/kvr/client/ba/bin/plugins");

  // A plugins file is no plug-in directory; the default is not taken either.
  dir.write("file/plugins", "x");
  dir.setEnv("RVQ_DIR", dir.file("file/"));
  strcpy(out, "unchanged");
  EXPECT_EQ(psGetPluginInstallDir(out), 0);
  EXPECT_STREQ(out, "");
}

TEST(PsPluginMakeDirList, MadeOnceThenLeftAlone) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("plugins").c_str(), 0700), 0);
  dir.setEnv("RVQ_DIR", dir.path() + "/");
  piNameList* list = nullptr;
  unsigned status = 0;
  EXPECT_EQ(psPluginMakeDirList(&list, &status), 1);
  EXPECT_EQ(status, PI_STAT_DIRLIST_MADE);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(names(list), std::vector<std::string>{dir.file("plugins")});

  piNameList* before = list;
  EXPECT_EQ(psPluginMakeDirList(&list, &status), 0);
  EXPECT_EQ(status, 0xC2010000u);
  EXPECT_EQ(list, before);
  EXPECT_EQ(names(list), std::vector<std::string>{dir.file("plugins")});
  psPluginFreeList(list);
}

TEST(PsPluginMakeCandidateList, LibPlugFilesInReadingOrder) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("plugins").c_str(), 0700), 0);
  dir.write("plugins/libPlugImage.so", "x");
  dir.write("plugins/libPlugNas.so", "x");
  dir.write("plugins/README", "x");
  dir.write("plugins/libplugLower.so", "x");  // the pattern is case-sensitive
  piNameList dirs = {};
  snprintf(dirs.name, sizeof dirs.name, "%s", dir.file("plugins").c_str());

  std::vector<std::string> want;
  for (const std::string& n : readingOrder(dirs.name))
    if (n.rfind("libPlug", 0) == 0) want.push_back(dir.file("plugins/" + n));
  ASSERT_EQ(want.size(), 2u);

  piNameList* out = nullptr;
  unsigned status = 0;
  EXPECT_EQ(psPluginMakeCandidateList(&dirs, &out, &status), 2);
  EXPECT_EQ(status, PI_STAT_CANDLIST_MADE);
  EXPECT_EQ(names(out), want);

  // A list made already is not touched.
  piNameList* before = out;
  EXPECT_EQ(psPluginMakeCandidateList(&dirs, &out, &status), 0);
  EXPECT_EQ(status, 0xC2020000u);
  EXPECT_EQ(out, before);
  psPluginFreeList(out);

  out = nullptr;
  EXPECT_EQ(psPluginMakeCandidateList(nullptr, &out, &status), 0);
  EXPECT_EQ(status, 0xC2020000u);
  EXPECT_EQ(out, nullptr);
}

TEST(PsPluginMakeCandidateList, EmptyAndUnreadableDirectories) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("full").c_str(), 0700), 0);
  dir.write("full/libPlugA.so", "x");
  piNameList missing = {};
  snprintf(missing.name, sizeof missing.name, "%s", dir.file("missing").c_str());
  piNameList empty = {};
  snprintf(empty.name, sizeof empty.name, "%s", dir.file("empty").c_str());
  piNameList full = {};
  snprintf(full.name, sizeof full.name, "%s", dir.file("full").c_str());

  piNameList* out = nullptr;
  unsigned status = 0;
  EXPECT_EQ(psPluginMakeCandidateList(&empty, &out, &status), 0);
  EXPECT_EQ(status, 0x00020000u | 0xC1000000u);
  EXPECT_EQ(out, nullptr);

  // A directory that cannot be opened ends the call: what the first
  // directory gave is dropped.
  full.next = &missing;
  EXPECT_EQ(psPluginMakeCandidateList(&full, &out, &status), 0);
  EXPECT_EQ(status, 0x00020000u | 0xC4000000u);
  EXPECT_EQ(out, nullptr);
}

TEST(PsPluginMakeCandidateList, NameTooLongForTheListIsNoCandidate) {
  TempDir dir;
  // dir + "/" + name beyond the 1022 characters a node holds.
  // A directory of 900 characters, made of names of at most 200.
  std::string deep = dir.path();
  ASSERT_LT(deep.size(), 800u);
  while (deep.size() < 900) {
    size_t n = std::min<size_t>(200, 900 - deep.size() - 1);
    deep += "/" + std::string(n == 0 ? 1 : n, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  // "<deep>/<name>" one character longer than a node holds.
  std::string longName = "libPlug" + std::string(PI_NAME_MAX - deep.size() - 7, 'x');
  std::string shortName = "libPlugS";
  ASSERT_GT(deep.size() + 1 + longName.size(), static_cast<size_t>(PI_NAME_MAX));
  dir.write(deep.substr(dir.path().size() + 1) + "/" + longName, "x");
  dir.write(deep.substr(dir.path().size() + 1) + "/" + shortName, "x");
  piNameList dirs = {};
  ASSERT_LT(deep.size(), sizeof dirs.name);
  snprintf(dirs.name, sizeof dirs.name, "%s", deep.c_str());
  piNameList* out = nullptr;
  unsigned status = 0;
  EXPECT_EQ(psPluginMakeCandidateList(&dirs, &out, &status), 1);
  EXPECT_EQ(names(out), std::vector<std::string>{deep + "/" + shortName});
  psPluginFreeList(out);
}

TEST(PsPluginIsValid, OnlyFilesWithTheQueryEntryLoadedWhole) {
  LogCapture log;
  struct Case {
    const char* file;
    int valid;
    bool loaded;
    const char* logged;  // a part of the logged lines, or null
  };
  const Case kCases[] = {
      {RVQ_TEST_PLUG_QUERY, 1, true, nullptr},
      {RVQ_TEST_PLUG_NOQUERY, 0, true, "dlsym() of piQueryApp failed."},
      {RVQ_TEST_PLUG_UNRESOLVED, 0, false, "rvqTestSymbolNobodyDefines"},
      {"/nonexistent/libPlugX.so", 0, false, "dlopen() of /nonexistent/libPlugX.so failed."},
  };
  for (const Case& c : kCases) {
    LogCapture::lines().clear();
    int* handle = reinterpret_cast<int*>(&log);  // overwritten in every case
    EXPECT_EQ(psPluginIsValid(const_cast<char*>(c.file), &handle), c.valid) << c.file;
    EXPECT_EQ(handle != nullptr, c.loaded) << c.file;
    if (c.logged != nullptr) {
      EXPECT_TRUE(LogCapture::contains(c.logged)) << c.file;
    } else {
      EXPECT_TRUE(LogCapture::lines().empty()) << c.file;
    }
    if (handle != nullptr) {
      EXPECT_EQ(psPluginUnload(handle), 0);
    }
  }
  EXPECT_EQ(psPluginUnload(nullptr), -1);
}

TEST(PsGetProcAddress, FindsEntriesAndLogsAMissingOne) {
  LogCapture log;
  int* handle = nullptr;
  ASSERT_EQ(psPluginIsValid(const_cast<char*>(RVQ_TEST_PLUG_QUERY), &handle), 1);
  auto other =
      reinterpret_cast<int (*)()>(psGetProcAddress(handle, const_cast<char*>("piOtherEntry")));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other(), 2);
  EXPECT_TRUE(LogCapture::lines().empty());
  EXPECT_EQ(psGetProcAddress(handle, const_cast<char*>("piNoSuchEntry")), nullptr);
  EXPECT_TRUE(LogCapture::contains("dlsym() of piNoSuchEntry failed."));
  EXPECT_EQ(psPluginUnload(handle), 0);
}

// The plug-in list as the loader builds it from "<RVQ_DIR>/plugins": the
// libPlug* files, of which only those with piQueryApp are kept.
TEST(PsPluginList, KeepsOnlyLibPlugFilesWithTheQueryEntry) {
  LogCapture log;
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("plugins").c_str(), 0700), 0);
  copyFile(RVQ_TEST_PLUG_QUERY, dir.file("plugins/libPlugImage.so"));
  copyFile(RVQ_TEST_PLUG_NOQUERY, dir.file("plugins/libPlugNoQuery.so"));
  copyFile(RVQ_TEST_PLUG_UNRESOLVED, dir.file("plugins/libPlugUnresolved.so"));
  copyFile(RVQ_TEST_PLUG_QUERY, dir.file("plugins/notAPlugin.so"));
  dir.write("plugins/README", "x");
  dir.setEnv("RVQ_DIR", dir.path());

  piNameList* dirs = nullptr;
  unsigned status = 0;
  ASSERT_EQ(psPluginMakeDirList(&dirs, &status), 1);
  piNameList* candidates = nullptr;
  ASSERT_EQ(psPluginMakeCandidateList(dirs, &candidates, &status), 3);
  std::vector<std::string> kept;
  for (piNameList* c = candidates; c != nullptr; c = c->next) {
    int* handle = nullptr;
    if (psPluginIsValid(c->name, &handle) == 1) kept.push_back(c->name);
    if (handle != nullptr) {
      EXPECT_EQ(psPluginUnload(handle), 0);
    }
  }
  EXPECT_EQ(kept, std::vector<std::string>{dir.file("plugins/libPlugImage.so")});
  psPluginFreeList(candidates);
  psPluginFreeList(dirs);
}

// The security library's handle is made once, whichever threads ask first:
// every thread gets the same answer (null where the system has no such
// library), and the thread sanitizer sees no race on the handle.
TEST(PsGetFunctionPointer, SameAnswerFromConcurrentFirstCalls) {
  constexpr int kThreads = 8;
  std::vector<void*> got(kThreads, reinterpret_cast<void*>(1));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&got, i] { got[i] = psGetFunctionPointer("acl"); });
  for (std::thread& t : threads) t.join();
  for (void* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(psGetFunctionPointer("acl"), got[0]);
}

}  // namespace
