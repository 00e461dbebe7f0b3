// The include/exclude list: statements, the lists, the searches, origins,
// include/exclude files, the listing and the options-file line matcher.
#include "common/pol/inclexcl.h"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/pol/ieoptval.h"
#include "common/pol/test/iefixture.h"
#include "common/testsupport/fakemounts.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/globalrc.h"

namespace {

using ietest::IEFixture;

// The newest statement decides; the order of reading is the order of answer.
TEST_F(IEFixture, LaterStatementsAreSearchedFirst) {
  struct Case {
    const char* first;
    const char* second;
    const char* name;
    int want;
  };
  const Case kCases[] = {
      {"EXCLUDE /home/.../*.o", "INCLUDE /home/.../keep.o", "/home/a/keep.o", IE_MODE_INCLUDE},
      {"EXCLUDE /home/.../*.o", "INCLUDE /home/.../keep.o", "/home/a/x.o", IE_MODE_EXCLUDE},
      {"INCLUDE /home/.../keep.o", "EXCLUDE /home/.../*.o", "/home/a/keep.o", IE_MODE_EXCLUDE},
      {"INCLUDE /home/.../keep.o", "EXCLUDE /home/.../*.o", "/home/a/x.o", IE_MODE_EXCLUDE},
      {"INCLUDE /home/.../keep.o", "EXCLUDE /home/.../*.o", "/var/x.o", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second + ": " + c.name);
    ASSERT_EQ(ie()->ResetIncludeExcludeList(), 0);
    ASSERT_EQ(stmt(c.first), 0);
    ASSERT_EQ(stmt(c.second), 0);
    EXPECT_EQ(check(c.name), c.want);
  }
  // A statement of another function is not asked.
  ASSERT_EQ(stmt("EXCLUDE.ARCHIVE /home/a/x.o"), 0);
  EXPECT_EQ(check("/home/a/x.o", FUNC_IE_ARCHIVE), IE_MODE_EXCLUDE);
  EXPECT_EQ(check("/home/a/keep.o", FUNC_IE_ARCHIVE), 0);
}

// A statement from the server comes after the files' and is met first.
TEST_F(IEFixture, ServerStatementsAreSearchedBeforeTheFiles) {
  ASSERT_EQ(stmt("INCLUDE /data/*"), 0);
  ie()->setSourceCode(IE_SRC_SERVER);
  ASSERT_EQ(stmt("EXCLUDE /data/*", OPT_FROM_SERVER), 0);
  EXPECT_EQ(check("/data/f"), IE_MODE_EXCLUDE);
  // Removing the server's statements before its set is applied again.
  ie()->TypeFreeInExList(OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED, -1);
  EXPECT_EQ(check("/data/f"), IE_MODE_INCLUDE);
}

TEST_F(IEFixture, StatementCodes) {
  struct Case {
    const char* text;
    int want;
  };
  const Case kCases[] = {
      {"INCLUDE.FS /home", RC_OPT_INVALID},
      {"INCLUDE.FS /home MYCLASS", RC_OPT_INVALID},
      {"INCLUDE.FS /home FILELEVELTYPE=DYNAMIC", 0},
      {"INCLUDE.FS FILELEVELTYPE=DYNAMIC", RC_OPT_INVALID},
      {"INCLUDE.IMAGE /export", 0},
      {"INCLUDE.SIZE /data/* BIGCLASS SIZE=10M", 0},
      {"INCLUDE.SIZE /data/* SIZE=10M", RC_OPT_INVALID},
      {"INCLUDE.SIZE /data/* BIGCLASS SIZE=0", RC_OPT_INVALID},
      {"INCLUDE.SIZE /data/* BIGCLASS", RC_OPT_INVALID},
      {"INCLUDE /x SIZE=5", 0},
      {"EXCLUDE /x anything", 0},
      {"EXCLUDE \"/x", RC_OPT_BAD_QUOTES},
      {"EXCLUDE /a/[bc", RC_OPT_PATTERN_UNFINISHED},
      {"EXCLUDE /a.../b", RC_PATTERN_DIR_NO_SEP_BEFORE},
      {"EXCLUDE.SYSTEMOBJECT NOSUCHOBJECT", RC_INVALID_PARM},
      {"EXCLUDE.SYSTEMOBJECT REGISTRY", 0},
      {"INCLUDE.SYSTEMOBJECT REGISTRY", RC_INVALID_PARM},
      {"EXCLUDE.SYSTEMSERVICE ALL", RC_INVALID_PARM},
      {"EXCLUDE.SYSTEMSERVICE MYSERVICE", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(stmt(c.text), c.want) << c.text;
  // Patterns: 1023 characters are taken, 1024 are not; a program over 2046
  // bytes is too long.
  EXPECT_EQ(stmt("EXCLUDE", "/" + std::string(1022, 'a')), RC_OPT_PATTERN_TOO_LONG);
  EXPECT_EQ(stmt("EXCLUDE", "/" + std::string(1023, 'a')), RC_OPT_INVALID);
  EXPECT_EQ(stmt("EXCLUDE", "/" + std::string(400, 'a')), 0);
}

// What the statements that take values store.
TEST_F(IEFixture, StoredPatternsClassesAndValues) {
  ASSERT_EQ(stmt("INCLUDE.FS /home FILELEVELTYPE=DYNAMIC"), 0);
  ASSERT_EQ(stmt("INCLUDE.IMAGE /export"), 0);
  ASSERT_EQ(stmt("INCLUDE.IMAGE /img/*/*"), 0);
  ASSERT_EQ(stmt("INCLUDE /x SIZE=5"), 0);
  ASSERT_EQ(stmt("INCLUDE /y myclass"), 0);
  ASSERT_EQ(stmt("INCLUDE.SIZE /data/* BIGCLASS SIZE=10M"), 0);
  {
    auto g = ie()->readGuard();
    std::vector<std::string> pats;
    for (mxInclExcl* e = ie()->head(ieListMain); e; e = e->next) pats.push_back(e->pattern);
    EXPECT_EQ(pats, (std::vector<std::string>{"/y", "/x", "/img/*/*", "/export/*/*", "/home/*/*"}));
    mxInclExcl* y = ie()->head(ieListMain);
    EXPECT_EQ(y->mcName, "MYCLASS");
    EXPECT_EQ(y->next->mcName, "");  // an option value in place of a class
    mxInclExcl* size = ie()->head(ieListSize);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->mcName, "BIGCLASS");
    EXPECT_EQ(size->sizeThreshold, 10ull << 20);
  }
  int found = 0;
  DccIEOptVal* v =
      ie()->checkIncludeExcludeForOptValues(ieListMain, "/home/u/f", FUNC_IE_FS, 1, &found);
  EXPECT_EQ(found, 1);
  ASSERT_NE(dynamic_cast<DccIEOptValFs*>(v), nullptr);
  EXPECT_TRUE(static_cast<DccIEOptValFs*>(v)->fileLevelGiven);
  ie()->checkIncludeExcludeForOptValues(ieListMain, "/other/u/f", FUNC_IE_FS, 1, &found);
  EXPECT_EQ(found, 0);
}

// The same statement twice: kept once, 1496 in the error log and the return
// code raised, the call answers 0; the server's duplicates are 1497.
TEST_F(IEFixture, DuplicateStatementIsKeptOnceAndReported) {
  ASSERT_EQ(stmt("EXCLUDE /tmp/*"), 0);
  gRC->clearAllRC();
  ASSERT_EQ(stmt("EXCLUDE /tmp/*"), 0);
  EXPECT_NE(log->text().find("QBS1496W"), std::string::npos) << log->text();
  EXPECT_NE(log->text().find("EXCLUDE /tmp/*"), std::string::npos) << log->text();
  EXPECT_EQ(gRC->get(), GlobalRC::msgLevel(IE_MSG_DUPLICATE));
  EXPECT_GT(gRC->get(), 0);
  int entries = 0;
  {
    auto g = ie()->readGuard();
    for (mxInclExcl* e = ie()->head(ieListMain); e; e = e->next) ++entries;
  }
  EXPECT_EQ(entries, 1);
  // The newer statement is the one kept: its class is in force.
  ASSERT_EQ(stmt("INCLUDE /d/* CLASSA"), 0);
  ASSERT_EQ(stmt("INCLUDE /d/* CLASSB"), 0);
  {
    auto g = ie()->readGuard();
    mxInclExcl* e = ie()->head(ieListMain);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mcName, "CLASSB");
    ASSERT_NE(e->next, nullptr);
    EXPECT_EQ(e->next->pattern, "/tmp/*");
  }

  ie()->setSourceCode(IE_SRC_SERVER);
  ASSERT_EQ(stmt("EXCLUDE /srv/*", OPT_FROM_SERVER), 0);
  ASSERT_EQ(stmt("EXCLUDE /srv/*", OPT_FROM_SERVER), 0);
  EXPECT_NE(log->text().find("QBS1497W"), std::string::npos) << log->text();
  // A server statement equal to a file's is kept beside it: removing the
  // server's statements leaves the file's.
  ASSERT_EQ(stmt("EXCLUDE /tmp/*", OPT_FROM_SERVER), 0);
  ie()->TypeFreeInExList(OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED, -1);
  EXPECT_EQ(check("/tmp/f"), IE_MODE_EXCLUDE);
  EXPECT_EQ(check("/srv/f"), 0);
}

// The interface library reports no duplicates.
TEST_F(IEFixture, InterfaceLibraryReportsNoDuplicate) {
  o->clientBit = 0x40;
  gRC->clearAllRC();
  inclExclObj* obj = ie();
  ASSERT_EQ(obj->AddIncludeExcludeEntry(o, 1, "/a/*", IE_MODE_EXCLUDE, FUNC_IE_ALL, OPT_FROM_FILE,
                                        0, 0, 1),
            0);
  ASSERT_EQ(obj->AddIncludeExcludeEntry(o, 1, "/a/*", IE_MODE_EXCLUDE, FUNC_IE_ALL, OPT_FROM_FILE,
                                        0, 0, 1),
            0);
  EXPECT_EQ(log->text().find("QBS1496W"), std::string::npos);
  EXPECT_EQ(gRC->get(), 0);
}

// The web agent's statements go below the server's and above the rest.
TEST_F(IEFixture, AgentInsertLandsAfterTheServerStatements) {
  inclExclObj* obj = ie();
  ASSERT_EQ(obj->AddIncludeExcludeEntry(o, 1, "/agent1", IE_MODE_EXCLUDE, FUNC_IE_ALL,
                                        OPT_FROM_APPL, 1, 7, 1),
            0);
  {
    auto g = obj->readGuard();
    ASSERT_NE(obj->head(ieListMain), nullptr);
    EXPECT_EQ(obj->head(ieListMain)->pattern, "/agent1");
    EXPECT_EQ(obj->head(ieListMain)->sourceCode, 7u);
    EXPECT_EQ(obj->head(ieListMain)->next, nullptr);
  }
  ASSERT_EQ(obj->ResetIncludeExcludeList(), 0);
  ASSERT_EQ(stmt("EXCLUDE /file"), 0);
  obj->setSourceCode(IE_SRC_SERVER);
  ASSERT_EQ(stmt("EXCLUDE /srv1", OPT_FROM_SERVER), 0);
  ASSERT_EQ(stmt("EXCLUDE /srv2", OPT_FROM_SERVER), 0);
  ASSERT_EQ(obj->AddIncludeExcludeEntry(o, 1, "/agent", IE_MODE_EXCLUDE, FUNC_IE_ALL, OPT_FROM_APPL,
                                        1, 0, 1),
            0);
  std::vector<std::string> pats;
  {
    auto g = obj->readGuard();
    for (mxInclExcl* e = obj->head(ieListMain); e; e = e->next) pats.push_back(e->pattern);
  }
  EXPECT_EQ(pats, (std::vector<std::string>{"/srv2", "/srv1", "/agent", "/file"}));
}

// An EXCLUDE.FS statement keeps its file system out of the platform's lists:
// the DOMAIN keywords' list and the file-space iteration.
TEST_F(IEFixture, ExcludedFileSystemsLeaveTheFileSpaceLists) {
  testsupport::FakeMounts fake(dir);
  const std::string kept = dir.file("kept"), gone = dir.file("gone");
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  fake.setMounts("/dev/a " + kept + " ext4 rw 0 0\n/dev/b " + gone + " ext4 rw 0 0\n");
  ASSERT_EQ(stmt("EXCLUDE.FS " + gone), 0);
  clientOptions* saved = optionsP;
  optionsP = o;

  std::vector<std::string> listed;
  char** list = GetFSList(FS_REQ_LOCAL);
  for (char** p = list; p && *p; ++p) listed.emplace_back(*p);
  psFreeFSList(list);
  EXPECT_EQ(listed, std::vector<std::string>{kept});

  std::vector<std::string> iterated;
  FileSystemQuery_t* q = new_FileSpaceList(PS_MNT_LOCAL);
  ASSERT_NE(q, nullptr);
  fioStatFSInfo info{};
  while (q->getNext(q, &info, nullptr) == 0) iterated.emplace_back(info.fsName);
  delete_FileSpaceList(q);
  EXPECT_EQ(iterated, std::vector<std::string>{kept});

  // A filter that asks for excluded entries still sees it.
  list = GetFSList(PS_MNT_ALL);
  listed.clear();
  for (char** p = list; p && *p; ++p) listed.emplace_back(*p);
  psFreeFSList(list);
  EXPECT_EQ(listed, (std::vector<std::string>{kept, gone}));
  optionsP = saved;
}

// Directory and file-space excludes, and the agent's removal of one.
TEST_F(IEFixture, DirectoryAndFileSpaceExcludes) {
  ASSERT_EQ(stmt("EXCLUDE.DIR /tmp"), 0);
  ASSERT_EQ(stmt("EXCLUDE.FS /scratch"), 0);
  EXPECT_EQ(ie()->CheckDirExclude("/tmp", 1), 0);
  EXPECT_EQ(ie()->CheckDirExclude("/var", 1), 3);
  EXPECT_EQ(ie()->CheckFsExclude("/scratch", 1), 0);
  EXPECT_EQ(ie()->CheckFsExclude("/home", 1), 3);
  // Directory excludes never answer a file search.
  EXPECT_EQ(check("/tmp"), 0);
  ASSERT_EQ(ie()->AddExcludeDir(o, "/web", 9), 0);
  EXPECT_EQ(ie()->CheckDirExclude("/web", 1), 0);
  unsigned code = 0;
  ASSERT_EQ(ie()->RemoveExcludeDir(o, "/WEB", code), 0);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(ie()->CheckDirExclude("/web", 1), 3);
  EXPECT_EQ(ie()->CheckDirExclude("/tmp", 1), 0);
}

TEST_F(IEFixture, SystemObjectStatements) {
  ASSERT_EQ(stmt("EXCLUDE.SYSTEMOBJECT registry"), 0);
  ASSERT_EQ(stmt("EXCLUDE.SYSTEMSERVICE MyService"), 0);
  ASSERT_EQ(stmt("INCLUDE.SYSTEMSTATE ALL STATECLASS"), 0);
  EXPECT_EQ(ie()->CheckSysObjExclude(0x20000), 0);
  EXPECT_EQ(ie()->CheckSysObjExclude(0x200), 3);
  EXPECT_EQ(ie()->CheckSysObjExclude(0x4000000), 3);  // an include
  EXPECT_EQ(ie()->CheckSysWriterExclude("MYSERVICE"), 0);
  EXPECT_EQ(ie()->CheckSysWriterExclude("other"), 3);
  char mc[32];
  ie()->GetSystemStateMC(mc, sizeof mc);
  EXPECT_STREQ(mc, "STATECLASS");
}

// A name longer than the search takes is refused, not cut.
TEST_F(IEFixture, OverlongNameIsRefusedWith119) {
  ASSERT_EQ(stmt("EXCLUDE /.../*"), 0);
  std::string name = "/" + std::string(IE_NAME_MAX - 1, 'a');
  EXPECT_EQ(check(name.c_str()), IE_MODE_EXCLUDE);
  name += "b";
  EXPECT_EQ(check(name.c_str()), RC_FILE_NAME_TOO_LONG);
  int found = 1;
  EXPECT_EQ(ie()->checkIncludeExcludeForOptValues(ieListMain, name.c_str(), FUNC_IE_ALL, 1, &found),
            nullptr);
  EXPECT_EQ(found, 0);
  // An include/exclude file whose stored name would not fit its field.
  EXPECT_EQ(stmt("INCLEXCL", "/" + std::string(IE_FILE_NAME_MAX, 'f')), RC_FILE_NAME_TOO_LONG);
}

TEST_F(IEFixture, TypeFreeInExListByMaskAndSourceCode) {
  ASSERT_EQ(stmt("EXCLUDE /file"), 0);
  ASSERT_EQ(stmt("EXCLUDE.DIR /filedir"), 0);
  ie()->setSourceCode(IE_SRC_SERVER);
  ASSERT_EQ(stmt("EXCLUDE /srv", OPT_FROM_SERVER), 0);
  ASSERT_EQ(stmt("EXCLUDE /forced", OPT_FROM_SERVER_FORCED), 0);
  ASSERT_EQ(stmt("EXCLUDE.DIR /srvdir", OPT_FROM_SERVER), 0);
  ASSERT_EQ(stmt("INCLUDE.SIZE /big/* C SIZE=1K", OPT_FROM_SERVER), 0);
  ie()->TypeFreeInExList(OPT_FROM_SERVER_FORCED, -1);
  EXPECT_EQ(check("/forced"), 0);
  EXPECT_EQ(check("/srv"), IE_MODE_EXCLUDE);
  // By source code: the server's statements (code 1) go, the size list stays.
  ie()->TypeFreeInExList(0xFF, IE_SRC_SERVER);
  EXPECT_EQ(check("/srv"), 0);
  EXPECT_EQ(ie()->CheckDirExclude("/srvdir", 1), 3);
  EXPECT_EQ(check("/file"), IE_MODE_EXCLUDE);
  EXPECT_EQ(ie()->CheckDirExclude("/filedir", 1), 0);
  EXPECT_EQ(ie()->checkIncludeExclude(ieListSize, "/big/x", FUNC_IE_SIZE, 1), IE_MODE_INCLUDE);
}

// An include/exclude file: comments and blank lines are skipped, its
// statements show the file as their origin; a missing file is 400 with 420.
TEST_F(IEFixture, IncludeExcludeFile) {
  std::string f = dir.write("ie.list", "* a comment\n\n   * another\nEXCLUDE /tmp/*\n");
  ASSERT_EQ(stmt("INCLEXCL", f), 0);
  EXPECT_EQ(check("/tmp/x"), IE_MODE_EXCLUDE);
  {
    auto g = ie()->readGuard();
    ASSERT_NE(ie()->head(ieListMain), nullptr);
    EXPECT_EQ(ie()->head(ieListMain)->next, nullptr);
    EXPECT_EQ(ie()->head(ieListMain)->sourceCode, IE_SRC_FIRST_FILE);
  }
  char name[IE_NAME_MAX + 1];
  ie()->GetIEFileName(IE_SRC_FIRST_FILE, name, sizeof name);
  EXPECT_EQ(std::string(name), "\"" + f + "\"");
  EXPECT_EQ(ie()->sourceCode(), IE_SRC_OPTFILE);  // put back after the file
  EXPECT_EQ(ie()->statementTexts(), (std::vector<std::string>{"INCLEXCL \"" + f + "\""}));
  // The same file again adds nothing.
  ASSERT_EQ(stmt("INCLEXCL", f), 0);
  EXPECT_EQ(log->text().find("QBS1496W"), std::string::npos);
  // A name with blanks is taken whole, quoted or not.
  std::string spaced = dir.write("my list", "EXCLUDE /sp/*\n");
  std::string spaced2 = dir.write("other list", "EXCLUDE /sp2/*\n");
  ASSERT_EQ(stmt("INCLEXCL", "\"" + spaced + "\""), 0);
  ASSERT_EQ(stmt("INCLEXCL", spaced2), 0);
  EXPECT_EQ(check("/sp/x"), IE_MODE_EXCLUDE);
  EXPECT_EQ(check("/sp2/x"), IE_MODE_EXCLUDE);

  auto err = std::unique_ptr<optError, void (*)(optError*)>(new_optError(), delete_optError);
  o->errRec = err.get();
  EXPECT_EQ(stmt("INCLEXCL", dir.file("missing")), RC_OPT_INVALID);
  EXPECT_EQ(err->rc, RC_OPT_IE_FILE_OPEN_FAILED);
  // A failing line stops the file and names itself.
  std::string bad = dir.write("bad.list", "EXCLUDE /ok\n\nEXCLUDE \"/unbalanced\n");
  EXPECT_EQ(stmt("INCLEXCL", bad), RC_OPT_BAD_QUOTES);
  EXPECT_EQ(err->lineNumber, 3);
  EXPECT_STREQ(err->fileName, bad.c_str());
  o->errRec = nullptr;
}

// A read of the options files that fails takes back the statements it added.
TEST_F(IEFixture, FailedReadTakesBackItsStatements) {
  ASSERT_EQ(stmt("EXCLUDE /before"), 0);
  dir.write("rvq.sys", "SERVERNAME srv1\nEXCLUDE /during\nNOSUCHOPTION 1\n");
  auto err = std::unique_ptr<optError, void (*)(optError*)>(new_optError(), delete_optError);
  char empty[1] = "";
  EXPECT_NE(o->optProcessOptions(optStoreSysFile, empty, OPT_FROM_FILE, err.get()), 0);
  EXPECT_EQ(check("/during"), 0);
  EXPECT_EQ(check("/before"), IE_MODE_EXCLUDE);
  // A read that succeeds keeps them.
  dir.write("rvq.sys", "SERVERNAME srv1\nEXCLUDE /during\n");
  EXPECT_EQ(o->optProcessOptions(optStoreSysFile, empty, OPT_FROM_FILE, err.get()), 0);
  EXPECT_EQ(check("/during"), IE_MODE_EXCLUDE);
}

// The session check replaces the server's statements while backup threads
// search: the searches meet whole lists only (run under the thread sanitizer).
TEST_F(IEFixture, SearchWhileServerStatementsAreReplaced) {
  ASSERT_EQ(stmt("EXCLUDE /file/*"), 0);
  inclExclObj* obj = ie();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread matcher([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      if (obj->checkIncludeExclude(ieListMain, "/file/x", FUNC_IE_ALL, 1) != IE_MODE_EXCLUDE)
        wrong.fetch_add(1);
      int m = obj->checkIncludeExclude(ieListMain, "/srv/x", FUNC_IE_ALL, 1);
      if (m != 0 && m != IE_MODE_INCLUDE) wrong.fetch_add(1);
    }
  });
  for (int round = 0; round < 300; ++round) {
    obj->TypeFreeInExList(OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED, -1);
    for (int k = 0; k < 5; ++k)
      ASSERT_EQ(obj->AddIncludeExcludeEntry(o, 1, ("/srv/" + std::string(k + 1, '*')).c_str(),
                                            IE_MODE_INCLUDE, FUNC_IE_ALL, OPT_FROM_SERVER, 0,
                                            IE_SRC_SERVER, 1),
                0);
  }
  stop = true;
  matcher.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IEFixture, DisplayNames) {
  char out[32];
  struct Case {
    unsigned char function;
    const char* want;
  };
  const Case kCases[] = {{1, "All"},   {5, "HSM Impl"}, {9, "File.Spacemgmt"},
                         {21, "Size"}, {0, "unknown"},  {22, "unknown"}};
  for (const Case& c : kCases) {
    mxGetDisplayFunction(c.function, out);
    EXPECT_STREQ(out, c.want) << int(c.function);
  }
  mxGetDisplayMode(1, out);
  EXPECT_STREQ(out, "Include");
  mxGetDisplayMode(3, out);
  EXPECT_STREQ(out, "????");
  EXPECT_TRUE(mxIEFuncMatches(3, FUNC_IE_ARCHIVE));
  EXPECT_FALSE(mxIEFuncMatches(3, FUNC_IE_BACKUP));
  EXPECT_TRUE(mxIEFuncMatches(5, FUNC_IE_RESTORE));
  EXPECT_TRUE(mxIEFuncMatches(1, FUNC_IE_FILE_BACKUP));
  EXPECT_FALSE(mxIEFuncMatches(1, FUNC_IE_ARCHIVE));
}

