#include "common/unx/transerrno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/ut/testflags.h"

namespace {

struct Case {
  int err;
  const char* op;
  int raw;   // psTransErrno
  int want;  // TransErrno
};

// Keyed by meaning: the symbolic names, whatever number this platform gives them.
const Case kCases[] = {
    {0, "open", 0, 0},
    {EPERM, "open", 106, 106},
    {ENOENT, "open", 104, 104},
    {EIO, "open", 164, 164},
    {E2BIG, "open", 102, 102},
    {EAGAIN, "open", 112, 112},
    {ENOMEM, "open", 102, 102},
    {EACCES, "open", 106, 106},
    {EEXIST, "open", 108, 108},
    {ENODEV, "open", 104, 104},
    {ENOTDIR, "open", 106, 106},
    {EISDIR, "open", 106, 106},
    {ENFILE, "open", 164, 164},
    {EMFILE, "open", 164, 164},
    {ETXTBSY, "open", 116, 116},
    {EFBIG, "open", 166, 166},
    {ENOSPC, "open", 111, 111},
    {EROFS, "open", 158, 158},
    {EDEADLK, "open", 106, 106},
    {EDQUOT, "open", 431, 431},
    {EDEADLOCK, "open", 106, 106},
    {EREMOTE, "open", 163, 163},
    {ENAMETOOLONG, "open", 119, 119},
    {ENOSYS, "open", 198, 198},
    {ELOOP, "open", 118, 118},
    {ENOTEMPTY, "open", 164, 164},
    {ETIMEDOUT, "open", 106, 106},
    {EHOSTDOWN, "open", 164, 164},
    {EHOSTUNREACH, "open", 164, 164},
    {ESTALE, "open", 171, 171},
    // Not in the table.
    {EINVAL, "open", 131, 131},
    {EXDEV, "rename", 131, 131},
    {EOVERFLOW, "stat", 131, 434},
    // Above every error number, and negative numbers taken unsigned.
    {200, "open", 131, 131},
    {-1, "open", 131, 131},
    // Only reads and writes know pipes and connections.
    {ESPIPE, "read", 815, 815},
    {ESPIPE, "write", 815, 815},
    {ESPIPE, "open", 131, 131},
    {ECONNABORTED, "read", 816, 816},
    {ESRCH, "write", 816, 816},
    {ESRCH, "kill", 131, 131},
    {EBADF, "read", 104, 104},
    {EBADF, "close", 131, 131},
    {ENOENT, "write", 104, 104},
    {EACCES, "read", 106, 106},
    {ENOENT, nullptr, 104, 104},
};

TEST(TransErrno, TableByMeaning) {
  for (const Case& c : kCases) {
    EXPECT_EQ(psTransErrno(c.err, c.op), c.raw)
        << "errno " << c.err << " op " << (c.op ? c.op : "null");
    EXPECT_EQ(TransErrno(c.err, c.op), c.want)
        << "errno " << c.err << " op " << (c.op ? c.op : "null");
  }
}

TEST(TransErrno, TableCoversEveryErrorNumberOfThePlatform) {
  int size = psTransErrnoTableSize();
  EXPECT_GT(size, EHWPOISON);
  EXPECT_EQ(psTransErrno(size - 1, "open"), 131);
  EXPECT_EQ(psTransErrno(size, "open"), 131);
}

class TransErrnoTestFlag : public ::testing::Test {
 protected:
  void TearDown() override {
    TEST_CONTINUEWITHUNKNOWNRC.set = 0;
    TEST_CONTINUEWITHUNKNOWNRC.value = 0;
  }
};

TEST_F(TransErrnoTestFlag, ContinueWithUnknownMakesUnknownCodesAccessDenied) {
  TEST_CONTINUEWITHUNKNOWNRC.set = 1;
  TEST_CONTINUEWITHUNKNOWNRC.value = EXDEV;
  const Case cases[] = {
      {EXDEV, "rename", 131, 106},    // the flag's own error number
      {EINVAL, "open", 131, 106},     // any other unknown one
      {EOVERFLOW, "stat", 131, 106},  // the flag wins over the overflow mapping
      {300, "open", 131, 106},       {ENOENT, "open", 104, 104},  // known codes stay
      {ESPIPE, "read", 815, 815},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psTransErrno(c.err, c.op), c.raw) << c.err;
    EXPECT_EQ(TransErrno(c.err, c.op), c.want) << c.err;
  }
}

TEST(TransErrno, KeepsErrno) {
  errno = EMFILE;
  EXPECT_EQ(TransErrno(EINVAL, "open"), 131);
  EXPECT_EQ(errno, EMFILE);
}

}  // namespace
