// Test flag records: named switches with an optional number or text that the
// TESTFLAGS option sets at start-up (common/ut/testflags.h holds the table and
// the parsing) and code in every layer reads to change behaviour for testing.
// Set by the options processing, read without locks.
#pragma once

// One test flag: code tests `set`; `value` replaces a built-in constant while
// the flag is set (for INSTRUMENT it holds instrumentation class bits); `text`
// is the flag's own copy of a quoted text, or null.
struct TestFlag {
  unsigned char set;
  unsigned int value;
  char* text;
};

#define TEST_FLAG(name, var) extern TestFlag var;
#include "common/unx/testflags.def"
#undef TEST_FLAG
