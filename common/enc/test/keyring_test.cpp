#include "common/enc/keyring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/dspswd.h"

namespace {

const char kHost[] = "HOSTA";
const char kServer[] = "SRV";

// What the fake session answers; one per test, reached through the seam.
struct FakeSession {
  clientOptions* opts = nullptr;
  pswdFileInfo* fi = nullptr;
  std::string agentKeys;  // the bytes the trusted agent answers
  unsigned agentLen = 0;
  int agentRc = 0;
  int agentCalls = 0;
};
FakeSession* fake = nullptr;

Sess_o* sessOf(FakeSession* f) { return reinterpret_cast<Sess_o*>(f); }

const keySessSeam_t kFakeSeam = {
    .getOptions = [](Sess_o*) { return fake->opts; },
    .getPswdFileInfo = [](Sess_o*) { return fake->fi; },
    .getString = [](Sess_o*, unsigned char id) -> const char* {
      if (id == KEY_SESS_HOST_NAME) return kHost;
      if (id == KEY_SESS_SERVER_NAME) return kServer;
      return nullptr;
    },
    .pswdEncrypt =
        [](Sess_o*, const unsigned char* in, unsigned inLen, int flag,
           const unsigned char* recordKey, unsigned char* out, unsigned* outLen) {
          ++fake->agentCalls;
          EXPECT_EQ(in, nullptr);
          EXPECT_EQ(inLen, 0u);
          EXPECT_EQ(flag, 1);
          EXPECT_NE(recordKey, nullptr);
          memcpy(out, fake->agentKeys.data(), fake->agentKeys.size());
          *outLen = fake->agentLen;
          return fake->agentRc;
        },
};

// Three 64-byte slots of the stored-key record.
std::string slots(const std::string& a, const std::string& b, const std::string& c) {
  std::string out(PSWD_KEY_OUT_SIZE, '\0');
  out.replace(0, a.size(), a);
  out.replace(PSWD_KEY_SLOT_SIZE, b.size(), b);
  out.replace(2 * PSWD_KEY_SLOT_SIZE, c.size(), c);
  return out;
}

class KeyRingTest : public ::testing::Test {
 protected:
  // Threads share the ring: the allocator and the mutexes lock for real.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    dsInstallPswdServices();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    snprintf(opts->opt.PASSWORDDIR, sizeof opts->opt.PASSWORDDIR, "%s", dir.path().c_str());
    snprintf(opts->opt.SERVERNAME, sizeof opts->opt.SERVERNAME, "%s", kServer);
    opts->opt.PASSWORDACCESS = KEY_PASSWORDACCESS_GENERATE;
    session.opts = opts;
    session.fi = &fi;
    fake = &session;
    keySetSessSeam(&kFakeSeam);
    authorise(1);
    keyInitGlobalKeyRing();
  }
  void TearDown() override {
    keyDestroyGlobalKeyRing();
    keySetSessSeam(nullptr);
    fake = nullptr;
    psSetExtPerms(previousPerms);
    delete opts;
    logtest::stopMessages();
  }
  void authorise(int on) {
    perms.pswdAuthorized = on;
    extPerms* prev = psSetExtPerms(&perms);
    if (prev != &perms) previousPerms = prev;
  }
  // A fresh ring, as a new process has.
  void newProcess() {
    keyDestroyGlobalKeyRing();
    keyInitGlobalKeyRing();
  }
  keyRingObject* make(int encryptKey) {
    int rc = -1;
    keyRingObject* o = new_keyRingObject(sessOf(&session), encryptKey, 0, &rc);
    EXPECT_EQ(rc, 0);
    return o;
  }
  static std::string text(const char* p) { return p != nullptr ? p : "(null)"; }
  static char* add(keyRingObject* o, const char* key) {
    snprintf(o->keyBuffer, KEY_TEXT_SIZE, "%s", key);
    return o->keyAddKeyToRing(o);
  }
  // Every key a fresh object is handed, in order.
  std::vector<std::string> walk(int encryptKey = KEY_ENCRYPTKEY_PROMPT) {
    keyRingObject* o = make(encryptKey);
    std::vector<std::string> got;
    for (int i = 0; i < 200; ++i) {
      char* k = o->keyGetKeyFromRing(o);
      if (k == nullptr) break;
      got.push_back(k);
    }
    delete_keyRingObject(o);
    return got;
  }
  // The current stored key (slot 0) straight from the file.
  std::string storedKey() {
    pswdFileInfo probe{};
    unsigned char out[PSWD_KEY_OUT_SIZE];
    std::string path = dir.file(PSWD_FILE_NAME);
    if (dsGetPassword(&probe, PSWD_TYPE_ENCRYPT, path.c_str(), out, nullptr, kHost, kServer, 0) !=
        0)
      return "";
    return reinterpret_cast<char*>(out);
  }
  void store(const char* key) {
    std::string path = dir.file(PSWD_FILE_NAME);
    ASSERT_EQ(dsSetPassword(&fi, PSWD_TYPE_ENCRYPT, path.c_str(), key, nullptr, kHost, kServer), 0);
  }

