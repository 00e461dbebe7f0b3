// The backup kinds of a browser request, over a controller whose queue the
// test reads: a domain walk queues its file systems in list order and skips
// what it may not back up, the root alone stands for everything in it, and
// an image request without a file space queues one object per DOMAIN.IMAGE
// entry.
#include "diagent/agent/dibackkinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baobject.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/inclexcl.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;

// The names are copied out as strings, so they stay readable after the specification they came
// from is freed.
struct Queued {
  std::string fs, hl, ll;
};

// The code under test reads its options through the session and through the global optionsP, so
// SetUp points both at this fixture's opts and TearDown puts the global back.
class BackKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl.baSpecQ = newfifoObject();
    ASSERT_NE(ctl.baSpecQ, nullptr);
    server.sess.sessIsSignedOn = [](Sess_o*) { return 1; };
    server.sess.sessTestFuncMap = [](Sess_o*, unsigned) { return 0; };
    server.options = &opts;
    savedOptions = optionsP;
    optionsP = &opts;
  }
  // Specifications a test left in the queue, say after a failed assertion, are freed here, as are
  // the domain entries the test added.
  void TearDown() override {
    optionsP = savedOptions;
    for (backupSpec* s : drain()) bacFreeSpec(s);
    optFreeDomainList(&opts.domainList);
    optFreeDomainList(&opts.imgDomains);
  }
  // Empties the queue and hands the specifications to the caller, who must free each with
  // bacFreeSpec. The count is tested first, so fifoQget is not called on an empty queue.
  std::vector<backupSpec*> drain() {
    std::vector<backupSpec*> out;
    void* e = nullptr;
    while (ctl.baSpecQ->fifoQreturnNumEntries(ctl.baSpecQ) > 0 &&
           ctl.baSpecQ->fifoQget(ctl.baSpecQ, &e) == 0 && e != nullptr) {
      out.push_back(static_cast<backupSpec*>(e));
      e = nullptr;
    }
    return out;
  }
  // Reading is destructive: a second call sees only what was queued since the first. A missing
  // file specification or name part reads as "", so a test cannot tell null from empty.
  std::vector<Queued> queued() {
    std::vector<Queued> names;
    for (backupSpec* s : drain()) {
      fileSpec_t* f = s->fileSpec;
      names.push_back({f && f->fs ? f->fs : "", f && f->hl ? f->hl : "", f && f->ll ? f->ll : ""});
      bacFreeSpec(s);
    }
    return names;
  }
  // An explicit list: without ALL-LOCAL the walk takes the entries as
  // they stand.
  void domain(DomainEntryList** list, std::vector<std::string> names) {
    opts.ctl.grpImplicitLocal = opts.ctl.grpAllLocal = 0;
    // The names are taken by value because optAddDomainEntry gets a writable buffer, which a
    // string literal could not provide.
    for (std::string& n : names) optAddDomainEntry(n.data(), list);
  }

  clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* savedOptions = nullptr;
  DccBackupController ctl;
  FakeSess browser;
  FakeSess& server = browser;  // one fake serves both sessions
};

// The empty file space in the request is what sends BackIncr to the domain list. REGISTRY is
// passed over without a code or a message, and "/proc" behind it is still queued.
TEST_F(BackKinds, DomainWalkQueuesItsFileSystemsInListOrder) {
  domain(&opts.domainList, {"/", "REGISTRY", "/proc"});
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("", "", ""), BACKTYPE_INCREMENTAL);
  EXPECT_EQ(BackIncr(&server.sess, &browser.sess, &spec, &ctl), 0);
  const std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].fs, "/");
  EXPECT_EQ(q[1].fs, "/proc");
  EXPECT_TRUE(browser.sent.empty());
}

