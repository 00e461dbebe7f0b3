#include "tools/rvqserver/srvprofile.h"

#include <gtest/gtest.h>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

TEST(SrvProfile, ReadsEveryKey) {
  SrvProfile p;
  std::string why;
  ASSERT_EQ(srvParseProfile("# the test server\n"
                            "name  TESTSRV   # trailing comment\n"
                            "type\tAIX\r\n"
                            "\n"
                            "level 7.1.3.65535\n"
                            "charset 22\n"
                            "funcmap 00112233445566778899aabbccddeeFF\n"
                            "authentication 0\n"
                            "signonresult 3\n"
                            "authresult 4\n"
                            "authresultex 3\t1\n"
                            "registration open\n"
                            "expiry auth\n"
                            "confirm no\n"
                            "compression client\n"
                            "leaderanswers enhanced\n",
                            &p, &why),
            RC_OK)
      << why;
  EXPECT_EQ(p.name, "TESTSRV");
  EXPECT_EQ(p.type, "AIX");
  EXPECT_EQ(p.level[0], 7);
  EXPECT_EQ(p.level[3], 65535);
  EXPECT_EQ(p.charSet, 22);
  EXPECT_EQ(p.funcMap[0], 0x00);
  EXPECT_EQ(p.funcMap[1], 0x11);
  EXPECT_EQ(p.funcMap[15], 0xff);
  EXPECT_EQ(p.authentication, 0);
  EXPECT_EQ(p.signOnResult, 3);
  EXPECT_EQ(p.authResult, 4);
  EXPECT_EQ(p.authResultNode, 3);
  EXPECT_EQ(p.authResultUser, 1);
  EXPECT_TRUE(p.openRegistration);
  EXPECT_EQ(p.expiry, SrvExpiry::auth);
  EXPECT_EQ(p.confirmResp, SRV_CONFIRM_NO);
  EXPECT_EQ(p.compression, SRV_COMPRESSION_CLIENT);
  EXPECT_TRUE(p.enhancedLeaderAnswers);
}

