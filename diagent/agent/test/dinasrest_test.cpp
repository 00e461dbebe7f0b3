// The NAS kinds of a browser restore: the NAS object's restore input and
// file list as the requests fill them, and an image restore from the
// browser through a NAS object over the test NAS plug-in against the
// stand-in server. The browser is a stand-in session.
#include "diagent/agent/dinasrest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/piobjects.h"
#include "common/ba/objects/test/nasfixture.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginerun.h"
#include "common/thrd/pktsd.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/direstore.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicurest.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;

// Verb takes the length of the fixed part without the 12 bytes of header, hence the subtraction.
constexpr unsigned kRestoreFixed = 296 - 12;
constexpr unsigned kEndTxn = 0x10c00;

// Stands for the plug-in object that the browser session carries. It is global because the
// session's calls are plain function pointers and cannot capture a fixture.
nasObject_t* gNas = nullptr;

// The getter and setter both work on gNas, so a test can see from gNas whether the code under test
// has taken the object off the session.
void attachNas(FakeSess& fake) {
  fake.sess.sessGetPluginObjP = [](Sess_o*) { return static_cast<void*>(gNas); };
  fake.sess.sessSetPluginObjP = [](Sess_o*, void* p) { gNas = static_cast<nasObject_t*>(p); };
}

// A restore context with its current request, as the restore handler
// leaves it before the NAS set-up.
struct Context {
  Context() : ctx(new PrivDiRestData_t{}) {
    spec = new_RestoreSpec(-1);
    // Both specs start with empty names, so any name found in them later was put there by the call
    // under test.
    spec->srcFileSpec = fmNewFileSpec("", "", "");
    spec->destFileSpec = fmNewFileSpec("", "", "");
    ctx->spec = spec;
    // Each byte holds its own index modulo 256, so a copy that is shifted or cut short shows up;
    // byte 254 must read 254.
    for (unsigned i = 0; i < sizeof ctx->objInfo; ++i)
      ctx->objInfo[i] = static_cast<unsigned char>(i);
    // More than the 255 that the NAS object is expected to report, which shows that the length is
    // not taken from here.
    ctx->objInfoLen = 300;
    // Has a part in both 32-bit halves: the high word must come out as 5 and the low word as 7.
    ctx->imageSize = 0x500000007ull;
    // The year is kept as two bytes, high byte first: 2026 is 7 * 256 + 234, so 7 and 234.
    spec->fromDate.year[0] = 2026 >> 8;
    spec->fromDate.year[1] = 2026 & 0xff;
    spec->fromDate.mon = 12;
    spec->fromDate.day = 24;
    spec->fromDate.hour = 18;
  }
  // The unique_ptr releases the context but not the spec its raw pointer leads to, so the spec is
  // given back here through its own calls, with rmDestroyRestSpec while the structure still
  // exists.
  ~Context() {
    rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
  }
  // The names belong to the context and the type to the spec, so a request is described in two
  // places. Calling this again turns the same context into the next request.
  void object(const char* hl, const char* ll, uint32_t type) {
    snprintf(ctx->hl, sizeof ctx->hl, "%s", hl);
    snprintf(ctx->ll, sizeof ctx->ll, "%s", ll);
    spec->objType = type;
  }
  std::unique_ptr<PrivDiRestData_t> ctx;
  RestoreSpec_t* spec = nullptr;
};

// Lets a null name be compared, and printed on failure, as an empty string.
std::string str(const char* s) { return s != nullptr ? s : ""; }

class NasPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made by hand and zeroed because no plug-in is involved in these tests. The zeroes also give
    // the file list its empty start, which the image test relies on when it expects a null list.
    gNas = static_cast<nasObject_t*>(dsMalloc(sizeof(nasObject_t)));
    memset(gNas, 0, sizeof *gNas);
    attachNas(fake);
  }
  void TearDown() override {
    delete_NasObject(gNas);
    gNas = nullptr;
  }
  // The default id has 1 in its high word and 2 in its low word, so swapped halves would be
  // noticed. The name buffers are gone when this returns, while the tests read the specs and the
  // NAS object afterwards; the names must have been copied by then.
  int prepare(Context& c, const char* fs, const char* dest, unsigned kind,
              uint64_t id = 0x100000002ull, unsigned token = 0, unsigned fsID = 0,
              unsigned state = 0) {
    std::string f = fs, d = dest;
    return PrepareForNasRestore(&fake.sess, nullptr, id, f.data(), d.data(), c.ctx.get(), token,
                                static_cast<unsigned char>(kind), fsID,
                                static_cast<unsigned char>(state));
  }
  FakeSess fake;
};

