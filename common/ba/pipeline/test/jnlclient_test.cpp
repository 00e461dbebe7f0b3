/*
 * Checks the journal client from both ends of its protocol: the bytes it sends and what it makes
 * of the answers. The first fixture swaps the connection's methods for an in-memory pipe and
 * covers building, writing and reading single verbs, with no inbound source set, so that no
 * response connection can be had. The second runs over two socketpairs and installs an inbound
 * source that hands in the response end; the test then plays the daemon, writing responses and
 * reading back requests. Its later tests add the reader thread, which moves responses into a queue
 * and has to be ended before its arguments and queue go away.
 */
#include "common/ba/pipeline/jnlclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tracecapture.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pscomm.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/fifo.h"

namespace {

// An in-memory connection: writes are recorded verb by verb, reads come from
// a scripted byte queue, and the next write answers writeRc.
struct MemPipe {
  std::vector<std::vector<unsigned char>> written;
  std::vector<int> asyncFlags;
  std::deque<unsigned char> in;
  std::vector<int> writeRcs;  // consumed in order; 0 once empty
  // What readAvailable answers; a test sets a time-out here to act out a silent daemon.
  int availableRc = 0;

  // The pointer is copied out byte by byte because methodPriv is raw storage in the connection;
  // attach() stores it the same way.
  static MemPipe* of(Comm_p* c) {
    MemPipe* p;
    memcpy(&p, c->methodPriv, sizeof p);
    return p;
  }
  // Takes the next scripted code and records the verb only when that code means the bytes went
  // out, now or later. A write that is told to fail leaves nothing in written.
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
  // All or nothing: if fewer than len bytes are queued it fails and takes none, which is how a
  // truncated verb shows up.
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
  // The connection keeps a bare pointer to this pipe, so the pipe must stay where it is for as
  // long as the connection is used.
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
  // The claimed length is stored as given even when the buffer is longer: verb(id, 4) says 4 but
  // still supplies a whole header, so a reader can get far enough to reject it.
  std::vector<unsigned char> v(len < JNL_HDR_SIZE ? JNL_HDR_SIZE : len, 0);
  memcpy(v.data(), &len, 4);
  v[4] = id;
  return v;
}

// The helpers copy in host byte order and work at any alignment. They do not check the offset, so
// a verb that is too short must be caught by a size check first.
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
  // One line for each call, with or without a connection. The flag is already restored, since the
  // ASSERT below may end the test.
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

  // Preset to journalValid so that FSNotJournaled can only come from the call; it is set again
  // before the second call for the same reason.
  jnlFlag state = journalValid;
  EXPECT_EQ(jnlContact(nullptr, nullptr, "SRV", "NODE", nullptr, 1, state), RC_NOT_SUPPORTED);
  EXPECT_EQ(state, FSNotJournaled);
  state = journalValid;
  // With a connection the call gets further than the null case but finds no response pipe, so it
  // fails with -1 and not RC_NOT_SUPPORTED.
  EXPECT_EQ(jnlContact(&comm, nullptr, "SRV", "NODE", nullptr, 1, state), -1);
  EXPECT_EQ(state, FSNotJournaled);
  EXPECT_EQ(jnlPing(&comm), 0);
  EXPECT_TRUE(pipe.written.empty());
}