  testsupport::TempDir dir;
  clientOptions* opts = nullptr;
  pswdFileInfo fi{};
  FakeSession session;
  extPerms perms{};
  extPerms* previousPerms = nullptr;
};

// The modes as the ring serves them: what an empty ring hands out when a key
// is stored, and whether a typed key reaches the stored-password file.
TEST_F(KeyRingTest, ModesServeAndStoreAsConfigured) {
  struct Case {
    int encryptKey;
    const char* firstWithStoredKey;  // first request on an empty ring
    const char* storedAfterTyping;   // the file's key after a key was typed
  };
  const Case kCases[] = {
      {KEY_ENCRYPTKEY_PROMPT, "(null)", ""},
      {KEY_ENCRYPTKEY_SAVE, "stored-key", "typed-key"},
      {KEY_ENCRYPTKEY_GENERATE, "stored-key", "typed-key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encryptKey);
    unlink(dir.file(PSWD_FILE_NAME).c_str());
    newProcess();
    store("stored-key");
    keyRingObject* o = make(c.encryptKey);
    EXPECT_EQ(o->save, c.encryptKey != KEY_ENCRYPTKEY_PROMPT);
    EXPECT_EQ(text(o->keyGetKeyFromRing(o)), c.firstWithStoredKey);
    delete_keyRingObject(o);

    unlink(dir.file(PSWD_FILE_NAME).c_str());
    newProcess();
    o = make(c.encryptKey);
    EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr) << "nothing stored, nothing on the ring";
    EXPECT_EQ(text(add(o, "typed-key")), "typed-key");
    EXPECT_EQ(std::string(o->keyBuffer, KEY_TEXT_SIZE), std::string(KEY_TEXT_SIZE, '\0'))
        << "the typed key is wiped from the object's buffer";
    delete_keyRingObject(o);
    EXPECT_EQ(storedKey(), c.storedAfterTyping);
    EXPECT_EQ(walk(), std::vector<std::string>{"typed-key"}) << "kept on the ring in every mode";
  }
}

TEST_F(KeyRingTest, SavedKeyIsReadBackThroughThePasswordFile) {
  keyRingObject* o = make(KEY_ENCRYPTKEY_SAVE);
  ASSERT_NE(add(o, "first-key"), nullptr);
  delete_keyRingObject(o);
  std::string raw = testsupport::readFile(dir.file(PSWD_FILE_NAME));
  ASSERT_FALSE(raw.empty()) << "KVR.PWD written in the password directory";
  EXPECT_EQ(raw.find("first-key"), std::string::npos) << "never stored in clear";

  newProcess();
  o = make(KEY_ENCRYPTKEY_SAVE);
  EXPECT_EQ(text(o->keyGetKeyFromRing(o)), "first-key");
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
  // A key typed after the stored ones were read is not written back.
  add(o, "later-key");
  delete_keyRingObject(o);
  EXPECT_EQ(storedKey(), "first-key");

  // Stored keys enter the ring as proved right: a reset keeps them.
  o = make(KEY_ENCRYPTKEY_SAVE);
  o->keyResetKeyRing(o);
  delete_keyRingObject(o);
  EXPECT_EQ(walk(), (std::vector<std::string>{"first-key", "later-key"}));
}