TEST(SrvProfile, RefusesBadLinesAndKeepsTheDefaults) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"name\n", "line 2: name must have 1 to 64 bytes"},
      {"name "
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
       "line 2: name must have 1 to 64 bytes"},
      {"type AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", "line 2: type must have 1 to 32 bytes"},
      {"\nlevel 1.2.3\n", "line 3: level must be V.R.L.S"},
      {"level 1.2.3.65536\n", "line 2: level must be V.R.L.S"},
      {"level 1.2.3.4.5\n", "line 2: level must be V.R.L.S"},
      {"level -1.2.3.4\n", "line 2: level must be V.R.L.S"},
      {"charset 21x\n", "line 2: charset must be 21 or 22"},
      {"funcmap 0011\n", "line 2: funcmap must be 32 hex digits"},
      {"funcmap 0011223344556677889900112233445g\n", "line 2: funcmap must be 32 hex digits"},
      {"colour blue\n", "line 2: unknown key"},
      // Bit 21 (byte 2, 0x04) without bit 16 (byte 2, 0x80); with it the map is taken.
      {"funcmap 00000400000000000000000000000000\n", "line 2: funcmap with bit 21 must have bit 16"},
      {"funcmap 00008400000000000000000000000000\nlevel x\n", "line 3: level must be V.R.L.S"},
      {"authentication 256\n", "line 2: the value must be 0 to 255"},
      {"signonresult -1\n", "line 2: the value must be 0 to 255"},
      {"authresult 1 2\n", "line 2: authresult must be 0 to 255"},
      {"authresultex 1\n", "line 2: authresultex must be two numbers 0 to 255"},
      {"registration 1\n", "line 2: registration must be open or closed"},
      {"expiry 19\n", "line 2: expiry must be none, signon or auth"},
      {"confirm 2\n", "line 2: confirm must be yes or no"},
      {"compression 3\n", "line 2: compression must be yes, no or client"},
      {"leaderanswers both\n", "line 2: leaderanswers must be plain or enhanced"},
      {"txngrouplimit 0\n", "line 2: txngrouplimit must be 1 to 65535"},
      {"txngrouplimit 65536\n", "line 2: txngrouplimit must be 1 to 65535"},
      {"subfile 256\n", "line 2: subfile must be 0 to 255"},
      {"commtimeout 99999999999\n", "line 2: commtimeout must be a number of seconds"},
      {"dropverb 0\n", "line 2: dropverb must be a count from 1"},
      {"dropverb 3 4\n", "line 2: dropverb must be a count from 1"},
      {"endtxnvote 1 5\n", "line 2: endtxnvote must be K R [C], R one of 2 4 9 11 12 13 32 41 44"},
      {"endtxnvote 1\n", "line 2: endtxnvote must be K R [C], R one of 2 4 9 11 12 13 32 41 44"},
      {"deleteabort 1 0\n", "line 2: deleteabort must be K R [C], R 1 to 255"},
      {"lanpaths 2 256\n", "line 2: lanpaths must be K N, N 1 to 255"},
      {"verbabort NoSuchVerb 5\n", "line 2: verbabort must be V R [K [C]], V a verb name, R 1 to 255"},
      {"verbabort GroupHandler 0\n", "line 2: verbabort must be V R [K [C]], V a verb name, R 1 to 255"},
      {"verbabort GroupHandler 5 0\n", "line 2: verbabort must be V R [K [C]], V a verb name, R 1 to 255"},
      {"verbabort GroupHandler\n", "line 2: verbabort must be V R [K [C]], V a verb name, R 1 to 255"},
      {"raiselength SignOnResp 65536\n", "line 2: raiselength must be V L, V a verb name, L 1 to 65535 (to 4294967295 for an extended verb)"},
      {"raiselength NoSuchVerb 5\n", "line 2: raiselength must be V L, V a verb name, L 1 to 65535 (to 4294967295 for an extended verb)"},
      {"raiselength IdentifyResp 0\n", "line 2: raiselength must be V L, V a verb name, L 1 to 65535 (to 4294967295 for an extended verb)"},
      {"raiselength IdentifyResp\n", "line 2: raiselength must be V L, V a verb name, L 1 to 65535 (to 4294967295 for an extended verb)"},
      {"restoresessions 0\n", "line 2: restoresessions must be 1 to 255"},
      {"restoresessions 256\n", "line 2: restoresessions must be 1 to 255"},
      {"restorejoinwait 0\n", "line 2: restorejoinwait must be 1 to 3600 seconds"},
      {"slowdata 0\n", "line 2: slowdata must be 1 to 10000 milliseconds"},
      {"slowdata 10001\n", "line 2: slowdata must be 1 to 10000 milliseconds"},
      {"clockahead 0\n", "line 2: clockahead must be 1 to 86400 seconds"},
      {"clockahead 86401\n", "line 2: clockahead must be 1 to 86400 seconds"},
      {"restartrefuse yes\n", "line 2: restartrefuse takes no value"},
      {"mgmtclass\n", "line 2: mgmtclass must be 1 to 30 upper-case letters, digits or '_'"},
      {"mgmtclass lower\n", "line 2: mgmtclass must be 1 to 30 upper-case letters, digits or '_'"},
      {"events\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 13999\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 14990-15000\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 14960-14950\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 14951-\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 14951 x\n", "line 2: events must be N or N-M items within 14000 to 14999"},
      {"events 0000014951\n", "line 2: events must be N or N-M items within 14000 to 14999"},
  };
  // Each text follows a good line, which must not take effect either.
  for (const Case& c : cases) {
    SrvProfile p;
    p.name = "KEPT";
    std::string why;
    EXPECT_EQ(srvParseProfile(std::string("name X\n") + c.text, &p, &why), RC_INVALID_PARM)
        << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    EXPECT_EQ(p.name, "KEPT") << c.text;
  }
}

