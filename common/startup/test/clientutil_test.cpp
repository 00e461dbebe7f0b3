#include "common/startup/clientutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/ut/picommon.h"
#include "common/ut/trace.h"

namespace {

// The virtual-table index of a virtual member function: under the Itanium C++
// ABI a pointer to one holds 1 + the byte offset of its slot. Slots 0 and 1
// are the destructor's two entries, so operation k sits in slot k + 1.
template <class P>
long slotOf(P p) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(P) == sizeof raw, "pointer to member layout");
  memcpy(&raw, &p, sizeof raw);
  if ((raw.ptr & 1) == 0) return -1;  // not a virtual function
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

#define OP(Cls, ret, name, ...) slotOf(static_cast<ret (Cls::*)(__VA_ARGS__)>(&Cls::name))

struct SlotCase {
  long slot;
  int op;
  const char* name;
};

TEST(ClientUtilTest, VirtualOperationsKeepTheirSharedSlotOrder) {
  using S = SharedUtil;
  using C = ClientUtil;
  const SlotCase cases[] = {
      {OP(S, wchar_t*, suStrCpy, wchar_t*, const wchar_t*), 1, "suStrCpy(w,w)"},
      {OP(S, wchar_t*, suStrCpy, wchar_t*, const char*), 2, "suStrCpy(w,c)"},
      {OP(S, char*, suStrCpy, char*, const wchar_t*), 3, "suStrCpy(c,w)"},
      {OP(S, char*, suStrCpy, char*, const char*), 4, "suStrCpy(c,c)"},
      {OP(S, wchar_t*, suStrnCpy, wchar_t*, const wchar_t*, unsigned), 5, "suStrnCpy(w,w)"},
      {OP(S, wchar_t*, suStrnCpy, wchar_t*, const char*, unsigned), 6, "suStrnCpy(w,c)"},
      {OP(S, char*, suStrnCpy, char*, const wchar_t*, unsigned), 7, "suStrnCpy(c,w)"},
      {OP(S, char*, suStrnCpy, char*, const char*, unsigned), 8, "suStrnCpy(c,c)"},
      {OP(S, wchar_t*, suStrCat, wchar_t*, const wchar_t*), 9, "suStrCat(w,w)"},
      {OP(S, wchar_t*, suStrCat, wchar_t*, const char*), 10, "suStrCat(w,c)"},
      {OP(S, char*, suStrCat, char*, const wchar_t*), 11, "suStrCat(c,w)"},
      {OP(S, char*, suStrCat, char*, const char*), 12, "suStrCat(c,c)"},
      {OP(S, wchar_t*, suStrChr, const wchar_t*, int), 13, "suStrChr(w)"},
      {OP(S, char*, suStrChr, const char*, int), 14, "suStrChr(c)"},
      {OP(S, wchar_t*, suStrrChr, const wchar_t*, int), 15, "suStrrChr(w)"},
      {OP(S, char*, suStrrChr, const char*, int), 16, "suStrrChr(c)"},
      {OP(S, int, suStrCmp, const wchar_t*, const wchar_t*), 17, "suStrCmp(w,w)"},
      {OP(S, int, suStrCmp, const wchar_t*, const char*), 18, "suStrCmp(w,c)"},
      {OP(S, int, suStrCmp, const char*, const wchar_t*), 19, "suStrCmp(c,w)"},
      {OP(S, int, suStrCmp, const char*, const char*), 20, "suStrCmp(c,c)"},
      {OP(S, int, suStriCmp, const wchar_t*, const wchar_t*), 21, "suStriCmp(w,w)"},
      {OP(S, int, suStriCmp, const wchar_t*, const char*), 22, "suStriCmp(w,c)"},
      {OP(S, int, suStriCmp, const char*, const wchar_t*), 23, "suStriCmp(c,w)"},
      {OP(S, int, suStriCmp, const char*, const char*), 24, "suStriCmp(c,c)"},
      {OP(S, int, suStrnCmp, const wchar_t*, const wchar_t*, int), 25, "suStrnCmp(w,w)"},
      {OP(S, int, suStrnCmp, const wchar_t*, const char*, int), 26, "suStrnCmp(w,c)"},
      {OP(S, int, suStrnCmp, const char*, const char*, int), 27, "suStrnCmp(c,c)"},
      {OP(S, wchar_t*, suStrStr, const wchar_t*, const wchar_t*), 28, "suStrStr(w)"},
      {OP(S, char*, suStrStr, const char*, const char*), 29, "suStrStr(c)"},
      {OP(S, char*, suStrDup, char*, const char*), 30, "suStrDup(c,c)"},
      {OP(S, char*, suStrDup, char*, const wchar_t*), 31, "suStrDup(c,w)"},
      {OP(S, wchar_t*, suStrDup, wchar_t*, const char*), 32, "suStrDup(w,c)"},
      {OP(S, wchar_t*, suStrDup, wchar_t*, const wchar_t*), 33, "suStrDup(w,w)"},
      {OP(S, unsigned, suStrLen, wchar_t*), 34, "suStrLen(w)"},
      {OP(S, unsigned, suStrLen, char*), 35, "suStrLen(c)"},
      {OP(S, unsigned, suStrLenInByte, const wchar_t*), 36, "suStrLenInByte(w)"},
      {OP(S, unsigned, suStrLenInByte, const char*), 37, "suStrLenInByte(c)"},
      {OP(S, int, suStrToL, const wchar_t*, wchar_t**, int), 38, "suStrToL(w)"},
      {OP(S, int, suStrToL, const char*, char**, int), 39, "suStrToL(c)"},
      {OP(S, unsigned, suStrToUl, const wchar_t*, wchar_t**, int), 40, "suStrToUl(w)"},
      {OP(S, unsigned, suStrToUl, const char*, char**, int), 41, "suStrToUl(c)"},
      {OP(S, long long, suStrToLL, const wchar_t*, wchar_t**, int), 42, "suStrToLL(w)"},
      {OP(S, long long, suStrToLL, const char*, char**, int), 43, "suStrToLL(c)"},
      {OP(S, unsigned long long, suStrToUll, const wchar_t*, wchar_t**, int), 44, "suStrToUll(w)"},
      {OP(S, unsigned long long, suStrToUll, const char*, char**, int), 45, "suStrToUll(c)"},
      {OP(S, double, suStrToD, const wchar_t*, wchar_t**), 46, "suStrToD(w)"},
      {OP(S, double, suStrToD, const char*, char**), 47, "suStrToD(c)"},
      {OP(S, wchar_t*, suStrTok, wchar_t*, const wchar_t*), 48, "suStrTok(w)"},
      {OP(S, char*, suStrTok, char*, const char*), 49, "suStrTok(c)"},
      {OP(S, void*, suMemAlloc, int), 50, "suMemAlloc"},
      {OP(S, void, suMemFree, void*), 51, "suMemFree"},
      {OP(S, void*, suMemCalloc, int, int), 52, "suMemCalloc"},
      {OP(S, int, suSetTraceArray), 53, "suSetTraceArray"},
      {OP(S, int, suTrPuts, char*, unsigned, wchar_t*), 54, "suTrPuts(w)"},
      {OP(S, int, suTrPuts, char*, unsigned, char*), 55, "suTrPuts(c)"},
      {OP(S, int, suTrPrintf, char*, unsigned, wchar_t*, ...), 56, "suTrPrintf(w)"},
      {OP(S, int, suTrPrintf, char*, unsigned, char*, ...), 57, "suTrPrintf(c)"},
      {OP(S, int, suLogMsg, char*), 58, "suLogMsg(c)"},
      {OP(S, int, suLogMsg, wchar_t*), 59, "suLogMsg(w)"},
      {OP(S, int, suNlsprintf, char*, int, ...), 60, "suNlsprintf(c)"},
      {OP(S, int, suNlsprintf, wchar_t*, int, ...), 61, "suNlsprintf(w)"},
      {OP(S, int, suNlprintf, int, ...), 62, "suNlprintf"},
      {OP(S, int, suNlfprintf, FILE*, int, ...), 63, "suNlfprintf"},
      {OP(S, int, suCmdExecute, char*, int), 64, "suCmdExecute"},
      {OP(S, int, suMutexInit, void*, void*), 65, "suMutexInit"},
      {OP(S, int, suMutexDestroy, void*), 66, "suMutexDestroy"},
      {OP(S, int, suMutexLock, void*), 67, "suMutexLock"},
      {OP(S, int, suMutexUnlock, void*), 68, "suMutexUnlock"},
      {OP(S, void*, suCreatePluginObj, unsigned char, int*), 69, "suCreatePluginObj"},
      {OP(S, void, suDestroyPluginObj, void*), 70, "suDestroyPluginObj"},
      {OP(C, int, suIsPluginAvailable, unsigned char), 71, "suIsPluginAvailable"},
      {OP(C, void*, suNewHdwPluginObj, int*), 72, "suNewHdwPluginObj"},
      {OP(C, void, suDeleteHdwPluginObj, void*), 73, "suDeleteHdwPluginObj"},
      {OP(C, int, suOpenHdwPluginObj, void*), 74, "suOpenHdwPluginObj"},
      {OP(C, int, suCloseHdwPluginObj, void*), 75, "suCloseHdwPluginObj"},
      {OP(C, int, suPerformActionHdwObj, void*), 76, "suPerformActionHdwObj"},
      {OP(C, void*, suCreateSnapshotPluginObj, int*, unsigned char), 77,
       "suCreateSnapshotPluginObj"},
      {OP(C, int, suIsThisPluginAvailable, unsigned char), 78, "suIsThisPluginAvailable"},
  };
  for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.op + 1) << c.name;
}

