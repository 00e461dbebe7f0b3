#include "common/pol/policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/pol/test/policyfixture.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/tracecapture.h"

using namespace testsupport;

namespace {

// Trace classes on for the life of a test.
struct TraceOn {
  unsigned char policy = TR_POLICY, session = TR_SESSION;
  TraceOn() {
    TR_POLICY = 1;
    TR_SESSION = 1;
  }
  ~TraceOn() {
    TR_POLICY = policy;
    TR_SESSION = session;
  }
};

const unsigned char kDate[7] = {0x07, 0xE9, 3, 14, 10, 20, 30};

// A set with every field the dump shows: SILVER arrives first, GOLD (the
// default) second, with an unknown class item that is skipped.
Bytes cannedSet() {
  return psCat({
      psText(PS_DOMAIN_NAME, "STANDARD"),
      psText(PS_SET_NAME, "ACTIVE"),
      psItem(PS_ACT_DATE, Bytes(kDate, kDate + 7)),
      psText(PS_DEFAULT_MC_NAME, "GOLD"),
      psNum(PS_DEFAULT_MC_NUM, 7, 4),
      psNum(PS_GRACE_MC_NUM, 9, 4),
      psNum(PS_GRACE_BACK_RET, 30, 2),
      psNum(PS_GRACE_ARCH_RET, 365, 2),
      psNested(
          PS_MC,
          {psText(PS_MC_NAME, "SILVER"), psNum(PS_MC_NUM, 2, 4), psText(PS_MC_DESC, "Silver data"),
           psNum(PS_MC_SPACE_MG_TECH, 3, 1), psNum(PS_MC_AUTO_MIG_NON_USE, 0, 2),
           psNum(PS_MC_MIG_REQ_BACKUP, 0, 1),
           psNested(PS_BCG, {psText(PS_CG_NAME, "STANDARD"), psNum(PS_CG_NUM, 21, 4),
                             psNum(PS_CG_FREQ, 0, 2), psNum(PS_CG_VER_DATA_EXISTS, 2, 2),
                             psNum(PS_CG_VER_DATA_DELETED, 1, 2), psNum(PS_CG_RETAIN_EXTRA, 30, 2),
                             psNum(PS_CG_RETAIN_ONLY, 60, 2), psNum(PS_CG_SERIAL, 1, 1),
                             psNum(PS_CG_MODE, 1, 1), psText(PS_CG_DEST, "BACKUPPOOL")})}),
      psNested(
          PS_MC,
          {psText(PS_MC_NAME, "GOLD"), psNum(PS_MC_NUM, 1, 4), psText(PS_MC_DESC, "Gold data"),
           psNum(PS_MC_SPACE_MG_TECH, 1, 1), psNum(PS_MC_AUTO_MIG_NON_USE, 14, 2),
           psNum(PS_MC_MIG_REQ_BACKUP, 1, 1), psText(PS_MC_MIG_DEST, "MIGPOOL"),
           psText(3999, "a newer server's item"),
           psNested(PS_BCG, {psText(PS_CG_NAME, "STANDARD"), psNum(PS_CG_NUM, 11, 4),
                             psNum(PS_CG_FREQ, 1, 2), psNum(PS_CG_VER_DATA_EXISTS, 3, 2),
                             psNum(PS_CG_VER_DATA_DELETED, 2, 2), psNum(PS_CG_RETAIN_EXTRA, 60, 2),
                             psNum(PS_CG_RETAIN_ONLY, 90, 2), psNum(PS_CG_SERIAL, 3, 1),
                             psNum(PS_CG_MODE, 2, 1), psText(PS_CG_DEST, "GOLDPOOL")}),
           psNested(PS_ACG, {psText(PS_CG_NAME, "STANDARD"), psNum(PS_CG_NUM, 12, 4),
                             psNum(PS_CG_FREQ, 0, 2), psNum(PS_CG_RETAIN_VERS, 365, 2),
                             psNum(PS_CG_SERIAL, 2, 1), psNum(PS_CG_MODE, 2, 1),
                             psText(PS_CG_DEST, "ARCHPOOL")})}),
  });
}

std::string expectedDump() {
  char dateText[DATE_TEXT_SIZE], timeText[TIME_TEXT_SIZE];
  nfDate d;
  memcpy(&d, kDate, sizeof d);
  dateFmt(&d, dateText, timeText);
  return std::string(
             "DumpPS ---------  Active Policy Set Dump  ----------\n"
             "        Domain Name: STANDARD\n"
             "       Act. PS Name: ACTIVE\n"
             "     Act. date/time: ") +
         dateText + " " + timeText +
         "\n"
         "    Default MC Name: GOLD\n"
         "    Def MC num. tag: 7\n"
         "        GPMC number: 9\n"
         "GPMC Back Retention: 30\n"
         "GPMC Arch Retention: 365\n"
         "      Number of MCs: 2\n"
         "    Longest MC name: 6\n"
         "    Has a backup CG: True\n"
         "  Has an archive CG: True\n"
         "################## MANAGEMENT CLASS ################\n"
         "                            Name: GOLD\n"
         "                          Number: 1\n"
         "                     Description: 'Gold data'\n"
         "      Space Management Technique: Auto\n"
         "       Auto Migrate on Non-Usage: 14\n"
         "Backup Required Before Migration: Yes\n"
         "  Destination for Migrated Files: MIGPOOL\n"
         "    ---- BACKUP Copy Group ----\n"
         "                 Name: STANDARD\n"
         "               Number: 11\n"
         "            Frequency: 1\n"
         "      Ver Data Exists: 3\n"
         "     Ver Data Deleted: 2\n"
         "    Retain Extra Vers: 60\n"
         "     Retain Only Vers: 90\n"
         "          Copy Serial: Shared Dynamic\n"
         "            Copy Mode: Absolute\n"
         "          Destination: GOLDPOOL\n"
         "    ---- ARCHIVE Copy Group ----\n"
         "                Name: STANDARD\n"
         "              Number: 12\n"
         "           Frequency: 0\n"
         "         Retain Vers: 365\n"
         "         Copy Serial: Shared Static\n"
         "           Copy Mode: Absolute\n"
         "         Destination: ARCHPOOL\n"
         "################## MANAGEMENT CLASS ################\n"
         "                            Name: SILVER\n"
         "                          Number: 2\n"
         "                     Description: 'Silver data'\n"
         "      Space Management Technique: None\n"
         "       Auto Migrate on Non-Usage: 0\n"
         "Backup Required Before Migration: No\n"
         "  Destination for Migrated Files: <NULL>\n"
         "    ---- BACKUP Copy Group ----\n"
         "                 Name: STANDARD\n"
         "               Number: 21\n"
         "            Frequency: 0\n"
         "      Ver Data Exists: 2\n"
         "     Ver Data Deleted: 1\n"
         "    Retain Extra Vers: 30\n"
         "     Retain Only Vers: 60\n"
         "          Copy Serial: Static\n"
         "            Copy Mode: Modified\n"
         "          Destination: BACKUPPOOL\n";
}

struct PolicyTest : ietest::PolicyFixture {
  int load(std::vector<Bytes> areas, const char* node = nullptr) {
    r.areas = std::move(areas);
    return pol->psqSendQuery(pol, r.session(), node);
  }
  std::string mcName(const char* name, psqCallType which = psqNodeSet) {
    S_mclass* mc = pol->psqGetMC(pol, name, which);
    return mc ? mc->name : "(none)";
  }
  std::string dirMC() {
    overRideMC* o7 = pol->psqGetOverRideMC(pol, PSQ_OVR_DIRMC);
    return o7 && o7->mcP ? o7->mcP->name : "(none)";
  }
  std::string archDirMC() {
    overRideMC* o8 = pol->psqGetOverRideMC(pol, PSQ_OVR_ARCHDIRMC);
    return o8 && o8->mcP ? o8->mcP->name : "(none)";
  }
};

TEST_F(PolicyTest, CannedSetLoadsAndDumpsTheSet) {
  TraceOn on;
  TraceCapture cap;
  Bytes set = cannedSet();
  // The set split over two responses: the walk goes on across verbs.
  size_t cut = psCat({psText(PS_DOMAIN_NAME, "STANDARD"), psText(PS_SET_NAME, "ACTIVE")}).size();
  ASSERT_EQ(load({Bytes(set.begin(), set.begin() + cut), Bytes(set.begin() + cut, set.end())}), 0);
  EXPECT_EQ(r.queried, "NODE1");

  std::vector<std::string> lines = cap.lines();
  std::string dump;
  bool after = false;
  for (const std::string& l : lines) {
    if (after && l.rfind("psqSendQuery: Using", 0) == 0) break;
    if (after) dump += l;
    if (l == "psqSendQuery: Active policy set for node: 'NODE1'\n") after = true;
  }
  EXPECT_TRUE(after);
  EXPECT_EQ(dump, expectedDump());

  PolicySet* s = pol->psqGetPolHdr(pol, psqNodeSet);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->numMCs, 2);
  EXPECT_EQ(s->mcList->name, std::string("GOLD"));  // newest first
}

