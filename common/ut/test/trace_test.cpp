#include "common/ut/trace.h"

#include <gtest/gtest.h>

#include <cerrno>

static const char trSrcFile[] = "trace_test.cpp";

namespace {
int evaluated = 0;
int sideEffect() { return ++evaluated; }
}  // namespace

TEST(TraceSeam, DisabledClassEvaluatesNoArgument) {
  TR_GENERAL = 0;
  evaluated = 0;
  TRACE(TR_GENERAL, "%d\n", sideEffect());
  EXPECT_EQ(evaluated, 0);
}

TEST(TraceSeam, TraceKeepsErrno) {
  TR_GENERAL = 1;
  errno = EACCES;
  TRACE(TR_GENERAL, "line %d\n", 1);
  trLogPrintf(trSrcFile, __LINE__, TR_GENERAL, "log %s\n", "x");
  TR_GENERAL = 0;
  EXPECT_EQ(errno, EACCES);
}