TEST_F(BackKinds, AFileSystemExcludedByExcludeFsIsLeftOutSilently) {
  inclExclInstallHooks();
  inclExclObj ie(&opts);
  opts.inclExcl = &ie;
  unsigned mode = 0;
  opts.optGetValidMode(&mode);
  // The valid mode is switched just for this one EXCLUDE.FS statement and put back afterwards, so
  // the backup runs under the mode the options had before.
  opts.optSetValidMode(OPT_SRC_SYSFILE);
  std::string keyword = "EXCLUDE.FS", value = "/proc";
  ASSERT_EQ(opts.optValidateOption(&value[0], &keyword[0], 1, 1, OPT_FROM_FILE), 0);
  opts.optSetValidMode(mode);
  // The excluded entry comes first, so finding "/" in the queue also shows that the walk goes on
  // past an exclusion.
  domain(&opts.domainList, {"/proc", "/"});
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("", "", ""), BACKTYPE_INCREMENTAL);
  EXPECT_EQ(BackIncr(&server.sess, &browser.sess, &spec, &ctl), 0);
  // ie is local to this test while opts lives on into TearDown, so the pointer is cleared before
  // ie is destroyed.
  opts.inclExcl = nullptr;
  const std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].fs, "/");
  EXPECT_TRUE(browser.sent.empty());
}

TEST_F(BackKinds, ADomainEntryBelowAFileSystemIsSkippedWithItsCode) {
  domain(&opts.domainList, {"/", "/proc/self"});
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("", "", ""), BACKTYPE_INCREMENTAL);
  // The walk returns 163 for "/proc/self" and yet keeps "/" in the queue: a skipped entry sets the
  // result but does not undo what was queued before it.
  EXPECT_EQ(BackIncr(&server.sess, &browser.sess, &spec, &ctl), 163);
  const std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].fs, "/");
}

TEST_F(BackKinds, NoDomainAndNoFileSpaceIsRefused) {
  domain(&opts.domainList, {});
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("", "", ""), BACKTYPE_INCREMENTAL);
  EXPECT_EQ(BackIncr(&server.sess, &browser.sess, &spec, &ctl), 3003);
  // After the refusal the file specification still belongs to the caller.
  fmDeleteFileSpec(spec.fileSpec);
  EXPECT_TRUE(queued().empty());
}

TEST_F(BackKinds, TheRootAloneStandsForEverythingInIt) {
  struct Case {
    const char *fs, *hl, *ll, *wantLl;
  };
  const Case cases[] = {
      {"/", "", "", "/*"},
      {"/proc", "", "", ""},
      {"/", "/etc", "/hosts", "/hosts"},
  };
  for (const Case& c : cases) {
    backupSpec spec = baInitDefaultSpec(fmNewFileSpec(c.fs, c.hl, c.ll), BACKTYPE_SELECTIVE);
    EXPECT_EQ(BackSelArch(&server.sess, &browser.sess, &spec, &ctl), 0);
    const std::vector<Queued> q = queued();
    ASSERT_EQ(q.size(), 1u) << c.fs;
    EXPECT_EQ(q[0].ll, c.wantLl) << c.fs << c.hl << c.ll;
  }
}

TEST_F(BackKinds, ImageWithoutFileSpaceQueuesEachImageDomainEntry) {
  domain(&opts.imgDomains, {"/", "/proc"});
  fileSpec_t* request = fmNewFileSpec("", "", "");
  backupSpec spec = baInitDefaultSpec(request, BACKTYPE_IMAGE);
  EXPECT_EQ(BackImage(&server.sess, &browser.sess, &spec, &ctl), 0);
  // BackImage must leave the caller's own file specification in spec, whatever it queued for the
  // domain entries.
  EXPECT_EQ(spec.fileSpec, request);
  // The request is freed before the queue is read, so the queued entries must not depend on it.
  fmDeleteFileSpec(request);
  const std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].fs, "/");
  EXPECT_EQ(q[0].ll, "/*");
  EXPECT_EQ(q[1].fs, "/proc");
  EXPECT_EQ(q[1].ll, "/*");
}

