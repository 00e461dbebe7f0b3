/*
 * Checks the installed backup-set load calls against a scripted server session. Server replies are
 * put in line before the call under test, which consumes them in that order; afterwards the verbs
 * the client sent are read back. One test follows an object-set id from the query reply into the
 * table-of-contents request, the other follows file space replies into a record shared with the
 * caller.
 */
#include "common/ba/walk/bsloadcalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ba/walk/hldescr.h"
#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/filem/bsload.h"
#include "common/filem/corrstable.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::VerbMaker;

constexpr unsigned kFuncLoadToc = 37;

// One reply of the backup-set query; only the name, the table-of-contents flag and the two id
// halves vary between sets.
Bytes backupSet(const char* name, unsigned toc, unsigned idHi, unsigned idLo) {
  return VerbMaker(VB_ObjectSetInsNorm)
      .u8("version", 2)
      .text("nodeName", "NODE1")
      .text("objectSetName", name)
      .u8("objectSetType", 7)
      .u8("tocExists", toc)
      .text("fsNameList", "/home")
      .u32("objIdHi", idHi)
      .u32("objIdLo", idLo)
      .u8("protocol", 5)
      .done();
}

Bytes loadTocResp(unsigned token, unsigned status) {
  return VerbMaker(VB_LoadTocResp)
      .u16("verbVersion", 1)
      .u32("tocSetToken", token)
      .u8("status", status)
      .done();
}

class BsLoadCallsTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this test the lines
    // below would run without a working session.
    if (HasFatalFailure()) return;
    setFuncMap({HL_CAP_OBJECT_SET, kFuncLoadToc});
    baInstallBackupSetLoadCalls();
  }
  void TearDown() override {
    // The calls are removed while the session still exists, the reverse of SetUp.
    baRemoveBackupSetLoadCalls();
    CuSessionTest::TearDown();
  }
  // The LoadToc verbs the client sent, reading up to the first one.
  Bytes firstLoadToc() {
    // Verbs ahead of the LoadToc are consumed and dropped, at most eight in all. A later
    // nothingSent() thus speaks only of what followed it.
    for (int i = 0; i < 8 && !nothingSent(); ++i) {
      Bytes v = clientSent();
      // The length is tested first so that the reads at offset 2 and offsets 4 to 7 stay inside
      // the verb.
      if (v.size() >= 12 && v[2] == 8 && GetFour(v.data() + 4) == VB_LoadToc) return v;
    }
    return {};
  }
};

// Looks for the two halves side by side anywhere in the verb, so the field's offset need not be
// known.
bool holdsId(const Bytes& verb, unsigned hi, unsigned lo) {
  unsigned char id[8];
  SetFour(id, hi);
  SetFour(id + 4, lo);
  return std::search(verb.begin(), verb.end(), id, id + 8) != verb.end();
}

// The real backup-set query feeds the table-of-contents load: the set whose
// name matches without regard to case is loaded by its object-set id, and a
// match without a table of contents loads nothing.
TEST_F(BsLoadCallsTest, TheTocLoadTakesTheMatchingSetOfTheQuery) {
  struct Case {
    const char* what;
    unsigned toc;
    // The token starts at 5, so 5 means it was left alone, while 77 can only come from the reply.
    uint32_t wantToken;
  } const kCases[] = {{"with a table of contents", 1, 77}, {"without one", 0, 5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // This set has a table of contents and arrives first, so taking the first usable set instead
    // of the matching one would be noticed.
    serverSends(backupSet("DAILY", 1, 0x11, 0x22));
    serverSends(backupSet("WEEKLY", c.toc, 0x33, 0x44));
    serverSends(cutest::shortVerb(VB_EndTxn, {1, 0}));
    if (c.toc) serverSends(loadTocResp(77, 2));
    bsTocLoad_t load{};
    load.backupSetNames = "weekly";
    load.objSetName = "vol1";
    load.location = BS_LOCATION_FILE;
    load.needToc = 1;
    uint32_t token = 5;
    ASSERT_EQ(bsLoadToc(sess, &load, &token), 0);
    EXPECT_EQ(token, c.wantToken);
    const Bytes sent = firstLoadToc();
    if (c.toc) {
      ASSERT_FALSE(sent.empty());
      EXPECT_TRUE(holdsId(sent, 0x33, 0x44));
      EXPECT_FALSE(holdsId(sent, 0x11, 0x22));
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_TRUE(nothingSent());
  }
}

// The object-set load reads each file space of the set into the table's
// record and hands it to the table.
TEST_F(BsLoadCallsTest, TheObjectSetLoadFillsTheTablesRecord) {
  for (const char* name : {"/home", "/data"})
    serverSends(VerbMaker(VB_FSQryRespEnhanced)
                    .text("fsName", name)
                    .u32("fsID", name[1] == 'h' ? 9 : 10)
                    .text("fsType", "EXT4")
                    .done());
  serverSends(cutest::shortVerb(VB_EndTxn, {1, 0}));
  ctFsRecord rec;
  std::vector<std::string> added;
  struct Ctx {
    ctFsRecord* rec;
    std::vector<std::string>* added;
  } ctx{&rec, &added};
  bsObjSetLoad_t load{};
  load.node = "NODE1";
  load.objSetName = "WEEKLY";
  load.location = BS_LOCATION_FILE;
  // The load writes into rec, which the add callback reads through its context. Each file space
  // overwrites the one before, so add copies name, id and type into a string at once.
  load.fsInfo = &rec.fs;
  load.ctx = &ctx;
  load.add = [](void* p, void*) {
    auto* k = static_cast<Ctx*>(p);
    k->added->push_back(std::string(k->rec->name) + ":" + std::to_string(k->rec->fs.fsID) + ":" +
                        k->rec->type);
    return 0;
  };
  load.empty = [](void*) {};
  EXPECT_EQ(bsObjSetLoad(sess, &load), 0);
  EXPECT_EQ(added, (std::vector<std::string>{"/home:9:EXT4", "/data:10:EXT4"}));
}

}  // namespace
