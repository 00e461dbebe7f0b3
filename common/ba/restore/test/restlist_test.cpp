/*
 * Checks where a restore puts each object and how its list of entries is kept. The
 * PreservePathTest cases call MakePreservePath with one request and one output specification that
 * are used again from call to call. The RestListTest cases fill the list of one restore object
 * with rpAdd or rpBuildOneFile, read it back through listP and drop it with rpAbort. What rpAdd
 * stores comes partly from the members attr and srv, so a test sets them before it adds. Both
 * adding and dropping need the list to be idle.
 */
#include "common/ba/restore/restlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restdest.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"
#include "common/dc/dclist.h"
#include "common/filem/fmname.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/linklist.h"

namespace {

// A request for /home/user/dir/* with its subdirectories, to a destination
// directory in a temporary directory.
class PreservePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->srcFileSpec = fmNewFileSpec("/home", "/user/dir", "/*");
    spec->bWildcard = 1;
    spec->procSubDirs = 1;
    // The whole destination directory sits in fs, with hl and ll empty. An ll here would make the
    // destination name a file, as "/renamed" does in a later test.
    dest = fmNewFileSpec(tmp.path().c_str(), "", "");
    out = fmNewFileSpec("", "", "");
  }
  // The source specification is freed while the request still exists, because the pointer to it is
  // read from the request.
  void TearDown() override {
    fmDeleteFileSpec(spec->srcFileSpec);
    fmDeleteFileSpec(dest);
    fmDeleteFileSpec(out);
    delete_RestoreSpec(spec);
  }
  // The request's cut position: its source path's last delimiter.
  unsigned cut() const { return static_cast<unsigned>(strrchr(spec->srcFileSpec->hl, '/') - spec->srcFileSpec->hl); }
  // Prepares the arguments that describe the destination: destPath holds its hl, end is the length
  // of that text, and len counts fs and hl together. Without a destination they are "", 0 and 0.
  // The cut passed along is 5 for "/user/dir", the index of the delimiter before "dir".
  int make(const char* hl, const char* ll, fileSpec_t* d) {
    strcpy(destPath, d ? d->hl : "");
    unsigned end = static_cast<unsigned>(strlen(destPath));
    unsigned len = d ? static_cast<unsigned>(strlen(d->fs) + strlen(d->hl)) : 0;
    return MakePreservePath(spec, hl, ll, spec->srcFileSpec, d, out, cut(), end, len, destPath, 1,
                            nullptr);
  }
  // Joins the parts by hand, so that a test can compare them with what fmGetFullName returns for
  // the same specification.
  std::string full() { return std::string(out->fs) + out->hl + out->ll; }

  testsupport::TempDir tmp;
  RestoreSpec_t* spec = nullptr;
  fileSpec_t* dest = nullptr;
  fileSpec_t* out = nullptr;
  char destPath[RL_MAX_DEST_LEN + 1] = {};
};

TEST_F(PreservePathTest, PreserveStylesPlaceTheObjectBelowTheDestination) {
  struct Case {
    int32_t style;
    const char* want;  // below the destination directory
  };
  // For the answer "/user/dir/sub" and the cut 5, the partial style keeps the text from the cut
  // on, "/dir/sub". The no-base style also drops "/dir", the complete style keeps the whole hl,
  // and the last one keeps nothing but the ll.
  const Case kCases[] = {
      {RL_PRESERVE_PARTIAL, "/dir/sub/f"},
      {RL_PRESERVE_NOBASE, "/sub/f"},
      {RL_PRESERVE_COMPLETE, "/user/dir/sub/f"},
      {RL_PRESERVE_NONE, "/f"},
  };
  for (const Case& c : kCases) {
    spec->preservePath = c.style;
    ASSERT_EQ(make("/user/dir/sub", "/f", dest), 0) << c.style;
    EXPECT_EQ(full(), tmp.path() + c.want) << c.style;
    // The destination has no ll, so the request must not turn into one for a single file.
    EXPECT_EQ(spec->bSingleFile, 0) << c.style;
  }
}

