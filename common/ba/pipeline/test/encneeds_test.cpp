/*
 * Drives FulfillKeyPasswordNeeds and AuthToBackup through a hand-built encNeedsCtx_t whose
 * callbacks are answered by a fake producer, so no server and no user are needed. A test sets the
 * producer's answers and the object's attributes, makes the call, then checks the return code, the
 * encryption type and key left in the TxnBlock, and the status codes the callback recorded. The
 * process-wide key ring is created and destroyed around each test, while the ring view made by a
 * call belongs to the fixture. Loops over cases must drop that view themselves when a case may
 * have made one.
 */
#include "common/ba/pipeline/encneeds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/fmname.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/rcodes.h"
#include "vyr/vyrglobal.h"

namespace {

constexpr const char* kTypedKey = "Typed-Key-4711";

// The producer's side: include/exclude answer, function map, session texts
// and a status callback that plays the user at the key prompt.
struct FakeProducer {
  // The defaults describe an included file and a server with neither key function, so a test only
  // sets what it wants to differ.
  int ieAnswer = ENC_IE_INCLUDE;
  int funcMap40 = 0;  // server-generated keys
  int funcMap33 = 0;  // inserts that keep the key
  const char* owner = "";
  // With 140 the call goes on and returns 0; RC_ABORT stands for a user who gives up at the
  // prompt.
  int promptAnswer = 140;
  std::vector<int> codes;  // status callback codes, in order
  encNeedsCtx_t env{};

  // The settings lead an untouched producer to the key prompt: saved key, AES-128, generated
  // passwords allowed, authorised. env.ctx holds the object's own address, so a copied or moved
  // producer would still have its callbacks work on the old one.
  FakeProducer() {
    env.encryptKey = KEY_ENCRYPTKEY_SAVE;
    env.encryptionType = ENC_ENCRYPTIONTYPE_AES128;
    env.passwordAccess = KEY_PASSWORDACCESS_GENERATE;
    env.pswdAuthorized = 1;
    env.realUid = 1000;
    // The lambdas capture nothing and find their producer through the context pointer. The answers
    // are therefore read at call time, and a test may change them between calls.
    env.ieCheck = [](void* c, const char*, int, int) { return self(c)->ieAnswer; };
    env.serverSupports = [](void* c, Sess_o*, int e) {
      return e == ENC_FUNCMAP_SERVER_KEY ? self(c)->funcMap40
             : e == ENC_FUNCMAP_KEY_KEPT ? self(c)->funcMap33
                                         : 0;
    };
    env.sessString = [](void* c, Sess_o*, unsigned char id) -> const char* {
      return id == ENC_SESS_OWNER ? self(c)->owner : "";
    };
    // The key is written before the answer is returned, so even an abandoned prompt leaves text in
    // the buffer. The wipe test depends on that. keyRecord must already point to KEY_TEXT_SIZE
    // writable bytes here.
    env.statusCallback = [](void* c, int code, TxnBlock* item) {
      FakeProducer* p = self(c);
      p->codes.push_back(code);
      if (code == ENC_STATUS_KEY_PROMPT)
        snprintf(static_cast<char*>(item->keyRecord), KEY_TEXT_SIZE, "%s", kTypedKey);
      return p->promptAnswer;
    };
    env.ctx = this;
  }
  static FakeProducer* self(void* c) { return static_cast<FakeProducer*>(c); }
};

class EncNeedsTest : public ::testing::Test {
 protected:
  // The file has 100 bytes because an empty one goes unencrypted and would never reach the key
  // handling.
  void SetUp() override {
    keySetSessSeam(nullptr);
    keyInitGlobalKeyRing();
    spec = fmNewFileSpec("/fs", "/dir", "/file");
    ASSERT_NE(spec, nullptr);
    attrib.type = ATTRIB_KIND_FILE;
    attrib.size = 100;
    item.fileSpec = spec;
  }
  // Runs with a null ring in tests that made no view or already dropped it. The view goes before
  // the global ring is destroyed.
  void TearDown() override {
    delete_keyRingObject(ring);
    fmDeleteFileSpec(spec);
    keyDestroyGlobalKeyRing();
  }
  // AES-128 is usable only while the crypto library is loaded.
  bool loadAes() {
    // Without the build directory the answer is false and the caller skips its test. Success needs
    // both the initialisation and the AES bit in the support map.
    const char* b = getenv("RVQ_TEST_BUILD_DIR");
    if (b == nullptr) return false;
    tmp.setEnv("LD_LIBRARY_PATH", "");
    testsupport::LocalVyr local(b);
    return vyrGlobalInit() == 0 && (getEncryptionSupportMap() & CRYPT_TYPE_AES) != 0;
  }
  // Passes the address of ring, so a view made during the call stays with the fixture, which must
  // delete it. The session is null, which the fake callbacks never look at.
  int fulfil(TxnBlock* it) {
    return FulfillKeyPasswordNeeds(&prod.env, nullptr, &ring, spec, it, &attrib, "Backup");
  }