TEST_F(JnlClientTest, RequestLengthsIncludeTheirPadding) {
  unsigned char buf[JNL_BUF_SIZE];
  unsigned len = jnlBuildPipeVerb(buf, JNL_VERB_SIGNON, "/tmp/resp");
  // 8 bytes before the name plus a fixed field of 256 make 264, however short the name is.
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
  // The byte at 264 is as large as SRV is long. From 272 come pairs of offset and length into the
  // name block: 0 and 4 for /fs1, then 4 and 7 for SRVNODE, which is sent as one piece.
  EXPECT_EQ(fsid[264], 3);
  EXPECT_EQ(get32(fsid, 268), 5u);
  EXPECT_EQ(get16(fsid, 272), 0);
  EXPECT_EQ(get16(fsid, 274), 4);
  EXPECT_EQ(get16(fsid, 276), 4);
  EXPECT_EQ(get16(fsid, 278), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&fsid[280]), 11), "/fs1SRVNODE");
  // The names end at 280 + 11 = 291, where the zero stands; 292 and 293 are the padding that
  // brings the length to 294.
  EXPECT_EQ(fsid[291], 0);

  EXPECT_EQ(jnlBuildCloseSession(buf), 12u);
  // The names add 4 + 1 + 1 = 6 here. The lock and unlock verbs below carry only the object name,
  // hence 276 + 4.
  EXPECT_EQ(jnlBuildIncNeeded(buf, "/tmp/r", "/fs1", "S", "N", 2), 283u + 6);
  EXPECT_EQ(jnlBuildLock(buf, "/tmp/r", 0, 10, "/fs1"), 276u + 4);
  EXPECT_EQ(jnlBuildUnlock(buf, "/tmp/r", 0, "/fs1"), 276u + 4);
}

TEST_F(JnlClientTest, NamesThatDoNotFitAreRefused) {
  unsigned char buf[JNL_BUF_SIZE];
  std::string pipe256(256, 'p');
  EXPECT_EQ(jnlBuildPipeVerb(buf, JNL_VERB_PING, pipe256.c_str()), 0u);
  // 255 characters and their terminating zero just fill the 256-byte field; the 256 characters
  // above leave no room for the zero.
  EXPECT_EQ(jnlBuildPipeVerb(buf, JNL_VERB_PING, pipe256.substr(1).c_str()), 264u);
  std::string server256(256, 's');
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", "/fs", server256.c_str(), "N", 4), 0u);
  // The largest name block fills the verb exactly; one more character is refused.
  std::string big(JNL_MAX_VERB - JNL_LEN_NAMED - 2, 'x');
  // The 2 taken off big above make room for S and N, so the block is JNL_MAX_VERB - JNL_LEN_NAMED
  // bytes and the verb comes to JNL_MAX_VERB exactly.
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", big.c_str(), "S", "N", 4), JNL_MAX_VERB);
  big += 'x';
  EXPECT_EQ(jnlBuildNamed(buf, JNL_VERB_FSID, "r", big.c_str(), "S", "N", 4), 0u);
  std::string longObj(JNL_MAX_VERB, 'o');
  // A builder reports a name that does not fit as length 0; the notify call turns it into
  // RC_BAD_LENGTH and writes nothing.
  EXPECT_EQ(jnlNotify(&comm, "S", "N", longObj.c_str(), 0, 1, addJournalEntry, 0), RC_BAD_LENGTH);
  EXPECT_TRUE(pipe.written.empty());
}

TEST_F(JnlClientTest, NotifySendsDirectoriesWithoutTheirTrailingDelimiter) {
  // Just one trailing delimiter is dropped, so /a/b// keeps one, and a lone / stays because
  // nothing would be left. A flag with no event of its own, such as backupFileorDir, travels as
  // evNone.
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
    // For /a/b this is 4 + 3 + 4 = 11. The names start at 38 and one zero follows them, so the
    // verb has 39 + 11 = 50 bytes.
    size_t n = strlen(c.sent) + 3 + 4;
    ASSERT_EQ(v.size(), 39 + n) << c.object;
    EXPECT_EQ(get32(v, 0), 39 + n);
    EXPECT_EQ(v[4], JNL_VERB_NOTIFY);
    EXPECT_EQ(get32(v, 8), c.event) << c.object;
    EXPECT_EQ(get32(v, 12), 2u);
    EXPECT_EQ(get32(v, 20), 77u);
    EXPECT_EQ(v[28], 3);
    // Length of the object name, then the offset and length of SRVNODE. For / they are 1, 1 and 7.
    EXPECT_EQ(get16(v, 32), strlen(c.sent));
    EXPECT_EQ(get16(v, 34), strlen(c.sent));
    EXPECT_EQ(get16(v, 36), 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[38]), n),
              std::string(c.sent) + "SRVNODE");
    EXPECT_EQ(v[38 + n], 0);
  }
}