TEST(ClientUtilTest, OperationsThroughTheSharedInterfaceReachTheHostFunctions) {
  ClientUtil host;
  SharedUtil* su = &host;
  char narrow[32] = {};
  wchar_t wide[32] = {};
  EXPECT_EQ(su->suStrCpy(narrow, "abc"), narrow);
  EXPECT_STREQ(narrow, "abc");
  su->suStrCpy(wide, "xyz");
  EXPECT_STREQ(wide, L"xyz");
  su->suStrCat(narrow, L"de");
  EXPECT_STREQ(narrow, "abcde");
  EXPECT_EQ(su->suStrCmp("abc", "abc"), 0);
  EXPECT_LT(su->suStrCmp("abc", "abd"), 0);
  EXPECT_EQ(su->suStrCmp(L"abc", "abc"), 0);
  EXPECT_EQ(su->suStriCmp("ABC", L"abc"), 0);
  EXPECT_EQ(su->suStrnCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(su->suStrLen(narrow), 5u);
  EXPECT_EQ(su->suStrLenInByte(L"ab"), 2 * sizeof(wchar_t));
  EXPECT_EQ(su->suStrToL("-42", nullptr, 10), -42);
  EXPECT_EQ(su->suStrToUll(L"18446744073709551615", nullptr, 10), 18446744073709551615ULL);
  const char* path = "a/b";
  EXPECT_EQ(su->suStrChr(path, '/'), path + 1);
  char* dup = su->suStrDup(static_cast<char*>(nullptr), "copy");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "copy");
  su->suMemFree(dup);
}

