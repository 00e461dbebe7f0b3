// The LIST and SHOW OPTTABLE listings, read back from standard output
// redirected to a file (so the width is 1,024 columns and nothing wraps).
#include "client/clc/clclist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/testsupport/tempdir.h"

namespace {

// Runs f with standard output going to a file; what it printed.
template <class F>
std::string captured(F f) {
  // Flushing first sends text buffered earlier to the real output instead of the file. The
  // expectations inside f report on standard output too, so a failing one leaves its report in the
  // captured text.
  testsupport::TempDir dir;
  std::string path = dir.file("out");
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* out = fopen(path.c_str(), "w");
  dup2(fileno(out), STDOUT_FILENO);
  f();
  // What f printed may still sit in the stdio buffer. It has to reach the file before the saved
  // descriptor is put back, or it would go to the real output and be missing from the result.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  fclose(out);
  return testsupport::readFile(path);
}

char* text(std::string& s) { return s.data(); }

// Capitals mark the shortest accepted abbreviation. Ignoring case puts Selective before SET, since
// l comes before t; a comparison by byte would put SET first, a capital E being lower than a small
// e.
TEST(Listing, CommandTableSortedWithoutRegardToCase) {
  EXPECT_EQ(captured([] { EXPECT_EQ(clcPrintTable(nullptr, nullptr), 0); }),
            "Command Table: \n"
            "?, Archive, Backup, Cancel, Delete, EXPire, GENerate, Help, Incremental, LIST, LOOP, "
            "MAcro, "
            "MONitor, MORvex, PREview, Query, QUIt, RESTArt, REStore, RETrieve, SCHedule, "
            "Selective, SET, SHOW, TEST, WITHDraw\n");
}

TEST(Listing, OneOrTwoWords) {
  struct Case {
    const char* word1;
    const char* word2;
    const char* want;
  };
  const Case cases[] = {
      {"help", nullptr,
       "No sub-commands for command: 'Help'\n\nNo options are valid for command: 'Help'\n\n"},
      {"filespace", nullptr,
       "'Filespace' is a sub-command of command: 'Delete'\n"
       "'Filespace' is a sub-command of command: 'Query'\n"},
      {"xyz", nullptr, "'xyz' is not a known command or sub-command.\n"},
      {"q", "xyz", "'q xyz' is not a known command.\n"},
      {"q", "inclexcl", "Valid Options for Command 'Query INCLexcl':\nDETail\n"},
      {"q", "access", "No options are valid for command: 'Query ACcess'\n"},
      {"restore", "backupset",
       "Valid Options for Command 'REStore BACKUPSET':\nBACKUPSetnames, DIRSonly, FILESOnly, "
       "IFnewer, LOCATion, PP, PRESERvepath, QUIet, REPlace, RESTOREMigstate, "
       "RESTORECheckstubaccess, SKIPNTPermissions, SUBDir\n"},
  };
  for (const Case& c : cases) {
    // A missing second word must reach clcPrintTable as a null pointer, so the empty string in w2
    // is only a filler and is not passed on.
    std::string w1 = c.word1, w2 = c.word2 ? c.word2 : "";
    std::string out =
        captured([&] { EXPECT_EQ(clcPrintTable(text(w1), c.word2 ? text(w2) : nullptr), 0); });
    EXPECT_EQ(out, c.want) << c.word1;
  }
  std::string q = "q";
  std::string out = captured([&] { clcPrintTable(text(q), nullptr); });
  EXPECT_EQ(out.rfind("Sub-command Table for Command 'Query':\n", 0), 0u) << out;
  const std::string end = "\nNo options are valid for command: 'Query'\n\n";
  // Without this check a short output would make the unsigned subtraction below wrap, and substr
  // would throw instead of the test failing with a message.
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  std::string a = "archive";
  out = captured([&] { clcPrintTable(text(a), nullptr); });
  EXPECT_EQ(out.rfind("No sub-commands for command: 'Archive'\n\nValid Options for Command "
                      "'Archive':\nARCHSymlinkasfile, ARCHMc, ",
                      0),
            0u)
      << out;
}

// The first letters, as many as the minimum, are shown in capitals and the rest in small letters,
// whatever the case of the keyword: RESTORE with 3 gives REStore, restore with 7 gives RESTORE. A
// minimum above the length, such as 4 for SET, or a keyword of 65 characters gives the error text
// and one printed line.
TEST(Listing, KeywordsShowTheirAbbreviation) {
  struct Case {
    const char* keyword;
    unsigned char minimum;
    const char* want;
    const char* line;
  };
  const std::string long65(65, 'A');
  const Case cases[] = {
      {"RESTORE", 3, "REStore", ""},
      {"restore", 7, "RESTORE", ""},
      {"?", 1, "?", ""},
      {"SET", 4, "<ERROR>", "Min abbrev 4 for SET is greater then string length!\n"},
      {long65.c_str(), 1, "<ERROR>", nullptr},
  };
  for (const Case& c : cases) {
    // The buffer is not initialised, so each case, the refused ones included, needs PrintMinAbbrev
    // to leave a terminated text in it.
    char out[CLC_KEYWORD_SHOWN];
    std::string printed = captured([&] { PrintMinAbbrev(c.keyword, c.minimum, out); });
    EXPECT_STREQ(out, c.want) << c.keyword;
    EXPECT_EQ(printed, c.line != nullptr ? c.line : "String " + long65 + " too long!\n");
  }
}

TEST(Listing, OptTableFiltersByPattern) {
  std::string zel = "zel*";
  std::string out = captured([&] { EXPECT_EQ(clcShowOptTable(text(zel)), 0); });
  EXPECT_EQ(out.rfind("Option Name         : ZELEXPhome\nServer administered : NO\n"
                      "*** This option retired at version 1 release 0 ***\n\n",
                      0),
            0u)
      << out;
  // A retired option has its retirement line between the administered line and the blank line. A
  // blank line straight after NO would therefore be an option still in use that the pattern let
  // through.
  EXPECT_EQ(out.find("Server administered : NO\n\n"), std::string::npos) << "a live option";
  std::string comp = "COMP*";
  out = captured([&] { clcShowOptTable(text(comp)); });
  for (const char* name : {"COMPRESSAlways", "COMPRESSIon", "COMPUtername"})
    EXPECT_NE(out.find(std::string("Option Name         : ") + name + "\n"), std::string::npos)
        << name;
  EXPECT_EQ(out.find("retired"), std::string::npos);
  std::string all = captured([] { clcShowOptTable(nullptr); });
  EXPECT_NE(all.find("RVQCDEFaultcommand\nServer administered : YES\n*** This option retired at "
                     "version 1 release 0"),
            std::string::npos);
}

}  // namespace
