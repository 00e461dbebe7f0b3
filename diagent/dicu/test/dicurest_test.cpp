// The restore family's codec over a stand-in browser session: requests are
// placed as the browser builds them, answers queued, verbs kept as sent.
#include "diagent/dicu/dicurest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/unx/unicode.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;

constexpr unsigned kRestoreFixed = 296 - 12;

// diRestore as the browser sends it: the names, the rest zero unless a case
// sets it.
Verb restoreVerb() {
  // Offset 12 holds the verb's version, and the 7 at offset 18 is what the tests expect back as
  // confirms. The four names take 40 bytes of text at two bytes a character, a figure the refusal
  // cases rely on.
  Verb v(0x11900, kRestoreFixed);
  v.u16(12, 1).ucs(14, "NODE1").u16(18, 7).ucs(20, "/home").ucs(24, "/user").ucs(28, "/file");
  return v;
}

class RestoreCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                           optSharedOptionTable);
    fake.options = opts.get();
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
  }
  void TearDown() override { delete_RestoreSpec(spec); }
  // Reads the verb (with objInfo, baseObjInfo and qryRespData of the given
  // bytes) into fresh records.
  int read(Verb v) {
    // Only ctx, out and attr are renewed here. spec, global and the options carry over from one
    // read to the next within a test, so a check on those may see what an earlier read stored.
    fake.place(v);
    ctx = std::make_unique<PrivDiRestData_t>();
    out = std::make_unique<dicuRestoreReq_t>();
    attr = ServerAttrib{};
    return dicuGetRestoreRequest(&global, spec, &fake.sess, ctx.get(), &attr, out.get());
  }
  FakeSess fake;
  std::unique_ptr<clientOptions> opts;
  RestoreSpec_t* spec = nullptr;
  DccRestoreGlobalData global;
  std::unique_ptr<PrivDiRestData_t> ctx;
  std::unique_ptr<dicuRestoreReq_t> out;
  ServerAttrib attr{};
};

TEST_F(RestoreCodec, DefaultsCarryTheOptionsAndWhatTheServerForces) {
  opts->opt.REPLACE = 4;
  opts->opt.TAPEPROMPT = 1;
  opts->opt.SUBDIR = 1;
  opts->opt.DISABLENQR = 1;
  // The forced mark is set for REPLACE alone, so its flag at offset 19 must be 1 while the other
  // forced fields checked below stay 0.
  opts->sourceFlags[OPT_REPLACE] |= OPT_FROM_SERVER_FORCED;
  fake.u8[SESS_SRV_ARCHDEL] = 1;
  // The fill reaches past the 50-byte answer, so each byte the codec fails to write shows up as
  // 0xEE, including the 17 zero bytes checked from offset 33 to the end.
  memset(fake.buf.data(), 0xEE, 64);  // stale bytes must not leak out
  ASSERT_EQ(dicuSendBeginRestoreResp(&fake.sess, &fake.sess, nullptr), 0);
  const Received r = fake.last();
  ASSERT_EQ(r.code, 0x11800u);
  EXPECT_EQ(r.bytes.size(), 50u);
  EXPECT_EQ(r.u16(12), 1u);
  EXPECT_EQ(r.u8(14), 4u);  // replace all
  EXPECT_EQ(r.u8(15), 1u);  // tapePrompt
  EXPECT_EQ(r.u8(16), 1u);  // procSubDirs
  EXPECT_EQ(r.u8(19), 1u);  // replaceForced
  for (unsigned f : {20u, 21u, 22u, 23u, 32u}) EXPECT_EQ(r.u8(f), 0u) << "forced field " << f;
  EXPECT_EQ(r.u8(24), 1u);   // arDelPermitted
  EXPECT_EQ(r.u16(27), 0u);  // dfltEvtLogRestDest empty
  EXPECT_EQ(r.u8(31), 1u);   // disableNQR
  EXPECT_EQ(r.bytes.substr(33), std::string(17, '\0'));

  // The same call with the server's value withdrawn shows that the permission follows the session
  // and is not a constant.
  fake.u8[SESS_SRV_ARCHDEL] = 0;
  ASSERT_EQ(dicuSendBeginRestoreResp(&fake.sess, &fake.sess, nullptr), 0);
  EXPECT_EQ(fake.last().u8(24), 0u);
}