// The request names /dir and file, but an image restore replaces both with /NAS and /IMAGE in the
// source, the destination and the plug-in's input. An empty destination falls back to the source
// file space.
TEST_F(NasPrepare, AnImageRequestNamesTheImage) {
  struct Case {
    const char* dest;
    const char* wantDestFs;
  } const kCases[] = {{"", "/vol/vol1"}, {"/vol/vol2", "/vol/vol2"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.dest);
    Context c;
    c.object("/dir", "file", 1);
    ASSERT_EQ(prepare(c, "/vol/vol1", k.dest, 20), 0);
    const piNasGetQueryRespOut& in = gNas->curResp;
    EXPECT_STREQ(in.fsName, "/vol/vol1");
    EXPECT_STREQ(in.hlName, "/NAS");
    EXPECT_STREQ(in.llName, "/IMAGE");
    EXPECT_EQ(in.objIdHi, 1u);
    EXPECT_EQ(in.objIdLo, 2u);
    EXPECT_EQ(in.sizeEstHi, 5u);
    EXPECT_EQ(in.sizeEstLo, 7u);
    EXPECT_EQ(in.backupDate.year, 2026);
    EXPECT_EQ(in.backupDate.day, 24);
    // Always 255 attribute bytes, whatever the request carried.
    EXPECT_EQ(in.objInfoLen, 255u);
    EXPECT_EQ(in.objInfo[254], 254);
    // An image is described by curResp alone and adds nothing to the file list.
    EXPECT_EQ(gNas->fileList, nullptr);
    EXPECT_EQ(gNas->objKind, 0);
    EXPECT_EQ(str(c.spec->srcFileSpec->fs), "/vol/vol1");
    EXPECT_EQ(str(c.spec->srcFileSpec->hl), "/NAS");
    EXPECT_EQ(str(c.spec->srcFileSpec->ll), "/IMAGE");
    EXPECT_EQ(str(c.spec->destFileSpec->fs), k.wantDestFs);
    EXPECT_EQ(str(c.spec->destFileSpec->hl), "/NAS");
    EXPECT_EQ(str(c.spec->destFileSpec->ll), "/IMAGE");
  }
}

// Two requests go through the same context and NAS object. The single-valued fields follow the
// latest one, so the token is 78 and the names are those of /home/bob, while the list keeps an
// entry for each request with its own id, state and token.
TEST_F(NasPrepare, FileRequestsCollectTheirFilesInOrder) {
  Context c;
  c.object("/home/ann", "notes.txt", 1);
  ASSERT_EQ(prepare(c, "/vol/vol1", "", 22, 0x300000004ull, 77, 9, 1), 0);
  c.object("/home/bob", "src", 2);
  ASSERT_EQ(prepare(c, "/vol/vol1", "", 22, 0x500000006ull, 78, 9, 2), 0);
  EXPECT_STREQ(gNas->curResp.hlName, "/home/bob");
  EXPECT_STREQ(gNas->curResp.llName, "src");
  EXPECT_EQ(gNas->tocSetToken, 78u);
  EXPECT_EQ(gNas->objKind, 2);
  EXPECT_EQ(str(c.spec->destFileSpec->hl), "/home/bob");
  struct Want {
    const char* path;
    const char* name;
    uint8_t kind;
    uint32_t hi, lo;
    uint8_t state;
    uint32_t token;
  } const kWant[] = {{"/home/ann", "notes.txt", 1, 3, 4, 1, 77},
                     {"/home/bob", "src", 2, 5, 6, 2, 78}};
  // Walks the list from its head: the first request has to come first, so new entries are added at
  // the end.
  auto* e = static_cast<nasFileListEntry_t*>(gNas->fileList);
  for (const Want& w : kWant) {
    SCOPED_TRACE(w.path);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->path, w.path);
    EXPECT_STREQ(e->name, w.name);
    EXPECT_EQ(e->kind, w.kind);
    EXPECT_EQ(e->fsID, 9u);
    EXPECT_EQ(e->objIdHi, w.hi);
    EXPECT_EQ(e->objIdLo, w.lo);
    EXPECT_EQ(e->objState, w.state);
    EXPECT_EQ(e->tocSetToken, w.token);
    e = e->next;
  }
  // No third entry may follow the two requests.
  EXPECT_EQ(e, nullptr);
}

TEST_F(NasPrepare, Refusals) {
  Context c;
  c.object("/dir", "file", 1);
  EXPECT_EQ(prepare(c, "", "", 22), RC_REMOTE_OBJECT);
  EXPECT_EQ(gNas->fileList, nullptr) << "a refused request joined the file list";
  // The object is set aside, not released, to act out a session without one. It has to be put back
  // before the test ends, so that TearDown can release it.
  nasObject_t* kept = gNas;
  gNas = nullptr;
  EXPECT_EQ(prepare(c, "/vol/vol1", "", 20), RC_PROTOCOL_ERROR);
  gNas = kept;
}