TEST_F(JnlClientTest, NotifyIsAsynchronousWhenTheTestFlagAsks) {
  // The whole flag record is saved, as both set and value are changed, and it is restored before
  // anything can end the test.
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
    // Only one code is queued, and an empty queue answers 0. A second write after the severed pipe
    // would therefore succeed, so the expected failure also shows that none was made.
    pipe.writeRcs = {c.writeRc};
    EXPECT_EQ(jnlWrite(&comm, buf, 0), c.want) << c.writeRc;
  }
}

TEST_F(JnlClientTest, ReadChecksTheResponse) {
  std::vector<unsigned char> fsid = verb(JNL_VERB_FSID_RESP, 12);
  // Offset 8 is where the state is read back below through JNL_OFF_FSID_STATE.
  set32(fsid, 8, journalInActive);
  // The truncated verb claims 12 bytes but supplies 10, so the pipe's own failure code comes back
  // and not a protocol error. The ping answer is well formed, but 12 bytes is the wrong size for
  // its kind.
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
    // A rejected response may leave bytes behind, which the next case would read as its header.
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

// A scripted daemon over two socketpairs: sess carries the client's requests
// to the peer end sessPeer; resp is the response connection the inbound
// source hands in, fed from respPeer. No pipe is made anywhere.
// fs|path|name of a parsed specification: a trailing delimiter makes the
// whole directory the path.
std::string nameOf(fileSpec_t* spec) {
  if (!spec) return "";
  return std::string(spec->fs ? spec->fs : "") + "|" + (spec->hl ? spec->hl : "") + "|" +
         (spec->ll ? spec->ll : "");
}

class JnlQueryTest : public ::testing::Test {
 protected:
  // A plain function with no context argument, so it finds the fixture through current. It notes
  // the name it was asked for and hands in a connection that the fixture keeps owning.
  static Comm_p* respSource(const char* fullName) {
    current->respName = fullName;
    return &current->resp;
  }
  // Also called from inside tests, after TearDown(), to start a case on fresh sockets. It must set
  // up everything that TearDown() takes away.
  void SetUp() override {
    psSetThreadMode(1);
    current = this;
    int s[2], r[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, r), 0);
    sess.methods = testsupport::sockPairEntries();
    sess.sockV4 = s[0];
    sessPeer = s[1];
    resp.methods = testsupport::sockPairEntries();
    resp.sockV4 = r[0];
    respPeer = r[1];
    jnlSetInboundSource(respSource);
  }
  void TearDown() override {
    // Remove the source, or the tests that expect no response pipe would be handed this fixture's
    // connection.
    jnlSetInboundSource(nullptr);
    // The client's ends are closed only while they still hold a descriptor; the peer ends are the
    // test's own and are closed every time.
    if (sess.sockV4 >= 0) close(sess.sockV4);
    if (resp.sockV4 >= 0) close(resp.sockV4);
    close(sessPeer);
    close(respPeer);
    current = nullptr;
  }
  // Writes a QueryObjResp; a name makes it an entry of the given type.
  void respond(uint32_t action, uint32_t entry, const char* name, uint32_t objTime = 0,
               uint32_t hits = 0) {
    size_t m = name ? strlen(name) : 0;
    std::vector<unsigned char> v = verb(JNL_VERB_QUERY_RESP, JNL_LEN_QUERY_RESP + m);
    set32(v, JNL_OFF_QRESP_ACTION, action);
    set32(v, JNL_OFF_QRESP_ENTRY, entry);
    set32(v, JNL_OFF_QRESP_OBJTIME, objTime);
    set32(v, JNL_OFF_QRESP_HITS, hits);
    if (name) memcpy(&v[JNL_OFF_QRESP_NAME], name, m);
    ASSERT_TRUE(testsupport::writeAll(respPeer, v.data(), v.size()));
  }
  void respondExpire(uint32_t count, const char* name) {
    size_t m = name ? strlen(name) : 0;
    std::vector<unsigned char> v = verb(JNL_VERB_INC_NEEDED_RESP, JNL_LEN_INC_RESP + m);
    set32(v, JNL_OFF_INC_COUNT, count);
    if (name) memcpy(&v[JNL_OFF_INC_NAME], name, m);
    ASSERT_TRUE(testsupport::writeAll(respPeer, v.data(), v.size()));
  }
  // The next request the client sent on the session connection.
  std::vector<unsigned char> request() {
    unsigned char hdr[JNL_HDR_SIZE];
    if (!testsupport::readAll(sessPeer, hdr, sizeof hdr)) return {};
    uint32_t len = jnlGet32(hdr);
    std::vector<unsigned char> v(hdr, hdr + JNL_HDR_SIZE);
    v.resize(len);
    if (len > JNL_HDR_SIZE && !testsupport::readAll(sessPeer, &v[JNL_HDR_SIZE], len - JNL_HDR_SIZE))
      return {};
    return v;
  }

  static JnlQueryTest* current;
  Comm_p sess, resp;
  int sessPeer = -1, respPeer = -1;
  std::string respName;
};
JnlQueryTest* JnlQueryTest::current = nullptr;