TEST_F(PreservePathTest, WithoutDestinationTheObjectGoesWhereItCameFrom) {
  // The fs "/home" comes from the request's source specification, since the answer brings only hl
  // and ll.
  ASSERT_EQ(make("/user/dir/sub", "/f", nullptr), 0);
  EXPECT_EQ(full(), "/home/user/dir/sub/f");
}

TEST_F(PreservePathTest, DestinationNamingAFileMakesASingleFileRequest) {
  // The ll "/renamed" makes this destination a file name. It replaces the answer's "/f", and
  // "/user/dir/sub" is not added either, although the complete style is set.
  fileSpec_t* named = fmNewFileSpec(tmp.path().c_str(), "/x", "/renamed");
  spec->preservePath = RL_PRESERVE_COMPLETE;
  ASSERT_EQ(make("/user/dir/sub", "/f", named), 0);
  EXPECT_EQ(full(), tmp.path() + "/x/renamed");
  EXPECT_EQ(spec->bSingleFile, 1);
  fmDeleteFileSpec(named);
}

TEST_F(PreservePathTest, DestinationOverTheLimitSkipsTheObject) {
  // The partial style fixes the added directory text at "/dir/sub", on which the sums below rest.
  spec->preservePath = RL_PRESERVE_PARTIAL;
  // "/dir/sub" (8) appended to a destination of 1,016 characters is 1,024.
  std::string longFs = tmp.path() + "/" + std::string(1015 - tmp.path().size(), 'n');
  // The length is that of the temporary path, plus 1 for the delimiter, plus 1,015 less the
  // temporary path: 1,016 wherever the temporary directory lies.
  ASSERT_EQ(longFs.size(), 1016u);
  fileSpec_t* d = fmNewFileSpec(longFs.c_str(), "", "");
  EXPECT_EQ(make("/user/dir/sub", "/f", d), RC_OPERAND_TOO_LONG);
  // One character less fits exactly.
  fmDeleteFileSpec(d);
  d = fmNewFileSpec(longFs.substr(0, 1015).c_str(), "", "");
  // 1,015 + 8 gives 1,023, which passes although "/f" is still to follow: the ll does not count
  // towards this limit.
  EXPECT_EQ(make("/user/dir/sub", "/f", d), 0);
  fmDeleteFileSpec(d);
}

TEST_F(PreservePathTest, AnsweredNamesThatClimbOrHoldADelimiterAreRefused) {
  struct Case {
    const char* hl;
    const char* ll;
    int want;
  };
  // An hl is refused for a component that is exactly ".." or ".". An ll is refused for the same
  // names, for a second delimiter as in "/a/b", and for a missing leading one as in "f". Three
  // dots, a leading dot and an empty component between two delimiters pass.
  const Case kCases[] = {
      {"/user/dir/../../../etc", "/passwd", RC_SESSION_FAILURE},
      {"/user/dir/..", "/f", RC_SESSION_FAILURE},
      {"/user/dir/./sub", "/f", RC_SESSION_FAILURE},
      {"/user/dir/sub", "/..", RC_SESSION_FAILURE},
      {"/user/dir/sub", "/.", RC_SESSION_FAILURE},
      {"/user/dir/sub", "/a/b", RC_SESSION_FAILURE},
      {"/user/dir/sub", "f", RC_SESSION_FAILURE},
      // Names that only look alike are plain.
      {"/user/dir/...", "/..f", 0},
      {"/user/dir//sub", "/.hidden", 0},
  };
  spec->preservePath = RL_PRESERVE_PARTIAL;
  for (const Case& c : kCases) {
    EXPECT_EQ(make(c.hl, c.ll, dest), c.want) << c.hl << c.ll;
    // The check concerns the answered names, so the result has to be the same when there is no
    // destination to leave.
    EXPECT_EQ(make(c.hl, c.ll, nullptr), c.want) << "no destination " << c.hl << c.ll;
  }
}

