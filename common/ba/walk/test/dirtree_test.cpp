/*
 * Exercises a directory tree held in memory: paths are inserted in some order and read back in
 * three ways. An examination lists the files or subdirectories of one directory, an enumeration
 * hands out the whole tree with parents before children, and a walk passes entries to a callback.
 * Examination and enumeration go step by step and keep their position between calls, so a start
 * call must come before the next calls. The helpers enumerate() and names() turn both into string
 * lists that can be compared.
 */
#include "common/ba/walk/dirtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/cu/cuqrepos.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"

namespace {

// The modification time serves as a mark that tells which of several inserts supplied the
// attributes.
Attrib attrWith(uint32_t mark) {
  Attrib a{};
  a.type = ATTRIB_KIND_DIR;
  a.dep.mtime = mark;
  return a;
}

// Destroys the tree on scope exit, also when a failed ASSERT returns from the test early.
struct Tree {
  treeHandle t = dtCreate(1, nullptr);
  ~Tree() { dtDestroy(t); }
};

// Every (parent path, name, depth) dtGetSubDir hands out, in order.
std::vector<std::string> enumerate(treeHandle t, int* rcOut = nullptr) {
  std::vector<std::string> out;
  char* parent;
  char* name;
  Attrib* a;
  ServerAttrib* s;
  int depth, last;
  // Only the first call names the tree; a null handle continues the enumeration begun before. The
  // loop ends on any nonzero code, so a caller that must tell the normal end from an error needs
  // rcOut.
  int rc = dtGetSubDir(t, &parent, &name, &a, &s, &depth, &last);
  while (rc == 0) {
    out.push_back(std::string(parent) + "|" + name + "|" + std::to_string(depth));
    rc = dtGetSubDir(nullptr, &parent, &name, &a, &s, &depth, &last);
  }
  if (rcOut) *rcOut = rc;
  return out;
}

std::vector<std::string> names(treeHandle t, const char* dir, int kind, std::vector<uint64_t>* ids = nullptr,
                               std::vector<uint32_t>* marks = nullptr) {
  std::vector<std::string> out;
  // A directory that is not found gives an empty list, the same as one without entries of that
  // kind.
  if (!dtStrtExam(t, dir, 1)) return out;
  Attrib a{};
  uint64_t id = 0;
  while (char* n = dtGetNext(t, kind, &a, &id)) {
    out.push_back(n);
    if (ids) ids->push_back(id);
    if (marks) marks->push_back(a.dep.mtime);
  }
  return out;
}

TEST(DirTree, ParentsOfAnInsertedPathHaveNoAttributesUntilInserted) {
  Tree tr;
  Attrib a = attrWith(1);
  // Creates /a and /a/b on the way, without attributes. The search reports the topmost such
  // directory, so /a is named first, and /a/b only after /a has been inserted itself.
  ASSERT_EQ(dtInsDir(tr.t, "/a/b/c", &a, nullptr, 3), 0);
  char out[64];
  EXPECT_EQ(dtFindMissingDir(tr.t, "/a/b/c", out, 1), RC_DIR_MISSING);
  EXPECT_STREQ(out, "/a");
  ASSERT_EQ(dtInsDir(tr.t, "/a", &a, nullptr, 1), 0);
  EXPECT_EQ(dtFindMissingDir(tr.t, "/a/b/c", out, 1), RC_DIR_MISSING);
  EXPECT_STREQ(out, "/a/b");
  ASSERT_EQ(dtInsDir(tr.t, "/a/b", &a, nullptr, 2), 0);
  EXPECT_EQ(dtFindMissingDir(tr.t, "/a/b/c", out, 1), 0);
  EXPECT_STREQ(out, "");
  // A path that was not inserted at all is reported in the same way as one without attributes.
  EXPECT_EQ(dtFindMissingDir(tr.t, "/a/x", out, 1), RC_DIR_MISSING);
  EXPECT_STREQ(out, "/a/x");
  // The root, /a, /a/b and /a/b/c make four; looking for /a/x has not added it.
  EXPECT_EQ(dtCountSubDirs(tr.t), 4u);
}

TEST(DirTree, DirectoryInsertedTwiceKeepsTheNewerServerAttributes) {
  struct Case {
    const char* what;
    uint8_t secondSec;  // insert second of the second call's server attributes
    bool withSrv;
    int wantRc;
    uint64_t wantObjId;  // server object id kept
  };
  // The first insert carries second 20. A second insert with 30 replaces its server attributes and
  // one with 10 does not; without server attributes the call returns DT_DIR_HAD_ATTRIB.
  const Case kCases[] = {
      {"later date replaces", 30, true, 0, 2},
      {"earlier date keeps", 10, true, 0, 1},
      {"no server attributes", 0, false, DT_DIR_HAD_ATTRIB, 1},
  };
  for (const Case& c : kCases) {
    Tree tr;
    Attrib a1 = attrWith(1), a2 = attrWith(2);
    ServerAttrib s1{}, s2{};
    s1.objId = 1;
    s1.insDate.sec = 20;
    s2.objId = 2;
    s2.insDate.sec = c.secondSec;
    ASSERT_EQ(dtInsDir(tr.t, "/d", &a1, &s1, 11), 0);
    EXPECT_EQ(dtInsDir(tr.t, "/d", &a2, c.withSrv ? &s2 : nullptr, 12), c.wantRc) << c.what;
    char *parent, *name;
    Attrib* a;
    ServerAttrib* s;
    int depth, last;
    ASSERT_EQ(dtGetSubDir(tr.t, &parent, &name, &a, &s, &depth, &last), 0);  // the root
    ASSERT_EQ(dtGetSubDir(nullptr, &parent, &name, &a, &s, &depth, &last), 0);
    EXPECT_STREQ(name, "/d");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->objId, c.wantObjId) << c.what;
    EXPECT_EQ(a->dep.mtime, 1u) << c.what;  // the first local attributes stay
    std::vector<uint64_t> ids;
    names(tr.t, "", DT_NEXT_SUBDIR, &ids);
    // This is the id passed as the last argument, separate from the one inside the server
    // attributes. It stays 11 from the first insert even when the newer server attributes win.
    EXPECT_EQ(ids, std::vector<uint64_t>{11}) << c.what;
  }
}