struct Got {
  std::string name;  // empty for a null answer
  jnlFlag action;
  unsigned short type;
  long time;
  unsigned hits;
};

// Reads responses until one answers null (inclusive).
std::vector<Got> drain(Comm_p* sess, Comm_p* resp, fifoObject* queue) {
  std::vector<Got> out;
  // Passed to every call and freed once after the loop, so the calls share the one list.
  char** parts = nullptr;
  // The limit keeps a stream without an end from looping forever.
  for (int i = 0; i < 20; ++i) {
    // The starting values show what a call leaves alone: a time still at -1 was not filled in.
    Got g{"", noMoreEntries, 0, -1, 99};
    fileSpec_t* spec = jnlNextQueryResp(sess, resp, &g.time, &g.type, &g.hits, &g.action, &parts, queue);
    if (spec) {
      g.name = nameOf(spec);
      EXPECT_EQ(spec->isJournalObj, 1) << g.name;
      fmDeleteFileSpec(spec);
    }
    out.push_back(g);
    // Null alone does not mean the end. Heartbeat, in-progress and results answers also come
    // without an object, and more may follow them.
    if (!spec && g.action != journalQueryHeartbeat && g.action != journalQueryInProgress &&
        g.action != journalQueryResults)
      break;
  }
  psFreeFSList(parts);
  return out;
}

