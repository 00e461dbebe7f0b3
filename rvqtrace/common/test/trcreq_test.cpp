/*
 * Checks keyword lookup, flag parsing and verb building of the request code without opening a
 * pipe. Two tests run tables of cases, and the last reads the built bytes back at fixed offsets. A
 * local helper takes a command line through GetCmd, GetQueryType and ParseFlags in that order,
 * because ParseFlags decides by command and query type which flags it admits. The parameters it
 * returns then serve as input for the Build functions.
 */
#include "rvqtrace/common/trcreq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unx/byteorder.h"
#include "common/ut/trcpipe.h"
#include "common/ut/verbcodes.h"

namespace {

// Parses a command line as main does: the command word, then its flags.
struct Parsed {
  int rc;
  requesterParms parms;
};
// The char pointers lead into words, which lives only for this call; parms keeps its own strings,
// so the result stays valid. A query needs a second word, since args[1] is read for it.
Parsed parse(std::vector<std::string> words, int first) {
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  Parsed p{};
  p.parms.command = GetCmd(args[0]);
  if (p.parms.command == trcQuery) p.parms.queryType = GetQueryType(args[1]);
  p.rc = ParseFlags(static_cast<int>(args.size()), args.data(), first, &p.parms);
  return p;
}

TEST(TraceRequest, KeywordsAndAbbreviations) {
  struct Case {
    const char* word;
    int cmd, qt, flag;
  };
  // Each word goes through all three tables, so a row also proves where it must not match: "p" is
  // PIDS, yet not the prefix flag, which needs five letters as in "pipen".
  const Case cases[] = {
      {"e", trcEnable, trcQtUnknown, trcFlagTarget},
      {"Disab", trcDisable, trcQtUnknown, trcFlagTarget},
      {"HELP", trcHelp, trcQtUnknown, trcFlagTarget},
      {"q", trcQuery, trcQtUnknown, trcFlagTarget},
      {"queryx", trcUnknown, trcQtUnknown, trcFlagTarget},
      {"p", trcUnknown, trcPids, trcFlagTarget},
      {"tr", trcUnknown, trcTrace, trcFlagTarget},
      {"de", trcUnknown, trcQtUnknown, trcFlagTarget},
      {"deb", trcUnknown, trcQtUnknown, trcFlagDebug},
      {"f", trcUnknown, trcQtUnknown, trcFlagFilter},
      {"pipen", trcUnknown, trcQtUnknown, trcFlagPrefix},
      {"pipe", trcUnknown, trcQtUnknown, trcFlagTarget},
      {"", trcUnknown, trcQtUnknown, trcFlagTarget},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCmd(c.word), c.cmd) << c.word;
    EXPECT_EQ(GetQueryType(c.word), c.qt) << c.word;
    EXPECT_EQ(GetRequesterFlag(c.word), c.flag) << c.word;
  }
}

TEST(TraceRequest, FlagsByCommand) {
  struct Case {
    std::vector<std::string> words;
    // Index of the first flag: 2 after a command and its process id or after QUERY PIDS, 3 after
    // QUERY TRACE and its process id.
    int first;
    int rc;
    std::string prefix, filter, targetFlags;
  };
  const std::vector<Case> cases = {
      {{"e", "1234", "-traceflags=all"}, 2, 0, "", "", std::string("-traceflags=all\0", 16)},
      {{"enable", "1", "-tracefile=/t/f", "-PIPEN=/p/"},
       2,
       0,
       "/p/",
       "",
       std::string("-tracefile=/t/f\0", 16)},
      {{"query", "pids", "-pipen=/x"}, 2, 400, "", "", ""},
      {{"query", "pids", "-filter"}, 2, 400, "", "", ""},
      {{"query", "pids", "-f=rvq*"}, 2, 0, "", "rvq*", ""},
      {{"query", "pids", "-ALL"}, 2, 400, "", "", ""},
      {{"disable", "1", "-filter=x"}, 2, 400, "", "", ""},
      {{"disable", "1", "-pipenameprefix"}, 2, 400, "", "", ""},
      {{"q", "t", "1", "-ON"}, 3, 0, "", "", std::string("-ON\0", 4)},
      {{"e", "1", "plain"}, 2, 0, "", "", std::string("plain\0", 6)},
      {{"e", "1", std::string(2046, 'x')}, 2, 102, "", "", ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.words, c.first);
    EXPECT_EQ(p.rc, c.rc) << c.words.back();
    // A failed parse may leave the fields partly filled, so they are compared only after rc 0.
    if (c.rc != 0) continue;
    EXPECT_EQ(p.parms.prefix, c.prefix) << c.words.back();
    EXPECT_EQ(p.parms.filter, c.filter) << c.words.back();
    EXPECT_EQ(p.parms.targetFlags, c.targetFlags) << c.words.back();
  }
}

TEST(TraceRequest, VerbsCarryTheFlagList) {
  // The filler makes a byte that the first builder leaves unset show up as non-zero.
  std::vector<unsigned char> buf(TRC_VERB_MAX, 0xEE);
  Parsed e = parse({"e", "1234", "-traceflags=all"}, 2);
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(e.parms.targetFlagLen, 17);
  unsigned len = BuildEnable(buf.data(), e.parms);
  EXPECT_EQ(len, 67u);
  EXPECT_EQ(GetTwo(buf.data()), 12);
  EXPECT_EQ(buf[2], 8);
  EXPECT_EQ(buf[3], 0xA5);
  EXPECT_EQ(GetFour(buf.data() + 4), VB_ClientTraceEnableCmd);
  EXPECT_EQ(GetFour(buf.data() + 8), 67u);
  EXPECT_EQ(GetTwo(buf.data() + 12), 1);
  EXPECT_EQ(GetTwo(buf.data() + 14), 0);
  EXPECT_EQ(GetTwo(buf.data() + 16), 17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 50, 17),
            std::string("-traceflags=all\0\0", 17));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 18, 32), std::string(32, '\0'));

  Parsed q = parse({"q", "t", "1234", "-ALL"}, 3);
  // buf still holds the enable verb, whose list had 'f' at offset 56; the zero expected there
  // shows that BuildQuery clears it.
  len = BuildQuery(buf.data(), q.parms);
  EXPECT_EQ(len, 57u);
  EXPECT_EQ(GetFour(buf.data() + 4), VB_ClientTraceQueryCmd);
  EXPECT_EQ(GetTwo(buf.data() + 16), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 50, 7), std::string("-ALL\0\0\0", 7));

  len = BuildDisable(buf.data());
  EXPECT_EQ(len, 46u);
  EXPECT_EQ(GetFour(buf.data() + 4), VB_ClientTraceDisableCmd);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 14, 32), std::string(32, '\0'));
}

}  // namespace
