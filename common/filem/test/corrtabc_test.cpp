/*
 * Tests the table of mounted file systems against a scripted mount list laid over real temporary
 * directories. Entries get in by two ways: a sweep over the whole list, or the check-and-add of a
 * single file specification. The items handed out are the table's own entries, so a test can
 * change their flags directly and see the lookups follow. Once the table is removed, it takes no
 * further entries.
 */
#include "common/filem/corrtabc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/filem/fmname.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"

using testsupport::FakeMounts;
using testsupport::TempDir;

namespace {

// Lets unique_ptr release the table through its own delete function, also when an assertion ends
// the test early.
struct TableDeleter {
  void operator()(corrCTable_t* t) const { delete_CorrCTable(t); }
};
struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using Table = std::unique_ptr<corrCTable_t, TableDeleter>;
using Spec = std::unique_ptr<fileSpec_t, SpecDeleter>;

// Three mounted file systems over directories of the temporary directory
// (one of them gone, so its information cannot be read).
class CorrCTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing a file creates the directories a and b; "gone" is never made, though the mount list
    // names it.
    dir_.write("a/x", "");
    dir_.write("b/x", "");
    a_ = dir_.file("a");
    b_ = dir_.file("b");
    // The unreadable mount stands between the two good ones, so a sweep that stopped at the first
    // failure would miss b.
    fake_.setMounts("/dev/a " + a_ + " ext4 rw 0 0\n/dev/g " + dir_.file("gone") +
                    " ext4 rw 0 0\n/dev/b " + b_ + " nfs rw 0 0\n");
    ASSERT_NE(t_.get(), nullptr);
  }

  // Order matters: fake_ is built from dir_, and members are destroyed in reverse, so the table
  // goes first and the directory last.
  TempDir dir_;
  FakeMounts fake_{dir_};
  std::string a_, b_;
  Table t_{new_CorrCTable()};
};

TEST_F(CorrCTableTest, SweepSkipsWhatCannotBeReadAndGoesOn) {
  ASSERT_EQ(t_->ctGetTable(t_.get(), PS_MNT_ALL, "srv", "node", nullptr), RC_OK);
  // Three mounts are listed; the one without a directory is left out and the call still returns
  // RC_OK.
  ASSERT_EQ(t_->ctGetNumEntries(t_.get()), 2u);
  // A null item starts the walk, and the mask 0xFF lets both entries through whatever their class.
  _CorrCInfo* first = t_->ctGetNextItem(t_.get(), nullptr, 0xFF);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(t_->ctGetcorrCID(t_.get(), first), first);
  EXPECT_EQ(std::string(t_->ctGetFilespaceName(t_.get(), first)), a_);
  EXPECT_EQ(std::string(t_->ctGetFilespaceAccess(t_.get(), first)), a_);
  // The type is what the platform's query reports for the path.
  fioStatFSInfo info{};
  // The directories lie on whatever file system the host uses, so the "ext4" and "nfs" of the
  // mount list cannot serve as the expected type.
  ASSERT_EQ(GetFSInfo(a_.c_str(), &info), RC_OK);
  EXPECT_STREQ(t_->ctGetFilespaceType(t_.get(), first), info.fsTypeName);
  EXPECT_EQ(first->delimiter, '/');
  EXPECT_EQ(t_->ctIsJournaled(t_.get(), first), 0);
  EXPECT_EQ(t_->ctGetBIsFSCaseSensitive(t_.get(), first), 1);
  _CorrCInfo* second = t_->ctGetNextItem(t_.get(), first, 0xFF);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second->fsName), b_);
  EXPECT_EQ(t_->ctGetNextItem(t_.get(), second, 0xFF), nullptr);
}