TEST_F(JnlQueryTest, QuerySendsItsPatternAndReadsObjectsUntilTheEnd) {
  fileSpec_t* fs = fmNewFileSpec("/data", "", "");
  ASSERT_NE(fs, nullptr);
  Comm_p* r = nullptr;
  ASSERT_EQ(jnlQuery(&sess, &r, "SRV", "NODE", fs, 1), 0);
  fmDeleteFileSpec(fs);
  EXPECT_EQ(r, &resp);
  EXPECT_NE(respName.find(JNL_RESP_QUERY), std::string::npos) << respName;

  std::vector<unsigned char> q = request();
  ASSERT_EQ(q.size(), JNL_LEN_NAMED + strlen("/data/*") + 7);
  EXPECT_EQ(q[JNL_OFF_VERB], JNL_VERB_QUERY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&q[8])), respName);
  EXPECT_EQ(get32(q, 268), static_cast<uint32_t>(evSubDirsYes));
  // The wildcard travels encoded.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&q[280]), 14), "/data/\x18SRVNODE");

  respond(evAdd, 1, "/data/f", 100);
  respond(evRenameDirOld, 2, "/data/b", 200);
  respond(evQueryHeartbeat, 0, nullptr);
  respond(evDel, 1, "/data/g", 300);
  respond(evAttrib, 2, "/data/d", 400);
  respond(evNone, 0, nullptr, 0, 4);
  std::vector<Got> got = drain(&sess, r, nullptr);
  struct Want {
    const char* name;
    jnlFlag action;
    unsigned short type;
    long time;
  } want[] = {
      {"/|/data|/f", backupFileorDir, 1, 100},
      {"/|/data/b|/*", renameDirOldName, 2, -1},  // a rename carries no time
      {"", journalQueryHeartbeat, 0, -1},
      {"/|/data|/g", expireObject, 1, 300},
      {"/|/data|/d", attribChange, 2, 400},
      {"", noMoreEntries, 0, -1},
  };
  // Six responses give six answers, the heartbeat included. This must be an ASSERT, as the loop
  // indexes want by the size of got.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].action, want[i].action) << i;
    // Type and time mean something only when there is an object, so answers without a name are
    // compared by action alone.
    if (!got[i].name.empty()) {
      EXPECT_EQ(got[i].type, want[i].type) << i;
      EXPECT_EQ(got[i].time, want[i].time) << i;
    }
  }
  // The hit count comes with the closing evNone response.
  EXPECT_EQ(got.back().hits, 4u);
  jnlClose(&sess, r);
  std::vector<unsigned char> closeReq = request();
  ASSERT_EQ(closeReq.size(), JNL_LEN_PIPE_VERB);
  EXPECT_EQ(closeReq[JNL_OFF_VERB], JNL_VERB_PIPE_CLOSE);
}

TEST_F(JnlQueryTest, QueryNameOfAFileSpaceAlone) {
  // The file space / must not give a doubled delimiter before the wildcard, and a wildcard already
  // in the name is encoded without another being added.
  struct Case {
    const char* fs;
    const char* hl;
    const char* ll;
    int subdirs;
    const char* sent;
    uint32_t action;
  } cases[] = {
      {"/", "", "", 0, "/\x18", evSubDirsNo},
      {"/data", "/x", "/y*", 1, "/data/x/y\x18", evSubDirsYes},
  };
  for (const Case& c : cases) {
    fileSpec_t* fs = fmNewFileSpec(c.fs, c.hl, c.ll);
    ASSERT_NE(fs, nullptr);
    Comm_p* r = nullptr;
    ASSERT_EQ(jnlQuery(&sess, &r, "S", "N", fs, c.subdirs), 0) << c.fs;
    fmDeleteFileSpec(fs);
    std::vector<unsigned char> q = request();
    // Makes sure that offset 280 exists; the string below then runs up to the zero that follows
    // the names.
    ASSERT_GE(q.size(), 281u);
    EXPECT_EQ(get32(q, 268), c.action) << c.sent;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&q[280])), std::string(c.sent) + "SN");
  }
}

TEST_F(JnlQueryTest, UnknownActionIsLoggedAndAnswersNull) {
  testsupport::TraceCapture trace;
  respond(evKillDB, 1, "/data/f", 1);
  long t = -1;
  unsigned short type = 0;
  unsigned hits = 9;
  jnlFlag action = noMoreEntries;
  char** parts = nullptr;
  EXPECT_EQ(jnlNextQueryResp(&sess, &resp, &t, &type, &hits, &action, &parts, nullptr), nullptr);
  EXPECT_TRUE(trace.logged("JnlNextQueryResp(): Unknown Response action: action type = 8.\n"));
  // The time keeps its preset -1, while the hits go from 9 to 0: an unknown action still clears
  // the count.
  EXPECT_EQ(t, -1);
  EXPECT_EQ(hits, 0u);
  psFreeFSList(parts);
}