TEST_F(RestoreCodec, RequestFieldsReachTheirRecords) {
  Verb v = restoreVerb();
  v.ucs(32, "/dest").u8(36, 2).u32(37, 1).u8(41, 1).u32(42, 99).u32(46, 3).u32(50, 4);
  // Five consecutive 32-bit words from offset 54 to 70 receive 10 to 14. Checking the first as top
  // and the last as bottom fixes the order of restoreOrder.
  for (unsigned i = 0; i < 5; ++i) v.u32(54 + 4 * i, 10 + i);
  v.u8(74, 2).bin(75, std::string(22, 'a')).u8(84, RR_REPLACE_ALL).u8(99, 0);
  // Dates start with a two-byte year, high byte first: 0x07D0 is 2000, 0x07D5 is 2005 and 0x07D6
  // is 2006. The three different years let the checks below tell which date won.
  v.u8(119, 0x07).u8(120, 0xD0).u8(121, 5);             // imageInsertDate 2000-05
  v.u8(240, 0x07).u8(241, 0xD5).u8(242, 1).u8(243, 2);  // fromDate 2005-01-02
  v.u8(247, 0x07).u8(248, 0xD6).u8(249, 3).u8(250, 4);  // toDate 2006-03-04
  // 3056 bytes is the largest qryRespData accepted; the refusal cases send one byte more.
  v.u8(254, 1).bin(207, std::string(3056, 'q'));
  // Set to 1 beforehand, so the 0 expected after the read can only come from handling the request.
  opts->opt.TAPEPROMPT = 1;
  ASSERT_EQ(read(v), 0);
  EXPECT_STREQ(spec->nodeName, "NODE1");
  EXPECT_STREQ(spec->fsName, "/home");
  EXPECT_STREQ(ctx->hl, "/user");
  EXPECT_STREQ(ctx->ll, "/file");
  EXPECT_STREQ(ctx->destination, "/dest");
  EXPECT_EQ(out->confirms, 7u);
  EXPECT_EQ(spec->noQryRestore, 1);
  EXPECT_EQ(spec->bInactive, 1);
  EXPECT_EQ(attr.objState, 2u);
  // The object id travels as two 32-bit words, high word first: 3 at offset 46 and 4 at offset 50.
  EXPECT_EQ(attr.objId, (3ull << 32) | 4);
  EXPECT_EQ(attr.restoreOrder.top, 10u);
  EXPECT_EQ(attr.restoreOrder.bottom, 14u);
  EXPECT_EQ(ctx->objInfoLen, 22u);
  EXPECT_EQ(out->qryRespDataLen, 3056u);
  EXPECT_EQ(out->fsID, 99u);
  EXPECT_EQ(opts->opt.TAPEPROMPT, 0);  // off for the rest of the connection
  int replaceFile = 0, mode = 0;
  global.getReplace(&replaceFile, &mode);
  EXPECT_EQ(replaceFile, RR_REPLACE_ALL);
  // The window given by fromDate/toDate overrides imageInsertDate.
  EXPECT_EQ(spec->fromDate.year[1], 0xD5);
  EXPECT_EQ(spec->toDate.year[1], 0xD6);
  EXPECT_EQ(spec->bFromDate, 1);
  EXPECT_EQ(spec->bToDate, 1);
  EXPECT_STREQ(spec->ownerName, "");  // an empty fromOwner empties the owner

  // Only type 2 turns noQryRestore on. Because spec is reused and still holds 1 from the read
  // above, the first 0 here also shows that the field is written on each read and not just set
  // when needed.
  for (unsigned type : {0u, 1u, 3u}) {
    ASSERT_EQ(read(restoreVerb().u8(36, type)), 0);
    EXPECT_EQ(spec->noQryRestore, 0) << type;
  }
}

