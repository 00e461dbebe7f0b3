// Which run-time checker a test program is built with, for the few tests that
// cannot run under one; a skip names the reason.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define RVQ_THREAD_CHECKER 1
#else
#define RVQ_THREAD_CHECKER 0
#endif

// Skips the current test in the ThreadSanitizer build; why says what of the
// test the checker cannot run.
#define SKIP_UNDER_THREAD_CHECKER(why)                                          \
  do {                                                                          \
    if (RVQ_THREAD_CHECKER) GTEST_SKIP() << "under ThreadSanitizer: " << (why); \
  } while (0)
