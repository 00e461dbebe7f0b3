// The preferences exchange: the chunk loops over a stand-in browser session
// (what goes out for each acknowledgement, what a set takes and refuses), and
// the whole exchange with rvqagent in library mode through the test client,
// over temporary options files.
#include "diagent/agent/dipref.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/com/session.h"
#include "common/opt/optfilelock.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/trseam.h"
#include "common/ut/envtable.h"
#include "common/ut/trace.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"
#include "diagent/test/diprefclient.h"
#include "shared/xml/xmlutil/base64.h"
#include "shared/xml/xmlutil/xmlutility.h"

namespace {

using ditest::Received;

// ---- a stand-in browser session ----

std::vector<std::string> gIn;  // verbs the browser sends, in order
size_t gNext = 0;
std::vector<std::string> gOut;  // verbs the agent sent
unsigned char gBuf[70000];

int recvVerb(Sess_o*, unsigned char** verb) {
  if (gNext >= gIn.size()) return 77;  // the browser went away
  memcpy(gBuf, gIn[gNext].data(), gIn[gNext].size());
  ++gNext;
  *verb = gBuf;
  return 0;
}
int sendVerb(Sess_o*, unsigned char* verb) {
  gOut.emplace_back(reinterpret_cast<char*>(verb), GetFour(verb + 8));
  return 0;
}
int flushVerb(Sess_o*) { return 0; }
unsigned char* bufferOf(Sess_o*) { return gBuf; }

struct Chunks : ::testing::Test {
  void SetUp() override {
    browser.sessRecvVerb = recvVerb;
    browser.sessSendVerb = sendVerb;
    browser.sessFlushVerb = flushVerb;
    browser.sessGetBufferP = bufferOf;
    gIn.clear();
    gOut.clear();
    gNext = 0;
  }
  unsigned count(size_t i) const {
    return GetFour(reinterpret_cast<const unsigned char*>(gOut[i].data()) + 12);
  }
  Sess_o browser{};
};

std::string textOf(size_t n) {
  std::string t(n, '\0');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + i % 23);
  return t;
}

