/*
 * Checks how a restore list is put in order and how its duplicates are marked. A fixture builds
 * entries in memory and keeps an array of pointers to them; the sorts rearrange that array, while
 * duplicates stay in it with their done flag set. The first tests call each sort or marking
 * function directly, and those on the derived fixture hand the same array to a restore object and
 * run the whole pass. Results are read back as names in list order or as done flags.
 */
#include "common/ba/restore/restorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"

namespace {

// Entries over names the fixture keeps alive; the table is the list array.
class OrderFixture : public ::testing::Test {
 protected:
  // Builds one entry and appends it to the list. Words left out of order stay 0, so {} gives an
  // all-zero key, and order[0] fills the most significant word. The returned pointer lets a test
  // adjust the entry before sorting.
  RestEntry_t* add(const char* hl, const char* ll, bool dir, std::vector<uint32_t> order,
                   uint32_t fsID = 1, uint8_t insDay = 1) {
    // The entry keeps raw pointers into these strings, so each is taken after the string has
    // reached its final place in the deque.
    names_.emplace_back(hl);
    char* h = &names_.back()[0];
    names_.emplace_back(ll);
    char* l = &names_.back()[0];
    entries_.emplace_back();
    RestEntry_t* e = &entries_.back();
    memset(e, 0, sizeof *e);
    places_.emplace_back();
    RestPlace_t* p = &places_.back();
    p->fsID = fsID;
    p->hl = p->destHl = h;
    e->place = p;
    e->ll = e->destLl = l;
    e->type = dir ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE;
    e->insDate.day = insDay;
    for (size_t w = 0; w < order.size() && w < 5; ++w) e->restoreOrder[w] = order[w];
    list_.push_back(e);
    return e;
  }
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (RestEntry_t* e : list_) out.push_back(std::string(e->place->hl) + e->ll);
    return out;
  }
  std::vector<int> done() const {
    std::vector<int> out;
    for (RestEntry_t* e : list_) out.push_back(e->done);
    return out;
  }
  uint32_t count() const { return static_cast<uint32_t>(list_.size()); }

  // Deques, because growing one at the end leaves existing elements where they are. In a vector, a
  // later add could move them and break the pointers that entries and the list hold.
  std::deque<std::string> names_;
  std::deque<RestPlace_t> places_;
  std::deque<RestEntry_t> entries_;
  std::vector<RestEntry_t*> list_;
};

TEST_F(OrderFixture, RestoreOrderPutsDirectoriesFirstThenComparesWordsMostSignificantFirst) {
  // The directory leads despite its 9s. Among the files, 0xFFFFFFFF in word 5 must compare as
  // unsigned, or /big would come before /f1. A 1 in word 4 outweighs it, and a 1 in word 1
  // outweighs everything below, which puts /w1 last.
  add("/d", "/f1", false, {0, 0, 0, 0, 1});
  add("/d", "/big", false, {0, 0, 0, 0, 0xFFFFFFFF});
  add("/d", "/w1", false, {1, 0, 0, 0, 0});
  add("/d", "/dir", true, {9, 9, 9, 9, 9});
  // An older server's key: words 4 and 5 only, compared as one 64-bit value.
  add("/d", "/old", false, {0, 0, 0, 1, 0});
  SortRestList(list_.data(), count());
  EXPECT_EQ(order(), (std::vector<std::string>{"/d/dir", "/d/f1", "/d/big", "/d/old", "/d/w1"}));
}

TEST_F(OrderFixture, EqualKeysOfOneKindBothStay) {
  // Uniqueness goes by name, not by key, so two files sharing key 5 are both still to be restored.
  add("/d", "/a", false, {0, 0, 0, 0, 5});
  add("/d", "/b", false, {0, 0, 0, 0, 5});
  SortRestList(list_.data(), count());
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(done(), (std::vector<int>{0, 0}));
}