TEST_F(PreservePathTest, OneSpecificationFilledAnswerAfterAnswerNamesEachAnswer) {
  // The reader fills one specification for every answer, setting only the
  // texts that changed: each answer must still come out under its own names.
  spec->preservePath = RL_PRESERVE_PARTIAL;
  // Given with a trailing delimiter, the volume is expected in the output as "/vol", without it.
  fmSetVolume(dest, "/vol/");
  struct Step {
    const char* hl;
    const char* ll;
    fileSpec_t* dest;
    std::string want;
  };
  // Each step differs from the one before in something else: only the ll, only the hl, nothing at
  // all, the destination taken away, the destination back again. The last one is an object
  // directly in the requested directory, where the text from the cut on is just "/dir".
  const Step kSteps[] = {
      {"/user/dir/sub", "/a", dest, tmp.path() + "/dir/sub/a"},
      {"/user/dir/sub", "/b", dest, tmp.path() + "/dir/sub/b"},
      {"/user/dir/other", "/b", dest, tmp.path() + "/dir/other/b"},
      {"/user/dir/other", "/b", dest, tmp.path() + "/dir/other/b"},
      {"/user/dir/sub", "/a", nullptr, "/home/user/dir/sub/a"},
      {"/user/dir/sub", "/a", dest, tmp.path() + "/dir/sub/a"},
      {"/user/dir", "/a", dest, tmp.path() + "/dir/a"},
  };
  // The parts and the full name are both compared at each step, so a full name left over from an
  // earlier answer would show even where the parts are right.
  for (const Step& st : kSteps) {
    ASSERT_EQ(make(st.hl, st.ll, st.dest), 0) << st.hl << st.ll;
    EXPECT_EQ(full(), st.want) << st.hl << st.ll;
    // The volume was set on dest alone, so the step without a destination says nothing about it.
    if (st.dest) EXPECT_STREQ(out->volume, "/vol") << st.hl << st.ll;
    // The names as a whole, as the writer asks for them.
    EXPECT_EQ(std::string(fmGetFullName(out)), st.want) << st.hl << st.ll;
  }
}

// Entries of a restore object's list.
class RestListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither a session nor a callback is given, as listing entries works without them. A test
    // that expects reports sets its callback later.
    ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr));
    ASSERT_NE(ro, nullptr);
    spec = new_RestoreSpec(-1);
    // Both records start as zeros, so a test has to set only the fields it is about.
    memset(&attr, 0, sizeof attr);
    attr.type = ATTRIB_KIND_FILE;
    memset(&srv, 0, sizeof srv);
  }
  void TearDown() override {
    // The list goes before the request, because the places of its entries point to that request.
    delete_RestoreObj(ro);
    delete_RestoreSpec(spec);
  }
  // The fixed directory and file space put entries added this way into one place. Only the ll and
  // the id differ, and the id comes back as the entry's versId.
  int add(const char* ll, uint64_t id = 1) {
    srv.objId = id;
    return rpAdd(ro, spec, 1, "/fs", "/d", ll, nullptr, 0, 0, "/fs", nullptr, nullptr, &attr, &srv,
                 0);
  }
  // Reads listP anew at each call, so a test sees the array as it stands after the latest add or
  // abort.
  RestEntry_t** list() { return static_cast<RestEntry_t**>(ro->listP); }

  RestorePrivObject_t* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
  Attrib attr;
  ServerAttrib srv;
};

