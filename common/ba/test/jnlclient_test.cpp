#include "common/ba/jnlclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/unx/pscomm.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/testsupport/tracecapture.h"

namespace {

// An in-memory connection: writes are recorded verb by verb, reads come from
// a scripted byte queue, and the next write answers writeRc.
struct MemPipe {
  std::vector<std::vector<unsigned char>> written;
  std::vector<int> asyncFlags;
  std::deque<unsigned char> in;
  std::vector<int> writeRcs;  // consumed in order; 0 once empty
  int availableRc = 0;

  static MemPipe* of(Comm_p* c) {
    MemPipe* p;
    memcpy(&p, c->methodPriv, sizeof p);
    return p;
  }
  static int put(Comm_p* c, unsigned char* buf, unsigned len, int async) {
    MemPipe* p = of(c);
    int rc = 0;
    if (!p->writeRcs.empty()) {
      rc = p->writeRcs.front();
      p->writeRcs.erase(p->writeRcs.begin());
    }
    if (rc == 0 || rc == RC_PIPE_WRITE_PENDING) {
      p->written.emplace_back(buf, buf + len);
      p->asyncFlags.push_back(async);
    }
    return rc;
  }
  static int write(Comm_p* c, unsigned char* b, unsigned l) { return put(c, b, l, 0); }
  static int writeAsync(Comm_p* c, unsigned char* b, unsigned l) { return put(c, b, l, 1); }
  static int read(Comm_p* c, unsigned char* buf, unsigned len) {
    MemPipe* p = of(c);
    if (p->in.size() < len) return RC_PIPE_FAILURE;
    for (unsigned i = 0; i < len; ++i) {
      buf[i] = p->in.front();
      p->in.pop_front();
    }
    return 0;
  }
  static int readAvailable(Comm_p* c, unsigned char*, unsigned, int* available) {
    MemPipe* p = of(c);
    *available = static_cast<int>(p->in.size());
    return p->availableRc;
  }
  void attach(Comm_p* c) {
    MemPipe* self = this;
    memcpy(c->methodPriv, &self, sizeof self);
    c->methods.write = write;
    c->methods.writeAsync = writeAsync;
    c->methods.read = read;
    c->methods.readAvailable = readAvailable;
  }
  void feed(const std::vector<unsigned char>& v) { in.insert(in.end(), v.begin(), v.end()); }
};

// A verb whose header claims len bytes; never shorter than the header itself.
std::vector<unsigned char> verb(unsigned char id, unsigned len) {
  std::vector<unsigned char> v(len < JNL_HDR_SIZE ? JNL_HDR_SIZE : len, 0);
  memcpy(v.data(), &len, 4);
  v[4] = id;
  return v;
}

void set32(std::vector<unsigned char>& v, unsigned off, uint32_t x) { memcpy(&v[off], &x, 4); }
uint16_t get16(const std::vector<unsigned char>& v, unsigned off) {
  uint16_t x;
  memcpy(&x, &v[off], 2);
  return x;
}
uint32_t get32(const std::vector<unsigned char>& v, unsigned off) {
  uint32_t x;
  memcpy(&x, &v[off], 4);
  return x;
}

class JnlClientTest : public ::testing::Test {
 protected:
  void SetUp() override { pipe.attach(&comm); }
  Comm_p comm;
  MemPipe pipe;
};

TEST_F(JnlClientTest, SignonIsRefusedOnThisPlatformAndTraced) {
  testsupport::TraceCapture trace;
  unsigned char saved = TR_JOURNAL;
  TR_JOURNAL = 1;
  EXPECT_EQ(jnlSignon(nullptr), nullptr);
  EXPECT_EQ(jnlSignon(&comm), nullptr);
  TR_JOURNAL = saved;
  std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "jnlSignon(): Journal backup is not supported for this platform\n");
  EXPECT_TRUE(pipe.written.empty());  // nothing reached the connection it was handed
}

// No response pipe is ever made here: the name is predictable and its writer
// unchecked, so every exchange that needs one ends before a request is sent.
TEST_F(JnlClientTest, NoResponsePipeIsMadeAndExchangesNeedingOneSendNothing) {
  char name[JNL_PIPE_FIELD] = JNL_RESP_FSID;
  EXPECT_EQ(jnlInitInbound(name), nullptr);
  EXPECT_STREQ(name, JNL_RESP_FSID);
  EXPECT_EQ(jnlInitComm("/nonexistent-dir/jnl", 1, nullptr), nullptr);

  jnlFlag state = journalValid;
  EXPECT_EQ(jnlContact(nullptr, nullptr, "SRV", "NODE", nullptr, 1, state), RC_NOT_SUPPORTED);
  EXPECT_EQ(state, FSNotJournaled);
  state = journalValid;
  EXPECT_EQ(jnlContact(&comm, nullptr, "SRV", "NODE", nullptr, 1, state), -1);
  EXPECT_EQ(state, FSNotJournaled);
  EXPECT_EQ(jnlPing(&comm), 0);
  EXPECT_TRUE(pipe.written.empty());
}