// Raw fields past the verb or past their buffer, a wrong version and an
// over-long destination.
TEST_F(RestoreCodec, RequestsRefused) {
  struct Case {
    const char* what;
    Verb verb;
    int rc;
  };
  const std::string big(9213, 'd');
  Verb pastVerb = restoreVerb();
  // The descriptor is written by hand because bin would add the bytes as well. A length of 400 is
  // below the 1536 limit, so only the check against the end of the verb can refuse it.
  pastVerb.u16(75, 0).u16(77, 400);  // objInfo of 400 bytes where the verb has 40
  // The raw fields exceed their limits by a single byte. The over-long destination must stay the
  // last entry: read replaces ctx each time, so the ctx checks after the loop see that case alone.
  const Case cases[] = {
      {"objInfo over 1536", restoreVerb().bin(75, std::string(1537, 'x')), 136},
      {"baseObjInfo over 1536", restoreVerb().bin(140, std::string(1537, 'x')), 136},
      {"qryRespData over 3056", restoreVerb().bin(207, std::string(3057, 'x')), 136},
      {"objInfo past the verb", pastVerb, 136},
      {"version 2", restoreVerb().u16(12, 2), 113},
      {"destination too long", restoreVerb().bin(32, big.substr(0, 9214)), 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.verb), c.rc);
    EXPECT_EQ(ctx->objInfoLen, 0u);
  }
  // The over-long destination still takes every other field.
  EXPECT_STREQ(ctx->hl, "/user");
  EXPECT_STREQ(spec->nodeName, "NODE1");
  EXPECT_STREQ(ctx->destination, "");
}

// A name longer than its field is refused, never cut: cut, it would name
// another object.
TEST_F(RestoreCodec, ALongNameIsRefusedNotCut) {
  // The refused name leaves the field empty, with no part of it stored. 256 characters is still
  // accepted and arrives whole.
  EXPECT_EQ(read(restoreVerb().ucs(28, std::string(300, 'n'))), 136);
  EXPECT_STREQ(ctx->ll, "");
  ASSERT_EQ(read(restoreVerb().ucs(28, std::string(256, 'n'))), 0);
  EXPECT_EQ(strlen(ctx->ll), 256u);
}

TEST_F(RestoreCodec, ResultShortensALongDestinationPath) {
  // The middle gives way first; a single long component is cut.
  for (const std::string& start : {"/a/" + std::string(980, 'x') + "/" + std::string(1016, 'y'),
                                   "/" + std::string(1999, 'z')}) {
    // A copy is needed because the call shortens the path inside the caller's buffer. Both starts
    // are 2000 characters long: 3 + 980 + 1 + 1016 and 1 + 1999. In the first, the last component
    // with its slash takes 1017 of the 1023 characters allowed, which leaves 6 for everything
    // before it.
    std::string hl = start;
    ASSERT_EQ(hl.size(), 2000u);
    ASSERT_EQ(dicuSendRestoreResp(&fake.sess, 15, 0, nullptr, nullptr, nullptr, &hl[0], nullptr, 0,
                                  nullptr, 0, 0, 0, nullptr),
              0);
    // Offset 32 is the length half of the descriptor at 30, counted in bytes: 1023 characters are
    // 2046 bytes.
    EXPECT_EQ(fake.last().u16(32), 1023u * 2);
    // Compared through c_str() because hl.size() is still 2000 after the call; the shortened text
    // ends at a zero byte inside the string.
    EXPECT_EQ(fake.last().ucs(30, 73), hl.c_str());
    EXPECT_EQ(strlen(hl.c_str()), 1023u);
  }
  std::string hl = "/short";
  ASSERT_EQ(
      dicuSendRestoreResp(&fake.sess, 15, 0, nullptr, nullptr, const_cast<char*>("/fs"), &hl[0],
                          const_cast<char*>("/ll"), 5ull << 32 | 6, nullptr, 106, 0, 0, nullptr),
      0);
  const Received r = fake.last();
  EXPECT_EQ(r.ucs(30, 73), "/short");
  EXPECT_EQ(r.u32(38), 5u);
  EXPECT_EQ(r.u32(42), 6u);
  EXPECT_EQ(r.u16(48), 106u);
  EXPECT_EQ(r.u8(50), 15u);
  // One flush for each of the three answers sent so far, two in the loop and one here.
  EXPECT_EQ(fake.flushes, 3);
  fake.sendRc = -50;  // no flush after a failed send
  EXPECT_EQ(dicuSendRestoreResp(&fake.sess, 15, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                nullptr, 0, 0, 0, nullptr),
            -50);
  EXPECT_EQ(fake.flushes, 3);
}

TEST_F(RestoreCodec, EncryptKeyPromptLayout) {
  ASSERT_EQ(dicuSendEncKey(&fake.sess, const_cast<char*>("/fs"), const_cast<char*>("/d"),
                           const_cast<char*>("/f")),
            0);
  const Received r = fake.last();
  // The three texts have 3 + 2 + 2 characters, which makes 14 bytes. They start at offset 42, so
  // the verb ends with one further zero byte at offset 56, the one checked last.
  EXPECT_EQ(r.bytes.size(), 43u + 14);  // 43 plus the texts
  EXPECT_EQ(r.bytes.substr(26, 16), std::string(16, '\0'));
  EXPECT_EQ(r.ucs(14, 42), "/fs");
  EXPECT_EQ(r.ucs(22, 42), "/f");
  EXPECT_EQ(r.bytes.back(), '\0');
}

