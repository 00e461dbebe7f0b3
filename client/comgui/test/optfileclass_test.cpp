// The options files as line lists: reading and writing back, finding,
// replacing, appending and removing option lines, statement blocks, and the
// server stanzas of the system file.
#include "client/comgui/optfileclass.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "client/comgui/test/prefsfixture.h"
#include "common/testsupport/tempdir.h"

using testsupport::readFile;

namespace {

using OptFileClass = prefstest::OptionsFixture;

// Looks up a keyword's shortest accepted length, so the tests build abbreviations from the table
// instead of fixing a number. The comparison is case-sensitive, so the keyword must be spelled as
// in the table; rows without a keyword are skipped, and 0 means not found.
unsigned minimumOf(const char* keyword) {
  for (const optSharedOptionTableEntry_t* r = optSharedOptionTable; r->id != OPT_ZZZLASTENTRY; ++r)
    if (r->keyword && strcmp(r->keyword, keyword) == 0) return r->minAbbrev;
  return 0;
}

// ---- The user file as a line list ----

TEST_F(OptFileClass, EditsLeaveEveryOtherLineAsItWas) {
  // Makes lines of 5002 and 5014 characters below, so a reader that cut lines at, say, 4096 would
  // split them and fail the case.
  const std::string longValue(5000, 'x');
  struct Case {
    const char* name;
    std::string before;
    // Runs between getFile and setFile; an empty edit therefore tests reading and writing back
    // alone.
    std::function<void(optionUserFileClass&)> edit;
    std::string after;
  };
  // setOptionString returns 1 when the text is accepted, even if a removal finds no line to
  // remove, and 0 when it is refused. A trailing comment is kept behind one added blank: the three
  // blanks before "* keep" become four.
  const Case cases[] = {
      {"last line without newline gets one", "NODENAME alpha", [](auto&) {}, "NODENAME alpha\n"},
      {"carriage returns stay", "NODENAME alpha\r\n*c\r", [](auto&) {}, "NODENAME alpha\r\n*c\r"},
      {"replacement keeps indentation and comment", "  PASSWORDACCESS prompt   * keep\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("PASSWORDACCESS generate"), 1); },
       "  PASSWORDACCESS generate    * keep\n"},
      {"a line without comment is replaced whole", "* head\nTCPPORT 1500\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("TCPPORT 1600"), 1); }, "* head\nTCPPORT 1600\n"},
      {"keyword and blank removes the line", "ASNODENAME other\nNODENAME n\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("ASNODENAME "), 1); }, "NODENAME n\n"},
      {"keyword and blank adds nothing when absent", "NODENAME n\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("ASNODENAME "), 1); }, "NODENAME n\n"},
      {"a new option is appended", "NODENAME n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("TCPPORT 1600"), 1); }, "NODENAME n\nTCPPORT 1600\n"},
      {"a word that is no option changes nothing", "NODENAME n\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("NOSUCHOPTION 1"), 0); }, "NODENAME n\n"},
      {"a value that fails validation changes nothing", "TCPPORT 1500\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("TCPPORT notaport"), 0); }, "TCPPORT 1500\n"},
      {"a comment line is refused", "TCPPORT 1500\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("*TCPPORT 1"), 0); }, "TCPPORT 1500\n"},
      {"a long line stays whole beside an edit",
       "* " + longValue + "\nTCPPORT 1500\nERRORLOGNAME /" + longValue + "\n",
       [](auto& f) { EXPECT_EQ(f.setOptionString("TCPPORT 1600"), 1); },
       "* " + longValue + "\nTCPPORT 1600\nERRORLOGNAME /" + longValue + "\n"},
      {"emptied statement lines are not written",
       "INCLUDE /a\nNODENAME n\n  exclude.dir /b * why\nINCLEXCL /f\n",
       [](auto& f) {
         int found = -1;
         // Emptied lines stay in the list as elements, so the count is still 4 after two of the
         // four lines are emptied; they drop out when setFile writes. INCLEXCL is not among the
         // statements removed here.
         osListElement_t* first = f.removeInclExclStmt(static_cast<osListElement_t*>(nullptr), &found);
         EXPECT_EQ(found, 1);
         EXPECT_EQ(first, f.getFirstLine());
         EXPECT_EQ(f.getStringCount(), 4);
       },
       "NODENAME n\nINCLEXCL /f\n"},
      {"a new block takes the place of the first old statement",
       "NODENAME n\nEXCLUDE /old\nTCPPORT 1500\n",
       [](auto& f) {
         int found = 0;
         // The emptied element comes back as the place to insert at, which puts the new block
         // between NODENAME and TCPPORT.
         osListElement_t* at = f.removeInclExclStmt(static_cast<osListElement_t*>(nullptr), &found);
         // The list is built from its end, as each element points at its successor. The EXCLUDE.FS
         // with /... in its path is skipped on insertion while INCLUDE /new goes in, and the call
         // still returns 1.
         osListElement_t b{nullptr, const_cast<char*>("EXCLUDE.FS /x/..."), '\n'};
         osListElement_t a{&b, const_cast<char*>("INCLUDE /new"), '\n'};
         EXPECT_EQ(f.insertInclExclStmt(at, &a), 1);
       },
       "NODENAME n\nINCLUDE /new\nTCPPORT 1500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh file and a fresh object, and its result is compared on disk, not in
    // the list.
    dir.write("rvq.opt", c.before);
    optionUserFileClass f(o, userPath().c_str());
    ASSERT_EQ(f.getFile("r"), 1);
    c.edit(f);
    ASSERT_EQ(f.setFile(), 1);
    EXPECT_EQ(readFile(userPath()), c.after);
  }
}

TEST_F(OptFileClass, FindsTheLineThatTakesEffect) {
  std::string nodeMin = std::string("NODENAME").substr(0, minimumOf("NODENAME"));
  // One character below the minimum: such a line must not count as a NODENAME line, so "short" can
  // never be the answer.
  std::string shorter = nodeMin.substr(0, nodeMin.size() - 1);
  dir.write("rvq.opt", "domain /first\n*NODENAME commented\nNODENAME one\n" + shorter +
                           " short\nDOMAIN /second\nnodename two\n");
  optionUserFileClass f(o, userPath().c_str());
  ASSERT_EQ(f.getFile("r"), 1);
  int known = -1;
  // DOMAIN is answered with its last line, while NODENAME below is answered with its first: one,
  // not two. The second argument reports whether the keyword itself is recognised, which gives 0
  // for NOSUCHOPTION.
  osListElement_t* e = f.locateOption("DOMAIN", &known);
  EXPECT_EQ(known, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->text, "DOMAIN /second");
  EXPECT_STREQ(f.getOptionString("NODENAME"), "NODENAME one");
  // The keyword asked for may be abbreviated down to its minimum too.
  EXPECT_STREQ(f.getOptionString(nodeMin.c_str()), "NODENAME one");
  EXPECT_EQ(f.locateOption("NOSUCHOPTION", &known), nullptr);
  EXPECT_EQ(known, 0);

  // A lower-case keyword matches; one shorter than the minimum and a comment never.
  dir.write("rvq.opt", "*NODENAME commented\n" + shorter + " short\nnodename lower\n");
  // Reading again on the same object must replace the list; with the old lines still in it the
  // answer would be "NODENAME one".
  ASSERT_EQ(f.getFile("r"), 1);
  EXPECT_STREQ(f.getOptionString("NODENAME"), "nodename lower");
  dir.write("rvq.opt", "*NODENAME commented\n" + shorter + " short\n");
  ASSERT_EQ(f.getFile("r"), 1);
  EXPECT_EQ(f.getOptionString("NODENAME"), nullptr);
}

TEST_F(OptFileClass, RemovingEveryLineLeavesAnEmptyListThatAppendsAgain) {
  dir.write("rvq.opt", "TCPPORT 1\nNODENAME a\ntcpport 2\n");
  optionUserFileClass f(o, userPath().c_str());
  ASSERT_EQ(f.getFile("r"), 1);
  // Takes out the first and the last element, whatever their letter case, so both ends of the list
  // must move to "NODENAME a".
  f.removeLines("TCPPORT");
  EXPECT_STREQ(f.getLastLine()->text, "NODENAME a");
  // Removing the only element must clear both end pointers; a stale last pointer would make the
  // append below hang its line on a removed element.
  f.removeElement(f.getFirstLine());
  EXPECT_EQ(f.getFirstLine(), nullptr);
  EXPECT_EQ(f.getLastLine(), nullptr);
  // The count stays at the three lines read and is not lowered by removals, so it is no measure of
  // the list's current length.
  EXPECT_EQ(f.getStringCount(), 3);
  EXPECT_EQ(f.appendOptionString("NODENAME b"), 1);
  ASSERT_NE(f.getFirstLine(), nullptr);
  EXPECT_EQ(f.getFirstLine(), f.getLastLine());
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(userPath()), "NODENAME b\n");
}

TEST_F(OptFileClass, ADfsExcludeIsNeverInserted) {
  dir.write("rvq.opt", "NODENAME n\n");
  optionUserFileClass f(o, userPath().c_str());
  ASSERT_EQ(f.getFile("r"), 1);
  osListElement_t only{nullptr, const_cast<char*>("exclude.fs /dfs/.../x"), '\n'};
  // Returns 1 although nothing goes in: a skipped DFS exclude is not an error, whereas the null
  // position below gives 0.
  EXPECT_EQ(f.insertInclExclStmt(f.getLastLine(), &only), 1);
  // First and last are still the same element, so nothing was linked behind "NODENAME n".
  EXPECT_EQ(f.getFirstLine(), f.getLastLine());
  EXPECT_EQ(f.insertInclExclStmt(nullptr, &only), 0);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(userPath()), "NODENAME n\n");
}

TEST_F(OptFileClass, WithoutOptionsObjectNothingIsReadOrSet) {
  dir.write("rvq.opt", "NODENAME n\n");
  // The file exists, so the refusal can only come from the null options object. The second object
  // is the reverse: it has options but no file.
  optionUserFileClass f(nullptr, userPath().c_str());
  EXPECT_EQ(f.getFile("r"), 0);
  EXPECT_EQ(f.setOptionString("NODENAME m"), 0);
  optionUserFileClass missing(o, dir.file("none.opt").c_str());
  EXPECT_EQ(missing.getFile("r"), 0);
  char name[OFC_PATH_LEN] = "untouched";
  EXPECT_EQ(missing.getPathFileName(name), 1);  // the name of the failed open
  missing.unGetFile();
  EXPECT_EQ(missing.getPathFileName(name), 0);
}

// ---- Rewriting the file ----

TEST_F(OptFileClass, RewriteGoesToALinksTargetKeepingItsMode) {
  std::string real = dir.write("real.opt", "TCPPORT 1500\n");
  // 0640 differs from the 0644 a new file gets under the usual umask 022, so a rewrite that
  // created a new file without restoring the mode would show.
  chmod(real.c_str(), 0640);
  // Giving a file to another owner takes root, so ownership is set and checked only then.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(symlink(real.c_str(), userPath().c_str()), 0);
  optionUserFileClass f(o, userPath().c_str());
  ASSERT_EQ(f.getFile("r"), 1);
  ASSERT_EQ(f.setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(f.setFile(), 1);
  struct stat st;
  // lstat looks at the link itself, stat at its target. A rewrite that renamed a new file over the
  // link would leave a plain file here and the old text in real.opt.
  ASSERT_EQ(lstat(userPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_EQ(readFile(real), "TCPPORT 1600\n");
}

TEST_F(OptFileClass, AFailedRewriteLeavesTheFileWhole) {
  const std::string before = "NODENAME n\nTCPPORT 1500\n";
  dir.write("rvq.opt", before);
  // Runs in a child because the lowered size limit and the ignored signal would otherwise stay
  // with the whole test process. The codes name the failing step: 2 reading, 5 appending, 3
  // setting the limit, 4 a rewrite that claimed success.
  int rc = testsupport::inChild([&] {
    optionUserFileClass f(o, userPath().c_str());
    if (f.getFile("r") != 1) return 2;
    // Four lines of 64 KiB make about 256 KiB to write, far over the 4096 bytes allowed below.
    std::string big(64 * 1024, 'y');
    for (int i = 0; i < 4; ++i)
      if (f.appendOptionString(("ERRORLOGNAME /" + big).c_str()) != 1) return 5;
    // By default, writing past the limit raises SIGXFSZ and ends the process; with the signal
    // ignored the write fails with EFBIG, and setFile gets to return 0.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    return f.setFile() == 0 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readFile(userPath()), before);
}

// ---- Server stanzas of the system file ----

TEST_F(OptFileClass, StanzasAreFoundByAnyFormOfTheirHeader) {
  // Cut from the lower-case word, so beta's header tests abbreviation and letter case together.
  std::string abbrev = std::string("servername").substr(0, minimumOf("SERVERNAME"));
  dir.write("rvq.sys", "SERVERNAME alpha\n  TCPPORT 1500\n" + abbrev +
                           " Beta\n* comment\nTCPPORT 1600\nServerName GAMMA\nNODENAME g\n");
  optionSystemFileClass f(o);
  ASSERT_EQ(f.getFile("r"), 1);
  char name[OFC_PATH_LEN];
  ASSERT_EQ(f.getPathFileName(name), 1);
  EXPECT_EQ(std::string(name), sysPath());
  // Server names match without regard to case: ALPHA finds alpha, and gamma finds GAMMA.
  for (const char* server : {"ALPHA", "beta", "gamma"}) {
    SCOPED_TRACE(server);
    EXPECT_NE(f.locateServer(server), nullptr);
  }
  EXPECT_EQ(f.locateServer("delta"), nullptr);
  EXPECT_STREQ(f.locateFirstServer()->text, "SERVERNAME alpha");
  // The comment line inside beta's stanza does not end it. The whole line comes back, indentation
  // included, as alpha's shows.
  EXPECT_STREQ(f.getOptionString("beta", "TCPPORT"), "TCPPORT 1600");
  EXPECT_STREQ(f.getOptionString("alpha", "TCPPORT"), "  TCPPORT 1500");
  // Another stanza's line is never found.
  EXPECT_EQ(f.getOptionString("gamma", "TCPPORT"), nullptr);
  // "NODENAME g" stands in gamma's stanza, two headers further on.
  EXPECT_EQ(f.getOptionString("alpha", "NODENAME"), nullptr);
}

TEST_F(OptFileClass, SettingOptionsEditsOnlyTheServersStanza) {
  dir.write("rvq.sys", "SERVERNAME alpha\nTCPPORT 1500\nSERVERNAME beta\nTCPPORT 1600\n");
  optionSystemFileClass f(o);
  ASSERT_EQ(f.getFile("r"), 1);
  EXPECT_EQ(f.setOptionString("alpha", "TCPPORT 1700"), 1);
  // A new option for an existing stanza goes right after the header, ahead of beta's TCPPORT.
  EXPECT_EQ(f.setOptionString("beta", "NODENAME b"), 1);
  // There is no stanza for delta, so one is added at the end of the file: a lower-case header, an
  // empty line and the option.
  EXPECT_EQ(f.setOptionString("delta", "TCPPORT 1800"), 1);
  EXPECT_EQ(f.setOptionString("alpha", "TCPPORT nonsense"), 0);
  EXPECT_EQ(f.setOptionString("alpha", "NOSUCHOPTION 1"), 0);
  EXPECT_EQ(f.setOptionString("gamma", "ASNODENAME "), 1);  // removes nothing, adds nothing
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(sysPath()),
            "SERVERNAME alpha\nTCPPORT 1700\nSERVERNAME beta\nNODENAME b\nTCPPORT 1600\n"
            "servername delta\n\nTCPPORT 1800\n");
}

TEST_F(OptFileClass, StanzaStatementsAndTheWizardStanza) {
  dir.write("rvq.sys",
            "SERVERNAME alpha\nINCLUDE /a\nINCLEXCL /f\nSERVERNAME SETUPWIZARDDEFAULTSERVERNAME\n"
            "TCPSERVERADDRESS wiz\nTCPPORT 1\nSERVERNAME beta\nEXCLUDE /b\n");
  optionSystemFileClass f(o);
  ASSERT_EQ(f.getFile("r"), 1);
  int found = -1;
  // The returned element has lost its text but is still there, which marks the place where a new
  // block can go.
  osListElement_t* at = f.removeInclExclStmt("alpha", &found);
  EXPECT_EQ(found, 1);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->text, nullptr);
  // Of the wizard's stanza only the header and the address line go. Its "TCPPORT 1" stays and,
  // with no header of its own left, now falls under alpha.
  f.removeTemporaryServer();
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(sysPath()), "SERVERNAME alpha\nTCPPORT 1\nSERVERNAME beta\nEXCLUDE /b\n");
  // A file without the wizard's stanza is left as it is.
  f.removeTemporaryServer();
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(sysPath()), "SERVERNAME alpha\nTCPPORT 1\nSERVERNAME beta\nEXCLUDE /b\n");
}

TEST_F(OptFileClass, AppendedStanzaLinesComeRightAfterTheHeader) {
  dir.write("rvq.sys", "SERVERNAME alpha\nTCPPORT 1\n");
  optionSystemFileClass f(o);
  ASSERT_EQ(f.getFile("r"), 1);
  // Each append goes directly after the header, so the later line stands first: /two before /one.
  // appendString knows no stanza and adds at the end of the file.
  EXPECT_EQ(f.appendOptionString("alpha", "INCLUDE /one"), 1);
  EXPECT_EQ(f.appendOptionString("alpha", "INCLUDE /two"), 1);
  EXPECT_EQ(f.appendString("* end"), 1);
  f.removeOptionStmt("alpha", OPT_TCPPORT);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readFile(sysPath()), "SERVERNAME alpha\nINCLUDE /two\nINCLUDE /one\n* end\n");
}

// A stanza's statements edited from what was read to the new list: only
// the changed statements' lines change; lines that do not pair with what
// was read are left for the whole rewrite.
TEST_F(OptFileClass, StanzaStatementsAreEditedWhereTheyStand) {
  // The comment, the INCLUDE.FS line with MEMORYEFFICIENTBACKUP and DOMAIN are absent from the
  // list of statements read, yet pairing must succeed: such lines are passed over and left in
  // place.
  const std::string before =
      "SERVERNAME alpha\nexclude /a/*\n* why\nINCLUDE /a/k\nINCLUDE.FS /m MEMORYEFFICIENTBACKUP=YES\n"
      "EXCLUDE.DIR /c\nDOMAIN /h\nSERVERNAME beta\nEXCLUDE /b\n";
  const std::vector<std::string> was = {"EXCLUDE \"/a/*\" ", "INCLUDE \"/a/k\" ",
                                        "EXCLUDE.DIR /c "};
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    List was, now;
    // The expected return of editInclExclStmt: false when the statements read do not pair with the
    // stanza's lines, and then no line may have changed.
    bool edited;
    std::string after;
  };
  // A new statement goes behind the one before it in the new list, or behind the header if it is
  // the first. In the two refused cases there are two statements against three lines, or the last
  // two are swapped.
  const Case cases[] = {
      {"unchanged", was, was, true, before},
      {"one added in the middle", was, {was[0], was[1], "EXCLUDE /new", was[2]}, true,
       "SERVERNAME alpha\nexclude /a/*\n* why\nINCLUDE /a/k\nEXCLUDE /new\n"
       "INCLUDE.FS /m MEMORYEFFICIENTBACKUP=YES\nEXCLUDE.DIR /c\nDOMAIN /h\nSERVERNAME beta\n"
       "EXCLUDE /b\n"},
      {"one added first", was, {"INCLUDE /first", was[0], was[1], was[2]}, true,
       "SERVERNAME alpha\nINCLUDE /first\nexclude /a/*\n* why\nINCLUDE /a/k\n"
       "INCLUDE.FS /m MEMORYEFFICIENTBACKUP=YES\nEXCLUDE.DIR /c\nDOMAIN /h\nSERVERNAME beta\n"
       "EXCLUDE /b\n"},
      {"the first removed", was, {was[1], was[2]}, true,
       "SERVERNAME alpha\n* why\nINCLUDE /a/k\nINCLUDE.FS /m MEMORYEFFICIENTBACKUP=YES\n"
       "EXCLUDE.DIR /c\nDOMAIN /h\nSERVERNAME beta\nEXCLUDE /b\n"},
      {"all removed", was, {}, true,
       "SERVERNAME alpha\n* why\nINCLUDE.FS /m MEMORYEFFICIENTBACKUP=YES\nDOMAIN /h\n"
       "SERVERNAME beta\nEXCLUDE /b\n"},
      {"a DFS exclude is never added", was, {was[0], was[1], was[2], "EXCLUDE.FS /.../x"}, true,
       before},
      {"fewer read than the lines", {was[0], was[1]}, {was[0]}, false, before},
      {"another keyword read for a line", {was[0], was[2], was[1]}, {was[0]}, false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("rvq.sys", before);
    optionSystemFileClass f(o);
    ASSERT_EQ(f.getFile("r"), 1);
    EXPECT_EQ(f.editInclExclStmt("alpha", c.was, c.now), c.edited);
    // Written after a refusal as well, so a partial edit left in the list would show in the file.
    ASSERT_EQ(f.setFile(), 1);
    EXPECT_EQ(readFile(sysPath()), c.after);
  }
}

// ---- List helpers ----

TEST(OptFileClassLists, MemoryEfficientStatementsSplitAndMerge) {
  // Built back to front on the stack, giving the order a, b, c. The first has the keyword cut to
  // MEMORYEF and the last has it in lower case; both must count as memory-efficient.
  listElement_t c{nullptr, const_cast<char*>("include /c memoryefficientbackup=yes"), '\n'};
  listElement_t b{&c, const_cast<char*>("EXCLUDE /b"), '\n'};
  listElement_t a{&b, const_cast<char*>("INCLUDE /a MEMORYEF"), '\n'};
  // The extraction must leave its input as it was, since the same list goes to the removal next.
  // The extracted list gets /a and /c, the remaining one /b.
  listElement_t* mem = extractMemEfficientList(nullptr, &a);
  listElement_t* rest = removeMemEfficientEntriesFromList(nullptr, &a);
  // Merging puts the memory-efficient entries in front, which turns the order /a, /b, /c into /a,
  // /c, /b.
  listElement_t* merged = mergeMemEfficientList(rest, mem);
  std::string got;
  for (listElement_t* e = merged; e; e = e->next) got += std::string(e->text) + "|";
  EXPECT_EQ(got, "INCLUDE /a MEMORYEF|include /c memoryefficientbackup=yes|EXCLUDE /b|");
  EXPECT_EQ(listElementListDuplicate(static_cast<listElement_t*>(nullptr)), nullptr);
  // The three lists are deleted separately, so they may share no element with each other or with
  // the stack nodes above.
  listElementListDelete(&mem);
  listElementListDelete(&rest);
  listElementListDelete(&merged);
}

}  // namespace