TEST(ClientUtilTest, MemoryOperationsRefuseWrongSizes) {
  ClientUtil host;
  SharedUtil* su = &host;
  EXPECT_EQ(su->suMemAlloc(0), nullptr);
  EXPECT_EQ(su->suMemAlloc(-5), nullptr);
  EXPECT_EQ(su->suMemCalloc(-1, 8), nullptr);
  su->suMemFree(nullptr);
  unsigned char* p = static_cast<unsigned char*>(su->suMemCalloc(4, 8));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0) << i;
  su->suMemFree(p);
}

TEST(ClientUtilTest, TracePutsWritesFileLineAndText) {
  ClientUtil host;
  SharedUtil* su = &host;
  testing::internal::CaptureStderr();
  int n = su->suTrPuts(const_cast<char*>("plug.cpp"), 17, const_cast<wchar_t*>(L"wide text"));
  int m = su->suTrPuts(const_cast<char*>("plug.cpp"), 18, const_cast<char*>("narrow"));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "plug.cpp:17: wide text\nplug.cpp:18: narrow\n");
  EXPECT_EQ(n, 23);
  EXPECT_EQ(m, 20);
}

// The flag arrays are a snapshot of the host's settings at construction.
TEST(ClientUtilTest, FlagArraysSnapshotTheListedClassesAndTestFlags) {
  TR_SNAPSHOT = 1;
  TR_VSS = 1;
  TR_QD9_DETAIL = 1;  // not listed: its index stays 0
  TEST_SNAP_KIPO_CACHESIZE.set = 1;
  TEST_SNAP_KIPO_CACHESIZE.value = 77;
  ClientUtil host;
  TR_SNAPSHOT = 0;
  TR_VSS = 0;
  TR_QD9_DETAIL = 0;
  TEST_SNAP_KIPO_CACHESIZE.set = 0;
  TEST_SNAP_KIPO_CACHESIZE.value = 0;

  for (int i = 0; i < SU_TRACE_FLAGS; ++i)
    EXPECT_EQ(host.traceFlags[i], (i == SU_TR_SNAPSHOT || i == SU_TR_VSS) ? 1 : 0) << i;
  for (int i = 0; i < SU_TEST_FLAGS; ++i)
    EXPECT_EQ(host.testFlags[i].set, i == SU_TEST_SNAP_KIPO_CACHESIZE ? 1 : 0) << i;
  EXPECT_EQ(host.testFlags[SU_TEST_SNAP_KIPO_CACHESIZE].value, 77);

  // A class switched on later shows only after a refresh.
  TR_MVX = 1;
  EXPECT_EQ(host.traceFlags[SU_TR_MVX], 0);
  EXPECT_EQ(host.suSetTraceArray(), 0);
  EXPECT_EQ(host.traceFlags[SU_TR_MVX], 1);
  EXPECT_EQ(host.traceFlags[SU_TR_SNAPSHOT], 0);
  EXPECT_EQ(host.testFlags[SU_TEST_SNAP_KIPO_CACHESIZE].set, 0);
  TR_MVX = 0;
}

