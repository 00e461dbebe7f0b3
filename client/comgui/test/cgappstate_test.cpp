// The agent's application state: node and owner, the delete rights and the
// restartable state of the recorded session, and a session forgotten when it
// ends or when another request's thread asks.
#include "client/comgui/cgappstate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// A session faked through its function table. The lambdas capture nothing, so they reach the
// fields by way of priv, which points back at this object; a test can change a field after
// construction and the next call sees it. Don't copy or move a FakeSess: the copy's priv would
// still point at the old object.
struct FakeSess {
  Sess_o sess{};
  bool signedOn = true;
  bool uninit = false;
  std::string node = "NODEA", owner = "alice";
  unsigned char archDel = 0, backDel = 0;
  int func6 = 1;

  FakeSess() {
    sess.priv = reinterpret_cast<sessObjPriv*>(this);
    sess.sessIsSignedOn = [](Sess_o* s) { return self(s).signedOn ? 1 : 0; };
    sess.sessIsUninit = [](Sess_o* s) { return self(s).uninit ? 1 : 0; };
    sess.sessGetString = [](Sess_o* s, unsigned char id) -> char* {
      if (id == SESS_NODE_NAME) return self(s).node.data();
      if (id == SESS_OWNER) return self(s).owner.data();
      return nullptr;
    };
    sess.sessGetUint8 = [](Sess_o* s, unsigned char id) -> unsigned char {
      if (id == SESS_SRV_ARCHDEL) return self(s).archDel;
      if (id == SESS_SRV_BACKDEL) return self(s).backDel;
      return 0;
    };
    // Bit 6 alone answers with func6 and any other bit gives 0, so a restartable state of 1 can
    // come only from a test of bit 6.
    sess.sessTestFuncMap = [](Sess_o* s, unsigned bit) { return bit == 6 ? self(s).func6 : 0; };
  }
  static FakeSess& self(Sess_o* s) { return *reinterpret_cast<FakeSess*>(s->priv); }
};

TEST(DcgAppState, NodeAndOwnerCopiesWithAnAbsentOwner) {
  DcgAppState st;
  // Both buffers start as "x", so the empty strings expected below prove that the getter wrote to
  // them even with nothing set.
  char node[65] = "x", owner[65] = "x";
  st.cgGetFromNodeOwner(node, owner);
  EXPECT_STREQ(node, "");
  EXPECT_STREQ(owner, "");
  std::string given = "NODEA";
  st.cgSetFromNodeOwner(given.c_str(), nullptr);
  given[0] = 'Z';  // the state keeps its own copy
  st.cgGetFromNodeOwner(node, owner);
  EXPECT_STREQ(node, "NODEA");
  EXPECT_STREQ(owner, "");
}

TEST(DcgAppState, DeleteRightsOfTheRecordedSession) {
  struct Case {
    const char* name;
    deleteState_t kind;
    unsigned char arch, back;
    const char* node;
    const char* owner;
    bool signedOn;
    int want;
  };
  // The rows that want 0 grant more than the one thing under test would need. With "bob", for
  // instance, both rights are granted and the node matches, so the owner alone explains the 0; the
  // unknown kind 4 likewise meets a full match with both rights.
  const Case cases[] = {
      {"kind 3 with only the backup right", DELETE_EITHER, 0, 1, "NODEA", "alice", true, 1},
      {"node differing in case", DELETE_EITHER, 0, 1, "nodea", "alice", true, 0},
      {"owner differing", DELETE_EITHER, 1, 1, "NODEA", "bob", true, 0},
      {"unset owner never matches", DELETE_EITHER, 1, 1, "NODEA", nullptr, true, 0},
      {"archive right asked, backup granted", DELETE_ARCHIVE, 0, 1, "NODEA", "alice", true, 0},
      {"archive right", DELETE_ARCHIVE, 1, 0, "NODEA", "alice", true, 1},
      {"backup right", DELETE_BACKUP, 0, 1, "NODEA", "alice", true, 1},
      {"not signed on", DELETE_EITHER, 1, 1, "NODEA", "alice", false, 0},
      {"unknown kind", static_cast<deleteState_t>(4), 1, 1, "NODEA", "alice", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSess fs;
    fs.archDel = c.arch;
    fs.backDel = c.back;
    fs.signedOn = c.signedOn;
    DcgAppState st;
    EXPECT_EQ(st.cgGetDeleteState(c.kind), 0);  // no session yet
    st.cgSetCurrentSession(&fs.sess);
    st.cgSetFromNodeOwner(c.node, c.owner);
    EXPECT_EQ(st.cgGetDeleteState(c.kind), c.want);
  }
}

TEST(DcgAppState, RestartableStateNeedsAnInitialisedSession) {
  DcgAppState st;
  EXPECT_EQ(st.cgGetRestartableState(), 0);
  FakeSess fs;
  st.cgSetCurrentSession(&fs.sess);
  EXPECT_EQ(st.cgGetRestartableState(), 1);
  fs.func6 = 0;
  EXPECT_EQ(st.cgGetRestartableState(), 0);
  // func6 goes back to 1 before uninit is set, so the last 0 is due to the uninitialised session
  // and not to the function bit.
  fs.func6 = 1;
  fs.uninit = true;
  EXPECT_EQ(st.cgGetRestartableState(), 0);
}

TEST(DcgAppState, AnEndedSessionIsForgotten) {
  FakeSess a, b;
  DcgAppState* st = gSoup.getOrMakeState();
  ASSERT_EQ(st, gSoup.getOrMakeState());
  st->cgSetCurrentSession(&a.sess);
  // Another connection's session ending leaves this request's session.
  cgForgetSession(&b.sess);
  EXPECT_EQ(st->cgGetCurrentSession(), &a.sess);
  cgForgetSession(&a.sess);
  EXPECT_EQ(st->cgGetCurrentSession(), nullptr);
  // The session was already forgotten, so clearing it a second time finds nothing to clear and
  // returns 0.
  EXPECT_EQ(st->cgClearCurrentSession(&a.sess), 0);
  EXPECT_EQ(st->cgGetDeleteState(DELETE_EITHER), 0);
  // The process's state as it was before: none made.
  delete gSoup.currentState;
  // The deleted state must not stay reachable through gSoup: with null here, the next
  // getOrMakeState makes a new one.
  gSoup.currentState = nullptr;
}

TEST(DcgAppState, EachRequestThreadSeesItsOwnSession) {
  FakeSess mine, theirs;
  DcgAppState st;
  st.cgSetCurrentSession(&mine.sess);
  // Both results start out non-null, so the nulls expected later show that the other thread really
  // stored what it saw.
  Sess_o* seenThere = &mine.sess;
  Sess_o* afterClear = &mine.sess;
  std::thread other([&] {
    seenThere = st.cgGetCurrentSession();  // nothing recorded on this thread
    st.cgSetCurrentSession(&theirs.sess);
    st.cgClearCurrentSession(&theirs.sess);  // its connection ends
    afterClear = st.cgGetCurrentSession();
  });
  // The thread writes to this test's locals by reference, so it has to finish before they are
  // read.
  other.join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(afterClear, nullptr);
  EXPECT_EQ(st.cgGetCurrentSession(), &mine.sess);
}

}  // namespace