// The answers of the encryption-key prompt.
TEST_F(RestoreCodec, EncryptKeyAnswers) {
  unsigned char sessKey[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  fake.sessKey = sessKey;
  fake.u8[SESS_ENCRYPT_TYPE] = CRYPT_TYPE_DES;
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  ASSERT_NE(c, nullptr);
  // The rest of the 16 bytes is zero, so the deciphered key is already a terminated string.
  // Sixteen bytes are also two whole DES blocks.
  unsigned char plain[16] = "sealedkey";
  unsigned char sealed[16];
  uint32_t n = 0;
  // Sealed under the same session key that the fake session hands out, since the codec has to
  // decipher the answer with that key.
  ASSERT_EQ(c->cipherData(CRYPT_ENCRYPT, sessKey, plain, 16, sealed, &n), 0);
  delete_Crypto(c);

  auto answer = [](unsigned resp, unsigned enc, const std::string& key, unsigned version = 1) {
    return Verb(0x15400, 25).u16(12, version).u16(14, resp).u8(16, enc).bin(17, key).bytes();
  };
  struct Case {
    const char* what;
    std::string verb;
    int rc;
    unsigned resp;
    const char* key;  // the key buffer afterwards
  };
  // The response code decides whether the key is read: with 101 the key in the verb is ignored,
  // with 140 it is taken. A key over the limit still reports response 140 but leaves the buffer
  // alone, whereas a wrong version is refused before the response is stored, so it stays 0.
  const Case cases[] = {
      {"no key given", answer(101, 0, "abcdefghij"), 0, 101, "untouched"},
      {"ten bytes in clear", answer(140, 0, "abcdefghij"), 0, 140, "abcdefghij"},
      {"enciphered", answer(140, 1, std::string(reinterpret_cast<char*>(sealed), 16)), 0, 140,
       "sealedkey"},
      {"a verifier over 79 bytes", answer(140, 0, std::string(80, 'k')), 136, 140, "untouched"},
      {"version 2", answer(140, 0, "abc", 2), 113, 0, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char key[DICU_KEY_BUF];
    // The preset text tells a buffer that was left alone from one that was emptied.
    strcpy(key, "untouched");
    unsigned short resp = 0;
    fake.toRecv = {c.verb};
    EXPECT_EQ(dicuGetEncKeyResp(&fake.sess, key, &resp), c.rc);
    EXPECT_EQ(resp, c.resp);
    EXPECT_STREQ(key, c.key);
    if (c.resp == 140) {
      // The received key does not stay in the session's buffer.
      const std::string left(reinterpret_cast<char*>(fake.buf.data()), c.verb.size());
      EXPECT_EQ(left.find("abcdefghij"), std::string::npos);
    }
  }
  // A negative result from the transport does not pass through as it is: the caller gets 101, the
  // same number as the answer without a key.
  fake.recvRc = -50;
  unsigned short resp = 0;
  char key[DICU_KEY_BUF] = {};
  EXPECT_EQ(dicuGetEncKeyResp(&fake.sess, key, &resp), 101);
}

TEST_F(RestoreCodec, VolumeAnswer) {
  fake.toRecv = {Verb(0x15600, 29).u16(12, 1).u8(14, 3).ucs(15, "VOL001").u16(19, 7).bytes()};
  unsigned char type = 0;
  // The buffer starts with other text, so the name found afterwards must come from the answer.
  char name[1024] = "old";
  int resp = 0;
  ASSERT_EQ(dicuGetVolumeInfoResp(&fake.sess, &type, name, &resp), 0);
  EXPECT_EQ(type, 3u);
  EXPECT_STREQ(name, "VOL001");
  EXPECT_EQ(resp, 7);
  // This call sends a verb: its two arguments go out as the bytes at offsets 14 and 15.
  ASSERT_EQ(dicuGetVolumeInfoReq(&fake.sess, 2, 5), 0);
  EXPECT_EQ(fake.last().bytes.size(), 36u);
  EXPECT_EQ(fake.last().u8(14), 2u);
  EXPECT_EQ(fake.last().u8(15), 5u);
}

}  // namespace