TEST_F(CorrCTableTest, ClassesOfNextItem) {
  ASSERT_EQ(t_->ctGetTable(t_.get(), PS_MNT_ALL, nullptr, nullptr, nullptr), RC_OK);
  _CorrCInfo* local = t_->ctFindItem(t_.get(), nullptr, a_.c_str(), nullptr);
  _CorrCInfo* remote = t_->ctFindItem(t_.get(), nullptr, b_.c_str(), nullptr);
  ASSERT_NE(local, nullptr);
  ASSERT_NE(remote, nullptr);
  // The flags are set by hand because what the host reports for the temporary directory is not
  // known in advance.
  local->remote = 0;
  local->removable = 0;
  remote->remote = 1;
  remote->removable = 0;
  struct Case {
    unsigned mask;
    _CorrCInfo* want;
  };
  // A mask with several bits is a union: the remote entry matches CT_CLASS_REMOTE |
  // CT_CLASS_REMOVABLE although it is not removable.
  const Case kCases[] = {
      {CT_CLASS_LOCAL, local},
      {CT_CLASS_REMOTE, remote},
      {CT_CLASS_REMOVABLE, nullptr},
      {CT_CLASS_LOGICAL_VOLUME, nullptr},  // the host has no logical volumes
      {CT_CLASS_REMOTE | CT_CLASS_REMOVABLE, remote},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(t_->ctGetNextItem(t_.get(), nullptr, c.mask), c.want) << c.mask;
  // A removable medium with a mount path counts as local too.
  local->removable = 1;
  local->hasMountPath = 1;
  EXPECT_EQ(t_->ctGetNextItem(t_.get(), nullptr, CT_CLASS_LOCAL), local);
  // Without a mount path the removable entry drops out of the local class, even though its remote
  // flag is 0, and is found as removable only.
  local->hasMountPath = 0;
  EXPECT_EQ(t_->ctGetNextItem(t_.get(), nullptr, CT_CLASS_LOCAL), nullptr);
  EXPECT_EQ(t_->ctGetNextItem(t_.get(), nullptr, CT_CLASS_REMOVABLE), local);
}

TEST_F(CorrCTableTest, FindItemCriteria) {
  ASSERT_EQ(t_->ctGetTable(t_.get(), PS_MNT_ALL, nullptr, nullptr, nullptr), RC_OK);
  _CorrCInfo* a = t_->ctFindItem(t_.get(), nullptr, a_.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  // A corrCID is handed back without a look at the list.
  auto* bogus = reinterpret_cast<_CorrCInfo*>(0x10);
  // The address 0x10 is no valid entry, so reading through it would crash; getting it back shows
  // that it is passed on untouched, before the name is considered.
  EXPECT_EQ(t_->ctFindItem(t_.get(), bogus, "nothing", nullptr), bogus);
  // The last argument searches by access path, which for these mounts equals the name.
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, nullptr, a_.c_str()), a);
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, "/nothing", nullptr), nullptr);
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, nullptr, nullptr), nullptr);

  std::string upper = a_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, upper.c_str(), nullptr), nullptr);
  // The flag is taken from the entry at each lookup, so the same upper-case path that failed above
  // now matches, by name and by access path.
  a->bIsFSCaseSensitive = 0;  // names of this item compare without regard to case
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, upper.c_str(), nullptr), a);
  EXPECT_EQ(t_->ctFindItem(t_.get(), nullptr, nullptr, upper.c_str()), a);
}