TEST_F(RestListTest, EntryCarriesTheAnswersIdentityOrderAndSharedNames) {
  // The five words must lie in the entry in the order given here, since they are compared as raw
  // memory below.
  srv.restoreOrder = Set160(1, 2, 3, 4, 5);
  srv.objState = CU_STATE_ACTIVE;
  ASSERT_EQ(add("/a", 77), 0);
  ASSERT_EQ(add("/b", 78), 0);
  RestEntry_t* e = list()[0];
  EXPECT_EQ(e->versId, 77u);
  EXPECT_EQ(e->isActive, 1);
  const uint32_t want[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(memcmp(e->restoreOrder, want, sizeof want), 0);
  // No destination names: they are the source's own.
  EXPECT_EQ(e->place->destHl, e->place->hl);
  // This compares pointers, not texts: the entry refers to its own ll instead of holding a second
  // copy.
  EXPECT_EQ(e->destLl, e->ll);
  // Both entries land in one directory: they share one place.
  EXPECT_EQ(list()[1]->place, e->place);
}

TEST_F(RestListTest, EachEntryGivesBackTheAttributesItWasListedWith) {
  // Entries keep their attributes packed, most as they differ from another
  // entry's: every one must unpack to what it was listed with, also where a
  // field is zero that the other's is not, after a change of kind and in a
  // hard-link chain.
  Attrib first{};
  first.os = 12;
  first.client = 1;
  first.size = 1234;
  first.type = ATTRIB_KIND_FILE;
  first.mcNum = 3;
  // A value in the top byte shows that the upper bits of the flags survive packing.
  first.stateFlags = 3u << 24;
  first.flags = ATTRIB_FLAG_COMPRESSED;
  first.insDate.day = 9;
  first.dep.depType = 8;
  first.dep.inode = 1001;
  // Octal 0100644 is the mode of a regular file with permissions 0644; the directory below has
  // 040755.
  first.dep.mode = 0100644;
  first.dep.uid = 500;
  first.dep.mtime = 1700000000;
  first.dep.aclSize = 64;
  first.dep.aclChecksum = 0xABCD;
  first.dep.carried[5] = 7;
  // This size needs more than 32 bits: cut down to 32 it would come back as 0.
  first.dep.xattrSize = 1ull << 40;
  Attrib sibling = first;  // another file: a few fields apart
  sibling.dep.inode = 1002;
  sibling.dep.mtime = 1700000001;
  // Packing as a difference must tell "zero here" from "same as the other". If it did not, uid
  // would come back as 500 and size as 1234.
  Attrib cleared = first;  // fields the first has, back at zero
  cleared.dep.inode = 1003;
  cleared.dep.uid = 0;
  cleared.dep.aclSize = 0;
  cleared.dep.aclChecksum = 0;
  cleared.dep.carried[5] = 0;
  cleared.size = 0;
  Attrib dir{};
  dir.os = 12;
  dir.type = ATTRIB_KIND_DIR;
  dir.dep.depType = 8;
  dir.dep.mode = 040755;
  dir.dep.inode = 2000;
  // Listed straight after the directory, so a file follows an entry of another kind.
  Attrib afterDir = sibling;
  afterDir.dep.inode = 1004;
  Attrib link = first;  // one file of two links: chained behind the first
  link.type = ATTRIB_KIND_FILE | RL_TYPE_HARDLINK;
  link.dep.inode = 3000;
  link.ino = 3000;
  link.linkFollowed = 1;
  // The link stands here twice under two names. Seven adds therefore give six array slots and one
  // chained entry, which the counts below confirm.
  const Attrib* const kListed[] = {&first, &sibling, &cleared, &dir, &afterDir, &link, &link};
  const char* const kNames[] = {"/f1", "/f2", "/f3", "/dir", "/f4", "/l1", "/l2"};
  for (size_t i = 0; i < std::size(kListed); ++i) {
    attr = *kListed[i];
    ASSERT_EQ(add(kNames[i], 10 + i), 0) << kNames[i];
  }
  ASSERT_EQ(ro->listCount, 6u);
  ASSERT_EQ(ro->linkCount, 1u);
  std::vector<RestEntry_t*> all;
  // A chained link has no slot of its own, so each slot's nextLink chain is followed too: 6 slots
  // and 1 link make 7 entries.
  for (uint32_t i = 0; i < ro->listCount; ++i)
    for (RestEntry_t* e = list()[i]; e; e = e->nextLink) all.push_back(e);
  ASSERT_EQ(all.size(), std::size(kListed));
  for (RestEntry_t* e : all) {
    // The ids were handed out as 10 + i, so subtracting 10 leads back to the listed record
    // whatever the order of the walk. An id below 10 would wrap to a huge index and stop at the
    // next check.
    const size_t i = static_cast<size_t>(e->versId - 10);
    ASSERT_LT(i, std::size(kListed));
    EXPECT_STREQ(e->ll, kNames[i]);
    Attrib back{};
    rlEntryAttrib(e, &back);
    // Compares the whole structure, so a field that this test does not name must also come back
    // unchanged.
    EXPECT_EQ(memcmp(&back, kListed[i], sizeof back), 0) << kNames[i];
    // Size and type can also be read from the entry without unpacking, and those copies must agree
    // with the packed record.
    EXPECT_EQ(e->size, kListed[i]->size) << kNames[i];
    EXPECT_EQ(e->type, kListed[i]->type) << kNames[i];
  }
}

TEST_F(RestListTest, ADestinationNameIsKeptOnlyWhenItIsAnotherName) {
  struct Case {
    const char* destLl;
    bool own;
  };
  const Case kCases[] = {{nullptr, false}, {"/a", false}, {"/renamed", true}};
  for (const Case& c : kCases) {
    // In the first round there is no list yet, and discarding nothing must succeed as well.
    ASSERT_EQ(rpAbort(ro, spec), 0);
    ASSERT_EQ(rpAdd(ro, spec, 1, "/fs", "/d", "/a", nullptr, 0, 0, "/fs", "/d", c.destLl, &attr,
                    &srv, 0),
              0);
    RestEntry_t* e = list()[0];
    EXPECT_STREQ(e->ll, "/a");
    EXPECT_STREQ(e->destLl, c.destLl ? c.destLl : "/a");
    // Different pointers mean that the entry has a destination name of its own. "/a" is given as a
    // separate argument but equals the source name, so it must end up as the same pointer.
    EXPECT_EQ(e->destLl != e->ll, c.own) << (c.destLl ? c.destLl : "none");
  }
}

TEST_F(RestListTest, ArrayGrowsByWholeBlocks) {
  // 1,024 entries fill the first block exactly and must not make it grow. The next one raises the
  // capacity to 2,048 while the count goes to 1,025.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(add("/f", i), 0);
  EXPECT_EQ(ro->listCapacity, 1024u);
  ASSERT_EQ(add("/g", 1024), 0);
  EXPECT_EQ(ro->listCount, 1025u);
  EXPECT_EQ(ro->listCapacity, 2048u);
}

// Entries share what they have in common (names of the directory and of the
// destination, request, file space) only when all of it is the same; many
// directories, visited again after the table grew, each keep theirs.
TEST_F(RestListTest, EntriesShareAPlaceOnlyWhenEverythingOfItIsTheSame) {
  struct Case {
    uint32_t fsID;
    const char* hl;
    const char* destHl;
    void* connection;
    uint16_t tsaType;
    uint32_t nameSpace;
  };
  int conn = 0;
  // Every row after the first differs from it in one field: file space, destination directory,
  // connection, tsaType or nameSpace. One difference must be enough for a place of its own.
  const Case kCases[] = {
      {1, "/d", nullptr, nullptr, 0, 0}, {2, "/d", nullptr, nullptr, 0, 0},
      {1, "/d", "/e", nullptr, 0, 0},    {1, "/d", nullptr, &conn, 0, 0},
      {1, "/d", nullptr, nullptr, 6, 0}, {1, "/d", nullptr, nullptr, 0, 7},
  };
  std::vector<std::string> dirs;
  for (int d = 0; d < 300; ++d) dirs.push_back("/dir" + std::to_string(d));
  // Twice over every case and directory: the second round finds the first's.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : kCases)
      ASSERT_EQ(rpAdd(ro, spec, c.fsID, "/fs", c.hl, round ? "/b" : "/a", c.connection, c.tsaType,
                      c.nameSpace, "/fs", c.destHl, nullptr, &attr, &srv, 0),
                0);
    for (const std::string& d : dirs)
      ASSERT_EQ(rpAdd(ro, spec, 1, "/fs", d.c_str(), round ? "/b" : "/a", nullptr, 0, 0, "/fs",
                      nullptr, nullptr, &attr, &srv, 0),
                0);
  }
  // 6 cases and 300 directories make 306 adds a round, 612 in all. The attributes are those of a
  // plain file, so nothing is chained, and entry 306 + i repeats the names of entry i with another
  // ll.
  const uint32_t perRound = std::size(kCases) + dirs.size();
  ASSERT_EQ(ro->listCount, 2 * perRound);
  std::set<const RestPlace_t*> places;
  for (uint32_t i = 0; i < perRound; ++i) {
    const RestEntry_t* a = list()[i];
    const RestEntry_t* b = list()[perRound + i];
    // The same pointer, not just equal contents: the second round must find the place made in the
    // first.
    EXPECT_EQ(a->place, b->place) << i;
    places.insert(a->place);
    if (i < std::size(kCases)) {
      const Case& c = kCases[i];
      EXPECT_EQ(a->place->fsID, c.fsID);
      EXPECT_STREQ(a->place->hl, c.hl);
      // A null destination directory reads back as the source directory.
      EXPECT_STREQ(a->place->destHl, c.destHl ? c.destHl : c.hl);
      EXPECT_EQ(a->place->connection, c.connection);
      EXPECT_EQ(a->place->tsaType, c.tsaType);
      EXPECT_EQ(a->place->nameSpace, c.nameSpace);
    } else {
      EXPECT_EQ(a->place->hl, dirs[i - std::size(kCases)]);
    }
    EXPECT_EQ(a->place->spec, spec);
  }
  // The entries of a round pair up with the next round's, and 306 different pointers show that no
  // two cases or directories were merged by mistake.
  EXPECT_EQ(places.size(), perRound);
  // A list discarded and built again keeps nothing of the old pool's places.
  ASSERT_EQ(rpAbort(ro, spec), 0);
  EXPECT_EQ(ro->placeTableP, nullptr);
  ASSERT_EQ(add("/c"), 0);
  EXPECT_STREQ(list()[0]->place->hl, "/d");
}