// ---- The listing ----

TEST_F(IEFixture, ListingOfAnEmptyObjectIsTheHeadersAndTheEmptyNotes) {
  std::string want;
  for (int m : {11424, 11425, 11426, 11436, 11437, 11428, 11427}) want += msg(m);
  EXPECT_EQ(listing(), want);
}

TEST_F(IEFixture, ListingShowsEveryStatementNewestFirstWithItsOrigin) {
  ASSERT_EQ(stmt("EXCLUDE.DIR /tmp"), 0);
  ASSERT_EQ(stmt("EXCLUDE core"), 0);
  ASSERT_EQ(stmt("INCLUDE /home/*"), 0);
  ASSERT_EQ(stmt("EXCLUDE.FS /scratch"), 0);
  ie()->setSourceCode(IE_SRC_SERVER);
  ASSERT_EQ(stmt("INCLUDE.SIZE /big/* C SIZE=1K", OPT_FROM_SERVER), 0);
  std::string sys = sysFileName();
  char server[256];
  ie()->GetIEFileName(IE_SRC_SERVER, server, sizeof server);
  ASSERT_STRNE(server, "");
  char line[512];
  std::string want = msg(11424) + msg(11425) + msg(11426);
  snprintf(line, sizeof line, "%s %-9s %-30s %s\n", "Excl", "Filespace", "/scratch", sys.c_str());
  want += line;
  snprintf(line, sizeof line, "%s %-9s %-30s %s\n", "Excl", "Directory", "/tmp", sys.c_str());
  want += line;
  snprintf(line, sizeof line, "%s %-9s %-30s %s\n", "Include", "All", "/home/*", sys.c_str());
  want += line;
  snprintf(line, sizeof line, "%s %-9s %-30s %s\n", "Exclude", "All", "/.../core", sys.c_str());
  want += line;
  want += msg(11427);
  snprintf(line, sizeof line, "%s %-9s %-30s %s\n", "Include", "Size", "/big/*", server);
  want += line;
  EXPECT_EQ(listing(), want);
  // Detailed: each entry's settings follow its line.
  std::string detailed = listing(nullptr, 1);
  EXPECT_NE(detailed.find("                 MC NAME: C\n                    SIZE: 1,024\n"),
            std::string::npos)
      << detailed;
}

