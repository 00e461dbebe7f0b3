/*
 * Drives tlSolveSparseTree against a fake server and checks which parent directories it asks about
 * and sends before an object. The fake's callbacks append a line to one event list, so comparing
 * that list checks both the calls and their order. The tree state lives in the fixture and carries
 * over from call to call within a test, which is how the tests see that a known directory is not
 * asked for twice. Tests that run several cases destroy the trees and clear the events in between.
 */
#include "common/ba/pipeline/sparsetree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"

namespace {

// A null part counts as empty, so a spec with just one part still yields a printable path.
std::string nameOf(fileSpec_t* s) {
  return std::string(s->hl ? s->hl : "") + (s->ll ? s->ll : "");
}

// A producer whose server knows some directories: records every query and
// every added item in order, as "query /a" or "add 2 /a/b".
struct FakeServer {
  std::map<std::string, int> answers;  // directory -> query code; absent: 2
  std::vector<std::string> events;
  // Answers openTxnEmpty; addDir turns it false, so a test that wants a fresh transaction must set
  // it back.
  bool emptyTxn = true;
  // Answers of serverSupports for the archive owner query and for archiving again; the rest of the
  // features are reported as unsupported.
  int funcMap9 = 1, funcMap18 = 0;
  int addRc = 0;
  spTreeOps_t ops{};

  // The lambdas capture nothing and reach the fake through the context pointer, which is set to
  // this object. A copy of the fake would therefore still record into the original.
  FakeServer() {
    ops.getAttrib = [](void*, fileSpec_t*, Attrib* a) {
      a->type = ATTRIB_KIND_DIR;
      return 0;
    };
    ops.bind = [](void*, fileSpec_t*, Attrib*, int) {};
    ops.serverSupports = [](void* c, int e) {
      FakeServer* f = self(c);
      return e == SP_FUNCMAP_ARCH_OWNER ? f->funcMap9 : e == SP_FUNCMAP_ARCH_FILES ? f->funcMap18 : 0;
    };
    ops.query = [](void* c, fileSpec_t* d, unsigned char, const char*, spQryResult_t* out) {
      FakeServer* f = self(c);
      std::string n = nameOf(d);
      f->events.push_back("query " + n);
      auto it = f->answers.find(n);
      // Filled in whatever the return code is; the group member case later expects this 77 back
      // through insertObjId.
      out->objId = 77;
      return it == f->answers.end() ? 2 : it->second;
    };
    ops.addDir = [](void* c, fileSpec_t* d, Attrib*, unsigned char, uint32_t kind, const char*) {
      FakeServer* f = self(c);
      f->events.push_back("add " + std::to_string(kind) + " " + nameOf(d));
      // Set even when addRc reports a failure.
      f->emptyTxn = false;
      return f->addRc;
    };
    ops.insertObjId = [](void* c, uint64_t id, fileSpec_t* d) {
      self(c)->events.push_back("id " + std::to_string(id) + " " + nameOf(d));
      return 0;
    };
    ops.status = [](void* c, int code, fileSpec_t* d, Attrib*) {
      self(c)->events.push_back("status " + std::to_string(code) + " " + nameOf(d));
    };
    ops.openTxnEmpty = [](void* c) { return self(c)->emptyTxn ? 1 : 0; };
    ops.ctx = this;
  }
  static FakeServer* self(void* c) { return static_cast<FakeServer*>(c); }
};

class SparseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st.sparseTree = 1;
    st.reportDirs = 0;
  }
  void TearDown() override {
    SpTrDestroy(&st);
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
  }
  // Specs share file space 1 and respect case unless the test changes the returned object. The
  // fixture keeps the pointer and frees it in TearDown, so tests must not delete it.
  fileSpec_t* spec(const char* hl, const char* ll) {
    fileSpec_t* s = fmNewFileSpec("/fs", hl, ll);
    s->fsID = 1;
    s->bIsFSCaseSensitive = 1;
    specs.push_back(s);
    return s;
  }
  spTreeState_t st{};
  FakeServer srv;
  std::vector<fileSpec_t*> specs;
};