// A later link is put directly behind the head, so the chain reads first, third, second. listCount
// counts the two files, linkCount the two entries chained behind "/first". The grouping follows
// dep.inode: attr.ino stays 0 for all four adds, and 43 still starts a new slot.
TEST_F(RestListTest, LaterHardLinksChainBehindTheFirstInReverseArrival) {
  attr.type = ATTRIB_KIND_FILE | RL_TYPE_HARDLINK;
  attr.dep.inode = 42;
  ASSERT_EQ(add("/first"), 0);
  ASSERT_EQ(add("/second"), 0);
  ASSERT_EQ(add("/third"), 0);
  attr.dep.inode = 43;  // another file
  ASSERT_EQ(add("/other"), 0);
  EXPECT_EQ(ro->listCount, 2u);
  EXPECT_EQ(ro->linkCount, 2u);
  RestEntry_t* head = list()[0];
  ASSERT_NE(head->nextLink, nullptr);
  EXPECT_STREQ(head->nextLink->ll, "/third");
  ASSERT_NE(head->nextLink->nextLink, nullptr);
  EXPECT_STREQ(head->nextLink->nextLink->ll, "/second");
  EXPECT_EQ(list()[1]->nextLink, nullptr);
}

TEST_F(RestListTest, BusyListRefusesEntriesAndDiscardingThenDiscardsWhenIdle) {
  ASSERT_EQ(add("/a"), 0);
  // Set by hand here to stand for a list in use. A refused add or abort must leave the entry
  // already there untouched.
  ro->bBusy = 1;
  EXPECT_EQ(add("/b"), RC_RL_BUSY_ADD);
  EXPECT_EQ(rpAbort(ro, spec), RC_RL_BUSY_ABORT);
  EXPECT_EQ(ro->listCount, 1u);
  ro->bBusy = 0;
  EXPECT_EQ(rpAbort(ro, spec), 0);
  EXPECT_EQ(ro->listCount, 0u);
  // Discarding resets the pool handle to -1 and drops the table of link groups, which would
  // otherwise lead to entries of the old list.
  EXPECT_EQ(ro->memPool, -1);
  EXPECT_EQ(ro->linkGroupsP, nullptr);
  // The next entry starts a new list.
  ASSERT_EQ(add("/c"), 0);
  EXPECT_EQ(ro->listCount, 1u);
  EXPECT_STREQ(list()[0]->ll, "/c");
}