// An image restore from the browser: the request reaches the plug-in's get
// with the image's names, and the engine, which frees the NAS object after
// the restore, takes it from the browser session.
class NasBrowserRestore : public nastest::NasFixture {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    // Two volumes, so that an image can go to another one than it came from.
    start("fs /vol/vol1|WAFL|100000|0\nfs /vol/vol2|WAFL|100000|0\n");
    saved = optionsP;
    // The engine reads its options through this global. The old value is kept so that the pointer
    // does not outlast the options of this fixture.
    optionsP = fx->options();
    fake.options = fx->options();
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
    piInstallRestoreCalls();
    // The anchor belongs to the process, so it is made once and reused by later tests; the thread
    // manager is stored again each time.
    if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
    int rc = 0;
    gNas = new_NasObject(fx->session(), &rc);
    ASSERT_NE(gNas, nullptr) << rc;
    ASSERT_EQ(nasOpen(gNas), 0);  // as the NAS sign-on leaves it
    attachNas(fake);
  }
  // After a successful restore the engine has already freed the object and gNas is null, so
  // closing and deleting it here would free it twice. An object that was not taken is closed
  // before it is deleted.
  void TearDown() override {
    if (gNas != nullptr) {
      nasClose(gNas);
      delete_NasObject(gNas);
      gNas = nullptr;
    }
    optionsP = saved;
    NasFixture::TearDown();
  }
  // Field offsets are looked up by name in the verb's description rather than written as numbers.
  // Just the low word of the id is set, so the plug-in reports it as the plain number, such as
  // objid=42. The defaults make an image request; kind 22 with other names makes a file request.
  static Verb imageVerb(unsigned finished, uint32_t id, const std::string& dest, unsigned kind = 20,
                        const std::string& hl = "/NAS", const std::string& ll = "/IMAGE") {
    auto off = [](const char* f) { return cuFieldOff(VB_diRestore, f); };
    Verb v(VB_diRestore, kRestoreFixed);
    v.u16(off("verbVersion"), 1)
        .ucs(off("fsName"), "/vol/vol1")
        .ucs(off("hl"), hl)
        .ucs(off("ll"), ll)
        .ucs(off("destination"), dest)
        .u8(off("restoreType"), kind)
        .u8(off("finished"), finished)
        .u32(off("fsID"), 3)
        .u32(off("versIdLo"), id)
        .u32(off("imageSizeLo"), 4096)
        .u8(off("objState"), 1);
    return v;
  }
  // Picks out the end-of-transaction verbs, so the checks do not depend on what else the restore
  // sends to the browser.
  std::vector<Received> endTxns() const {
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i)
      if (fake.at(i).code == kEndTxn) out.push_back(fake.at(i));
    return out;
  }
  FakeSess fake;
  clientOptions* saved = nullptr;
  void* word = nullptr;
};

TEST_F(NasBrowserRestore, AnImageGoesToThePluginAndTakesTheObject) {
  fake.place(imageVerb(1, 42, "/vol/vol2"));
  EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), 0);
  ASSERT_EQ(endTxns().size(), 1u);
  EXPECT_EQ(endTxns()[0].u8(14), 1u) << endTxns()[0].u16(15);
  const std::vector<std::string> gets = dumped("get ");
  ASSERT_EQ(gets.size(), 1u);
  // A search limited to position 0 tests the beginning of the line, so text after the size does
  // not matter.
  EXPECT_EQ(gets[0].rfind("get src=/vol/vol1 dest=/vol/vol2 objid=42 size=4096 ", 0), 0u)
      << gets[0];
  EXPECT_EQ(gNas, nullptr) << "the session still carries the object the engine freed";
  EXPECT_EQ(word, nullptr);

  // The next image of the connection needs a new NAS sign-on.
  fake.sent.clear();
  fake.place(imageVerb(1, 43, ""));
  // The handler still returns 0, and the browser learns of the refusal from vote 2 and its reason.
  EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), 0);
  const std::vector<Received> ends = endTxns();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].u8(14), 2u);
  EXPECT_EQ(ends[0].u16(15), static_cast<unsigned>(RC_PROTOCOL_ERROR));
  // The one line is still that of the first image: the refused request did not get as far as the
  // plug-in.
  EXPECT_EQ(dumped("get ").size(), 1u);
}

// Files of a table of contents: the list is restored by its finished
// request alone, which carries every file.
TEST_F(NasBrowserRestore, TableOfContentsFilesGoInOneRestore) {
  fake.place(imageVerb(0, 42, "", 22, "/home/ann", "notes.txt"));
  // The unfinished request just joins the list: the result is DI_RC_ALTERNATIVE and the NAS object
  // stays on the session for the next request.
  EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), DI_RC_ALTERNATIVE);
  EXPECT_NE(gNas, nullptr) << "an unfinished request took the NAS object";
  ASSERT_NE(gNas->fileList, nullptr);
  fake.place(imageVerb(1, 43, "", 22, "/home/bob", "todo.txt"));
  EXPECT_EQ(diRestore(fx->session(), &fake.sess, &word), 0);
  // Counts the verbs of both requests together, so the unfinished one must have sent no end of its
  // own.
  ASSERT_EQ(endTxns().size(), 1u);
  EXPECT_EQ(endTxns()[0].u8(14), 1u) << endTxns()[0].u16(15);
  const std::vector<std::string> gets = dumped("get ");
  ASSERT_EQ(gets.size(), 1u);
  // The single call carries the id of the last request, 43, and with an empty destination the
  // files go back to the source volume.
  EXPECT_EQ(gets[0].rfind("get src=/vol/vol1 dest=/vol/vol1 objid=43 ", 0), 0u) << gets[0];
  EXPECT_EQ(gNas, nullptr);
}

}  // namespace
