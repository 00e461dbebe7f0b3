// The test flag table and the parsing of a TESTFLAGS value.
#include "common/ut/testflags.h"

#include <strings.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/string/match.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

// Turns a TESTFLAGS string into settings of global flag records and lists those that are on.
// trProcTestFlags takes the string token by token: parseToken splits a token into name, value and
// text, FindSimple finds the table row, and setFlag writes the record that row points to. The
// records are shared state, changed here without a lock, and own their text as heap memory. The
// loops over a table stop at its closing null name.
static const char trSrcFile[] = "testflags.cpp";

#define TEST_FLAG(name, var) {name, &var},
const TestClass TestClassTable[] = {
#include "common/unx/testflags.def"
    {nullptr, nullptr},
};
#undef TEST_FLAG

namespace {

// Instrumentation classes a value of INSTRUMENT may name, by bit.
struct InstrClass {
  const char* name;
  unsigned bit;
};
const InstrClass kInstrClasses[] = {{"DETAIL", 1}, {"API", 2}, {"DBOPS", 4}};

void upperAscii(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

char* copyText(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// text must not be flag->text itself, because the old text is freed before the new one is copied.
// If the copy cannot be allocated, the flag is still on, with a null text.
void setFlag(TestFlag* flag, unsigned value, const char* text) {
  if (flag->text) rvqFree(flag->text, trSrcFile, __LINE__);
  flag->set = 1;
  flag->value = value;
  flag->text = copyText(text);
}

// The OR of the instrumentation class bits of "name/name/..."; -1 for a name
// outside the classes.
long instrumentBits(const char* list) {
  // "API/DBOPS" gives 2 | 4 = 6, and a repeated name changes nothing. An empty list or a trailing
  // slash leaves a name of length 0, which matches no class and gives -1.
  unsigned bits = 0;
  const char* p = list;
  for (;;) {
    const char* end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    bool found = false;
    for (const InstrClass& c : kInstrClasses) {
      // The length test is needed because strncasecmp over n characters alone would accept "AP"
      // for "API".
      if (strlen(c.name) == n && strncasecmp(c.name, p, n) == 0) {
        bits |= c.bit;
        found = true;
      }
    }
    if (!found) return -1;
    if (!end) return bits;
    p = end + 1;
  }
}

// Parses one token into name, value and text; -1 when it is malformed.
int parseToken(char* token, char*& name, unsigned& value, char* text, bool& hasText) {
  value = 0;
  hasText = false;
  char* colon = strchr(token, ':');
  if (colon) *colon = '\0';
  // The colon has become a terminator by now, so only the name is raised to upper case and a
  // quoted text keeps its case.
  upperAscii(token);
  name = token;
  if (!colon) return 0;
  char* rest = colon + 1;
  if (strcmp(name, "INSTRUMENT") == 0) {
    long bits = instrumentBits(rest);
    if (bits < 0) return -1;
    value = static_cast<unsigned>(bits);
    return 0;
  }
  if (*rest == '"') {
    char* cursor = rest;
    if (GetQuotedToken(&cursor, text) != 0) return -1;
    // The quoted text must be the whole value.
    while (*cursor == ' ') ++cursor;
    if (*cursor) return -1;
    hasText = true;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  long v = strtol(rest, &end, 10);
  // end == rest refuses "NAME:" with nothing behind the colon, and *end refuses "12x".
  if (end == rest || *end != '\0' || errno == ERANGE) return -1;
  // The value is 32 bits wide: a number that needs more is refused, not wrapped.
  if (v < INT32_MIN || v > static_cast<long>(UINT32_MAX)) return -1;
  // -1 is kept as 4294967295; trPrintEnabledTestFlags casts it back and lists -1.
  value = static_cast<unsigned>(v);
  return 0;
}

}  // namespace

int FindSimple(char* name, const TestClass* table) {
  for (int i = 0; table[i].name; ++i)
    if (strcmp(table[i].name, name) == 0) return i;
  return -1;
}

int trProcTestFlags(char* list, const TestClass* table) {
  trErrnoGuard keep;
  if (!list) return 0;
  char* p = list;
  char token[TR_TOKEN_MAX + 1];
  while (trNextToken(&p, token)) {
    char* name = nullptr;
    unsigned value = 0;
    char text[1280];
    bool hasText = false;
    if (parseToken(token, name, value, text, hasText) != 0) return -1;
    const char* textP = hasText ? text : nullptr;
    // Taken before the table lookup. Value and text go to each row, so ALL:3 gives every flag the
    // value 3.
    if (strcmp(name, "ALL") == 0) {
      for (const TestClass* c = table; c->name; ++c) setFlag(c->flag, value, textP);
      continue;
    }
    int idx = FindSimple(name, table);
    if (idx < 0) return -1;
    setFlag(table[idx].flag, value, textP);
    // Tested after each named token, so a later token that switches TEST_SHOWALLCONSISTENTRC on is
    // undone at once. The table comparison keeps a run over another table from forcing these
    // globals.
    if (table == TestClassTable && TEST_DISABLECONSISTENTRC.set) {
      TEST_IGNOREPRESCHEDULECMD.set = 1;
      TEST_IGNOREPOSTSCHEDULECMD.set = 1;
      TEST_SHOWALLCONSISTENTRC.set = 0;
    }
  }
  return 0;
}

int trProcTestFlags(char* list) { return trProcTestFlags(list, TestClassTable); }

void trClearTestFlags() {
  for (const TestClass* c = TestClassTable; c->name; ++c) {
    if (c->flag->text) rvqFree(c->flag->text, trSrcFile, __LINE__);
    // Must follow the free, or the next setFlag would free the same text again.
    c->flag->text = nullptr;
    c->flag->set = 0;
    c->flag->value = 0;
  }
}

int trQueryTestFlags() {
  trErrnoGuard keep;
  printf("Test Class Table:\n");
  for (const TestClass* c = TestClassTable; c->name; ++c)
    printf("%s%s", c == TestClassTable ? "" : ", ", c->name);
  printf("\n");
  return 0;
}

int trPrintEnabledTestFlags() {
  trErrnoGuard keep;
  if (!trCanOutPut()) return 0;
  trOutTSTrMessage("Current testflags enabled: \n");
  char line[1400];
  for (const TestClass* c = TestClassTable; c->name; ++c) {
    const TestFlag* f = c->flag;
    if (f->set != 1) continue;
    if (f == &TEST_INSTRUMENT) {
      char names[100] = "";
      // Value 5 lists DETAIL and DBOPS, separated by blanks rather than by the slashes the parser
      // takes.
      for (const InstrClass& ic : kInstrClasses) {
        if (!(f->value & ic.bit)) continue;
        size_t used = strlen(names);
        snprintf(names + used, sizeof names - used, "%s ", ic.name);
      }
      snprintf(line, sizeof line, "%s:%s\n", c->name, names);
    } else if (f->value == 0 && !f->text) {
      snprintf(line, sizeof line, "%s\n", c->name);
    } else if (f->value == 0) {
      snprintf(line, sizeof line, "%s:%s\n", c->name, f->text);
    } else {
      snprintf(line, sizeof line, "%s:%d\n", c->name, static_cast<int>(f->value));
    }
    trOutTrMessage(line);
  }
  return 0;
}