TEST_F(RestListTest, DestinationSpecificationRefusesNamesOutsideTheDestination) {
  spec->srcFileSpec = fmNewFileSpec("/fs", "/d", "/*");
  struct Case {
    const char* destHl;
    const char* destLl;
    bool ok;
  };
  const Case kCases[] = {
      {"/d/sub", "/f", true},
      {"/d/../..", "/f", false},
      {"/d", "/..", false},
      {"/d", "/a/b", false},
  };
  // rpAdd accepts all of these names. The refusal comes when getDestFileSpec builds the
  // specification, and it shows as a null result.
  for (const Case& c : kCases) {
    rpAbort(ro, spec);
    ASSERT_EQ(rpAdd(ro, spec, 1, "/fs", "/d", "/f", nullptr, 0, 0, "/fs", c.destHl, c.destLl,
                    &attr, &srv, 0),
              0);
    fileSpec_t* d = getDestFileSpec(spec, list()[0]);
    EXPECT_EQ(d != nullptr, c.ok) << c.destHl << c.destLl;
    if (d) {
      EXPECT_EQ(std::string(d->fs) + d->hl + d->ll, std::string("/fs") + c.destHl + c.destLl);
      // A specification that is returned belongs to the caller, who has to free it.
      fmDeleteFileSpec(d);
    }
  }
  fmDeleteFileSpec(spec->srcFileSpec);
}