// Statements whose patterns are hundreds of characters long are listed in
// full beside the short ones, and such a directory exclude can be removed.
TEST_F(IEFixture, LongPatternsAreListedAndRemovable) {
  const std::string dir = "/" + std::string(400, 'd');
  const std::string file = "/" + std::string(250, 'a') + "/" + std::string(149, 'f');
  const std::string longest = "/" + std::string(480, 'l');
  ASSERT_EQ(stmt(("EXCLUDE.DIR " + dir).c_str()), 0);
  ASSERT_EQ(stmt(("EXCLUDE " + file).c_str()), 0);
  ASSERT_EQ(stmt(("EXCLUDE " + longest).c_str()), 0);
  ASSERT_EQ(stmt("EXCLUDE /short"), 0);
  const std::string shown = listing();
  for (const std::string& p : {dir, file, longest, std::string("/short")})
    EXPECT_NE(shown.find(" " + p + " "), std::string::npos) << p.size() << "\n" << shown;
  unsigned code = 99;
  ASSERT_EQ(ie()->RemoveExcludeDir(o, dir.c_str(), code), 0);
  EXPECT_NE(code, 99u);
  EXPECT_EQ(ie()->CheckDirExclude(dir.c_str(), 1), 3);
  EXPECT_EQ(listing().find(" " + dir + " "), std::string::npos);
}

