/*
 * Builds response verbs byte by byte and hands them to validateResponseVerb, which must return 1
 * for a well-formed one and 0 otherwise. The verb helper lays down a zeroed buffer with length and
 * id, the other builders write their fields over it, and a table pairs the bytes with the expected
 * answer. The remaining tests cover the name lookups and the bounded string check, which need no
 * buffer of this kind.
 */
#include "common/ba/pipeline/jnlproto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A verb whose header claims len bytes; never shorter than the header itself.
std::vector<unsigned char> verb(unsigned char id, unsigned len) {
  std::vector<unsigned char> v(len < JNL_HDR_SIZE ? JNL_HDR_SIZE : len, 0);
  memcpy(v.data(), &len, 4);
  v[4] = id;
  return v;
}

void set32(std::vector<unsigned char>& v, unsigned off, uint32_t x) { memcpy(&v[off], &x, 4); }

struct ValidCase {
  const char* what;
  std::vector<unsigned char> bytes;
  int want;
};

std::vector<unsigned char> queryResp(uint32_t action, uint32_t entry, const std::string& name,
                                     int extra = 0) {
  // The name starts at offset 28 and three zero bytes follow it, so "/a/f" gives 28 + 4 + 3 = 35.
  // A nonzero extra makes the claimed length disagree with the name.
  unsigned len = static_cast<unsigned>(31 + name.size() + extra);
  std::vector<unsigned char> v = verb(JNL_VERB_QUERY_RESP, len);
  set32(v, 8, action);
  set32(v, 12, entry);
  memcpy(&v[28], name.data(), name.size());
  return v;
}

std::vector<unsigned char> signonResp(int32_t rc, char fill) {
  // The pipe field starts at offset 12 and takes 256 bytes, which makes 268.
  std::vector<unsigned char> v = verb(JNL_VERB_SIGNON_RESP, 268);
  set32(v, 8, static_cast<uint32_t>(rc));
  memset(&v[12], fill, 256);
  return v;
}

TEST(JnlProtoTest, ResponseValidation) {
  std::vector<unsigned char> fsid4 = verb(JNL_VERB_FSID_RESP, 12);
  set32(fsid4, 8, 4);
  std::vector<unsigned char> inc = verb(JNL_VERB_INC_NEEDED_RESP, 15 + 3);
  memcpy(&inc[12], "/dd", 3);
  std::vector<unsigned char> incNoZero = verb(JNL_VERB_INC_NEEDED_RESP, 15 + 3);
  // Fills offsets 12 to 17, the whole rest of the 18-byte verb, so no zero is left within the
  // claimed length. The padding added in the loop lies beyond that length and must not count as a
  // terminator.
  memset(&incNoZero[12], 'd', 6);
  std::vector<unsigned char> signonOk = signonResp(0, 0);
  memcpy(&signonOk[12], "/tmp/sess", 9);
  const ValidCase cases[] = {
      {"query end, entry type 0", queryResp(evNone, 0, ""), 1},
      {"entry type 0 with a longer verb", queryResp(evNone, 0, "", 4), 0},
      {"a file entry", queryResp(evAdd, 1, "/a/f"), 1},
      {"a 1279-character name", queryResp(evAdd, 1, std::string(1279, 'n')), 1},
      {"a 1280-character name", queryResp(evAdd, 1, std::string(1280, 'n')), 0},
      {"a file entry without a name", queryResp(evAdd, 1, ""), 0},
      {"entry type 3", queryResp(evAdd, 3, "/a"), 0},
      {"action 24", queryResp(24, 1, "/a"), 0},
      {"FileSpaceIDResp state 4", fsid4, 0},
      {"FileSpaceIDResp of 13 bytes", verb(JNL_VERB_FSID_RESP, 13), 0},
      {"QueryIncNeededResp without a name", verb(JNL_VERB_INC_NEEDED_RESP, 15), 1},
      {"QueryIncNeededResp with a name", inc, 1},
      {"QueryIncNeededResp name without its zero", incNoZero, 0},
      {"PingResp", verb(JNL_VERB_PING_RESP, 8), 1},
      {"PingResp of 12 bytes", verb(JNL_VERB_PING_RESP, 12), 0},
      {"LockJournalResp", verb(JNL_VERB_LOCK_RESP, 12), 1},
      {"SigonResp with a failure, any pipe field", signonResp(-5, 'x'), 1},
      {"SigonResp with a session pipe", signonOk, 1},
      {"SigonResp without a zero in its pipe field", signonResp(0, 'x'), 0},
      {"a request verb", verb(JNL_VERB_NOTIFY, 40), 0},
  };
  for (const ValidCase& c : cases) {
    std::vector<unsigned char> v = c.bytes;
    // The validator gets a bare pointer, so the length in the header is its one clue to where the
    // verb ends; the buffer is filled up to full size around it.
    v.resize(JNL_BUF_SIZE, 0);
    if (c.bytes.size() == 268 && c.bytes[12] == 'x') v[268] = 'x';  // no zero just after the field
    EXPECT_EQ(validateResponseVerb(v.data()), c.want) << c.what;
  }
}

TEST(JnlProtoTest, Names) {
  char name[32];
  EXPECT_EQ(isValidVerb(JNL_VERB_SIGNON_RESP, name), 1);
  EXPECT_STREQ(name, "SigonResp");
  // A request id is refused, yet the name buffer is still written, with the placeholder.
  EXPECT_EQ(isValidVerb(JNL_VERB_SIGNON, name), 0);
  EXPECT_STREQ(name, "???Unknown???");
  EXPECT_EQ(isValidEventType(evResetJournal, name), 1);
  EXPECT_STREQ(name, "ResetJournal");
  EXPECT_EQ(isValidEventType(static_cast<eventType>(24), name), 0);
  EXPECT_STREQ(jnlVerbToStr(JNL_VERB_CLOSE_SESSION), "CloseSession");
  EXPECT_STREQ(jnlVerbToStr(JNL_VERB_SHUTDOWN), "Shutdown");
  EXPECT_STREQ(jnlVerbToStr(17), "unknown");
  EXPECT_STREQ(jnlFlagToStr(ignoreEvent), "ignoreEvent");
  EXPECT_STREQ(jnlFlagToStr(static_cast<jnlFlag>(29)), "unknown");
}

TEST(JnlProtoTest, CheckField) {
  // Starting at 99 shows that the call really stores the length. The size passed counts the
  // terminating zero: "abc" passes with 4 bytes, while with 3 no zero is in range.
  unsigned len = 99;
  EXPECT_EQ(checkField("abc", 4, &len), 1);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(checkField("abc", 3, &len), 0);
  EXPECT_EQ(checkField("", 0, &len), 0);
}

}  // namespace
