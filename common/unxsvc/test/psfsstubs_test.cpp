#include "common/unxsvc/psfsstubs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "common/unx/rcodes.h"

namespace {

// Stands in for the file layer's handle: the slot is all the platform sees.
struct FakeHandle {
  void* special = nullptr;
};
FileHandle* asHandle(FakeHandle* h) { return reinterpret_cast<FileHandle*>(h); }

struct SpecialFiles : ::testing::Test {
  void SetUp() override {
    psSetSpecialSlotFunc(
        [](FileHandle* fh) { return &reinterpret_cast<FakeHandle*>(fh)->special; });
  }
  void TearDown() override { psSetSpecialSlotFunc(nullptr); }
};

TEST_F(SpecialFiles, OpenAndCloseFreeTheRecordAndClearTheSlot) {
  FakeHandle h;
  EXPECT_EQ(psIsSpecialFile(nullptr, 0, nullptr), 0);
  h.special = psSpecialOpen(asHandle(&h), 0, nullptr);
  ASSERT_NE(h.special, nullptr);
  psSpecialClose(asHandle(&h));  // a record left behind shows as a leak
  EXPECT_EQ(h.special, nullptr);
  psSpecialClose(asHandle(&h));  // an empty slot is left as it is
  EXPECT_EQ(h.special, nullptr);
  psSpecialClose(nullptr);
}

TEST_F(SpecialFiles, CloseWithoutSlotFunctionTouchesNothing) {
  psSetSpecialSlotFunc(nullptr);
  FakeHandle h;
  int marker = 0;
  h.special = &marker;  // not ours to free: a free here would be caught
  psSpecialClose(asHandle(&h));
  EXPECT_EQ(h.special, &marker);
}

TEST_F(SpecialFiles, ReadAndWriteReportTheWholeLengthWithoutTouchingData) {
  FakeHandle h;
  char buf[8];
  memset(buf, 'x', sizeof buf);
  for (auto op : {psSpecialRead, psSpecialWrite}) {
    unsigned done = 99;
    EXPECT_EQ(op(asHandle(&h), buf, sizeof buf, &done), RC_OK);
    EXPECT_EQ(done, sizeof buf);
    EXPECT_EQ(op(asHandle(&h), buf, 0, &done), RC_OK);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(op(asHandle(&h), buf, 3, nullptr), RC_OK);
  }
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
}

TEST(FsStubs, NamesPassUnchanged) {
  char out[32];
  memset(out, 'z', sizeof out);
  psParseBrackets("/a/[b]/c", out);
  EXPECT_STREQ(out, "/a/[b]/c");
  char same[] = "/x[1]";
  psParseBrackets(same, same);
  EXPECT_STREQ(same, "/x[1]");

  char name[] = "/Vol:dir";
  wchar_t wname[] = L"/Vol:dir";
  EXPECT_EQ(psCuUtConvertFromHFS(name, 1), RC_OK);
  EXPECT_EQ(psCuUtConvertToHFS(name, 1), RC_OK);
  EXPECT_EQ(psCuUtConvertFromHFS(wname, 1), RC_OK);
  EXPECT_EQ(psCuUtConvertToHFS(wname, 1), RC_OK);
  EXPECT_STREQ(name, "/Vol:dir");
  EXPECT_EQ(wcscmp(wname, L"/Vol:dir"), 0);
  char dr[] = "/dr";
  psConstructDRFSName(dr);
  EXPECT_STREQ(dr, "/dr");
}

TEST(FsStubs, FixedAnswers) {
  struct Case {
    const char* name;
    long got;
    long want;
  };
  const Case kCases[] = {
      {"setExtendedAttributes", setExtendedAttributes("/f", 1, 0644, 2, 3), 0},
      {"psSetSystemObjectSpec", psSetSystemObjectSpec(nullptr, nullptr), 0},
      {"psSetVolStatusBits", psSetVolStatusBits(nullptr), 0},
      {"psIsNSSVolume", psIsNSSVolume(nullptr), 0},
      {"psIsDRSupported", psIsDRSupported(), 0},
      {"psImageRebootMachine", psImageRebootMachine(), 0},
      {"psPwrMgmtGetTotalTimeSlept", static_cast<long>(psPwrMgmtGetTotalTimeSlept()), 0},
      {"psPowerThread", psPowerThread(nullptr), 0},
      {"psSetTimeToWakeUp", psSetTimeToWakeUp(60), 0},
      {"psSupportsPowerMgmt", psSupportsPowerMgmt(), 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