// The reader thread's queue: every case is a scripted stream, what the
// caller then takes, and how the reader ended.
TEST_F(JnlQueryTest, ReaderThreadQueuesResponsesAndEndsWithTheirOutcome) {
  struct Case {
    const char* what;
    bool fail;        // QueryFailed after one object
    bool cut;         // the daemon goes away after one object
    jnlFlag last;     // the caller's final action
    int endCode;
  } cases[] = {
      {"end", false, false, noMoreEntries, 0},
      {"query failed", true, false, journalQueryFailure, -1},
      {"daemon gone", false, true, journalReadError, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has already been set up once; each case swaps its sockets for new ones, since
    // the last case may have shut them down. The final TearDown() then closes the last pair.
    TearDown();
    SetUp();
    respond(evAdd, 1, "/data/f", 5);
    if (c.fail) respond(evQueryFailed, 0, nullptr);
    else if (!c.cut) respond(evNone, 0, nullptr, 0, 1);
    // Closes only the sending direction, so the object already written is still delivered and the
    // reader meets the end of the stream after it.
    if (c.cut) shutdown(respPeer, SHUT_WR);
    fifoObject* queue = newfifoObject();
    ASSERT_NE(queue, nullptr);
    // If the reader hangs, the watchdog shuts the response socket after 20 seconds, so the test
    // fails and does not block the run.
    testsupport::Watchdog dog(20000, [&] { shutdown(resp.sockV4, SHUT_RDWR); });
    jnlQueryRespThreadArgs args;
    args.threadId = 7;
    ASSERT_EQ(JnlStartQueryResponseThread(&sess, &resp, queue, &args), 0);
    // With a queue given, the answers come from what the reader thread stored, and the reader
    // alone reads the response socket.
    std::vector<Got> got = drain(&sess, &resp, queue);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "/|/data|/f");
    EXPECT_EQ(got[0].action, backupFileorDir);
    EXPECT_EQ(got[1].name, "");
    EXPECT_EQ(got[1].action, c.last);
    // The reader has queued its last entry; it ends without waiting on anything.
    EXPECT_EQ(jnlEndQueryResponseThread(&args), c.endCode);
    EXPECT_EQ(args.running.load(), 0);
    EXPECT_EQ(queue->fifoQreturnNumEntries(queue), 0);
    EXPECT_FALSE(dog.finish());
    // Only now may the queue go: the reader used it, and args as well, until it was joined.
    deletefifoObject(queue);
  }
}

// Where the reader may be when the query's taker ends it: a kill would leave
// a reader that holds the queue's lock or waits in a read; the end wakes it
// and joins it, and frees whatever it had queued.
TEST_F(JnlQueryTest, EndingTheReaderWakesItWhereverItWaitsAndFreesItsEntries) {
  // A reader stopped in the middle of a read ends with -1. One held up by a full queue, or already
  // finished, ends with 0, even though its entries were never taken.
  struct Case {
    const char* what;
    int objects;    // object responses the daemon sends
    bool finished;  // and then the end of the list
    int queueMax;   // 0: the default
    int endCode;
  } cases[] = {
      {"blocked on a read", 0, false, 0, -1},
      {"blocked on a full queue", 6, false, 1, 0},
      {"already ended, entries left", 2, true, 0, 0},
  };
  commMethodTable_t abortable = testsupport::sockPairEntries();
  // Shutting the socket down makes a blocked read return, while the descriptor stays open for
  // TearDown() to close.
  abortable.abort = [](Comm_p* c) { shutdown(c->sockV4, SHUT_RDWR); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    resp.methods = abortable;
    for (int i = 0; i < c.objects; ++i) respond(evAdd, 1, "/data/f", 5);
    if (c.finished) respond(evNone, 0, nullptr, 0, c.objects);
    fifoObject* queue = newfifoObject();
    ASSERT_NE(queue, nullptr);
    // The call takes a change and not a new maximum: for a limit of 1 it is given 1 -
    // FIFO_DEFAULT_MAX.
    if (c.queueMax != 0) queue->fifoQchangeMaxQSize(queue, c.queueMax - FIFO_DEFAULT_MAX);
    testsupport::Watchdog dog(20000, [&] { shutdown(resp.sockV4, SHUT_RDWR); });
    jnlQueryRespThreadArgs args;
    ASSERT_EQ(JnlStartQueryResponseThread(&sess, &resp, queue, &args), 0);
    // Let the reader get where the case puts it.
    const int want = c.queueMax != 0 ? c.queueMax : c.objects + (c.finished ? 1 : 0);
    for (int i = 0; i < 10000 && queue->fifoQreturnNumEntries(queue) < want; ++i) psThreadDelay(1);
    // The last entry is queued shortly before the thread ends, so a full count does not yet mean
    // that the reader has finished.
    if (c.finished)
      for (int i = 0; i < 10000 && args.running.load(); ++i) psThreadDelay(1);
    EXPECT_EQ(jnlEndQueryResponseThread(&args), c.endCode);
    EXPECT_EQ(args.running.load(), 0);
    // Nobody took the entries, so an empty queue here means that ending the reader released them.
    EXPECT_EQ(queue->fifoQreturnNumEntries(queue), 0);
    EXPECT_EQ(jnlEndQueryResponseThread(&args), 0);  // joined once only
    EXPECT_FALSE(dog.finish());
    deletefifoObject(queue);
  }
}