// Arrival order never shows: files and directories come out sorted, a file
// inserted twice once, with the later attributes and the first object id.
TEST(DirTree, EntriesComeOutSortedWhateverTheArrivalOrder) {
  Tree tr;
  Attrib a1 = attrWith(1), a2 = attrWith(2);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/b", &a1, 1), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/a", &a1, 2), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/c", &a1, 3), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/b", &a2, 4), 0);
  ASSERT_EQ(dtInsDir(tr.t, "/d/z", &a1, nullptr, 5), 0);
  ASSERT_EQ(dtInsDir(tr.t, "/d/m", &a1, nullptr, 6), 0);
  ASSERT_EQ(dtInsDir(tr.t, "/d/M", &a1, nullptr, 7), 0);
  std::vector<uint64_t> ids;
  std::vector<uint32_t> marks;
  EXPECT_EQ(names(tr.t, "/d", DT_NEXT_FILE, &ids, &marks), (std::vector<std::string>{"/a", "/b", "/c"}));
  // Sorted by name, the ids read 2, 1, 3. The second insert of /b brought id 4 and mark 2; the
  // mark is taken over and the id is not.
  EXPECT_EQ(ids, (std::vector<uint64_t>{2, 1, 3}));
  EXPECT_EQ(marks, (std::vector<uint32_t>{1, 2, 1}));
  // Upper case sorts before lower case, and /M and /m are two separate directories.
  EXPECT_EQ(names(tr.t, "/d", DT_NEXT_SUBDIR), (std::vector<std::string>{"/M", "/m", "/z"}));

  // A file inserted after the directory was examined still lands in order.
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/ab", &a1, 8), 0);
  EXPECT_EQ(names(tr.t, "/d", DT_NEXT_FILE), (std::vector<std::string>{"/a", "/ab", "/b", "/c"}));
  Attrib found{};
  EXPECT_EQ(dtFindFile(tr.t, "/d", "/b", &found, 1), 1);
  EXPECT_EQ(found.dep.mtime, 2u);
  EXPECT_EQ(dtFindFile(tr.t, "/d", "/c", &found, 1), 1);
  // The name /bb begins like the existing /b, so a hit here would mean that names are compared
  // only in part.
  EXPECT_EQ(dtFindFile(tr.t, "/d", "/bb", &found, 1), 0);
  EXPECT_EQ(dtFindFile(tr.t, "/nowhere", "/a", &found, 1), 0);
}

