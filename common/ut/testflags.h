// Test flags: the table of the flag records (common/unx/testflagrec.h), the
// parsing of a TESTFLAGS value that sets them at start-up, and their listings.
// Set by the options processing, read without locks.
#pragma once

#include "common/unx/testflagrec.h"

// A row of the test flag table; the table ends with a row whose name is null.
struct TestClass {
  const char* name;
  TestFlag* flag;
};

extern const TestClass TestClassTable[];

// Number of flags in TestClassTable (without the closing row).
constexpr int TEST_FLAG_COUNT = 266;

// Sets test flags from a TESTFLAGS value: blank-separated tokens NAME,
// NAME:number, NAME:"text", INSTRUMENT:class/class, or ALL. 0, or -1 on the
// first bad token (the tokens before it keep their effect).
int trProcTestFlags(char* list);
int trProcTestFlags(char* list, const TestClass* table);

// Exact, case-sensitive lookup of a flag name: row index or -1.
int FindSimple(char* name, const TestClass* table);

// Switches every flag of TestClassTable off, value 0, and frees its text.
// The trace object's creation and deletion call it.
void trClearTestFlags();