struct Reported {
  int type, rc;
  std::string name;
};
// Global because the callback is registered with a null user pointer; a test clears it before it
// counts reports.
std::vector<Reported> gReports;
// Joins the three names of the record into a string of its own, with a null part counting as
// empty, and lets the restore go on.
int recordingCb(int type, rCallBackData* rec, void*, int rc, uint64_t, double, int) {
  gReports.push_back({type, rc, std::string(rec->fs ? rec->fs : "") + (rec->hl ? rec->hl : "") +
                                    (rec->ll ? rec->ll : "")});
  return RC_CONTINUE;
}

TEST_F(RestListTest, ReplaceNoReportsAnExistingFileAndLeavesItOutOfTheList) {
  testsupport::TempDir tmp;
  tmp.write("old", "kept");
  rmSetCallback(ro, recordingCb, nullptr);
  DccRestoreGlobalData shared;
  shared.setReplace(RR_REPLACE_NO);
  rmSetRestGlobalData(ro, &shared);
  gReports.clear();
  struct Case {
    const char* ll;
    bool listed;
  };
  const Case kCases[] = {{"/old", false}, {"/new", true}};
  for (const Case& c : kCases) {
    rpAbort(ro, spec);
    spec->numListEntries = 0;
    spec->srcFileSpec = fmNewFileSpec(tmp.path().c_str(), "", c.ll);
    ASSERT_EQ(rpBuildOneFile(ro, spec, &attr, nullptr, &srv, FUNC_RESTORE), 0) << c.ll;
    EXPECT_EQ(ro->listCount, c.listed ? 1u : 0u) << c.ll;
    // The object counts as handled even when it is left out: for "/old" the list stays empty and
    // this number is still 1.
    EXPECT_EQ(spec->numListEntries, 1) << c.ll;
    fmDeleteFileSpec(spec->srcFileSpec);
  }
  // One report for two objects: the file that does not exist yet is listed without a word.
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].type, RCB_FILE_EXISTS);
  EXPECT_EQ(gReports[0].rc, 3);
  EXPECT_EQ(gReports[0].name, tmp.path() + "/old");
  EXPECT_EQ(testsupport::readFile(tmp.file("old")), "kept");
  // Detached here because shared ends with this function, while the restore object lives on until
  // TearDown.
  rmSetRestGlobalData(ro, nullptr);
}