TEST_F(CorrCTableTest, CheckAddFindsAddsOrRefuses) {
  Spec spec{fmNewFileSpec(a_.c_str(), "", "")};
  _CorrCInfo* id = nullptr;
  // No sweep ran before, so the table is empty and this call has to add the entry. It also notes
  // the entry and its case flag in the specification.
  ASSERT_EQ(t_->ctCheckAddFileSpace(t_.get(), spec.get(), &id), RC_OK);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(spec->corrEntry, id);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 1);
  _CorrCInfo* again = nullptr;
  // The second call finds the entry by the same specification: same pointer, and the count stays
  // at 1.
  ASSERT_EQ(t_->ctCheckAddFileSpace(t_.get(), spec.get(), &again), RC_OK);
  EXPECT_EQ(again, id);
  EXPECT_EQ(t_->ctGetNumEntries(t_.get()), 1u);

  Spec gone{fmNewFileSpec(dir_.file("gone").c_str(), "", "")};
  // A path that does not exist is refused and leaves the count alone.
  EXPECT_EQ(t_->ctCheckAddFileSpace(t_.get(), gone.get(), &again), RC_NO_MOUNT_POINT);
  EXPECT_EQ(t_->ctGetNumEntries(t_.get()), 1u);

  // A virtual file space takes the specification's file space as its name.
  Spec virt{fmNewFileSpec("/grp", "", "")};
  virt->virtualFSName = const_cast<char*>("/grp");
  _CorrCInfo* v = nullptr;
  ASSERT_EQ(t_->ctCheckAddFileSpace(t_.get(), virt.get(), &v), RC_OK);
  EXPECT_STREQ(v->fsName, "/grp");
  EXPECT_STREQ(v->fsType, "KVRVFS");
  EXPECT_EQ(v->blockSize, 1024u);
  // The virtual name is a string literal here, not allocated memory, so it is taken out before the
  // deleter gets the specification.
  virt->virtualFSName = nullptr;
  EXPECT_EQ(t_->ctGetNumEntries(t_.get()), 2u);
}

TEST_F(CorrCTableTest, SettersAndRemovedTable) {
  Spec spec{fmNewFileSpec(a_.c_str(), "", "")};
  _CorrCInfo* it = nullptr;
  ASSERT_EQ(t_->ctCheckAddFileSpace(t_.get(), spec.get(), &it), RC_OK);
  EXPECT_EQ(t_->ctSetAltName(t_.get(), it, "alt"), RC_OK);
  EXPECT_STREQ(t_->ctGetAltName(t_.get(), it), "alt");
  EXPECT_EQ(t_->ctSetAltName(t_.get(), it, nullptr), RC_OK);
  EXPECT_EQ(t_->ctGetAltName(t_.get(), it), nullptr);
  // The setters report a null item as RC_NO_MEMORY, while the getter for the associated id answers
  // 0.
  EXPECT_EQ(t_->ctSetAltName(t_.get(), nullptr, "x"), RC_NO_MEMORY);
  // The name and the flag are set first, so that the empty name afterwards has something to clear.
  ASSERT_EQ(t_->ctSetMacHfsFsName(t_.get(), it, "hfs"), RC_OK);
  ASSERT_EQ(t_->ctSetBIsMacHfsFS(t_.get(), it, 1), RC_OK);
  ASSERT_EQ(t_->ctSetMacHfsFsName(t_.get(), it, ""), RC_OK);  // clears both
  EXPECT_EQ(t_->ctGetMacHfsFsName(t_.get(), it), nullptr);
  EXPECT_EQ(t_->ctGetBIsMacHfsFS(t_.get(), it), 0);
  EXPECT_EQ(t_->ctSetAssociatedFsID(t_.get(), it, 77), RC_OK);
  EXPECT_EQ(t_->ctGetAssociatedFsID(t_.get(), it), 77u);
  EXPECT_EQ(t_->ctGetAssociatedFsID(t_.get(), nullptr), 0u);
  EXPECT_EQ(t_->ctSetSnapHandle(t_.get(), nullptr, 1), RC_NO_MEMORY);
  char drive[3] = {'x', 'x', 'x'};
  EXPECT_EQ(t_->ctGetDriveLetter(t_.get(), it, drive), RC_OK);
  // The result starts with a zero byte, so it is compared by length; a C string comparison would
  // end at once and miss the colon. All three bytes must have been written over the 'x'.
  EXPECT_EQ(std::string(drive, 3), std::string("\0:\0", 3));

  // Removing the table invalidates the entry in it; below, the variable serves only as an output.
  ASSERT_EQ(t_->ctRemTable(t_.get()), RC_OK);
  EXPECT_EQ(t_->ctGetNumEntries(t_.get()), 0u);
  // The pool is gone: nothing more can be added until the table is made anew.
  EXPECT_EQ(t_->ctCheckAddFileSpace(t_.get(), spec.get(), &it), RC_NO_MEMORY);
  EXPECT_EQ(t_->ctGetNumEntries(t_.get()), 0u);
}

}  // namespace