TEST_F(IEFixture, ListingOfOnePatternShowsItsCompiledForm) {
  EXPECT_EQ(listing("/a/[b-d]"),
            testsupport::written([](FILE* f) { nlfprintf(f, IE_MSG_COMPILED, "/a/[bcd]"); }));
  EXPECT_EQ(listing("/a/[b-"), "");
}

// ---- Matching an options-file line ----

TEST(MatchOptionValue, Answers) {
  struct Case {
    const char* line;
    const char* keyword;
    const char* pattern;
    int anyMode;
    int want;
  };
  const Case kCases[] = {
      {"* EXCLUDE /tmp/*", "EXCLUDE", "/tmp/*", 0, IE_LINE_OTHER},
      {"SERVERNAME srv1", "EXCLUDE", "/tmp/*", 0, IE_LINE_STANZA},
      {"SERV srv1", "EXCLUDE", "/tmp/*", 0, IE_LINE_STANZA},
      {"INCLEXCL /etc/ie.list", "EXCLUDE", "/tmp/*", 0, IE_LINE_RELATED},
      {"NODENAME x", "EXCLUDE", "/tmp/*", 0, IE_LINE_OTHER},
      {"EXCLUDE.FILE \"/tmp/*\"", "EXCLUDE", "/tmp/*", 0, IE_LINE_SAME},
      {"EXCLUDE.FILE \"/tmp/*\"", "EXCLUDE", "/var/*", 0, IE_LINE_OTHER},
      {"EXCLUDE.FILE \"/tmp/*\"", "EXCLUDE", "/var/*", 1, IE_LINE_RELATED},
      {"exclude /TMP/*", "EXCLUDE", "/tmp/*", 0, IE_LINE_SAME},
      {"INCLUDE /home/.../*.c", "EXCLUDE", "/home/.../*.c", 1, IE_LINE_SAME},
      {"INCLUDE /home/.../*.c", "EXCLUDE", "/home/.../*.c", 0, IE_LINE_OTHER},
      {"EXCLUDE.DIR /tmp", "EXCLUDE", "/tmp", 0, IE_LINE_OTHER},
      {"EXCLUDE.DIR \"/tmp\"", "EXCLUDE.DIR", "/tmp", 0, IE_LINE_SAME},
      {"EXCLUDE /a/[b-d]", "EXCLUDE", "/a/[bcd]", 0, IE_LINE_SAME},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(matchOptionValue(nullptr, c.line, c.keyword, c.pattern, c.anyMode), c.want)
        << c.line << " / " << c.keyword << " / " << c.pattern << " / " << c.anyMode;
  EXPECT_EQ(matchOptionValue(nullptr, L"EXCLUDE.FILE \"/tmp/*\"", "EXCLUDE", L"/tmp/*", 0),
            IE_LINE_SAME);
  // A first word longer than the matcher reads is just another line.
  std::string longLine = std::string(3000, 'E') + " /tmp/*";
  EXPECT_EQ(matchOptionValue(nullptr, longLine.c_str(), "EXCLUDE", "/tmp/*", 0), IE_LINE_OTHER);
}

}  // namespace