TEST_F(KeyRingTest, StoredKeysThroughTheTrustedAgent) {
  authorise(0);
  struct Case {
    const char* what;
    std::string keys;
    unsigned len;
    int rc;
    unsigned access;
    std::vector<std::string> want;
    int calls;
  };
  const std::string k(64, 'K'), l(64, 'L'), m(64, 'M');
  const std::string full = k + l + m;  // no terminator anywhere
  const Case kCases[] = {
      {"two keys", slots("k1", "k2", ""), PSWD_KEY_OUT_SIZE, 0, 1, {"k1", "k2"}, 1},
      {"three keys", slots("k1", "k2", "k3"), PSWD_KEY_OUT_SIZE, 0, 1, {"k1", "k2", "k3"}, 1},
      {"empty first slot", slots("", "k2", ""), PSWD_KEY_OUT_SIZE, 0, 1, {}, 1},
      {"agent fails", slots("k1", "", ""), PSWD_KEY_OUT_SIZE, RC_NO_PASSWORD, 1, {}, 1},
      {"unterminated slots and a length past the buffer", full, 1000, 0, 1, {k, l, m}, 1},
      {"length cuts the text", slots("abcdef", "", ""), 3, 0, 1, {"abc"}, 1},
      {"password access prompt", slots("k1", "", ""), PSWD_KEY_OUT_SIZE, 0, 0, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    newProcess();
    session.agentKeys = c.keys;
    session.agentLen = c.len;
    session.agentRc = c.rc;
    session.agentCalls = 0;
    opts->opt.PASSWORDACCESS = c.access;
    EXPECT_EQ(walk(KEY_ENCRYPTKEY_SAVE), c.want);
    EXPECT_EQ(session.agentCalls, c.calls);
    if (c.want.empty()) continue;
    // Every stored key proved right: a reset drops none of them.
    keyRingObject* o = make(KEY_ENCRYPTKEY_SAVE);
    o->keyResetKeyRing(o);
    delete_keyRingObject(o);
    EXPECT_EQ(walk(), c.want);
  }
  // An unauthorised process never writes the file itself.
  newProcess();
  opts->opt.PASSWORDACCESS = 1;
  session.agentKeys = slots("", "", "");
  keyRingObject* o = make(KEY_ENCRYPTKEY_SAVE);
  add(o, "typed-key");
  delete_keyRingObject(o);
  EXPECT_EQ(storedKey(), "");
}

TEST_F(KeyRingTest, PromptModeNeverTouchesStoredKeys) {
  authorise(0);
  session.agentKeys = slots("k1", "", "");
  session.agentLen = PSWD_KEY_OUT_SIZE;
  EXPECT_TRUE(walk(KEY_ENCRYPTKEY_PROMPT).empty());
  EXPECT_EQ(session.agentCalls, 0);
}

TEST_F(KeyRingTest, NumberingResetAndValidity) {
  testsupport::TraceCapture cap;
  TR_ENCRYPT = 1;
  keyRingObject* a = make(KEY_ENCRYPTKEY_PROMPT);
  keyRingObject* b = make(KEY_ENCRYPTKEY_PROMPT);
  b->keySetKeyValid(b);  // nothing handed out yet: marks nothing
  add(a, "same");
  add(a, "same");
  add(a, "third");
  b->keySetKeyValid(b);
  TR_ENCRYPT = 0;
  EXPECT_TRUE(cap.traced("placed key(1)"));
  EXPECT_TRUE(cap.traced("placed key(2)"));
  EXPECT_TRUE(cap.traced("placed key(3)"));
  EXPECT_FALSE(cap.traced("valid"));
  EXPECT_EQ(walk(), (std::vector<std::string>{"same", "same", "third"}));

  a->keyResetKeyRing(a);
  EXPECT_EQ(walk(), std::vector<std::string>{"third"}) << "only the last unproven key stays";

  add(a, "fourth");
  add(a, "fifth");
  // b hands out "third", "fourth"; marking "fourth" keeps it through a reset.
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "third");
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "fourth");
  b->keySetKeyValid(b);
  b->keyResetKeyRing(b);
  EXPECT_EQ(walk(), (std::vector<std::string>{"fourth", "fifth"}));
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "fourth") << "a reset starts the walk again";

  // Marking a duplicate marks the first entry with the same text.
  add(a, "fourth");
  a->keySetKeyValid(a);
  add(a, "sixth");
  a->keyResetKeyRing(a);
  EXPECT_EQ(walk(), (std::vector<std::string>{"fourth", "sixth"}));
  delete_keyRingObject(a);
  delete_keyRingObject(b);
}

// A reset by one object frees entries another object's walk stands on: the
// walk carries on behind its place.
TEST_F(KeyRingTest, WalkSurvivesAnotherObjectsReset) {
  keyRingObject* a = make(KEY_ENCRYPTKEY_PROMPT);
  keyRingObject* b = make(KEY_ENCRYPTKEY_PROMPT);
  add(a, "k1");
  add(a, "k2");
  add(a, "k3");
  add(a, "k4");
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "k1");
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "k2");
  a->keyResetKeyRing(a);  // frees k1 to k3
  EXPECT_EQ(text(b->keyGetKeyFromRing(b)), "k4");
  EXPECT_EQ(b->keyGetKeyFromRing(b), nullptr);
  b->keySetKeyValid(b);  // k4 again, still on the ring
  delete_keyRingObject(a);
  delete_keyRingObject(b);
}

