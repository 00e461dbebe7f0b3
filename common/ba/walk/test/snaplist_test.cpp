/*
 * Tests the linked list of source and target volume pairs: copying one element or a whole list,
 * merging with a check for duplicates and clashes, looking up a pair, and joining two lists.
 * Helpers build the lists on the heap with the library's own allocators so that freeSnapList can
 * release them, and names() flattens a list into strings for comparison.
 */
#include "common/ba/walk/snaplist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

// Null stays null, while an empty string becomes an allocation of one byte, so a test can hand
// over either and see how a copy treats it.
char* text(const char* s) {
  if (s == nullptr) return nullptr;
  char* p = static_cast<char*>(dsMalloc(strlen(s) + 1));
  strcpy(p, s);
  return p;
}

// The zeroed allocation leaves next and the unset texts null, so the result is already a valid
// list of one element.
kvrSnapVolumeList_t* element(const char* src, const char* tgt) {
  auto* e = static_cast<kvrSnapVolumeList_t*>(dsCalloc(1, sizeof(kvrSnapVolumeList_t)));
  e->stVersion = 1;
  e->srcVolName = text(src);
  e->tgtVolName = text(tgt);
  return e;
}

// src=tgt pairs of a list, "-" for null.
std::vector<std::string> names(const kvrSnapVolumeList_t* l) {
  std::vector<std::string> out;
  for (; l != nullptr; l = l->next)
    out.push_back(std::string(l->srcVolName ? l->srcVolName : "-") + "=" +
                  (l->tgtVolName ? l->tgtVolName : "-"));
  return out;
}

kvrSnapVolumeList_t* list(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  kvrSnapVolumeList_t* head = nullptr;
  for (auto& p : pairs) appendElementToSnapList(element(p.first, p.second), &head);
  return head;
}

TEST(SnapList, MergeSkipsDuplicatesAndRefusesClashesLeavingTheDestination) {
  // A merge takes all or nothing: /var=/c2 is new and comes first, yet the clash of /home=/other
  // behind it keeps /var out of the destination too.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> src;
    int want;
    std::vector<std::string> dstAfter;
  };
  const Case kCases[] = {
      {"duplicate of destination", {{"/home", "/cache"}}, 0, {"/home=/cache"}},
      {"new volume appended", {{"/var", "/c2"}}, 0, {"/home=/cache", "/var=/c2"}},
      {"duplicates among source", {{"/var", "/c2"}, {"/var", "/c2"}}, 0,
       {"/home=/cache", "/var=/c2"}},
      {"same source other target", {{"/var", "/c2"}, {"/home", "/other"}}, RC_SNAP_VOLUME_CLASH,
       {"/home=/cache"}},
      {"same target other source", {{"/usr", "/cache"}}, RC_SNAP_VOLUME_CLASH, {"/home=/cache"}},
      {"clash within the source", {{"/var", "/c2"}, {"/var", "/c3"}}, RC_SNAP_VOLUME_CLASH,
       {"/home=/cache"}},
  };
  for (const Case& c : kCases) {
    kvrSnapVolumeList_t* dst = list({{"/home", "/cache"}});
    kvrSnapVolumeList_t* src = nullptr;
    for (auto& p : c.src) appendElementToSnapList(element(p.first, p.second), &src);
    const auto srcBefore = names(src);
    EXPECT_EQ(CopySnapList(src, &dst, 1), c.want) << c.what;
    EXPECT_EQ(names(dst), c.dstAfter) << c.what;
    EXPECT_EQ(names(src), srcBefore) << c.what;
    // Both lists are freed separately, which works only because the merge copies elements instead
    // of moving or sharing them.
    freeSnapList(src);
    freeSnapList(dst);
  }
}

TEST(SnapList, CopyMakesOwnTextsAndEmptyTextsBecomeNull) {
  kvrSnapVolumeList_t* src = element("", "/cache");
  src->srcVolDevice = text("");
  src->vmpName = text("/mnt/v1");
  src->cacheSize = 1u << 30;
  kvrSnapVolumeList_t* one = nullptr;
  ASSERT_EQ(copyOneSnapElement(src, &one), 0);
  EXPECT_EQ(one->srcVolName, nullptr);
  EXPECT_EQ(one->srcVolDevice, nullptr);
  EXPECT_EQ(one->vmpName, nullptr);  // the single copy leaves the mount point out
  ASSERT_NE(one->tgtVolName, nullptr);
  EXPECT_NE(one->tgtVolName, src->tgtVolName);
  EXPECT_STREQ(one->tgtVolName, "/cache");
  EXPECT_EQ(one->cacheSize, 1u << 30);

  kvrSnapVolumeList_t* all = nullptr;
  // Unlike the single copy, the list copy carries the mount point over.
  ASSERT_EQ(CopySnapList(src, &all, 0), 0);
  ASSERT_NE(all->vmpName, nullptr);
  EXPECT_STREQ(all->vmpName, "/mnt/v1");

  kvrSnapVolumeList_t* untouched = one;
  // A null source counts as success and leaves the output pointer as it was; untouched is only a
  // second pointer to one and is not freed.
  EXPECT_EQ(copyOneSnapElement(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, one);
  freeSnapList(one);
  freeSnapList(all);
  freeSnapList(src);
}

TEST(SnapList, MembershipTellsDuplicateFromClash) {
  kvrSnapVolumeList_t* l = list({{"/a", "/ca"}, {"/b", "/cb"}});
  struct Case {
    const char* src;
    const char* tgt;
    int want, clash;
  } kCases[] = {{"/b", "/cb", 1, 0}, {"/b", "/cx", 0, 1}, {"/x", "/ca", 0, 1}, {"/x", "/cx", 0, 0}};
  for (const Case& c : kCases) {
    kvrSnapVolumeList_t* e = element(c.src, c.tgt);
    // Starts at a value that no case expects, so the check also proves that the call writes 0 when
    // there is no clash.
    int clash = -1;
    EXPECT_EQ(IsSnapNodeInList(l, e, &clash), c.want) << c.src << c.tgt;
    EXPECT_EQ(clash, c.clash) << c.src << c.tgt;
    freeSnapList(e);
  }
  kvrSnapVolumeList_t* second = list({{"/z", "/cz"}});
  EXPECT_EQ(concatSnapList(nullptr, second), second);
  // After this, l owns the elements of second, so the one freeSnapList(l) below releases all
  // three.
  EXPECT_EQ(concatSnapList(l, second), l);
  EXPECT_EQ(names(l), (std::vector<std::string>{"/a=/ca", "/b=/cb", "/z=/cz"}));
  freeSnapList(l);
}

}  // namespace