TEST(ClientUtilTest, HardwarePluginOperationsOfferNothing) {
  ClientUtil host;
  int rc = 5;
  EXPECT_EQ(host.suIsPluginAvailable(9), 0);
  EXPECT_EQ(host.suNewHdwPluginObj(&rc), nullptr);
  host.suDeleteHdwPluginObj(&rc);
  EXPECT_EQ(host.suOpenHdwPluginObj(&rc), 0);
  EXPECT_EQ(host.suCloseHdwPluginObj(&rc), 0);
  EXPECT_EQ(host.suPerformActionHdwObj(&rc), 0);
  EXPECT_EQ(rc, 5);
}

// A table as the loader leaves it: valid, with the given snapshot plug-ins.
class PluginTableTest : public testing::Test {
 protected:
  void SetUp() override {
    table_.magic = PI_TABLE_MAGIC;
    table_.state = 1;
    memset(table_.support, PI_SUPPORT_NONE, sizeof table_.support);
    old_ = piReplaceGlobalTable(&table_);
  }
  void TearDown() override { piReplaceGlobalTable(old_); }

  void addSnapshotPlugin(int i, uint32_t provider, uint32_t stackPos) {
    snap_[i] = {1, 0, stackPos, provider, 0, 0};
    info_[i] = {};
    info_[i].type = PI_TYPE_SNAPSHOT;
    info_[i].specific = &snap_[i];
    funcs_[i] = {};
    entries_[i] = {};
    entries_[i].handle = static_cast<unsigned short>(PI_FIRST_HANDLE + i);
    entries_[i].info = &info_[i];
    entries_[i].funcs = &funcs_[i];
    piTableEntry** link = &table_.first;
    while (*link) link = &(*link)->next;
    *link = &entries_[i];
  }

  piTable table_{};
  piTable* old_ = nullptr;
  piSnapInfo_t snap_[2];
  piInfoBlock info_[2];
  piFunctions_t funcs_[2];
  piTableEntry entries_[2];
};

TEST_F(PluginTableTest, WithoutSnapshotPluginsNothingIsCreatedAndRcIsUntouched) {
  ClientUtil host;
  int rc = 31;
  EXPECT_EQ(host.suCreateSnapshotPluginObj(&rc, 3), nullptr);
  EXPECT_EQ(rc, 31);
  EXPECT_EQ(host.suCreatePluginObj(PI_TYPE_SNAPSHOT, &rc), nullptr);
  EXPECT_EQ(rc, 31);
  EXPECT_EQ(host.suIsThisPluginAvailable(3), 0);
  EXPECT_EQ(host.suCreatePluginObj(PI_TYPE_SNAPSHOT, nullptr), nullptr);
}

TEST_F(PluginTableTest, SnapshotPluginsServingOtherProvidersGive665) {
  addSnapshotPlugin(0, 2, 1);
  addSnapshotPlugin(1, 3, 2);  // provider 3, but not at file-system level
  ClientUtil host;
  int rc = 0;
  EXPECT_EQ(host.suCreateSnapshotPluginObj(&rc, 3), nullptr);
  EXPECT_EQ(rc, 665);
  EXPECT_EQ(host.suIsThisPluginAvailable(3), 0);
  EXPECT_EQ(host.suIsThisPluginAvailable(2), 1);
}

TEST_F(PluginTableTest, MatchingSnapshotPluginGivesAnObjectOfThatEntry) {
  addSnapshotPlugin(0, 2, 1);
  addSnapshotPlugin(1, 3, 1);
  ClientUtil host;
  int rc = -7;
  void* obj = host.suCreateSnapshotPluginObj(&rc, 3);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(static_cast<Plugin_t*>(obj)->info.specific, &snap_[1]);
  host.suDestroyPluginObj(obj);
  host.suDestroyPluginObj(nullptr);

  obj = host.suCreatePluginObj(PI_TYPE_SNAPSHOT, &rc);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(static_cast<Plugin_t*>(obj)->info.specific, &snap_[0]);
  host.suDestroyPluginObj(obj);
}

}  // namespace