TEST_F(JnlQueryTest, ExpireDirsListAndCount) {
  char respPipe[JNL_PIPE_FIELD] = "";
  // The list: names come back with a trailing delimiter; an empty name ends
  // the list and gives up the response pipe.
  Comm_p* r = jnlInitInbound(respPipe);
  ASSERT_EQ(r, &resp);
  // respPipe started out empty; the call filled in the name that it also passed to the source.
  EXPECT_EQ(respName, respPipe);
  ASSERT_EQ(jnlQueryExpireDirs(&sess, r, "S", "N", "/data", expireDirEntryList), 0);
  std::vector<unsigned char> q = request();
  ASSERT_EQ(q.size(), JNL_LEN_NAMED + 7);
  EXPECT_EQ(q[JNL_OFF_VERB], JNL_VERB_INC_NEEDED);
  // The request says at offset 276 what is wanted: 2 for the list here, 1 for the count below.
  EXPECT_EQ(get32(q, 276), 2u);
  respondExpire(0, "/data/old");
  respondExpire(0, nullptr);
  fileSpec_t* spec = jnlNextExpireResp(&sess, r, nullptr);
  EXPECT_EQ(nameOf(spec), "/|/data/old|/*");
  fmDeleteFileSpec(spec);
  EXPECT_EQ(jnlNextExpireResp(&sess, r, nullptr), nullptr);
  // No close was asked for: reading the empty name made the client send this request itself.
  q = request();
  ASSERT_EQ(q.size(), JNL_LEN_PIPE_VERB);
  EXPECT_EQ(q[JNL_OFF_VERB], JNL_VERB_PIPE_CLOSE);

  // The count: stored, and the pipe is given up.
  TearDown();
  SetUp();
  r = jnlInitInbound(respPipe);
  ASSERT_EQ(r, &resp);
  ASSERT_EQ(jnlQueryExpireDirs(&sess, r, "S", "N", "/data", expireDirEntryCount), 0);
  q = request();
  EXPECT_EQ(get32(q, 276), 1u);
  respondExpire(12, nullptr);
  unsigned count = 0;
  // Null is the normal answer to a count, as there is no directory to return; the result is in the
  // last argument.
  EXPECT_EQ(jnlNextExpireResp(&sess, r, &count), nullptr);
  EXPECT_EQ(count, 12u);
  q = request();
  ASSERT_EQ(q.size(), JNL_LEN_PIPE_VERB);
  EXPECT_EQ(q[JNL_OFF_VERB], JNL_VERB_PIPE_CLOSE);
}

}  // namespace