TEST_F(BackKinds, AFailedQueueTellsTheBrowserAtOnce) {
  // A controller without its queue refuses every specification.
  DccBackupController noQueue;
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("/", "/etc", "/hosts"), BACKTYPE_SELECTIVE);
  // The pointer is kept beforehand, so the cleanup does not depend on what the failed call leaves
  // in spec.fileSpec.
  fileSpec_t* fs = spec.fileSpec;
  EXPECT_NE(BackSelArch(&server.sess, &browser.sess, &spec, &noQueue), 0);
  fmDeleteFileSpec(fs);
  ASSERT_EQ(browser.sent.size(), 1u);
  const ditest::Received r = browser.last();
  EXPECT_EQ(r.code, 0x12600u);
  // The fields at 14, 18 and 22 refer to the three names, whose text lies in the variable part
  // that starts at byte 54.
  EXPECT_EQ(r.ucs(14, 54), "/");
  EXPECT_EQ(r.ucs(18, 54), "/etc");
  EXPECT_EQ(r.ucs(22, 54), "/hosts");
  EXPECT_EQ(r.u8(34), 255u);
  EXPECT_EQ(r.u16(35), 109u);
  EXPECT_EQ(r.u8(37), 66u);
}

// One list collects names over several calls, so the cases depend on their order: listed is the
// running total, queued counts what the one call added. Only the call with finished set queues
// anything.
TEST_F(BackKinds, MailServerRequestsCollectTheirDatabasesUntilTheLast) {
  LinkedList_t* dbs = new_LinkedList(StandardFreeDestructor, 0);
  ASSERT_NE(dbs, nullptr);
  // The longest path and name a request carries fill a database text with
  // no room for its terminator.
  const std::string longPath = "/" + std::string(1022, 'p'), longName = "/" + std::string(256, 'd');
  struct Case {
    const char *hl, *ll;
    int finished, rc;
    unsigned listed, queued;
  } const cases[] = {
      {"", "DB1", 0, 0, 1, 0},
      {"/grp", "/db2", 0, 0, 2, 0},
      // A path a database text cannot hold is refused, never cut.
      {longPath.c_str(), longName.c_str(), 0, 136, 2, 0},
      {"/grp", "db3", 1, 0, 3, 1},
  };
  for (const Case& c : cases) {
    backupSpec spec = baInitDefaultSpec(fmNewFileSpec("/", c.hl, c.ll), BACKTYPE_MAIL);
    EXPECT_EQ(BackMorvex(&server.sess, &browser.sess, &spec, &ctl, c.finished, dbs), c.rc) << c.ll;
    EXPECT_EQ(dbs->llGetNumItems(dbs), c.listed) << c.ll;
    std::vector<backupSpec*> q = drain();
    ASSERT_EQ(q.size(), c.queued) << c.ll;
    for (backupSpec* s : q) {
      // The one specification carries every database named.
      ASSERT_NE(s->fileSpec, nullptr);
      // The specification points at the caller's list itself, not at a copy. Freeing the
      // specification must leave the list intact, since the test deletes it at the end.
      EXPECT_EQ(s->fileSpec->nameList, dbs);
      std::vector<std::string> names;
      for (llNode_t* n = dbs->llGetNextItem(dbs, nullptr); n != nullptr; n = dbs->llGetNextItem(dbs, n))
        names.push_back(static_cast<const char*>(dbs->llGetData(dbs, n)));
      // An empty path leaves "DB1" bare, "/grp" and "/db2" join as they are, and "/grp" and "db3"
      // get a slash between them. The refused name is absent and did not stop the collection.
      EXPECT_EQ(names, (std::vector<std::string>{"DB1", "/grp/db2", "/grp/db3"}));
      bacFreeSpec(s);
    }
    // What BackMorvex leaves in spec.fileSpec is the test's to free; null means nothing is left.
    if (spec.fileSpec != nullptr) fmDeleteFileSpec(spec.fileSpec);
  }
  // Even the refused request reports only through its return code, whereas a failed queue sends
  // the browser a message.
  EXPECT_TRUE(browser.sent.empty());
  delete_LinkedList(dbs);
}

}  // namespace