  testsupport::TempDir tmp;
  FakeProducer prod;
  fileSpec_t* spec = nullptr;
  Attrib attrib{};
  TxnBlock item{};
  keyRingObject* ring = nullptr;
};

TEST_F(EncNeedsTest, SavedAesKeyIsPromptedForOnce) {
  if (!loadAes()) GTEST_SKIP() << "crypto library not loadable";
  ASSERT_EQ(fulfil(&item), 0);
  EXPECT_EQ(item.encryptType, ENC_TYPE_AES128_CLIENT);
  ASSERT_NE(item.keyRecord, nullptr);
  EXPECT_STREQ(static_cast<char*>(item.keyRecord), kTypedKey);
  EXPECT_EQ(prod.codes, std::vector<int>{ENC_STATUS_KEY_PROMPT});

  // The next object, with a ring view of its own as the producer makes one
  // per item, finds the key in the ring: no second prompt.
  delete_keyRingObject(ring);
  ring = nullptr;
  TxnBlock second{};
  second.fileSpec = spec;
  ASSERT_EQ(fulfil(&second), 0);
  EXPECT_EQ(second.encryptType, ENC_TYPE_AES128_CLIENT);
  EXPECT_STREQ(static_cast<char*>(second.keyRecord), kTypedKey);
  // The list was not cleared after the first call, so a size of 1 means that the second call added
  // no prompt.
  EXPECT_EQ(prod.codes.size(), 1u);
}

TEST_F(EncNeedsTest, ObjectsWithoutDataOrInclusionGoUnencryptedWithoutAPrompt) {
  struct Case {
    const char* what;
    int ie;
    uint16_t type;
    uint64_t size;
  } cases[] = {
      {"a zero-byte file", ENC_IE_INCLUDE, ATTRIB_KIND_FILE, 0},
      {"a directory", ENC_IE_INCLUDE, ATTRIB_KIND_DIR, 4096},
      {"a file not included", 0, ATTRIB_KIND_FILE, 100},
      {"a file excluded", ENC_IE_EXCLUDE, ATTRIB_KIND_FILE, 100},
  };
  // The directory claims 4096 bytes, which shows that its kind decides and not its size; the
  // answer 0 is neither include nor exclude and counts as not included.
  for (const Case& c : cases) {
    prod.ieAnswer = c.ie;
    attrib.type = c.type;
    attrib.size = c.size;
    TxnBlock it{};
    it.fileSpec = spec;
    // Start from a junk value, so that the check below proves the call stored ENC_TYPE_NONE and
    // did not just leave the field alone.
    it.encryptType = 0x55;
    EXPECT_EQ(fulfil(&it), 0) << c.what;
    EXPECT_EQ(it.encryptType, ENC_TYPE_NONE) << c.what;
    EXPECT_EQ(it.keyRecord, nullptr) << c.what;
    // The ring is not reset between cases: it stays null because these objects are turned away
    // before a ring view is made.
    EXPECT_EQ(ring, nullptr) << c.what;
    EXPECT_TRUE(prod.codes.empty()) << c.what;
  }
}

TEST_F(EncNeedsTest, RejectCodes) {
  // Each refusal has its own code, and wantType is compared only for refusals. For the server key,
  // funcMap40 = 0 gives RC_FUNCMAP_SERVER_LACKS, while funcMap40 = 1 with funcMap33 = 0 gives
  // RC_ENC_KEY_NOT_KEPT.
  struct Case {
    const char* what;
    int encryptKey;
    int passwordAccess;
    int authorised;
    int funcMap40, funcMap33;
    int want;
    uint8_t wantType;
  } cases[] = {
      {"server key, server lacks it", KEY_ENCRYPTKEY_GENERATE, 1, 1, 0, 1, RC_FUNCMAP_SERVER_LACKS,
       0},
      {"server key", KEY_ENCRYPTKEY_GENERATE, 1, 1, 1, 1, 0, 0},  // type checked below
      // The key would travel in no insert: the data could never come back.
      {"server key the server does not keep", KEY_ENCRYPTKEY_GENERATE, 1, 1, 1, 0,
       RC_ENC_KEY_NOT_KEPT, ENC_TYPE_NONE},
      {"prompt, not authorised", KEY_ENCRYPTKEY_PROMPT, 0, 0, 0, 0, RC_ENC_NOT_USABLE, 0},
      {"save without generated passwords", KEY_ENCRYPTKEY_SAVE, 0, 1, 0, 0, RC_ENC_NOT_USABLE, 0},
      {"no key and not authorised", KEY_ENCRYPTKEY_SAVE, 1, 0, 0, 0, RC_NO_PASSWORD, 0},
  };
  for (const Case& c : cases) {
    prod.env.encryptKey = c.encryptKey;
    prod.env.passwordAccess = c.passwordAccess;
    prod.env.pswdAuthorized = c.authorised;
    prod.funcMap40 = c.funcMap40;
    prod.funcMap33 = c.funcMap33;
    TxnBlock it{};
    it.fileSpec = spec;
    EXPECT_EQ(fulfil(&it), c.want) << c.what;
    // This test does not load the crypto library, so a server key may come out as AES-128 or as
    // DES-56; either is accepted.
    if (c.encryptKey == KEY_ENCRYPTKEY_GENERATE && c.want == 0) {
      EXPECT_TRUE(it.encryptType == ENC_TYPE_AES128_SERVER ||
                  it.encryptType == ENC_TYPE_DES56_SERVER) << c.what;
    } else if (c.want != 0) {
      EXPECT_EQ(it.encryptType, c.wantType) << c.what;
    }
    EXPECT_TRUE(prod.codes.empty()) << c.what;
    delete_keyRingObject(ring);
    ring = nullptr;
  }
}

// The typed key reaches the ring and nowhere else: no trace line carries it,
// and the prompt buffer is empty afterwards, also when the prompt was abandoned.
TEST_F(EncNeedsTest, TypedKeyIsNeverTracedAndItsBufferIsWiped) {
  for (int answer : {140, RC_ABORT}) {
    testsupport::TraceCapture trace;
    unsigned char saved[3] = {TR_ENCRYPT, TR_ENCRYPTDETAIL, TR_TXN};
    TR_ENCRYPT = 1;
    TR_ENCRYPTDETAIL = 1;
    TR_TXN = 1;
    prod.promptAnswer = answer;
    prod.codes.clear();
    TxnBlock it{};
    it.fileSpec = spec;
    int rc = fulfil(&it);
    // Put the trace flags back before the first ASSERT, which would leave the test at once and
    // keep tracing on for later ones.
    TR_ENCRYPT = saved[0];
    TR_ENCRYPTDETAIL = saved[1];
    TR_TXN = saved[2];

    EXPECT_EQ(prod.codes, std::vector<int>{ENC_STATUS_KEY_PROMPT}) << answer;
    for (const std::string& line : trace.lines())
      EXPECT_EQ(line.find(kTypedKey), std::string::npos) << line;
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(ring->keyBuffer, nullptr);
    // Compares all KEY_TEXT_SIZE bytes, not just up to the first zero, so a key with only its
    // first character cleared would fail.
    EXPECT_EQ(std::string(ring->keyBuffer, KEY_TEXT_SIZE), std::string(KEY_TEXT_SIZE, '\0'))
        << answer;
    if (answer == RC_ABORT) {
      EXPECT_EQ(rc, RC_ABORT);
      EXPECT_EQ(it.keyRecord, nullptr);
      EXPECT_EQ(it.encryptType, ENC_TYPE_NONE);
    } else {
      // The item still has the key although the prompt buffer is zeroed, so keyRecord must point
      // to storage of its own.
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(static_cast<char*>(it.keyRecord), kTypedKey);
    }
    delete_keyRingObject(ring);
    ring = nullptr;
    keyDestroyGlobalKeyRing();  // the next round starts with an empty ring
    keyInitGlobalKeyRing();
  }
}

TEST_F(EncNeedsTest, OwnerCheck) {
  // realUid is 1000, so uid 2000 is a stranger. An empty owner passes even then. 5 << 3 is 0x28,
  // the object type that passes for kinds 7 and 4 where a plain file of the same owner is refused.
  struct Case {
    const char* what;
    const char* owner;
    uint8_t os;
    uint32_t uid;
    uint16_t type;
    int want;
  } cases[] = {
      {"no owner", "", 12, 2000, ATTRIB_KIND_FILE, 1},
      {"the real user's object", "bob", 12, 1000, ATTRIB_KIND_FILE, 1},
      {"another user's file", "bob", 12, 2000, ATTRIB_KIND_FILE, 0},
      {"kind 7, object type 0x28", "bob", 7, 2000, ATTRIB_KIND_FILE | (5 << 3), 1},
      {"kind 7, another owner's name", "bob", 7, 2000, ATTRIB_KIND_FILE, 0},
      {"kind 4, object type 0x28", "bob", 4, 2000, ATTRIB_KIND_FILE | (5 << 3), 1},
      {"kind 4, plain file", "bob", 4, 2000, ATTRIB_KIND_FILE, 0},
  };
  for (const Case& c : cases) {
    prod.owner = c.owner;
    TxnBlock it{};
    it.fileSpec = spec;
    it.attr.os = c.os;
    it.attr.dep.uid = c.uid;
    it.attr.type = c.type;
    EXPECT_EQ(AuthToBackup(&prod.env, nullptr, &it), c.want) << c.what;
  }
}

}  // namespace