TEST_F(KeyRingTest, DuplicateKeepsFlagsForAnotherSession) {
  struct Case {
    int encryptKey, noPrompt;
  };
  const Case kCases[] = {{0, 0}, {1, 1}, {2, 0}};
  for (const Case& c : kCases) {
    int rc = -1;
    keyRingObject* o = new_keyRingObject(sessOf(&session), c.encryptKey, c.noPrompt, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(o->promptAllowed, c.noPrompt == 0);
    keyRingObject* d = o->keyDupKeyObject(o, sessOf(&session));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->save, o->save) << c.encryptKey;
    EXPECT_EQ(d->promptAllowed, o->promptAllowed) << c.encryptKey;
    delete_keyRingObject(d);
    delete_keyRingObject(o);
  }
  delete_keyRingObject(nullptr);
}

TEST_F(KeyRingTest, MigrationReadsTheStoredKeysOncePerProcess) {
  authorise(0);
  opts->opt.ENCRYPTKEY = KEY_ENCRYPTKEY_SAVE;
  session.agentKeys = slots("k1", "", "");
  session.agentLen = PSWD_KEY_OUT_SIZE;
  migrateEncryptKey(sessOf(&session));
  EXPECT_EQ(session.agentCalls, 1);
  EXPECT_EQ(walk(), std::vector<std::string>{"k1"});
  newProcess();
  migrateEncryptKey(sessOf(&session));
  EXPECT_EQ(session.agentCalls, 1) << "the second session opening reads nothing";
}

TEST_F(KeyRingTest, WithoutSessionOrRingNothingIsStoredOrFound) {
  keySetSessSeam(nullptr);
  keyRingObject* o = make(KEY_ENCRYPTKEY_SAVE);
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
  EXPECT_EQ(text(add(o, "typed-key")), "typed-key");
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr) << "the added key is the current one";
  delete_keyRingObject(o);
  EXPECT_TRUE(testsupport::readFile(dir.file(PSWD_FILE_NAME)).empty());

  keySetSessSeam(&kFakeSeam);
  keyDestroyGlobalKeyRing();
  EXPECT_EQ(keyGlobalKeyRingExists(), 0);
  o = make(KEY_ENCRYPTKEY_SAVE);
  EXPECT_EQ(add(o, "typed-key"), nullptr);
  EXPECT_EQ(o->keyBuffer[0], '\0');
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
  o->keyResetKeyRing(o);
  o->keySetKeyValid(o);
  delete_keyRingObject(o);
}

TEST_F(KeyRingTest, KeyTextsNeverReachTraceOrLog) {
  testsupport::TraceCapture cap;
  TR_ENCRYPT = 1;
  TR_ENCRYPTDETAIL = 1;
  TR_PASSWORD = 1;
  keyRingObject* o = make(KEY_ENCRYPTKEY_SAVE);
  add(o, "SecretOne");
  o->keySetKeyValid(o);
  delete_keyRingObject(o);
  newProcess();
  o = make(KEY_ENCRYPTKEY_SAVE);
  std::string got = text(o->keyGetKeyFromRing(o));
  o->keyResetKeyRing(o);
  delete_keyRingObject(o);
  authorise(0);
  newProcess();
  session.agentKeys = slots("SecretTwo", "", "");
  session.agentLen = PSWD_KEY_OUT_SIZE;
  walk(KEY_ENCRYPTKEY_SAVE);
  TR_ENCRYPT = 0;
  TR_ENCRYPTDETAIL = 0;
  TR_PASSWORD = 0;
  EXPECT_EQ(got, "SecretOne");
  EXPECT_TRUE(cap.traced("wrote encrypt key to local storage; rc=0"));
  EXPECT_TRUE(cap.traced("read an encrypt key from local storage"));
  EXPECT_FALSE(cap.traced("Secret"));
  EXPECT_FALSE(cap.logged("Secret"));
}

TEST_F(KeyRingTest, ThreadsAddThroughTheirOwnObjects) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      keyRingObject* o = make(KEY_ENCRYPTKEY_PROMPT);
      for (int i = 0; i < kKeys; ++i) {
        std::string k = "t" + std::to_string(t) + "k" + std::to_string(i);
        EXPECT_EQ(text(add(o, k.c_str())), k);
        o->keySetKeyValid(o);
      }
      delete_keyRingObject(o);
    });
  for (std::thread& th : threads) th.join();
  std::vector<std::string> got = walk();
  EXPECT_EQ(got.size(), size_t{kThreads * kKeys});
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), size_t{kThreads * kKeys});
}

}  // namespace