TEST_F(JnlClientTest, RequestLengthsIncludeTheirPadding) {
  unsigned char buf[JNL_BUF_SIZE];
  unsigned len = jnlBuildPipeVerb(buf, JNL_VERB_SIGNON, "/tmp/resp");
  EXPECT_EQ(len, 264u);
  ASSERT_EQ(jnlWrite(&comm, buf, 0), 0);
  ASSERT_EQ(pipe.written.size(), 1u);
  const std::vector<unsigned char>& signon = pipe.written[0];
  ASSERT_EQ(signon.size(), 264u);
  EXPECT_EQ(get32(signon, 0), 264u);
  EXPECT_EQ(signon[4], JNL_VERB_SIGNON);
  EXPECT_STREQ(reinterpret_cast<const char*>(&signon[8]), "/tmp/resp");

  // n = 4 + 3 + 4: 283 + 11, the names back to back at 280, then a zero
  // and two bytes of padding.
  len = jnlBuildNamed(buf, JNL_VERB_FSID, "/tmp/r", "/fs1", "SRV", "NODE", JNL_REQ_ENTIRE_FS_INCR);
  EXPECT_EQ(len, 294u);
  std::vector<unsigned char> fsid(buf, buf + len);
  EXPECT_EQ(get32(fsid, 0), 294u);
  EXPECT_EQ(fsid[264], 3);
  EXPECT_EQ(get32(fsid, 268), 5u);
  EXPECT_EQ(get16(fsid, 272), 0);
  EXPECT_EQ(get16(fsid, 274), 4);
  EXPECT_EQ(get16(fsid, 276), 4);
  EXPECT_EQ(get16(fsid, 278), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&fsid[280]), 11), "/fs1SRVNODE");
  EXPECT_EQ(fsid[291], 0);

  EXPECT_EQ(jnlBuildCloseSession(buf), 12u);
  EXPECT_EQ(jnlBuildIncNeeded(buf, "/tmp/r", "/fs1", "S", "N", 2), 283u + 6);
  EXPECT_EQ(jnlBuildLock(buf, "/tmp/r", 0, 10, "/fs1"), 276u + 4);
  EXPECT_EQ(jnlBuildUnlock(buf, "/tmp/r", 0, "/fs1"), 276u + 4);
}

TEST_F(JnlClientTest, NamesThatDoNotFitAreRefused) {
  unsigned char buf[JNL_BUF_SIZE];
  std::string pipe256(256, 'p');
  EXPECT_EQ(jnlBuildPipeVerb(buf, JNL_VERB_PING, pipe256.c_str()), 0u);
  EXPECT_EQ(jnlBuildPipeVerb(buf, JNL_VERB_PING, pipe256.substr(1).c_str()), 264u);
  std::string server256(256, 's');
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", "/fs", server256.c_str(), "N", 4), 0u);
  // The largest name block fills the verb exactly; one more character is refused.
  std::string big(JNL_MAX_VERB - JNL_LEN_NAMED - 2, 'x');
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", big.c_str(), "S", "N", 4), JNL_MAX_VERB);
  big += 'x';
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", big.c_str(), "S", "N", 4), 0u);
  std::string longObj(JNL_MAX_VERB, 'o');
  EXPECT_EQ(jnlNotify(&comm, "S", "N", longObj.c_str(), 0, 1, addJournalEntry, 0), RC_BAD_LENGTH);
  EXPECT_TRUE(pipe.written.empty());
}