// A shuffled load gives exactly what the sorted load gives.
TEST(DirTree, ShuffledLoadingMatchesSortedLoading) {
  struct Ins {
    std::string dir, file;
    uint64_t id;
  };
  std::vector<Ins> ins;
  // Twenty directories share seven parents through d % 7, with 15 files each. The id d * 100 + f
  // is unique because f stays below 100.
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 15; ++f)
      ins.push_back({"/top/d" + std::to_string(d % 7) + "/s" + std::to_string(d), "/f" + std::to_string(f),
                     static_cast<uint64_t>(d * 100 + f)});
  std::vector<std::string> dirs;
  for (const Ins& i : ins) dirs.push_back(i.dir);
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  // Joins the enumeration with the files and ids of each directory, so both the shape and the
  // content of two trees are compared. The directory list is the same for both loads; only the
  // insert order differs.
  auto load = [&](const std::vector<Ins>& v) {
    treeHandle t = dtCreate(2, nullptr);
    Attrib a = attrWith(0);
    for (const Ins& i : v) EXPECT_EQ(dtInsFile(t, i.dir.c_str(), i.file.c_str(), &a, i.id), 0);
    std::vector<std::string> out = enumerate(t);
    for (const std::string& d : dirs) {
      std::vector<uint64_t> ids;
      std::vector<std::string> files = names(t, d.c_str(), DT_NEXT_FILE, &ids);
      for (size_t k = 0; k < files.size(); ++k) out.push_back(d + files[k] + "=" + std::to_string(ids[k]));
    }
    dtDestroy(t);
    return out;
  };
  std::vector<Ins> sorted = ins;
  std::sort(sorted.begin(), sorted.end(), [](const Ins& x, const Ins& y) {
    return x.dir != y.dir ? x.dir < y.dir : x.file < y.file;
  });
  std::vector<Ins> shuffled = ins;
  // The fixed seed makes a failing order repeatable.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> fromSorted = load(sorted);
  // Directories are the root, /top, 7 parents and 20 leaves, 29 in all; with 20 * 15 = 300 files
  // the list has 329 entries.
  EXPECT_EQ(fromSorted.size(), 1u + 1u + 7u + 20u + ins.size());
  EXPECT_EQ(load(shuffled), fromSorted);
}

