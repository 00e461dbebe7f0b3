// The NAS object against the test plug-in: what the open block carries,
// creation failures, listings, the domain iterator, and the backup and
// restore that start a server-side operation.
#include "common/ba/objects/nasobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ba/objects/test/nasfixture.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

using nastest::NasFixture;
using nastest::nasProfile;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Looks at the whole field rather than up to a terminator: a password with only its first byte
// cleared would pass as an empty string but fails here.
bool zeros(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// An argument passes only if it starts with a dash, has an equals sign, isn't a password option
// and holds no blank or quote. So x=1 and -monitor are dropped, and -pas=x goes the way of the
// full password names. The double blank after YES belongs to the fixed start of the string.
TEST(NasOptions, OnlyWholeNameValueArgumentsWithoutSecretsReachThePlugin) {
  struct Case {
    std::vector<const char*> args;
    const char* want;
  } const kCases[] = {
      {{}, "-IGNOREFAIL=YES  -TAPEPROMPT=NO"},
      {{"-nasnodename=nas1", "-mode=full"}, "-IGNOREFAIL=YES  -nasnodename=nas1 -mode=full -TAPEPROMPT=NO"},
      {{"-monitor", "nas", "/vol/a", "x=1"}, "-IGNOREFAIL=YES  -TAPEPROMPT=NO"},
      {{"-password=secret", "-PASSWORDACCESS=generate", "-pas=x"}, "-IGNOREFAIL=YES  -TAPEPROMPT=NO"},
      {{"-desc=two words", "-desc=a\"b", "-toc=yes"}, "-IGNOREFAIL=YES  -toc=yes -TAPEPROMPT=NO"},
  };
  for (const Case& c : kCases) {
    // Shaped like main's argv, because nasBuildOptions gets no count: the null ends the list, and
    // the program name in front doesn't show up in the result.
    std::vector<char*> argv = {const_cast<char*>("rvqc")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    char out[PI_NAS_NAME_LEN];
    nasBuildOptions(argv.data(), out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
}

using NasObject = NasFixture;

// The open block as the plug-in saw it, and its password fields zero
// afterwards whether the open succeeded or not.
TEST_F(NasObject, OpenBlockAndItsPasswordAfterwards) {
  // Each round needs its own server, session and dump file, so it calls TearDown itself. The
  // framework calls it once more at the end, so TearDown must bear running twice.
  for (int openRc : {0, 52}) {
    SCOPED_TRACE(openRc);
    start(openRc != 0 ? "rc open " + std::to_string(openRc) + "\n" : "");
    int rc = -1;
    nasObject_t* nas = new_NasObject(fx->session(), &rc);
    ASSERT_NE(nas, nullptr) << rc;
    snprintf(nas->adminUser, sizeof nas->adminUser, "admin");
    snprintf(nas->adminPassword, sizeof nas->adminPassword, "adminpw");
    snprintf(nas->nodeName, sizeof nas->nodeName, "NAS1");
    // Left uninitialised, so the zeros checked below don't come from this declaration.
    piNasOpenIn_t blk;
    EXPECT_EQ(nasOpenWith(nas, &blk), openRc);
    EXPECT_TRUE(zeros(blk.userPassword, sizeof blk.userPassword));
    EXPECT_TRUE(zeros(blk.password, sizeof blk.password));
    EXPECT_STREQ(blk.applType, "KVRNAS");
    const std::vector<std::string> open = dumped("open ");
    ASSERT_EQ(open.size(), 1u);
    // userpw=given shows that the plug-in still received the password, so the fields may be
    // cleared only after its open entry has seen them.
    EXPECT_TRUE(has(open[0], "node=NAS1 user=admin userpw=given appl=KVRNAS options=[-IGNOREFAIL=YES "))
        << open[0];
    EXPECT_EQ(open[0].substr(open[0].size() - 16), " -TAPEPROMPT=NO]") << open[0];
    EXPECT_EQ(nas->handle, openRc == 0 ? 77u : 0u);
    delete_NasObject(nas);
    TearDown();
  }
}

TEST_F(NasObject, CreationFailures) {
  struct Case {
    const char* what;
    // An empty profile carries no funcmap line. nasProfile() sets function 22, counted from the
    // high bit of byte 0: byte 22 / 8 = 2, mask 0x80 >> 6 = 0x02.
    std::string profile;
    bool plugin;
    const char* script;
    int want;
  } const kCases[] = {
      {"server without NAS support", "", true, "", RC_NAS_NO_SERVER_SUPPORT},
      {"no NAS plug-in", nasProfile(), false, "", RC_NAS_NO_PLUGIN},
      {"the plug-in's start fails", nasProfile(), true, "rc init 77\n", 77},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c.script, c.profile, c.plugin);
    int rc = 0;
    // No object comes back on failure, so rc alone tells the cause and there is nothing to delete.
    // The plug-in's own code, 77, comes through unchanged.
    EXPECT_EQ(new_NasObject(fx->session(), &rc), nullptr);
    EXPECT_EQ(rc, c.want);
    TearDown();
  }
}

TEST_F(NasObject, ListingsAndTheFileSystemCheck) {
  start("fs /vol/vol0|WAFL|4096|1024\nfs /vol/vol1|WAFL|8192|0\nfs /VOL/x|WAFL|1|0\n");
  int rc = 0;
  nasObject_t* nas = new_NasObject(fx->session(), &rc);
  ASSERT_NE(nas, nullptr);
  ASSERT_EQ(nasOpen(nas), 0);
  nas->queryType = PI_NAS_QRY_FILESYSTEMS;
  // nasMakeNasList creates the list when handed a null one, and the caller deletes it. queryType
  // has to be set before the call, as it selects what is listed.
  LinkedList_t* list = nullptr;
  ASSERT_EQ(nasMakeNasList(nas, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->llGetNumItems(list), 3u);
  // The third argument 1 ignores case, so /vol/X finds the entry /VOL/x; with 0 it finds none. An
  // empty name matches nothing.
  EXPECT_EQ(SearchFSInList(list, "/vol/X", 1, NAS_SEARCH_FSNAME), 1);
  EXPECT_EQ(SearchFSInList(list, "/vol/X", 0, NAS_SEARCH_FSNAME), 0);
  EXPECT_EQ(SearchFSInList(list, "", 1, NAS_SEARCH_FSNAME), 0);
  delete_LinkedList(list);
  piNasGetQueryRespOut out{};
  // Besides the return code, a hit fills out with the entry found, which is how the capacity of
  // 8192 gets there.
  EXPECT_EQ(nasIsFileSystemValid(nas, "/vol/vol1", &out), 0);
  EXPECT_STREQ(out.fsName, "/vol/vol1");
  EXPECT_EQ(out.capacityLo, 8192u);
  EXPECT_EQ(nasIsFileSystemValid(nas, "/vol/none", &out), RC_NAS_UNKNOWN_FS);
  EXPECT_EQ(nasClose(nas), 0);
  delete_NasObject(nas);
  TearDown();

  // A query the plug-in refuses, or that stops on the way, gives its code;
  // what was read stays in the list.
  struct Stop {
    const char* script;
    int want;
    unsigned wantItems;
  } const kStops[] = {
      {"rc query 12\n", 12, 0},
      {"fs /vol/vol0|WAFL|1|0\nfs /vol/vol1|WAFL|1|0\nstopafter 1 13\n", 13, 1},
  };
  for (const Stop& c : kStops) {
    SCOPED_TRACE(c.script);
    start(c.script);
    nas = new_NasObject(fx->session(), &rc);
    ASSERT_NE(nas, nullptr);
    ASSERT_EQ(nasOpen(nas), 0);
    nas->queryType = PI_NAS_QRY_FILESYSTEMS;
    list = nullptr;
    EXPECT_EQ(nasMakeNasList(nas, &list), c.want);
    // Accepts a null list as well as an empty one for the refused query; in the other case one
    // entry was read before code 13 stopped the listing.
    EXPECT_EQ(list != nullptr ? list->llGetNumItems(list) : 0u, c.wantItems);
    delete_LinkedList(list);
    delete_NasObject(nas);
    TearDown();
  }
}

// The text before the first slash is the node name, compared without regard to case. A value that
// starts with a slash names no node and is taken as it is, while a node without a file space, such
// as NAS1 alone, gives null. If the node name passed in is empty, a value that names a node
// doesn't match.
TEST(NasDomain, OptionValuesNameFileSpacesOfTheNasNode) {
  struct Case {
    const char* value;
    const char* want;
  } const kCases[] = {
      {"NAS1/vol/vol0", "/vol/vol0"}, {"nas1/vol/vol0", "/vol/vol0"}, {"/vol/vol1", "/vol/vol1"},
      {"NAS2/vol/vol0", nullptr},     {"NAS1", nullptr},              {"", nullptr},
  };
  for (const Case& c : kCases) {
    const char* got = getNasFSName(c.value, "nas1");
    EXPECT_STREQ(got != nullptr ? got : "(none)", c.want != nullptr ? c.want : "(none)") << c.value;
  }
  EXPECT_EQ(getNasFSName("NAS1/vol/a", ""), nullptr);
  EXPECT_EQ(getNasFSName(nullptr, "nas1"), nullptr);
}

LinkedList_t* optionList(std::initializer_list<const char*> values) {
  LinkedList_t* list = nasNewList();
  for (const char* v : values) {
    auto* item = static_cast<nasListData*>(dsCalloc(1, sizeof(nasListData)));
    snprintf(item->resp.optionValue, sizeof item->resp.optionValue, "%s", v);
    list->llInsertAtBottom(list, item);
  }
  return list;
}

// The values are read from the last to the first; another node's is skipped.
TEST(NasDomain, IteratorReadsTheListFromItsEnd) {
  LinkedList_t* list = optionList({"NAS1/vol/a", "OTHER/vol/c", "/vol/b", "NAS2/vol/d"});
  nasDomainIterator_t it;
  // A successful start has already put the first hit in it.result, so that one is taken before the
  // loop asks for the next. Going backwards, NAS2 is skipped, /vol/b fits, OTHER is skipped and
  // NAS1/vol/a gives /vol/a.
  ASSERT_EQ(StartNasDomainIterator(&it, 0, 0, nullptr, "nas1", nullptr, list, NAS_SEARCH_OPTION),
            0);
  std::vector<std::string> got = {it.result};
  int rc;
  while ((rc = GetNextNasDomain(&it)) == 0) got.push_back(it.result);
  EXPECT_EQ(rc, NAS_ITER_END);
  EXPECT_EQ(got, (std::vector<std::string>{"/vol/b", "/vol/a"}));
  delete_LinkedList(list);

  LinkedList_t* none = optionList({"NAS2/vol/d"});
  // When no value fits, the start itself fails with -1 instead of NAS_ITER_END, which marks the
  // end of a walk that had begun.
  EXPECT_EQ(StartNasDomainIterator(&it, 0, 0, nullptr, "nas1", nullptr, none, NAS_SEARCH_OPTION),
            -1);
  delete_LinkedList(none);
  EXPECT_EQ(StartNasDomainIterator(&it, 0, 0, nullptr, "nas1", "", nullptr, NAS_SEARCH_OPTION),
            -1);
}

TEST(NasDomain, OperandsInOrderAnEmptyOneNamed) {
  char a[] = "/vol/x", b[] = "", c[] = "/vol/y";
  char* ops[] = {a, b, c};
  nasDomainIterator_t it;
  ASSERT_EQ(StartNasDomainIterator(&it, 3, 0, ops, "nas1", ops[0], nullptr, NAS_SEARCH_OPTION), 0);
  EXPECT_STREQ(it.result, "/vol/x");
  // The empty operand costs one call: it gives its own code, but the iterator has moved past it,
  // so a caller can report it and go on to /vol/y.
  EXPECT_EQ(GetNextNasDomain(&it), RC_NAS_EMPTY_OPERAND);
  EXPECT_EQ(GetNextNasDomain(&it), 0);
  EXPECT_STREQ(it.result, "/vol/y");
  EXPECT_EQ(GetNextNasDomain(&it), NAS_ITER_END);
}

// What the backup reports, in order.
struct BackRecord {
  std::vector<int> codes;
  std::vector<int> itemRcs;
};
int recordBackup(int code, TxnBlock* item, void* data) {
  auto* r = static_cast<BackRecord*>(data);
  r->codes.push_back(code);
  if (code == 66) r->itemRcs.push_back(item != nullptr ? item->itemRc : -1);
  return RC_CONTINUE;
}

// nasOpType picks the operation sent, 1 giving op=13 and 2 giving op=14. An unknown file system
// ends the backup before the plug-in's send entry, and the callback sees 66 instead of 87.
TEST_F(NasObject, BackupSendsTheOperationOfItsMode) {
  struct Case {
    const char* fs;
    int nasOpType;
    int want;
    const char* wantSend;  // null: nothing sent
    std::vector<int> wantCodes;
  } const kCases[] = {
      {"/vol/vol0", 1, 0, "send fs=/vol/vol0 hl=/NAS ll=/IMAGE type=WAFL op=13 toc=2 tocgiven=0",
       {87}},
      {"/vol/vol0", 2, 0, "send fs=/vol/vol0 hl=/NAS ll=/IMAGE type=WAFL op=14 toc=2 tocgiven=0",
       {87}},
      {"/vol/none", 1, RC_NAS_UNKNOWN_FS, nullptr, {66}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fs);
    start("fs /vol/vol0|WAFL|4096|1024\nsend tokA|42|5000|1\n");
    int rc = 0;
    nasObject_t* nas = new_NasObject(fx->session(), &rc);
    ASSERT_NE(nas, nullptr);
    ASSERT_EQ(nasOpen(nas), 0);
    fmSetFileSpace(nas->srcFileSpec, c.fs);
    BackRecord rec;
    TxnBlock item{};
    funcSpecInfo_t spec{};
    spec.nasOpType = c.nasOpType;
    nas->txnItem = &item;
    nas->bkupSpec = &spec;
    nasSetCallback(nas, recordBackup);
    nasSetCBData(nas, &rec);
    EXPECT_EQ(nasSelective(nas), c.want);
    const std::vector<std::string> sends = dumped("send ");
    if (c.wantSend != nullptr) {
      ASSERT_EQ(sends.size(), 1u);
      EXPECT_TRUE(has(sends[0], c.wantSend)) << sends[0];
      // The test sets neither number on the object: both come from the plug-in's fs line for
      // /vol/vol0, so the backup must look the file system up before it sends.
      EXPECT_TRUE(has(sends[0], "cap=4096 occ=1024")) << sends[0];
      // The handle is stored as a length byte followed by the token: 4, then tokA. Hence memcmp
      // over four bytes rather than a string comparison.
      EXPECT_EQ(nas->remoteHandle[0], 4);
      EXPECT_EQ(memcmp(nas->remoteHandle + 1, "tokA", 4), 0);
    } else {
      EXPECT_TRUE(sends.empty());
      EXPECT_EQ(rec.itemRcs, std::vector<int>{RC_NAS_UNKNOWN_FS});
    }
    EXPECT_EQ(rec.codes, c.wantCodes);
    delete_NasObject(nas);
    TearDown();
  }
}

struct RestRecord {
  std::vector<int> codes, rcs;
};
int recordRestore(int type, rCallBackData*, void* data, int rc, uint64_t, double, int) {
  auto* r = static_cast<RestRecord*>(data);
  r->codes.push_back(type);
  r->rcs.push_back(rc);
  return RC_CONTINUE;
}

// The destination must hold the image's size estimate; equal is enough.
TEST_F(NasObject, RestoreChecksTheDestination) {
  // /vol/vol1 holds 4096, so an estimate of 4096 passes and 4097 is refused. With no destination
  // given, /vol/vol0 with its 20 takes the estimate of 10.
  struct Case {
    const char* dest;
    unsigned size;
    int want;
    bool wantGet;
  } const kCases[] = {
      {"/vol/vol1", 4096, 0, true},
      {"/vol/vol1", 4097, RC_NAS_DEST_TOO_SMALL, false},
      {"/vol/none", 10, RC_NAS_UNKNOWN_FS, false},
      {"", 10, 0, true},  // none given: the source's own file system
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.dest) + " " + std::to_string(c.size));
    start("fs /vol/vol0|WAFL|20|0\nfs /vol/vol1|WAFL|4096|0\nget tokB|43|4096|1\n");
    int rc = 0;
    nasObject_t* nas = new_NasObject(fx->session(), &rc);
    ASSERT_NE(nas, nullptr);
    ASSERT_EQ(nasOpen(nas), 0);
    // Plays the part of a picked query response: the restore takes the source file system, size
    // estimate and object id from curResp.
    snprintf(nas->curResp.fsName, sizeof nas->curResp.fsName, "/vol/vol0");
    nas->curResp.sizeEstLo = c.size;
    nas->curResp.objIdLo = 99;
    fmSetFileSpace(nas->destFileSpec, c.dest);
    auto* rec = static_cast<rCallBackData*>(dsCalloc(1, sizeof(rCallBackData)));
    RestRecord r;
    nasSetRCallback(nas, recordRestore, &r, rec);
    EXPECT_EQ(nasRestorePick(nas), c.want);
    const std::vector<std::string> gets = dumped("get ");
    EXPECT_EQ(gets.size(), c.wantGet ? 1u : 0u);
    if (c.wantGet) {
      const std::string dest = c.dest[0] != '\0' ? c.dest : "/vol/vol0";
      EXPECT_TRUE(has(gets[0], "get src=/vol/vol0 dest=" + dest + " objid=99")) << gets[0];
      EXPECT_TRUE(has(gets[0], "buffer=262144")) << gets[0];
      EXPECT_EQ(r.codes, std::vector<int>{47});
      EXPECT_EQ(rec->remoteOp.opNumber, 43u);
    } else {
      // A refusal reaches the callback once, as 4 with the same code that the call returns, and no
      // get goes to the plug-in.
      EXPECT_EQ(r.codes, std::vector<int>{4});
      EXPECT_EQ(r.rcs, std::vector<int>{c.want == RC_NAS_UNKNOWN_FS ? RC_NAS_UNKNOWN_FS : c.want});
    }
    if (rec->fs != nullptr) dsFree(rec->fs);
    dsFree(rec);
    delete_NasObject(nas);
    TearDown();
  }
}

// The plug-in's progress hook: which callback each report reaches, and an
// answer other than 0 or 140 ends the operation.
TEST(NasProgressHook, ReportsReachTheirCallbacks) {
  // Operation 0 goes to the backup callback, 1 to the restore one. Type 7 reaches no callback in a
  // restore: the code stays -1, and the prepared RC_ABORT is never returned, so abort remains 0.
  struct Case {
    uint32_t operation, cbType;
    int answer;
    int wantCode;
    uint32_t wantAbort;
  } const kCases[] = {
      {0, 3, RC_CONTINUE, 64, 0}, {0, 5, RC_CONTINUE, 67, 0}, {0, 3, RC_ABORT, 64, 1},
      {1, 1, 0, 3, 0},            {1, 0, RC_CONTINUE, 10, 0}, {1, 0, RC_ABORT, 10, 1},
      {1, 7, RC_ABORT, -1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.operation) + " " + std::to_string(c.cbType));
    // Static because the callbacks are plain function pointers, and a lambda converts to one only
    // without captures. The values outlive a round, so each is set anew below.
    static int gAnswer, gCode;
    static uint64_t gBytes;
    gAnswer = c.answer;
    gCode = -1;
    gBytes = 0;
    nasObject_t nas{};
    TxnBlock item{};
    nas.txnItem = &item;
    nas.backCallback = [](int code, TxnBlock* it, void*) {
      gCode = code;
      gBytes = code == 67 ? reinterpret_cast<TxnTimerRec*>(it)->bytes : it->attr.size;
      return gAnswer;
    };
    rCallBackData rec{};
    nas.cbDataP = &rec;
    nas.callback = [](int code, rCallBackData*, void*, int, uint64_t bytes, double, int) {
      gCode = code;
      gBytes = bytes;
      return gAnswer;
    };
    piNasCallBackIn in{};
    in.operation = c.operation;
    in.cbType = c.cbType;
    // Two different counts tell the sources apart: 64 and 3 carry the 900, 67 and 10 the 700 done
    // so far.
    in.bytesDoneLo = 700;
    in.byteCountLo = 900;
    in.nasObj = &nas;
    piNasCallBackOut out{};
    NasCallback(&in, &out);
    EXPECT_EQ(gCode, c.wantCode);
    EXPECT_EQ(out.abort, c.wantAbort);
    if (c.wantCode == 64 || c.wantCode == 3) EXPECT_EQ(gBytes, 900u);
    if (c.wantCode == 67 || c.wantCode == 10) EXPECT_EQ(gBytes, 700u);
    dsFree(rec.ll);
  }
}

}  // namespace