TEST_F(JnlClientTest, NotifySendsDirectoriesWithoutTheirTrailingDelimiter) {
  struct Case {
    const char* object;
    const char* sent;
    jnlFlag flag;
    uint32_t event;
  } cases[] = {
      {"/a/b/", "/a/b", addJournalEntry, evAddEntry},
      {"/a/b", "/a/b", deleteJournalEntry, evDelEntry},
      {"/", "/", successfulFilespaceIncr, evFullIncr},
      {"/a/b//", "/a/b/", resetJournal, evResetJournal},
      {"/x", "/x", backupFileorDir, evNone},
  };
  for (const Case& c : cases) {
    pipe.written.clear();
    ASSERT_EQ(jnlNotify(&comm, "SRV", "NODE", c.object, 77, 2, c.flag, 0), 0) << c.object;
    ASSERT_EQ(pipe.written.size(), 1u);
    const std::vector<unsigned char>& v = pipe.written[0];
    size_t n = strlen(c.sent) + 3 + 4;
    ASSERT_EQ(v.size(), 39 + n) << c.object;
    EXPECT_EQ(get32(v, 0), 39 + n);
    EXPECT_EQ(v[4], JNL_VERB_NOTIFY);
    EXPECT_EQ(get32(v, 8), c.event) << c.object;
    EXPECT_EQ(get32(v, 12), 2u);
    EXPECT_EQ(get32(v, 20), 77u);
    EXPECT_EQ(v[28], 3);
    EXPECT_EQ(get16(v, 32), strlen(c.sent));
    EXPECT_EQ(get16(v, 34), strlen(c.sent));
    EXPECT_EQ(get16(v, 36), 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[38]), n),
              std::string(c.sent) + "SRVNODE");
    EXPECT_EQ(v[38 + n], 0);
  }
}

TEST_F(JnlClientTest, NotifyIsAsynchronousWhenTheTestFlagAsks) {
  TestFlag saved = TEST_JNLENABLEASYNCNOTIFY;
  TEST_JNLENABLEASYNCNOTIFY.set = 1;
  TEST_JNLENABLEASYNCNOTIFY.value = 1;
  int rc = jnlNotify(&comm, "S", "N", "/f", 0, 1, addJournalEntry, 0);
  TEST_JNLENABLEASYNCNOTIFY = saved;
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(pipe.asyncFlags.size(), 1u);
  EXPECT_EQ(pipe.asyncFlags[0], 1);
}

TEST_F(JnlClientTest, WriteCodes) {
  struct Case {
    int writeRc;
    int want;
  } cases[] = {
      {0, 0},
      {RC_PIPE_WRITE_PENDING, 0},
      {RC_PIPE_FAILURE, RC_JNL_WRITE_FAILED},
      // A severed pipe signs on again; here that fails, so the write fails.
      {RC_JNL_PIPE_SEVERED, RC_JNL_WRITE_FAILED},
  };
  unsigned char buf[JNL_BUF_SIZE];
  jnlBuildCloseSession(buf);
  for (const Case& c : cases) {
    pipe.writeRcs = {c.writeRc};
    EXPECT_EQ(jnlWrite(&comm, buf, 0), c.want) << c.writeRc;
  }
}

TEST_F(JnlClientTest, ReadChecksTheResponse) {
  std::vector<unsigned char> fsid = verb(JNL_VERB_FSID_RESP, 12);
  set32(fsid, 8, journalInActive);
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int want;
  } cases[] = {
      {"a FileSpaceIDResp", fsid, 0},
      {"a request id", verb(JNL_VERB_SIGNON, 264), RC_PROTOCOL_ERROR},
      {"a length below the header", verb(JNL_VERB_PING_RESP, 4), RC_PROTOCOL_ERROR},
      {"a length above the maximum", verb(JNL_VERB_QUERY_RESP, JNL_MAX_VERB + 1), RC_PROTOCOL_ERROR},
      {"a ping answer of 12 bytes", verb(JNL_VERB_PING_RESP, 12), RC_PROTOCOL_ERROR},
      {"a truncated verb", std::vector<unsigned char>(fsid.begin(), fsid.begin() + 10),
       RC_PIPE_FAILURE},
  };
  for (const Case& c : cases) {
    pipe.in.clear();
    pipe.feed(c.bytes);
    unsigned char buf[JNL_BUF_SIZE];
    unsigned len = 0;
    EXPECT_EQ(jnlRead(&comm, &comm, buf, &len), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(len, 12u);
      EXPECT_EQ(jnlGet32(buf + JNL_OFF_FSID_STATE), static_cast<uint32_t>(journalInActive));
    }
  }
}

// A wait that times out pings the daemon; without a response pipe the ping
// cannot be answered, so the read gives up at once instead of waiting again.
TEST_F(JnlClientTest, ReadGivesUpWhenThePingAfterATimeOutFails) {
  pipe.availableRc = RC_PIPE_TIMEOUT;
  unsigned char buf[JNL_BUF_SIZE];
  EXPECT_EQ(jnlRead(&comm, &comm, buf, nullptr), -1);
}

}  // namespace