TEST_F(PolicyTest, LookupsByNameAndNumber) {
  ASSERT_EQ(load({cannedSet()}), 0);
  S_mclass* def = pol->psqGetMC(pol, nullptr, psqNodeSet);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def->name, "DEFAULT");
  EXPECT_EQ(def->number, 7u);
  EXPECT_EQ(def->bcg, pol->psqGetMC(pol, "GOLD", psqNodeSet)->bcg);
  EXPECT_EQ(def->next, nullptr);
  EXPECT_EQ(pol->psqGetMC(pol, "", psqNodeSet), def);
  EXPECT_EQ(pol->psqGetMC(pol, "DEFAULT", psqNodeSet), def);
  EXPECT_EQ(mcName("gold"), "(none)");  // names are case-sensitive
  EXPECT_EQ(mcName("SILVER"), "SILVER");

  struct Case {
    unsigned number;
    const char* want;
  } cases[] = {{7, "DEFAULT"}, {9, "<Grace Period>"}, {2, "SILVER"}, {99, "<Unknown>"}};
  for (const Case& c : cases) {
    S_mclass* mc = pol->psqGetMC_N(pol, c.number, psqNodeSet);
    ASSERT_NE(mc, nullptr) << c.number;
    EXPECT_STREQ(mc->name, c.want) << c.number;
  }
  EXPECT_EQ(pol->psqGetMC_N(pol, 99, psqNodeSet)->number, 0u);
  EXPECT_STREQ(pol->psqGetMCName(pol, 9, psqNodeSet), "<Grace Period>");
  EXPECT_STREQ(pol->psqGetMCName(pol, 1, psqNodeSet), "GOLD");

  const char** list = pol->psqGetMCList(pol, psqNodeSet);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "GOLD");
  EXPECT_STREQ(list[1], "SILVER");
  EXPECT_EQ(list[2], nullptr);
  dsFree(list);
}