TEST(SrvProfile, VerbAbortNamesItsVerbByTheCatalogue) {
  struct Case {
    const char* text;
    unsigned code, reason, at, count;
  } const kCases[] = {
      {"verbabort BackRenameEnhanced 41\n", VB_BackRenameEnhanced, 41, 1, 1},
      {"verbabort GroupHandler 9 3\n", VB_GroupHandler, 9, 3, 1},
      {"verbabort ObjectDel 255 2 0\n", VB_ObjectDel, 255, 2, 0},
  };
  for (const Case& c : kCases) {
    SrvProfile p;
    std::string why;
    ASSERT_EQ(srvParseProfile(c.text, &p, &why), RC_OK) << c.text << why;
    EXPECT_EQ(p.faults.verbAbortCode, c.code) << c.text;
    EXPECT_EQ(p.faults.verbAbortReason, c.reason) << c.text;
    EXPECT_EQ(p.faults.verbAbortAt, c.at) << c.text;
    EXPECT_EQ(p.faults.verbAbortCount, c.count) << c.text;
  }
}

TEST(SrvProfile, ReadsSessionAttributesAndFaults) {
  SrvProfile p;
  std::string why;
  ASSERT_EQ(srvParseProfile("txngrouplimit 10000\ncommtimeout 5\nsubfile 2\n"
                            "maxmountpoints 999\ndropverb 7\nendtxnvote 3 44 0\n"
                            "confirmno 2\ndeleteabort 1 41 3\nrtrvconfirm 1\nrtrvreason5 2\ndescconfirm 5\n"
                            "dropdata 9\nlanpaths 2 3\nrestartrefuse\nnqrcut 4\nrestoresessions 4\n"
                            "restorejoinwait 30\nslowdata 250\nclockahead 3600\n"
                            "events 14951-14953 14000\nevents 14999\nmgmtclass SECOND\n",
                            &p, &why),
            RC_OK)
      << why;
  EXPECT_EQ(p.txnGroupLimit, 10000);
  EXPECT_EQ(p.commTimeout, 5u);
  EXPECT_EQ(p.subfileBackup, 2);
  EXPECT_EQ(p.maxMountPoints, 999);
  const SrvFaults& f = p.faults;
  EXPECT_EQ(f.dropVerb, 7u);
  EXPECT_EQ(f.endTxnVoteAt, 3u);
  EXPECT_EQ(f.endTxnReason, 44);
  EXPECT_EQ(f.endTxnVoteCount, 0u);
  EXPECT_EQ(f.confirmNoAt, 2u);
  EXPECT_EQ(f.deleteAbortAt, 1u);
  EXPECT_EQ(f.deleteAbortReason, 41);
  EXPECT_EQ(f.deleteAbortCount, 3u);
  EXPECT_EQ(f.rtrvConfirmAfter, 1u);
  EXPECT_EQ(f.rtrvReason5At, 2u);
  EXPECT_EQ(f.descConfirmAfter, 5u);
  EXPECT_EQ(f.dropDataAfter, 9u);
  EXPECT_EQ(f.lanPathsAfter, 2u);
  EXPECT_EQ(f.lanPaths, 3);
  EXPECT_TRUE(f.restartRefuse);
  EXPECT_EQ(f.nqrCutAfter, 4u);
  EXPECT_EQ(f.slowDataMs, 250u);
  EXPECT_EQ(f.clockAheadSec, 3600u);
  EXPECT_EQ(p.restoreSessions, 4u);
  EXPECT_EQ(p.restoreJoinWait, 30u);
  EXPECT_EQ(p.events, (std::vector<unsigned>{14951, 14952, 14953, 14000, 14999}));
  EXPECT_EQ(p.mgmtClasses, std::vector<std::string>{"SECOND"});
  // Without a count one EndTxn is voted down.
  SrvProfile q;
  ASSERT_EQ(srvParseProfile("endtxnvote 2 2\n", &q, &why), RC_OK) << why;
  EXPECT_EQ(q.faults.endTxnVoteCount, 1u);
}

TEST(SrvProfile, LoadsAFileAndRefusesALink) {
  testsupport::TempDir dir;
  std::string path = dir.write("p", "name FROMFILE\n");
  SrvProfile p;
  std::string why;
  EXPECT_EQ(srvLoadProfile(path.c_str(), &p, &why), RC_OK) << why;
  EXPECT_EQ(p.name, "FROMFILE");
  ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(srvLoadProfile(dir.file("link").c_str(), &p, &why), RC_NOT_FOUND);
  EXPECT_EQ(srvLoadProfile(dir.file("missing").c_str(), &p, &why), RC_NOT_FOUND);
}

}  // namespace