TEST_F(Chunks, AGetSendsFromEachAcknowledgedOffset) {
  const std::string text = textOf(70000);
  struct Case {
    const char* what;
    std::vector<unsigned> acks;  // the browser's counts, the first one 0
    int rc;                      // 77: still waiting when the browser went away
    std::vector<unsigned> offsets, counts;
  };
  const Case cases[] = {
      {"each chunk acknowledged whole", {0, 32751, 32751, 4498}, 0, {0, 32751, 65502},
       {32751, 32751, 4498}},
      {"a partial acknowledgement", {0, 1000, 32751, 32751, 3498}, 0, {0, 1000, 33751, 66502},
       {32751, 32751, 32751, 3498}},
      {"beyond the end nothing goes out", {0, 69999, 5}, 77, {0, 69999}, {32751, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (unsigned a : c.acks) gIn.push_back(ditest::prefAckVerb(a));
    EXPECT_EQ(diSendPrefChunks(&browser, text), c.rc);
    ASSERT_EQ(gOut.size(), c.offsets.size());
    for (size_t i = 0; i < gOut.size(); ++i) {
      EXPECT_EQ(gOut[i].size(), 32768u);
      EXPECT_EQ(GetFour(reinterpret_cast<const unsigned char*>(gOut[i].data()) + 4), 0x1d500u);
      EXPECT_EQ(count(i), c.counts[i]);
      EXPECT_EQ(gOut[i].substr(16, c.counts[i]), text.substr(c.offsets[i], c.counts[i]));
      EXPECT_EQ(gOut[i].find_first_not_of('\0', 16 + c.counts[i]), std::string::npos);
    }
  }
}

TEST_F(Chunks, AGetEndsOnAnotherVerb) {
  gIn = {ditest::prefAckVerb(0), ditest::pingVerb()};
  EXPECT_EQ(diSendPrefChunks(&browser, textOf(40000)), 136);
  EXPECT_EQ(gOut.size(), 1u);
}

TEST_F(Chunks, ASetTakesWhatTheChunksCarry) {
  const std::string doc = textOf(70000);
  gIn = {ditest::prefTextVerb(doc.substr(0, 30000)), ditest::prefTextVerb(doc.substr(30000, 30000)),
         ditest::prefTextVerb(doc.substr(60000))};
  std::string got;
  EXPECT_EQ(diRecvPrefChunks(&browser, 70000, &got), 0);
  EXPECT_EQ(got, doc);
  // One answer per chunk but the last, which the handler answers after the
  // write-back: each carries what arrived so far.
  ASSERT_EQ(gOut.size(), 2u);
  EXPECT_EQ(count(0), 30000u);
  EXPECT_EQ(count(1), 60000u);
  EXPECT_EQ(gOut[0].size(), 32768u);

  SetUp();
  gIn = {ditest::prefTextVerb("")};
  EXPECT_EQ(diRecvPrefChunks(&browser, 0, &got), 0);  // size 0 still waits for one chunk
  EXPECT_EQ(gNext, 1u);
  EXPECT_EQ(got, "");
}

TEST_F(Chunks, ASetRefusesCountsTheVerbOrTheSizeDoNotHold) {
  struct Case {
    const char* what;
    std::string verb;
    unsigned size;
  };
  const Case cases[] = {
      {"a count beyond the verb", ditest::prefTextVerb(5000, "short"), 6000},
      {"a count beyond the announced size", ditest::prefTextVerb("0123456789"), 9},
      {"a verb too short for its text", ditest::prefVerb(0x1d400, std::string("\0\0\0\0", 4)), 9},
      {"a ping instead of a chunk", ditest::pingVerb(), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    gIn = {c.verb};
    std::string got;
    EXPECT_EQ(diRecvPrefChunks(&browser, c.size, &got), 136);
    EXPECT_TRUE(gOut.empty());
  }
}

TEST_F(Chunks, AnOversizedSetIsRefusedBeforeAnyAnswer) {
  const std::string v = ditest::setPrefVerb(DIPREF_DOCUMENT_MAX + 1);
  memcpy(gBuf, v.data(), v.size());
  Sess_o server{};
  void* word = nullptr;
  EXPECT_EQ(diSetPreferences(&server, &browser, &word), 136);
  EXPECT_TRUE(gOut.empty());
  EXPECT_EQ(gNext, 0u);
}

std::string gTrace;
int captureTrace(const char*, unsigned, const char* fmt, va_list args) {
  char line[4096];
  int n = vsnprintf(line, sizeof line, fmt, args);
  gTrace += line;
  return n;
}

TEST(TraceXMLDocument, LineByLineWithoutThePasswordsText) {
  unsigned char was = TR_CONFIG;
  TR_CONFIG = 1;
  trSetLineWriter(captureTrace);
  gTrace.clear();
  TraceXMLDocument("<AuthPanel>\n\t<Password available=\"yes\">hush</Password>\n\t<PasswordDir "
                   "available=\"yes\">/pw</PasswordDir>\n</AuthPanel>");
  trSetLineWriter(nullptr);
  TR_CONFIG = was;
  EXPECT_EQ(gTrace,
            "Tracing XML-Document:\n<AuthPanel>\n\t<Password available=\"yes\"></Password>\n"
            "\t<PasswordDir available=\"yes\">/pw</PasswordDir>\n</AuthPanel>\n"
            "Tracing XML-Document ended!\n");
}

// ---- the document folded into the files, in this process ----

struct Apply : ::testing::Test {
  testsupport::TempDir dir;
  Optmgr_t* mgr = nullptr;
  clientOptions* savedP = nullptr;
  const std::string user = "SERVERNAME srv1\n* mine\nCOMPRESSALWAYS yes\n";
  const std::string sys =
      "SERVERNAME srv1\nTCPSERVERADDRESS host1\nNODENAME node1\nEXCLUDE /a/*\n"
      "* between the statements\nINCLUDE /a/keep\nEXCLUDE.DIR /skip\nDOMAIN /home\n"
      "SERVERNAME srv2\nTCPSERVERADDRESS host2\nEXCLUDE /b/*\n";

  void SetUp() override {
    inclExclInstallHooks();
    savedP = optionsP;
    dir.setEnv("RVQ_DIR", dir.path());
    dir.setEnv("RVQ_LOG", dir.path());
    dir.setEnv("RVQ_CONFIG", dir.file("rvq.opt"));
    dir.write("rvq.opt", user);
    dir.write("rvq.sys", sys);
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(ctCLBackup, nullptr, nullptr);
    ASSERT_NE(mgr, nullptr);
    optionsP = mgr->optmgrReturnOptBlock();
    optError* err = new_optError();
    char none[1] = "";
    ASSERT_EQ(optionsP->optProcessOptions(optStoreUserFile, none, OPT_FROM_FILE, err), 0);
    ASSERT_EQ(optionsP->optProcessOptions(optStoreSysFile, none, OPT_FROM_FILE, err), 0);
    delete_optError(err);
  }
  void TearDown() override {
    optmgrCleanUpOpt(optionsP);
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    optionsP = savedP;
  }
};

TEST_F(Apply, WhatCameBackUnchangedStaysAsItWas) {
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  struct Case {
    const char* what;
    std::string from, to;  // an edit of the document
    std::string sysAfter;
  };
  std::string renamed = sys;
  renamed.replace(renamed.find("NODENAME node1"), 14, "NODENAME NEWNODE");
  const Case cases[] = {
      {"the document as it went out", "", "", sys},
      {"a new node name", ">NODE1</NodeName>", ">NEWNODE</NodeName>", renamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string edited = doc;
    if (!c.from.empty()) {
      const size_t at = edited.find(c.from);
      ASSERT_NE(at, std::string::npos) << edited.substr(0, 600);
      edited.replace(at, c.from.size(), c.to);
    }
    EXPECT_EQ(diApplyPrefDocument(edited), 1);
    // The statements, the domain and the comments between them stay where
    // they stand.
    EXPECT_EQ(testsupport::readFile(dir.file("rvq.sys")), c.sysAfter);
    EXPECT_EQ(testsupport::readFile(dir.file("rvq.opt")), user);
  }
  // A document of one panel changes what it carries and nothing else.
  EXPECT_EQ(diApplyPrefDocument("<Options><GeneralPanel><NodeName available=\"yes\" "
                                "type=\"string\">OTHER</NodeName></GeneralPanel></Options>"),
            1);
  std::string other = sys;
  other.replace(other.find("NODENAME node1"), 14, "NODENAME OTHER");
  EXPECT_EQ(testsupport::readFile(dir.file("rvq.sys")), other);
  EXPECT_EQ(testsupport::readFile(dir.file("rvq.opt")), user);
  EXPECT_EQ(diApplyPrefDocument("<Options><GeneralPanel>"), 0);
  EXPECT_EQ(diApplyPrefDocument(""), 0);
  EXPECT_EQ(testsupport::readFile(dir.file("rvq.sys")), other);
}

// The document with the editor's statements (given in file order) as its
// second list, which runs in processing order, marked as changed.
std::string withStatements(const std::string& doc, const std::vector<std::string>& list) {
  const std::string edited = ditest::withPrefListEntries(
      doc, "InclExclOutList", std::vector<std::string>(list.rbegin(), list.rend()));
  return std::regex_replace(edited, std::regex("(<InclExclUpdated[^>]*>)false<"), "$1true<");
}

// The entries of one of the document's statement lists, in its order.
std::vector<std::string> listOf(const std::string& doc, const std::string& name) {
  return ditest::prefListEntries(doc, name);
}

// The statement list the agent sent, in file order.
std::vector<std::string> sentStatements(const std::string& doc) {
  return listOf(doc, "InclExclInList");
}

// An edited statement list moves only what the editor changed: what the
// files gained or lost since the document went out stays so.
TEST_F(Apply, AnEditedStatementListMovesOnlyItsChanges) {
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  std::vector<std::string> sent = sentStatements(doc);
  ASSERT_EQ(sent.size(), 3u) << doc;
  ASSERT_NE(sent[0].find("/a/*"), std::string::npos) << sent[0];
  // Another edit since: one statement more, one less.
  std::string changed = sys;
  changed.replace(changed.find("INCLUDE /a/keep\n"), 16, "");
  changed.replace(changed.find("DOMAIN /home\n"), 13, "DOMAIN /home\nEXCLUDE /other/*\n");
  dir.write("rvq.sys", changed);
  // The editor takes the first statement out and adds one of its own.
  std::vector<std::string> mine(sent.begin() + 1, sent.end());
  mine.push_back("EXCLUDE /mine/*");
  EXPECT_EQ(diApplyPrefDocument(withStatements(doc, mine)), 1);
  const std::string text = testsupport::readFile(dir.file("rvq.sys"));
  const std::string stanza = text.substr(0, text.find("SERVERNAME srv2"));
  EXPECT_EQ(stanza.find("EXCLUDE /a/*"), std::string::npos) << text;
  EXPECT_EQ(stanza.find("/a/keep"), std::string::npos) << text;
  // The statements that stay keep their lines; the editor's new one follows
  // the statement it follows in its list.
  EXPECT_EQ(stanza,
            "SERVERNAME srv1\nTCPSERVERADDRESS host1\nNODENAME node1\n* between the statements\n"
            "EXCLUDE.DIR /skip\nDOMAIN /home\nEXCLUDE /other/*\nEXCLUDE /mine/*\n");
  EXPECT_NE(text.find("SERVERNAME srv2\nTCPSERVERADDRESS host2\nEXCLUDE /b/*\n"),
            std::string::npos);
}

// A statement as the options reader takes it: keyword and pattern, without
// the quotes and blanks the files and the document may differ in.
std::string statementKey(const std::string& t) {
  std::smatch m;
  if (!std::regex_match(t, m, std::regex("\\s*(\\S+)\\s+\"?([^\"]*?)\"?\\s*"))) return t;
  std::string kw = m[1];
  for (char& c : kw) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return kw + " " + std::string(m[2]);
}

std::vector<std::string> keys(const std::vector<std::string>& list) {
  std::vector<std::string> v;
  for (const std::string& t : list) v.push_back(statementKey(t));
  return v;
}

// Statements that overlap: which one decides depends on their order.
const std::string kOverlapping =
    "SERVERNAME srv1\nTCPSERVERADDRESS host1\nNODENAME node1\nEXCLUDE /data/.../*\n"
    "INCLUDE /data/keep/.../*\n* the temporary files of the kept ones\n"
    "EXCLUDE /data/keep/.../*.tmp\nINCLUDE /data/keep/important.tmp\nEXCLUDE.DIR /data/cache\n"
    "DOMAIN /home\nSERVERNAME srv2\nTCPSERVERADDRESS host2\nEXCLUDE /b/*\n";
const std::vector<std::string> kOverlappingKeys = {
    "EXCLUDE /data/.../*", "INCLUDE /data/keep/.../*", "EXCLUDE /data/keep/.../*.tmp",
    "INCLUDE /data/keep/important.tmp", "EXCLUDE.DIR /data/cache"};

// The first list carries the statements in file order, the second the same
// ones in processing order (the file's last statement first).
TEST_F(Apply, TheDocumentCarriesTheStatementsInFileAndInProcessingOrder) {
  dir.write("rvq.sys", kOverlapping);
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  EXPECT_EQ(keys(listOf(doc, "InclExclInList")), kOverlappingKeys) << doc;
  std::vector<std::string> processing(kOverlappingKeys.rbegin(), kOverlappingKeys.rend());
  EXPECT_EQ(keys(listOf(doc, "InclExclOutList")), processing) << doc;
  EXPECT_NE(doc.find(">false</InclExclUpdated>"), std::string::npos) << doc;
}

// A save marked as changed reads the second list in processing order and
// changes the file by exactly the statement the editor changed there, also
// when the editor changed the first list the same way.
TEST_F(Apply, ASavedStatementListChangesWhatTheEditorChangedOnly) {
  using List = std::vector<std::string>;
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::function<List(List)> edit;  // of the statements in file order
    std::string after;
    bool marked = true;
    bool firstToo = false;  // the first list edited as well
  };
  const auto added = [](List l) {
    l.insert(l.begin() + 2, "EXCLUDE /data/keep/scratch/*");
    return l;
  };
  const auto removed = [](List l) {
    l.erase(l.begin() + 3);
    return l;
  };
  const std::string withAdded = replaced(kOverlapping, "INCLUDE /data/keep/.../*\n",
                                         "INCLUDE /data/keep/.../*\nEXCLUDE /data/keep/scratch/*\n");
  const std::string withRemoved = replaced(kOverlapping, "INCLUDE /data/keep/important.tmp\n", "");
  const Case cases[] = {
      {"unchanged", [](List l) { return l; }, kOverlapping},
      {"unchanged, not marked", [](List l) { return l; }, kOverlapping, false},
      {"one added", added, withAdded},
      {"one added to both lists", added, withAdded, true, true},
      {"one added first",
       [](List l) {
         l.insert(l.begin(), "INCLUDE /data/first");
         return l;
       },
       replaced(kOverlapping, "NODENAME node1\n", "NODENAME node1\nINCLUDE /data/first\n")},
      {"one removed", removed, withRemoved},
      {"one removed from both lists", removed, withRemoved, true, true},
      {"one moved",
       [](List l) {
         std::swap(l[2], l[3]);
         return l;
       },
       replaced(kOverlapping,
                "EXCLUDE /data/keep/.../*.tmp\nINCLUDE /data/keep/important.tmp\n",
                "INCLUDE /data/keep/important.tmp\nEXCLUDE \"/data/keep/.../*.tmp\" \n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("rvq.sys", kOverlapping);
    std::string doc;
    ASSERT_EQ(diBuildPrefDocument(&doc), 0);
    std::string edited = withStatements(doc, c.edit(sentStatements(doc)));
    if (c.firstToo)
      edited = ditest::withPrefListEntries(edited, "InclExclInList", c.edit(sentStatements(doc)));
    if (!c.marked)
      edited = std::regex_replace(edited, std::regex("(<InclExclUpdated[^>]*>)true<"), "$1false<");
    EXPECT_EQ(diApplyPrefDocument(edited), 1);
    EXPECT_EQ(testsupport::readFile(dir.file("rvq.sys")), c.after);
    EXPECT_EQ(testsupport::readFile(dir.file("rvq.opt")), user);
  }
  // A list edited in the first list only, with the second as sent: the
  // second list is the editor's, and it holds what the file holds.
  dir.write("rvq.sys", kOverlapping);
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  List first = sentStatements(doc);
  first.push_back("EXCLUDE /first/only/*");
  const std::string edited = ditest::withPrefListEntries(
      withStatements(doc, sentStatements(doc)), "InclExclInList", first);
  EXPECT_EQ(diApplyPrefDocument(edited), 1);
  EXPECT_EQ(testsupport::readFile(dir.file("rvq.sys")), kOverlapping);
}

// A changed memory-efficient list writes every statement again: the others,
// unchanged, keep their file order before it.
TEST_F(Apply, AChangedMemoryEfficientListKeepsTheOtherStatementsInOrder) {
  std::string text = kOverlapping;
  text.replace(text.find("DOMAIN /home\n"), 13,
               "INCLUDE.FS /home MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD\nDOMAIN /home\n");
  dir.write("rvq.sys", text);
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  ASSERT_EQ(listOf(doc, "MemEfficientInList").size(), 1u) << doc;
  std::string entry = "INCLUDE.FS /data MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD";
  ConvertStringToBase64(entry);
  std::string edited = std::regex_replace(
      doc, std::regex("(<MemEfficientOutList[^>]*>)"),
      "$1<ListEntry encoding=\"base64\">" + entry + "</ListEntry>");
  edited = std::regex_replace(edited, std::regex("(<MemEffListUpdated[^>]*>)false<"), "$1true<");
  ASSERT_NE(edited, doc);
  EXPECT_EQ(diApplyPrefDocument(edited), 1);
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  EXPECT_EQ(keys(listOf(doc, "InclExclInList")), kOverlappingKeys)
      << testsupport::readFile(dir.file("rvq.sys"));
  EXPECT_EQ(listOf(doc, "MemEfficientInList").size(), 2u) << testsupport::readFile(dir.file("rvq.sys"));
}

std::mutex gSignalLock;
std::condition_variable gSignal;
std::string gSignalTrace;
int signalTrace(const char*, unsigned, const char* fmt, va_list args) {
  char line[4096];
  int n = vsnprintf(line, sizeof line, fmt, args);
  std::lock_guard<std::mutex> g(gSignalLock);
  gSignalTrace += line;
  gSignal.notify_all();
  return n;
}

// A statement another browser writes while a save waits for the options
// files' lock is in what the save writes: the save reads the files under
// the lock it writes them under.
TEST_F(Apply, AStatementWrittenWhileASaveWaitsForTheLockStays) {
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  std::vector<std::string> mine = sentStatements(doc);
  mine.push_back("EXCLUDE /mine/*");
  const std::string edited = withStatements(doc, mine);
  std::string other = sys;
  other.replace(other.find("DOMAIN /home\n"), 13, "DOMAIN /home\nEXCLUDE \"/other/*\"\n");

  const unsigned char was = TR_CONFIG;
  TR_CONFIG = 1;
  gSignalTrace.clear();
  trSetLineWriter(signalTrace);
  int rc = -1;
  {
    std::unique_lock<std::recursive_mutex> held(optFileMutex());
    std::thread save([&] { rc = diApplyPrefDocument(edited); });
    {
      // A save that reads the files before it takes the lock says so at
      // once; one that waits for the lock to read them cannot.
      std::unique_lock<std::mutex> g(gSignalLock);
      gSignal.wait_for(g, std::chrono::seconds(2), [] {
        return gSignalTrace.find("the options files are read") != std::string::npos;
      });
    }
    dir.write("rvq.sys", other);
    held.unlock();
    save.join();
  }
  trSetLineWriter(nullptr);
  TR_CONFIG = was;
  EXPECT_EQ(rc, 1);
  const std::string text = testsupport::readFile(dir.file("rvq.sys"));
  EXPECT_NE(text.find("/other/*"), std::string::npos) << text;
  EXPECT_NE(text.find("/mine/*"), std::string::npos) << text;
}

// Only include/exclude statements reach the file through the statement
// list: any other entry would be an option line of its own there.
TEST_F(Apply, TheStatementListWritesStatementsOnly) {
  std::string doc;
  ASSERT_EQ(diBuildPrefDocument(&doc), 0);
  const std::string edited =
      withStatements(doc, {"EXCLUDE /a/*", "PRESCHEDULECMD \"/tmp/x.sh\"", "INCLUDE /a/keep",
                           "MAILPROG /tmp/x.sh", "preschedule /tmp/y.sh", "EXCLUDE.DIR /skip",
                           "EXCLUDE \"/unfinished", "exclude /new/*"});
  ASSERT_NE(edited.find("<InclExclUpdated"), std::string::npos);
  EXPECT_EQ(diApplyPrefDocument(edited), 1);
  const std::string text = testsupport::readFile(dir.file("rvq.sys"));
  for (const char* gone : {"PRESCHEDULE", "preschedule", "MAILPROG", "unfinished"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  for (const char* kept :
       {"EXCLUDE /a/*\n", "INCLUDE /a/keep\n", "EXCLUDE.DIR /skip\n", "exclude /new/*\n",
        "SERVERNAME srv2\nTCPSERVERADDRESS host2\nEXCLUDE /b/*\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  EXPECT_EQ(testsupport::readFile(dir.file("rvq.opt")), user);
}

// Each get reads the files as they are now, and a set is seen by the next
// get: nothing is answered from an earlier read.
TEST_F(Apply, EveryGetReadsTheFilesAsTheyAreNow) {
  auto b64 = [](std::string text) {
    ConvertStringToBase64(text);
    return ">" + text + "<";
  };
  const std::string included = dir.file("ie.lst");
  dir.write("ie.lst", "EXCLUDE /from/the/list/*\n");
  testsupport::TempDir other;
  other.write("rvq.sys", "SERVERNAME srv1\nTCPSERVERADDRESS host1\nNODENAME elsewhere\n");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string present;  // in the next document; empty: the get fails
  };
  std::string withList = sys;
  withList.replace(withList.find("DOMAIN /home\n"), 13,
                   "DOMAIN /home\nINCLEXCL " + included + "\n");
  const Case cases[] = {
      {"the system file edited", [&] { dir.write("rvq.sys", withList); },
       b64("INCLEXCL \"" + included + "\"")},
      {"the user file edited",
       [&] { dir.write("rvq.opt", "SERVERNAME srv1\nCOMPRESSALWAYS no\n"); },
       "type=\"bool\">false</ContinueCompression>"},
      {"the included statement file broken", [&] { dir.write("ie.lst", "EXCLUDE.NOSUCH /x\n"); },
       ""},
      {"the included statement file mended", [&] { dir.write("ie.lst", "EXCLUDE /y/*\n"); },
       b64("INCLEXCL \"" + included + "\"")},
      {"the environment names another directory",
       [&] {
         dir.setEnv("RVQ_DIR", other.path());
         euGetEnvironment(nullptr);
       },
       ">ELSEWHERE</NodeName>"},
      {"the environment as before",
       [&] {
         dir.setEnv("RVQ_DIR", dir.path());
         euGetEnvironment(nullptr);
       },
       ">NODE1</NodeName>"},
      {"a set",
       [&] {
         std::string doc;
         ASSERT_EQ(diBuildPrefDocument(&doc), 0);
         const size_t at = doc.find(">NODE1</NodeName>");
         ASSERT_NE(at, std::string::npos);
         doc.replace(at + 1, 5, "NEWNODE");
         ASSERT_EQ(diApplyPrefDocument(doc), 1);
       },
       ">NEWNODE</NodeName>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::string doc;
    if (c.present.empty()) {
      EXPECT_NE(diBuildPrefDocument(&doc), 0);
      continue;
    }
    ASSERT_EQ(diBuildPrefDocument(&doc), 0);
    EXPECT_NE(doc.find(c.present), std::string::npos) << doc;
  }
}

// ---- the whole exchange with the agent ----

struct Exchange : ::testing::Test {
  void SetUp() override {
    run = std::make_unique<ditest::AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    run->sys("* the stanza's own comment\nSERVERNAME other\nNODENAME OTHERNODE\n");
    run->options("SERVERNAME local\n");
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
    ASSERT_GT(port, 0) << run->err();
    const std::string why = ditest::connectAndSignOn(browser, port, token, true);
    ASSERT_TRUE(why.empty()) << why << run->err();
    sysBefore = sys();
    optBefore = opt();
  }
  std::string sys() const { return testsupport::readFile(run->dir.file("inst/rvq.sys")); }
  std::string opt() const { return testsupport::readFile(run->dir.file("rvq.opt")); }

  std::unique_ptr<ditest::AgentRun> run;
  ditest::Client browser;
  std::string sysBefore, optBefore;
};

TEST_F(Exchange, GetStreamsTheDocumentOfFourteenPanels) {
  ditest::PrefGet g;
  ASSERT_TRUE(ditest::getPreferences(browser, &g)) << run->err();
  EXPECT_EQ(g.answer.bytes.size(), 17u);
  EXPECT_EQ(g.answer.u32(12), g.document.size());
  EXPECT_EQ(g.answer.bytes[16], '\0');
  for (size_t n : g.lengths) EXPECT_EQ(n, 32768u);
  EXPECT_TRUE(std::regex_search(g.document.substr(0, 100), std::regex("^<\\?xml[^>]*ISO-8859-1")))
      << g.document.substr(0, 100);
  cXML_Utility xml(kXmlReadMode);
  ASSERT_TRUE(xml.Parse(g.document.data(), static_cast<unsigned>(g.document.size()), false));
  EXPECT_EQ(xml.GetNodeName(), "Options");
  std::vector<std::string> panels;
  for (cXMLiterator it(xml, ""); !it.end(); ++it) panels.push_back((*it).GetNodeName());
  EXPECT_EQ(panels, (std::vector<std::string>{"GeneralPanel", "CmdLinePanel", "WebClientPanel",
                                              "BackupPanel", "RestorePanel", "SchedulerPanel",
                                              "ImageSnapshotPanel", "CommPanel", "NlsPanel",
                                              "InclExclPanel", "DiagnosticPanel", "AuthPanel",
                                              "HsmPanel", "PerformanceTuningPanel"}));
  EXPECT_NE(g.document.find(">AGENTNODE</NodeName>"), std::string::npos);
  // Nothing changes on disk.
  EXPECT_EQ(sys(), sysBefore);
  EXPECT_EQ(opt(), optBefore);
}

TEST_F(Exchange, SetChangesTheNodeNameInItsStanzaOnly) {
  ditest::PrefGet g;
  ASSERT_TRUE(ditest::getPreferences(browser, &g)) << run->err();
  std::string doc = g.document;
  const size_t at = doc.find(">AGENTNODE</NodeName>");
  ASSERT_NE(at, std::string::npos);
  doc.replace(at + 1, 9, "NEWNODE");
  ditest::PrefSet s;
  ASSERT_TRUE(ditest::setPreferences(browser, doc, 1000, &s)) << run->err();
  EXPECT_EQ(s.answer.bytes.size(), 17u);
  EXPECT_EQ(s.answer.u32(12), doc.size());
  const size_t chunks = (doc.size() + 999) / 1000;
  ASSERT_EQ(s.counts.size(), chunks);
  for (size_t i = 0; i + 1 < chunks; ++i) EXPECT_EQ(s.counts[i], (i + 1) * 1000);
  EXPECT_EQ(s.counts.back(), doc.size());
  std::string want = sysBefore;
  want.replace(want.find("NODENAME AGENTNODE"), 18, "NODENAME NEWNODE");
  EXPECT_EQ(sys(), want);
  EXPECT_EQ(opt(), optBefore);
  Received r;
  EXPECT_TRUE(browser.send(ditest::pingVerb()) && browser.recv(&r) == 1 && r.code == 0x10a00);
}

TEST_F(Exchange, ABrokenSetWritesNothing) {
  struct Case {
    const char* what;
    bool parses;  // false: the document is no XML; true: a ping breaks the exchange
  };
  // The connection survives the first and ends with the second.
  for (const Case& c : {Case{"no XML", false}, Case{"a ping instead of a chunk", true}}) {
    SCOPED_TRACE(c.what);
    if (c.parses) {
      ASSERT_TRUE(browser.send(ditest::setPrefVerb(100)));
      Received r;
      ASSERT_EQ(browser.recv(&r), 1);
      ASSERT_TRUE(browser.send(ditest::pingVerb()));
      EXPECT_TRUE(browser.closesSilently());  // 136 ends the connection
    } else {
      ditest::PrefSet s;
      const std::string junk = "<Options><GeneralPanel><NodeName>X</Gen";
      ASSERT_TRUE(ditest::setPreferences(browser, junk, 1000, &s)) << run->err() << run->webLog();
      // The answer keeps its shape: the browser has no field for a failure.
      EXPECT_EQ(s.counts, std::vector<unsigned>{static_cast<unsigned>(junk.size())});
    }
    EXPECT_EQ(sys(), sysBefore);
    EXPECT_EQ(opt(), optBefore);
  }
}

}  // namespace