TEST(DirTree, ExaminationCursors) {
  Tree tr;
  Attrib a = attrWith(1);
  ASSERT_EQ(dtInsDir(tr.t, "/y", &a, nullptr, 1), 0);
  ASSERT_EQ(dtInsDir(tr.t, "/x/deep", &a, nullptr, 2), 0);
  // No path: the root as the only directory, no files.
  ASSERT_EQ(dtStrtExam(tr.t, nullptr, 1), 1);
  // The root has an empty name, which differs from the null that marks the end.
  EXPECT_STREQ(dtGetNext(tr.t, DT_NEXT_SUBDIR, &a, nullptr), "");
  EXPECT_EQ(dtGetNext(tr.t, DT_NEXT_SUBDIR, &a, nullptr), nullptr);
  EXPECT_EQ(dtGetNext(tr.t, DT_NEXT_FILE, &a, nullptr), nullptr);
  // Empty path: the top-level directories.
  EXPECT_EQ(names(tr.t, "", DT_NEXT_SUBDIR), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(dtStrtExam(tr.t, "/missing", 1), 0);
  // A failed start leaves nothing to read, so the next call gives null and does not go on with an
  // earlier examination.
  EXPECT_EQ(dtGetNext(tr.t, DT_NEXT_SUBDIR, &a, nullptr), nullptr);
  ASSERT_EQ(dtStrtExam(tr.t, "/x", 1), 1);
  // The directory /x does hold /deep, yet this kind yields nothing.
  EXPECT_EQ(dtGetNext(tr.t, 3, &a, nullptr), nullptr);
}

TEST(DirTree, SubDirEnumerationOfTheRootAlone) {
  Tree tr;
  char *parent, *name;
  Attrib* a;
  ServerAttrib* s;
  // Both start at -1 so the values checked below must have been written by the call.
  int depth = -1, last = -1;
  ASSERT_EQ(dtGetSubDir(tr.t, &parent, &name, &a, &s, &depth, &last), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(last, 1);
  // The root was not inserted by anyone, so it has no attributes.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(dtGetSubDir(nullptr, &parent, &name, &a, &s, &depth, &last), RC_FINISHED);
}

TEST(DirTree, SubDirEnumerationIsPreOrderWithParentPaths) {
  Tree tr;
  Attrib a = attrWith(1);
  // Inserted out of order, and /b and /b/x exist only as parents of other paths. They are
  // enumerated all the same, and /b/x/q comes before /b/y because a subtree is finished before the
  // next sibling.
  for (const char* p : {"/b/y", "/a", "/b/x/q", "/c"}) ASSERT_EQ(dtInsDir(tr.t, p, &a, nullptr, 0), 0);
  int rc = 0;
  EXPECT_EQ(enumerate(tr.t, &rc), (std::vector<std::string>{"||0", "|/a|1", "|/b|1", "/b|/x|2", "/b/x|/q|3",
                                                            "/b|/y|2", "|/c|1"}));
  EXPECT_EQ(rc, RC_FINISHED);
}

// Each tree keeps its own enumeration: another thread enumerating another
// tree meanwhile does not disturb it (one process-wide stack would).
TEST(DirTree, EnumerationsOfTwoTreesAreIndependent) {
  Tree t1, t2;
  Attrib a = attrWith(1);
  ASSERT_EQ(dtInsDir(t1.t, "/one/two", &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsDir(t1.t, "/one/two/three", &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsDir(t2.t, "/other", &a, nullptr, 0), 0);
  // The two promises fix the interleaving: the thread stops after the root and /one, the main
  // thread enumerates the other tree completely, and only then does the thread go on.
  std::promise<void> started, otherDone;
  std::vector<std::string> got;
  std::thread first([&] {
    char *parent, *name;
    Attrib* at;
    ServerAttrib* s;
    int depth, last;
    int rc = dtGetSubDir(t1.t, &parent, &name, &at, &s, &depth, &last);  // the root
    if (rc == 0) rc = dtGetSubDir(nullptr, &parent, &name, &at, &s, &depth, &last);
    // Return code and name are joined, so the first expected entry 0/one means success with the
    // name /one. The final 121 is the code that ended the loop.
    got.push_back(std::to_string(rc) + name);
    started.set_value();
    otherDone.get_future().wait();
    while ((rc = dtGetSubDir(nullptr, &parent, &name, &at, &s, &depth, &last)) == 0)
      got.push_back(std::string(parent) + "|" + name + "|" + std::to_string(depth));
    got.push_back(std::to_string(rc));
  });
  started.get_future().wait();
  EXPECT_EQ(enumerate(t2.t), (std::vector<std::string>{"||0", "|/other|1"}));
  otherDone.set_value();
  // The join comes before got is read, since the thread writes to it until it ends.
  first.join();
  EXPECT_EQ(got, (std::vector<std::string>{"0/one", "/one|/two|2", "/one/two|/three|3", "121"}));
}

// Paths far beyond 1,280 bytes and trees deeper than 512 levels enumerate
// and walk whole; a path over the longest server path gives 128.
TEST(DirTree, DeepAndLongPaths) {
  Tree tr;
  Attrib a = attrWith(1);
  const std::string comp = "/" + std::string(9, 'd');  // 10 bytes a level
  std::string path;
  for (int i = 0; i < 700; ++i) path += comp;  // 7,000 bytes, 700 levels
  ASSERT_EQ(dtInsDir(tr.t, path.c_str(), &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsFile(tr.t, path.c_str(), "/leaf", &a, 9), 0);
  int rc = 0;
  std::vector<std::string> all = enumerate(tr.t, &rc);
  EXPECT_EQ(rc, RC_FINISHED);
  // One entry for the root and one for each of the 700 levels.
  ASSERT_EQ(all.size(), 701u);
  EXPECT_EQ(all.back(), path.substr(0, path.size() - comp.size()) + "|" + comp + "|700");

  struct Seen {
    std::vector<std::string> items;
  } seen;
  fileSpec_t spec{};
  // With both parts empty the walk starts at the root.
  spec.hl = const_cast<char*>("");
  spec.ll = const_cast<char*>("");
  auto f = [](void* ctx, fileSpec_t* s, Attrib*) {
    static_cast<Seen*>(ctx)->items.push_back(std::string(s->hl) + s->ll);
    return 0;
  };
  ASSERT_EQ(dtWalk(tr.t, &spec, f, &seen), 0);
  // Only the bottom directory was inserted with attributes.
  EXPECT_EQ(seen.items, (std::vector<std::string>{path + "/leaf", path}));

  std::string tooLong;
  while (tooLong.size() <= DT_PATH_MAX) tooLong += comp;
  Tree tr2;
  // The loop above stops at the first length over DT_PATH_MAX. Inserting such a path still
  // succeeds; the limit shows only when the path is put together for an enumeration or a walk.
  ASSERT_EQ(dtInsDir(tr2.t, tooLong.c_str(), &a, nullptr, 0), 0);
  enumerate(tr2.t, &rc);
  EXPECT_EQ(rc, RC_OPERAND_TOO_LONG);
  EXPECT_EQ(dtWalk(tr2.t, &spec, f, &seen), RC_OPERAND_TOO_LONG);
}

TEST(DirTree, WalkOrderAndStop) {
  Tree tr;
  Attrib a = attrWith(1);
  ASSERT_EQ(dtInsDir(tr.t, "/d", &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsDir(tr.t, "/d/sub", &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d/sub", "/g", &a, 0), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/f2", &a, 0), 0);
  ASSERT_EQ(dtInsFile(tr.t, "/d", "/f1", &a, 0), 0);
  struct Ctx {
    std::vector<std::string> seen;
    // Number of the entry at which the callback returns 7. A value of 0 matches nothing, because
    // the count is at least 1 when it is compared.
    int stopAt;
  };
  auto f = [](void* c, fileSpec_t* s, Attrib*) {
    auto* ctx = static_cast<Ctx*>(c);
    ctx->seen.push_back(std::string(s->hl) + "|" + s->ll);
    return static_cast<int>(ctx->seen.size()) == ctx->stopAt ? 7 : 0;
  };
  fileSpec_t spec{};
  spec.hl = const_cast<char*>("");
  spec.ll = const_cast<char*>("/d");
  Ctx all{{}, 0};
  EXPECT_EQ(dtWalk(tr.t, &spec, f, &all), 0);
  // Files of a directory come first in sorted order, then the content of each subdirectory
  // followed by the subdirectory itself. The start directory /d is not handed out.
  EXPECT_EQ(all.seen, (std::vector<std::string>{"/d|/f1", "/d|/f2", "/d/sub|/g", "/d|/sub"}));
  Ctx stop{{}, 3};
  // The callback's 7 on the third entry ends the walk and becomes its return code; /sub, the
  // fourth, is not reached.
  EXPECT_EQ(dtWalk(tr.t, &spec, f, &stop), 7);
  EXPECT_EQ(stop.seen.size(), 3u);
  spec.ll = const_cast<char*>("/none");
  // A start path that is not in the tree counts as nothing to do and returns 0.
  EXPECT_EQ(dtWalk(tr.t, &spec, f, &stop), 0);
}

}  // namespace