namespace {

// The options manager tells the object where statements come from: the
// program's own exclude of its trace file carries the built-in origin.
TEST_F(IEFixture, OriginToldByTheOptionsManager) {
  std::string trace = dir.file("rvq.trace");
  snprintf(o->opt.TRACEFILE, sizeof o->opt.TRACEFILE, "%s", trace.c_str());
  auto err = std::unique_ptr<optError, void (*)(optError*)>(new_optError(), delete_optError);
  o->optPostProcessOptions(err.get());
  EXPECT_EQ(check(trace.c_str()), IE_MODE_EXCLUDE);
  EXPECT_EQ(check(trace.c_str(), FUNC_IE_ARCHIVE), IE_MODE_EXCLUDE);
  auto g = ie()->readGuard();
  bool seen = false;
  for (mxInclExcl* e = ie()->head(ieListMain); e; e = e->next)
    if (e->pattern == trace) {
      seen = true;
      EXPECT_EQ(e->sourceCode, static_cast<unsigned>(OPT_IE_ORIGIN_BUILTIN));
    }
  EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// The backup disk cache lies below the file space it serves: its directory
// is excluded whether or not a trace file is named.
TEST_F(IEFixture, DiskCacheDirectoryAlwaysExcluded) {
  for (bool withTrace : {false, true}) {
    SCOPED_TRACE(withTrace ? "with a trace file" : "without a trace file");
    o->opt.TRACEFILE[0] = '\0';
    if (withTrace)
      snprintf(o->opt.TRACEFILE, sizeof o->opt.TRACEFILE, "%s", dir.file("rvq.trace").c_str());
    auto err = std::unique_ptr<optError, void (*)(optError*)>(new_optError(), delete_optError);
    ASSERT_EQ(o->optPostProcessOptions(err.get()), 0);
    // 0: an EXCLUDE.DIR pattern matches; 3: none does.
    EXPECT_EQ(ie()->CheckDirExclude("/home/.KvrCacheDir", 1), 0);
    EXPECT_EQ(ie()->CheckDirExclude("/var/tmp/.KvrCacheDir", 1), 0);
    EXPECT_EQ(ie()->CheckDirExclude("/home/data", 1), 3);
  }
}

}  // namespace