// Failure codes of the load, bad item lengths at every nesting level among
// them: a length below the header would loop for ever, one past the end
// would read beyond the area.
TEST_F(PolicyTest, FailingLoadsAnswerTheirCodes) {
  TraceOn on;
  Bytes goodMC = psClass("GOLD", 1, {psBcg(11, 30)});
  Bytes shortMC = psItem(PS_MC, psText(PS_MC_NAME, "GOLD"), 3);
  Bytes longMC = psItem(PS_MC, psText(PS_MC_NAME, "GOLD"), 200);
  Bytes badNameInMC = psItem(PS_MC, psItem(PS_MC_NAME, Bytes{'G'}, 2));
  Bytes pastEndInMC = psItem(PS_MC, psItem(PS_MC_NAME, Bytes{'G'}, 40));
  Bytes badInCG = psItem(PS_MC, psCat({psText(PS_MC_NAME, "GOLD"),
                                       psItem(PS_BCG, psItem(PS_CG_NUM, Bytes{0, 0, 0, 1}, 1))}));
  Bytes shortNumber =
      psItem(PS_MC, psCat({psText(PS_MC_NAME, "GOLD"), psItem(PS_MC_NUM, Bytes{0, 1})}));
  Bytes truncatedHeader = Bytes{0x00};
  struct Case {
    const char* what;
    Bytes area;
    int endRc;
    int want;
  } cases[] = {
      {"no default class", psCat({psHeader("NONE"), goodMC}), RC_FINISHED, RC_PS_NO_DEFAULT_MC},
      {"two backup groups",
       psCat({psHeader("GOLD"), psClass("GOLD", 1, {psBcg(1, 1), psBcg(2, 2)})}), RC_FINISHED,
       RC_PS_TWO_BACKUP_CG},
      {"two archive groups",
       psCat({psHeader("GOLD"), psClass("GOLD", 1, {psAcg(1, 1), psAcg(2, 2)})}), RC_FINISHED,
       RC_PS_TWO_ARCHIVE_CG},
      {"unknown top-level item", psCat({psHeader("GOLD"), psText(3010, "GOLD"), goodMC}),
       RC_FINISHED, RC_SESSION_FAILURE},
      {"length below the header", psCat({psHeader("GOLD"), psItem(PS_SET_NAME, {}, 0), goodMC}),
       RC_FINISHED, RC_SESSION_FAILURE},
      {"length past the end", psCat({psHeader("GOLD"), psItem(PS_SET_NAME, {'A'}, 90)}),
       RC_FINISHED, RC_SESSION_FAILURE},
      {"a partial header", psCat({psHeader("GOLD"), goodMC, truncatedHeader}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"class length below the header", psCat({psHeader("GOLD"), shortMC}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"class length past the end", psCat({psHeader("GOLD"), longMC}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"class item below its header", psCat({psHeader("GOLD"), badNameInMC}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"class item past the class", psCat({psHeader("GOLD"), pastEndInMC, goodMC}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"copy group item below its header", psCat({psHeader("GOLD"), badInCG}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"number shorter than its width", psCat({psHeader("GOLD"), shortNumber}), RC_FINISHED,
       RC_SESSION_FAILURE},
      {"server aborts", psCat({psHeader("GOLD"), goodMC}), RC_PS_NO_MATCH, RC_PS_NO_MATCH},
  };
  for (Case& c : cases) {
    r.endRc = c.endRc;
    EXPECT_EQ(load({c.area}), c.want) << c.what;
  }
  r.endRc = RC_FINISHED;
  EXPECT_EQ(load({psCat({psHeader("NONE"), goodMC})}), RC_PS_NO_DEFAULT_MC);
  EXPECT_EQ(pol->psqGetPolHdr(pol, psqNodeSet), nullptr);  // the set is discarded

  r.queryRc = -72;
  EXPECT_EQ(load({cannedSet()}), -72);
}

TEST_F(PolicyTest, UnknownTopLevelItemIsTraced) {
  TraceOn on;
  TraceCapture cap;
  EXPECT_EQ(load({psCat({psHeader("GOLD"), psText(4010, "X")})}), RC_SESSION_FAILURE);
  EXPECT_TRUE(cap.traced("psqSendQuery: Unknown item in PSQryResp verb\n"));
}

TEST_F(PolicyTest, DisabledQuerySendsNothing) {
  pol->psqDisableQuery(pol);
  EXPECT_EQ(load({cannedSet()}), 0);
  EXPECT_EQ(r.queries, 0);
  EXPECT_EQ(pol->psqGetPolHdr(pol, psqNodeSet), nullptr);
  pol->psqEnableQuery(pol);
  EXPECT_EQ(load({cannedSet()}), 0);
  EXPECT_EQ(r.queries, 1);
}

// The directory class without DIRMC: the class with the strictly greatest
// retain-only-version whose destination suits the session.
TEST_F(PolicyTest, DirectoryClassFollowsRetentionAndDestination) {
  struct Case {
    const char* what;
    bool bNas;
    const char* appl;
    bool secondB;  // a class C with B's value, received after B
    const char* want;
  } cases[] = {
      {"ordinary session", false, "UNIX", false, "B"},
      {"B takes NAS data", true, "UNIX", false, "A"},
      {"NAS session, B not NAS", false, "KVRNAS", false, "(none)"},
      {"NAS session, B NAS", true, "KVRNAS", false, "B"},
      {"tie: the one received last", false, "UNIX", true, "C"},
  };
  for (const Case& c : cases) {
    r.applType = c.appl;
    Bytes area = psCat({psHeader("A", 5), psClass("A", 1, {psBcg(11, 30)}),
                        psClass("B", 2, {psBcg(12, 60, c.bNas)})});
    if (c.secondB) area = psCat({area, psClass("C", 3, {psBcg(13, 60)})});
    ASSERT_EQ(load({area}), 0) << c.what;
    EXPECT_EQ(dirMC(), c.want) << c.what;
  }
}

TEST_F(PolicyTest, NamedDirectoryClass) {
  TraceOn on;
  Bytes area = psCat(
      {psHeader("A"), psClass("A", 1, {psBcg(11, 30)}), psClass("NOBACKUP", 2, {psAcg(21, 10)})});
  ASSERT_EQ(stmt("DIRMC", "a"), 0);
  EXPECT_EQ(load({area}), 0);
  EXPECT_EQ(dirMC(), "A");  // upper-cased before the lookup

  ASSERT_EQ(stmt("DIRMC", "nosuch"), 0);
  EXPECT_EQ(load({area}), RC_PS_DIRMC_NOT_FOUND);
  r.applType = "KVRNAS";
  {
    TraceCapture cap;
    EXPECT_EQ(load({area}), 0);
    EXPECT_TRUE(cap.traced("Ignore DIRMC option for NAS backup\n"));
    EXPECT_EQ(dirMC(), "(none)");
  }
  r.applType = "UNIX";
  ASSERT_EQ(stmt("DIRMC", "nobackup"), 0);
  EXPECT_EQ(load({area}), RC_PS_DIRMC_NO_BACKUP_CG);
  EXPECT_EQ(dirMC(), "(none)");
}

TEST_F(PolicyTest, ArchiveClassAndArchivedDirectoryClass) {
  // DEFAULT (A) keeps 5 versions, B 50, C 2.
  Bytes area =
      psCat({psHeader("A"), psClass("A", 1, {psAcg(11, 5)}), psClass("B", 2, {psAcg(12, 50)}),
             psClass("C", 3, {psAcg(13, 2)}), psClass("D", 4, {psBcg(14, 1)})});
  EXPECT_EQ(load({area}), 0);
  EXPECT_EQ(archDirMC(), "B");  // the longest retention
  r.serverChoosesArchDir = true;
  EXPECT_EQ(load({area}), 0);
  EXPECT_EQ(archDirMC(), "DEFAULT");  // the default class when it has an archive group
  Bytes noDefaultAcg = psCat({psHeader("D"), psClass("A", 1, {psAcg(11, 5)}),
                              psClass("C", 3, {psAcg(13, 2)}), psClass("D", 4, {psBcg(14, 1)})});
  EXPECT_EQ(load({noDefaultAcg}), 0);
  EXPECT_EQ(archDirMC(), "C");  // else the shortest
  r.serverChoosesArchDir = false;

  overRideMC arch{};
  strcpy(arch.name, "c");
  pol->psqSetOverRideMC(pol, PSQ_OVR_ARCHMC, &arch);
  EXPECT_EQ(load({area}), 0);
  ASSERT_NE(arch.mcP, nullptr);
  EXPECT_STREQ(arch.mcP->name, "C");
  EXPECT_EQ(archDirMC(), "C");

  strcpy(arch.name, "nosuch");
  EXPECT_EQ(load({area}), RC_PS_ARCHMC_NOT_FOUND);
  EXPECT_NE(pol->psqGetPolHdr(pol, psqNodeSet), nullptr);  // the set stays loaded
  EXPECT_EQ(arch.mcP, nullptr);
  EXPECT_EQ(archDirMC(), "(none)");
  pol->psqSetOverRideMC(pol, PSQ_OVR_ARCHMC, nullptr);
}

TEST_F(PolicyTest, IncludeStatementsBindToTheirClasses) {
  ASSERT_EQ(stmt("INCLUDE", "/data/* silver"), 0);
  ASSERT_EQ(stmt("INCLUDE", "/tmp/* nosuch", OPT_FROM_FILE, 12), 0);
  ASSERT_EQ(stmt("INCLUDE", "/srv/* gone", OPT_FROM_SERVER, 0), 0);
  ASSERT_EQ(stmt("INCLUDE", "/plain/*"), 0);
  ASSERT_EQ(load({cannedSet()}), 0);

  auto classOf = [&](const char* pattern) -> std::string {
    for (mxInclExcl* e = ie()->head(ieListMain); e; e = e->next)
      if (e->pattern == pattern) return e->mclass ? e->mclass->name : "(none)";
    return "(no entry)";
  };
  EXPECT_EQ(classOf("/data/*"), "SILVER");
  EXPECT_EQ(classOf("/tmp/*"), "DEFAULT");
  EXPECT_EQ(classOf("/srv/*"), "DEFAULT");
  EXPECT_EQ(classOf("/plain/*"), "DEFAULT");
  std::string logText = log->text();
  EXPECT_NE(logText.find("QBS9989W"), std::string::npos) << logText;
  EXPECT_NE(logText.find("'NOSUCH'"), std::string::npos) << logText;
  EXPECT_NE(logText.find("line 12"), std::string::npos) << logText;
  EXPECT_NE(logText.find("QBS9990W The management class 'GONE'"), std::string::npos) << logText;

  // A reload that fails leaves no entry pointing into the discarded set.
  EXPECT_EQ(load({psCat({psHeader("GOLD"), psItem(PS_SET_NAME, {}, 1)})}), RC_SESSION_FAILURE);
  EXPECT_EQ(classOf("/data/*"), "(none)");
  EXPECT_EQ(classOf("/tmp/*"), "(none)");
}

TEST_F(PolicyTest, AnotherNodesSetFromABuffer) {
  ASSERT_EQ(load({cannedSet()}), 0);
  Bytes first = psCat({psHeader("X"), psClass("X", 1, {psBcg(11, 1)})});
  Bytes second = psClass("Y", 2, {});
  ASSERT_EQ(pol->psqSetObjectFromVerbPsDataBuf(pol, 0, first.data(),
                                               static_cast<unsigned short>(first.size()), 0),
            0);
  ASSERT_EQ(pol->psqSetObjectFromVerbPsDataBuf(pol, 0, second.data(),
                                               static_cast<unsigned short>(second.size()), 1),
            0);
  EXPECT_EQ(mcName("Y", psqOtherSet), "Y");
  EXPECT_EQ(mcName("X", psqOtherSet), "X");
  EXPECT_EQ(mcName("Y", psqNodeSet), "(none)");  // the node's own set is untouched
  EXPECT_EQ(mcName("SILVER", psqNodeSet), "SILVER");
  EXPECT_EQ(pol->psqGetMC_N(pol, 77, psqOtherSet)->name, std::string("<Unknown>"));

  // Without append the other set starts over.
  ASSERT_EQ(pol->psqSetObjectFromVerbPsDataBuf(pol, 0, second.data(),
                                               static_cast<unsigned short>(second.size()), 0),
            0);
  EXPECT_EQ(mcName("X", psqOtherSet), "(none)");

  Bytes bad = psItem(PS_MC, psText(PS_MC_NAME, "Z"), 2);
  EXPECT_EQ(pol->psqSetObjectFromVerbPsDataBuf(pol, 0, bad.data(),
                                               static_cast<unsigned short>(bad.size()), 0),
            RC_SESSION_FAILURE);

  // Loading the node's own set by its name discards the other node's.
  ASSERT_EQ(load({cannedSet()}, "NODE1"), 0);
  EXPECT_EQ(pol->psqGetPolHdr(pol, psqOtherSet), pol->psqGetPolHdr(pol, psqNodeSet));
  ASSERT_EQ(load({first}, "OTHER"), 0);
  EXPECT_EQ(r.queried, "OTHER");
  EXPECT_EQ(mcName("X", psqOtherSet), "X");
  EXPECT_EQ(mcName("SILVER", psqNodeSet), "SILVER");
}

TEST_F(PolicyTest, SlotsOfListsAndAuditFlag) {
  ASSERT_EQ(stmt("EXCLUDE.DIR", "/a"), 0);
  ASSERT_EQ(stmt("INCLUDE", "/b/*"), 0);
  EXPECT_EQ(pol->psqGetInclExcl(pol, PSQ_LIST_MAIN), ie()->head(ieListMain));
  EXPECT_NE(pol->psqGetInclExcl(pol, PSQ_LIST_MAIN), nullptr);  // added after creation
  EXPECT_EQ(pol->psqGetDirExcl(pol, PSQ_LIST_DIR), ie()->dirHead());
  EXPECT_EQ(pol->psqGetInclExcl(pol, PSQ_LIST_DIR), nullptr);  // not a file list kind
  EXPECT_EQ(pol->psqGetOverRideMC(pol, 5), nullptr);
  pol->psqPolicySetAuditLogging(pol, 1);
  EXPECT_EQ(pol->psqPolicyGetAuditLogging(pol), 1);
}

}  // namespace