// A sub-file delta of a restore comes with its base: the pair is registered
// in the delta list and the base follows the delta as an entry of its own,
// with the delta's include/exclude status. Nothing of that for a whole file,
// a retrieve, or a restore without a delta list.
TEST_F(RestListTest, ARestoredDeltaBringsItsBaseIntoTheList) {
  // Makes rpReadDeltaIds the delta list's reader of ids. The earlier setting is kept and put back
  // at the end, so other tests are not affected.
  const dcListSeam_t seam = {rpReadDeltaIds, nullptr, nullptr};
  const dcListSeam_t saved = dcListSetSeam(&seam);
  struct Case {
    const char* what;
    uint8_t objType;
    int func;
    bool withList;
    bool paired;
  };
  // A base is brought along only when three things hold together: the object is a delta, the
  // function is a restore and there is a delta list. Each of the other rows breaks one of them.
  const Case kCases[] = {
      {"delta of a restore", RL_SRV_DELTA, FUNC_RESTORE, true, true},
      {"whole file", 1, FUNC_RESTORE, true, false},
      {"delta of a retrieve", RL_SRV_DELTA, FUNC_RETRIEVE, true, false},
      {"no delta list", RL_SRV_DELTA, FUNC_RESTORE, false, false},
  };
  testsupport::TempDir tmp;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    rpAbort(ro, spec);
    dcListObj_t* deltas = c.withList ? new_dcListObj() : nullptr;
    ro->dcListP = deltas;
    spec->srcFileSpec = fmNewFileSpec(tmp.path().c_str(), "", "/f");
    srv.objType = c.objType;
    // The object's own id becomes the delta's versId, and groupObjId names its base: 20 and 10
    // here.
    srv.objId = 20;
    srv.groupObjId = 10;
    srv.restoreOrder = Set160(0, 0, 7, 0, 1);
    Attrib base;
    memset(&base, 0, sizeof base);
    base.type = ATTRIB_KIND_FILE;
    // The delta's size is 0, so 4,096 shows that the base entry carries its own attributes.
    base.size = 4096;
    ASSERT_EQ(rpBuildOneFile(ro, spec, &attr, &base, &srv, c.func), 0);
    ASSERT_EQ(ro->listCount, c.paired ? 2u : 1u);
    RestEntry_t* delta = list()[0];
    EXPECT_EQ(delta->versId, 20u);
    EXPECT_EQ(delta->isBase, 0);
    if (c.paired) {
      // The pair can be followed both ways: the delta names 10 and the base names 20.
      EXPECT_EQ(rlPairVersId(delta), 10u);
      RestEntry_t* b = list()[1];
      EXPECT_EQ(b->isBase, 1);
      EXPECT_EQ(b->versId, 10u);
      EXPECT_EQ(rlPairVersId(b), 20u);
      Attrib ba, da;
      rlEntryAttrib(b, &ba);
      rlEntryAttrib(delta, &da);
      EXPECT_EQ(ba.size, 4096u);
      EXPECT_EQ(ba.stateFlags & ATTRIB_STATE_BIND_MASK, da.stateFlags & ATTRIB_STATE_BIND_MASK);
      // The records start with zero flags, so equal bits alone would prove little. They must also
      // be set.
      EXPECT_NE(ba.stateFlags & ATTRIB_STATE_BIND_MASK, 0u);
      ASSERT_EQ(deltas->itemList->llGetNumItems(deltas->itemList), 1u);
      auto* item = static_cast<dcListItem_t*>(
          deltas->itemList->llGetData(deltas->itemList, deltas->itemList->llGetItemAt(deltas->itemList, 0)));
      EXPECT_EQ(item->deltaObjId, 20u);
      EXPECT_EQ(item->baseObjId, 10u);
    } else if (deltas) {
      EXPECT_EQ(deltas->itemList->llGetNumItems(deltas->itemList), 0u);
    }
    // The entries are dropped and the restore object's pointer is cleared before the delta list is
    // deleted, so nothing refers to it afterwards.
    rpAbort(ro, spec);
    ro->dcListP = nullptr;
    delete_dcListObj(deltas);
    fmDeleteFileSpec(spec->srcFileSpec);
    spec->srcFileSpec = nullptr;
  }
  dcListSetSeam(&saved);
}

}  // namespace