// The grandparent is on the server, the parent is not: the parent goes out
// once, before the object; a second object there asks the server nothing.
TEST_F(SparseTreeTest, MissingParentIsSentOnceAndQueriedOnce) {
  // Code 0 means the server has /a, so it is remembered without an add. /a/b has no entry, gets
  // code 2 and is sent.
  srv.answers["/a"] = 0;
  ASSERT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f1"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_EQ(srv.events, (std::vector<std::string>{"query /a", "query /a/b", "add 2 /a/b"}));
  srv.events.clear();
  ASSERT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f2"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_TRUE(srv.events.empty());
  EXPECT_EQ(st.sparseTree, 1);  // switched on again after the add
}

TEST_F(SparseTreeTest, NothingHappensWithoutTheFlagOrForKnownPaths) {
  st.sparseTree = 0;
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_TRUE(srv.events.empty());
  EXPECT_EQ(st.list, nullptr);  // no tree either

  st.sparseTree = 1;
  // The two parts together name the directory /a/b, not an object inside it. Adding it makes /a
  // known as well, so the object below causes no query for either level.
  fileSpec_t* dir = spec("/a", "/b");
  ASSERT_EQ(tlAddToSparseTree(&st, dir, nullptr), 0);  // the walk sent /a/b itself
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_TRUE(srv.events.empty());
}

// Objects one after another, each with the events it causes: a known
// deeper path knows its parents, not its children; case folds only where
// the file space ignores it; a parent whose attributes could not be read
// is looked for again by the next object there.
TEST_F(SparseTreeTest, EachObjectSeesWhatTheTreeKnowsAtItsTurn) {
  struct Step {
    const char* hl;
    int caseSensitive;
    std::vector<std::string> want;
  };
  // The steps of a case share one tree, so their order matters: /a/b/d is queried at its first
  // step and silent at the next.
  struct Case {
    const char* what;
    const char* added;  // the walk's own directory first, or null
    int addedCaseSensitive;
    std::vector<Step> steps;
  } cases[] = {
      {"parents of a known path",
       "/a/b/c",
       1,
       {{"/a/b", 1, {}},
        {"/a/b/c", 1, {}},
        {"/a/b/d", 1, {"query /a/b/d", "add 2 /a/b/d"}},
        {"/a/b/d", 1, {}},
        {"/a/b/c", 1, {}}}},
      {"case kept",
       "/A/B",
       1,
       {{"/a/b", 1, {"query /a", "add 2 /a", "query /a/b", "add 2 /a/b"}}, {"/A/B", 1, {}}}},
      {"case folded",
       "/A/B",
       0,
       {{"/a/b", 0, {}}, {"/A/b", 0, {}}, {"/a/b/c", 0, {"query /a/b/c", "add 2 /a/b/c"}}}},
      {"back to an earlier directory",
       nullptr,
       1,
       {{"/a", 1, {"query /a", "add 2 /a"}},
        {"/b", 1, {"query /b", "add 2 /b"}},
        {"/a", 1, {}},
        {"/a/x", 1, {"query /a/x", "add 2 /a/x"}},
        {"/b", 1, {}}}},
  };
  for (const Case& c : cases) {
    SpTrDestroy(&st);
    if (c.added != nullptr) {
      std::string a = c.added;
      // Splits at the last slash, which stays with the second part: "/a/b/c" becomes "/a/b" and
      // "/c".
      size_t cut = a.rfind('/');
      fileSpec_t* dir = spec(a.substr(0, cut).c_str(), a.substr(cut).c_str());
      dir->bIsFSCaseSensitive = c.addedCaseSensitive;
      ASSERT_EQ(tlAddToSparseTree(&st, dir, nullptr), 0) << c.what;
    }
    for (const Step& s : c.steps) {
      // Cleared per step, so want lists just what this object caused, while the tree keeps what
      // earlier steps taught it.
      srv.events.clear();
      fileSpec_t* obj = spec(s.hl, "/f");
      obj->bIsFSCaseSensitive = s.caseSensitive;
      ASSERT_EQ(tlSolveSparseTree(&st, &srv.ops, obj, SP_OP_BACKUP, nullptr), 0) << c.what;
      EXPECT_EQ(srv.events, s.want) << c.what << ", " << s.hl;
    }
  }
}