TEST_F(OrderFixture, MakeUniqueKeepsTheFirstOfEachRunAndSparesFilesInDirectoryMode) {
  struct Case {
    int mode;
    std::vector<int> want;
  };
  // Runs: file /d/f x3, directory /d/s x2, file /d/g x1.
  const Case kCases[] = {
      {RO_UNIQUE_ALL, {0, 1, 1, 0, 1, 0}},
      {RO_UNIQUE_DIRS, {0, 0, 0, 0, 1, 0}},
  };
  for (const Case& c : kCases) {
    // Starts the next case with an empty list. The earlier entries remain in the deques but are no
    // longer reachable through the list.
    list_.clear();
    add("/d", "/f", false, {});
    add("/d", "/f", false, {});
    add("/d", "/f", false, {});
    add("/d", "/s", true, {});
    add("/d", "/s", true, {});
    add("/d", "/g", false, {});
    MakeUnique(list_.data(), count(), c.mode);
    EXPECT_EQ(done(), c.want) << "mode " << c.mode;
  }
}

TEST_F(OrderFixture, MakeUniqueKeepsTheFirstNotYetDoneEntryOfARun) {
  // An entry already done does not count as the one to keep: the second /f survives, and the third
  // is marked as its duplicate.
  add("/d", "/f", false, {})->done = 1;
  add("/d", "/f", false, {});
  add("/d", "/f", false, {});
  add("/d", "/g", false, {});
  MakeUnique(list_.data(), count(), RO_UNIQUE_ALL);
  EXPECT_EQ(done(), (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(OrderFixture, MakeUniqueSeparatesFileSpacesAndMarksRepeatedChainMembers) {
  RestEntry_t* head = add("/d", "/f", false, {}, 1);
  add("/d", "/f", false, {}, 2);
  // Chain: head -> x -> y(same name as x): y is a duplicate.
  entries_.emplace_back(*head);
  RestEntry_t* x = &entries_.back();
  x->ll = x->destLl = const_cast<char*>("/x");
  x->nextLink = nullptr;
  entries_.emplace_back(*x);
  RestEntry_t* y = &entries_.back();
  head->nextLink = x;
  x->nextLink = y;
  MakeUnique(list_.data(), count(), RO_UNIQUE_ALL);
  EXPECT_EQ(done(), (std::vector<int>{0, 0}));
  EXPECT_EQ(x->done, 0);
  EXPECT_EQ(y->done, 1);
}

TEST_F(OrderFixture, NameSortPutsTheNewestVersionFirst) {
  add("/d", "/f", false, {}, 1, 3);
  add("/d", "/f", false, {}, 1, 9);
  add("/a", "/f", false, {}, 1, 1);
  add("/d", "/f", false, {}, 1, 5);
  // Within one name the days must come out as 9, 5, 3. Since MakeUnique keeps the first undone
  // entry of a run, this order is what makes the newest version the survivor.
  qsort(list_.data(), count(), sizeof(RestEntry_t*), SortCmpUnique);
  EXPECT_EQ(std::string(list_[0]->place->hl), "/a");
  EXPECT_EQ(list_[1]->insDate.day, 9);
  EXPECT_EQ(list_[2]->insDate.day, 5);
  EXPECT_EQ(list_[3]->insDate.day, 3);
}

TEST_F(OrderFixture, DirectoryServicesListPutsTheSchemaFirst) {
  // All three directories have zero keys, so /a before /b comes from their names, and /.schema
  // leads them. The files follow by key: /file0 with 1, then /file with 2.
  add("/t", "/b", true, {});
  add("/t", "/file", false, {0, 0, 0, 0, 2});
  add("/t", "/.schema", true, {});
  add("/t", "/a", true, {});
  add("/t", "/file0", false, {0, 0, 0, 0, 1});
  nwSortRestList(list_.data(), count());
  EXPECT_EQ(order(),
            (std::vector<std::string>{"/t/.schema", "/t/a", "/t/b", "/t/file0", "/t/file"}));
}

TEST_F(OrderFixture, SystemObjectListPutsCatalogRootEntriesFirstEachInRestoreOrder) {
  // The group outranks the key: \c1 with 3 and \c2 with 7 precede \y with 0 and \x with 1. Inside
  // each group the lower key goes first.
  add("\\sys", "\\x", false, {0, 0, 0, 0, 1});
  add("\\sys\\CatRoot\\k", "\\c2", false, {0, 0, 0, 0, 7});
  add("\\sys", "\\y", false, {0, 0, 0, 0, 0});
  add("\\sys\\CatRoot\\k", "\\c1", false, {0, 0, 0, 0, 3});
  SysObjSortRestList(list_.data(), count());
  EXPECT_EQ(order(), (std::vector<std::string>{"\\sys\\CatRoot\\k\\c1", "\\sys\\CatRoot\\k\\c2",
                                               "\\sys\\y", "\\sys\\x"}));
}

// The whole pass on a restore object's list.
class OrderPassTest : public OrderFixture {
 protected:
  void SetUp() override {
    ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr));
    ASSERT_NE(ro, nullptr);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
  }
  void TearDown() override {
    ro->listP = nullptr;  // the fixture owns the array
    ro->listCount = 0;
    delete_RestoreObj(ro);
    delete_RestoreSpec(spec);
  }
  // Lends the vector's own storage to the object, so the pass rearranges list_ directly and the
  // tests can read the outcome there. Entries must be added before this call, since growing the
  // vector could move the array.
  void run() {
    ro->listP = list_.data();
    ro->listCount = count();
    rpOrderRestList(ro, spec);
  }
  RestorePrivObject_t* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
};

TEST_F(OrderPassTest, InactiveVersionsLeaveOnlyTheNewestAndDirectoriesLead) {
  // The newest version, day 7, is added second and has the middle key, so neither list position
  // nor restore order could select it by chance. /sub is added last with the highest key, yet must
  // lead.
  spec->bInactive = 1;
  add("/d", "/f", false, {0, 0, 0, 0, 1}, 1, 2);
  add("/d", "/f", false, {0, 0, 0, 0, 2}, 1, 7);
  add("/d", "/f", false, {0, 0, 0, 0, 3}, 1, 4);
  add("/d", "/sub", true, {0, 0, 0, 0, 9});
  run();
  ASSERT_EQ(std::string(list_[0]->ll), "/sub");
  int live = 0;
  for (RestEntry_t* e : list_)
    if (!e->done && (e->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE) {
      ++live;
      EXPECT_EQ(e->insDate.day, 7);
    }
  EXPECT_EQ(live, 1);
}

TEST_F(OrderPassTest, ArchiveCopiesOfAFileStayButDirectoryCopiesLeaveOne) {
  // The object was created for backup; switching its type before the run makes the pass treat
  // equal file names as separate copies. Directory copies still collapse to one, giving 2 files
  // and 1 directory.
  ro->rpType = RP_ARCHIVE;
  add("/d", "/f", false, {0, 0, 0, 0, 4}, 1, 2);
  add("/d", "/f", false, {0, 0, 0, 0, 5}, 1, 3);
  add("/d", "/s", true, {0, 0, 0, 0, 1}, 1, 2);
  add("/d", "/s", true, {0, 0, 0, 0, 2}, 1, 3);
  run();
  int files = 0, dirs = 0;
  for (RestEntry_t* e : list_)
    if (!e->done) ((e->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR ? dirs : files)++;
  EXPECT_EQ(files, 2);
  EXPECT_EQ(dirs, 1);
}

TEST_F(OrderPassTest, FilesFollowTheirRestoreOrder) {
  // The 9 of /a sits in the least significant word, so it sorts below the 1 and the 2 that /b and
  // /c have in word 3.
  add("/d", "/c", false, {0, 0, 2, 0, 0});
  add("/d", "/a", false, {0, 0, 0, 0, 9});
  add("/d", "/b", false, {0, 0, 1, 0, 0});
  run();
  EXPECT_EQ(order(), (std::vector<std::string>{"/d/a", "/d/b", "/d/c"}));
}

}  // namespace
