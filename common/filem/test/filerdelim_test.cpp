/*
 * Checks that CheckRedundancy returns RC_SKIP_REDUNDANT once the list holds a specification's
 * directory and file name joined, and 0 before that.
 */
#include "common/filem/filerdelim.h"

#include <gtest/gtest.h>

#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

TEST(CheckRedundancy, NameAlreadyHandledIsSkipped) {
  fileSpec_t* s = fmNewFileSpec("/fs", "/dir", "/file");
  ASSERT_TRUE(s);
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_TRUE(list);
  char other[] = "/dir/other";
  list->llInsertAtBottom(list, other);
  EXPECT_EQ(CheckRedundancy(s, list), 0);
  char same[] = "/dir/file";  // the key leaves the file space out
  list->llInsertAtBottom(list, same);
  EXPECT_EQ(CheckRedundancy(s, list), RC_SKIP_REDUNDANT);
  // No list leaves nothing to compare with, which is not an error; a missing specification is.
  EXPECT_EQ(CheckRedundancy(s, nullptr), 0);
  EXPECT_EQ(CheckRedundancy(nullptr, list), RC_INVALID_PARM);
  list->llDeleteAllItems(list);
  delete_LinkedList(list);
  fmDeleteFileSpec(s);
}

}  // namespace