TEST_F(SparseTreeTest, AParentUnreadOnceIsLookedForAgain) {
  // With the attributes unreadable the call still succeeds, but /x and /x/y must not be remembered
  // as known. Once they can be read, the second object queries and sends both.
  srv.ops.getAttrib = [](void*, fileSpec_t*, Attrib*) { return 2; };
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/x/y", "/f1"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_TRUE(srv.events.empty());
  srv.ops.getAttrib = [](void*, fileSpec_t*, Attrib* a) {
    a->type = ATTRIB_KIND_DIR;
    return 0;
  };
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/x/y", "/f2"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_EQ(srv.events,
            (std::vector<std::string>{"query /x", "add 2 /x", "query /x/y", "add 2 /x/y"}));
}

TEST_F(SparseTreeTest, FileSpacesHaveTreesOfTheirOwn) {
  srv.answers["/a"] = 0;
  ASSERT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a", "/f"), SP_OP_BACKUP, nullptr), 0);
  fileSpec_t* other = spec("/a", "/f");
  // Same path, other file space: what was learned about /a in file space 1 must not answer for
  // file space 2, hence the second query.
  other->fsID = 2;
  ASSERT_EQ(tlSolveSparseTree(&st, &srv.ops, other, SP_OP_BACKUP, nullptr), 0);
  EXPECT_EQ(srv.events, (std::vector<std::string>{"query /a", "query /a"}));
}

// Archiving reports a missing directory with status 68 and sends it as kind 29, where backup uses
// kind 2. A directory the server already has is sent as kind 36, provided funcMap18 is set. With
// filesOnly the status is still reported but nothing is added.
TEST_F(SparseTreeTest, ArchiveOutcomes) {
  struct Case {
    const char* what;
    int answer;  // the query's code for /a
    int funcMap9, funcMap18, filesOnly;
    std::vector<std::string> want;
  } cases[] = {
      {"not on the server", 2, 1, 0, 0, {"query /a", "status 68 /a", "add 29 /a"}},
      {"no owner query: treated as missing", 0, 0, 0, 0, {"status 68 /a", "add 29 /a"}},
      {"on the server, archived again", 0, 1, 1, 0, {"query /a", "add 36 /a"}},
      {"on the server, old server", 0, 1, 0, 0, {"query /a"}},
      {"files only", 2, 1, 1, 1, {"query /a", "status 68 /a"}},
      {"a group member", 982, 1, 0, 0, {"query /a", "id 77 /a", "status 96 /a", "status 68 /a"}},
  };
  for (const Case& c : cases) {
    // Everything a case can leave behind is reset here: the known directories, the recorded events
    // and the transaction flag that addDir clears. Without a new tree, /a would already be known
    // and the later cases would query nothing.
    SpTrDestroy(&st);
    srv.events.clear();
    srv.emptyTxn = true;
    srv.answers = {{"/a", c.answer}};
    srv.funcMap9 = c.funcMap9;
    srv.funcMap18 = c.funcMap18;
    st.txnFilesOnly = c.filesOnly;
    EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a", "/f"), SP_OP_ARCHIVE, "desc"), 0)
        << c.what;
    EXPECT_EQ(srv.events, c.want) << c.what;
  }
}

TEST_F(SparseTreeTest, FailuresAreReturned) {
  srv.answers["/a"] = RC_NO_MEMORY;
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f"), SP_OP_BACKUP, nullptr),
            RC_NO_MEMORY);
  EXPECT_EQ(st.list, nullptr);  // memory failures drop every tree

  // The trees are gone after the memory failure, so /a is asked for again. Its add now fails with
  // 159, which ends the walk down: /a/b is neither queried nor sent, and the flag is on again all
  // the same.
  srv.answers["/a"] = 2;
  srv.addRc = 159;
  srv.events.clear();
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/a/b", "/f"), SP_OP_BACKUP, nullptr), 159);
  EXPECT_EQ(srv.events, (std::vector<std::string>{"query /a", "add 2 /a"}));
  EXPECT_EQ(st.sparseTree, 1);

  // Unreadable attributes leave the rest to the server: no query, no failure.
  srv.ops.getAttrib = [](void*, fileSpec_t*, Attrib*) { return 2; };
  // addRc is still 159 here, so the expected 0 also shows that no add was tried.
  srv.events.clear();
  EXPECT_EQ(tlSolveSparseTree(&st, &srv.ops, spec("/x/y", "/f"), SP_OP_BACKUP, nullptr), 0);
  EXPECT_TRUE(srv.events.empty());
}

}  // namespace
