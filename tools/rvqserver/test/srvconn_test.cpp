/*
 * Drives SrvConn in memory: request bytes go in through a MemIo, and the tests judge the end
 * state, the bytes written back, the log and the transcript. Most tests go through serve(), which
 * builds a new connection for each input. The corruption and connect-back tests set up SrvConn
 * themselves, because one reuses a connection across inputs and the other needs a signed-on state
 * and a callback. Expected log and transcript texts contain the connection number 7 that serve()
 * passes, so the two must change together.
 */
#include "tools/rvqserver/srvconn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "common/testsupport/memstream.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "shared/util/crc32.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A short verb is a two-byte length, high byte first and counting the header itself, then the verb
// code and the magic 0xA5.
const Bytes kIdentify = {0x00, 0x04, 0x1d, 0xA5};
const Bytes kPing = {0x00, 0x04, 0x18, 0xA5};
const Bytes kSignOff = {0x00, 0x04, 0x14, 0xA5};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

SrvProfile testProfile() {
  SrvProfile p;
  p.name = "TESTSRV";
  p.type = "Linux";
  // No two bytes are equal, so a shifted or reordered copy in the reply can't compare equal.
  const unsigned char map[16] = {0xDF, 0xF5, 0xFE, 0x8E, 0x11, 0x22, 0x33, 0x44,
                                 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc};
  memcpy(p.funcMap, map, sizeof map);
  return p;
}

struct Served {
  SrvConnEnd end;
  Bytes out;
  std::string log;
};

// Runs one connection over in until it ends. The lambda fills s.end and s.out by reference, while
// the text written to f comes back as the log.
Served serve(const Bytes& in, SrvTranscript* transcript = nullptr) {
  Served s;
  SrvProfile profile = testProfile();
  s.log = testsupport::written([&](FILE* f) {
    SrvLog log(f);
    SrvConn conn(7, profile, nullptr, log, transcript);
    MemIo io;
    io.in = in;
    s.end = conn.run(io);
    s.out = io.out;
  });
  return s;
}

TEST(SrvConn, IdentifyIsAnsweredWithTheProfile) {
  Served s = serve(kIdentify);
  EXPECT_EQ(s.end, SrvConnEnd::peerEnded);
  // 45 fixed bytes, then "TESTSRV" (7) and "Linux" (5), 57 in all. Offsets in the descriptors
  // count from byte 45.
  ASSERT_EQ(s.out.size(), 45u + 7 + 5);
  EXPECT_EQ(GetTwo(s.out.data()), s.out.size());
  EXPECT_EQ(s.out[2], 0x1e);
  EXPECT_EQ(s.out[3], 0xA5);
  EXPECT_EQ(s.out[5], 21);
  SrvProfile p = testProfile();
  EXPECT_EQ(Bytes(s.out.begin() + 29, s.out.begin() + 45), Bytes(p.funcMap, p.funcMap + 16));
  EXPECT_EQ(GetTwo(s.out.data() + 21), 5);  // serverVer of the default level
  // serverName then serverType, each found through its descriptor
  EXPECT_EQ(std::string(s.out.begin() + 45 + GetTwo(s.out.data() + 13),
                        s.out.begin() + 45 + GetTwo(s.out.data() + 13) + GetTwo(s.out.data() + 15)),
            "TESTSRV");
  // Reads to the end of the reply, so this also proves that nothing follows the type.
  EXPECT_EQ(std::string(s.out.begin() + 45 + GetTwo(s.out.data() + 17), s.out.end()), "Linux");
  EXPECT_EQ(s.log, "");
}

TEST(SrvConn, VerbsAcceptedOrRefusedByState) {
  Bytes unknown = {0x00, 0x04, 0xfe, 0xA5};
  Bytes badMagic = {0x00, 0x04, 0x1d, 0x5A};
  // Length 0x8001 is 32769. Only the header is supplied, so the refusal has to come from the
  // length field and not from reading a body.
  Bytes tooLong = {0x80, 0x01, 0x07, 0xA5};
  struct Case {
    const char* what;
    Bytes in;
    SrvConnEnd end;
    size_t replies;  // verbs written
    const char* log;
  } cases[] = {
      {"sign-off alone", kSignOff, SrvConnEnd::signedOff, 0, ""},
      {"identify, ping, sign-off", join({kIdentify, kPing, kSignOff}), SrvConnEnd::signedOff, 2,
       ""},
      {"ping before identify", kPing, SrvConnEnd::badVerb, 0,
       "rvqserver: connection 7: verb Ping (0x18, length 4): not accepted before Identify; "
       "connection closed\n"},
      {"identify twice", join({kIdentify, kIdentify, kPing}), SrvConnEnd::badVerb, 1,
       "rvqserver: connection 7: verb Identify (0x1d, length 4): not accepted after Identify; "
       "connection closed\n"},
      {"unknown verb", join({kIdentify, unknown}), SrvConnEnd::badVerb, 1,
       "rvqserver: connection 7: verb Unknown (0xfe, length 4): not accepted after Identify; "
       "connection closed\n"},
      {"bad magic ends at once", join({badMagic, kIdentify}), SrvConnEnd::badVerb, 0,
       "rvqserver: connection 7: verb Identify (0x1d, length 4): invalid magic; "
       "connection closed\n"},
      {"over-long verb", join({kIdentify, tooLong}), SrvConnEnd::badVerb, 1,
       "rvqserver: connection 7: verb Data (0x7, length 32769): length out of bounds; "
       "connection closed\n"},
      {"cut inside a verb", Bytes{0x00, 0x04, 0x1d}, SrvConnEnd::failed, 0,
       "rvqserver: connection 7: receive failed; connection closed\n"},
  };
  for (const Case& c : cases) {
    Served s = serve(c.in);
    EXPECT_EQ(s.end, c.end) << c.what;
    EXPECT_EQ(s.log, c.log) << c.what;
    size_t n = 0;
    // Steps from reply to reply by each one's own length field, counting verbs and not bytes.
    for (size_t pos = 0; pos + 4 <= s.out.size(); pos += GetTwo(s.out.data() + pos)) ++n;
    EXPECT_EQ(n, c.replies) << c.what;
    // Only the identify, ping, sign-off case expects two replies; the second must be the Ping sent
    // back unchanged.
    if (c.replies == 2) {
      EXPECT_EQ(Bytes(s.out.end() - 4, s.out.end()), kPing) << c.what;
    }
  }
}

TEST(SrvConn, TranscriptHoldsEveryVerbInAndOutInHex) {
  testsupport::TempDir dir;
  std::string path = dir.file("transcript");
  SrvTranscript t;
  ASSERT_EQ(t.open(path.c_str()), 0);
  // The last Ping has the wrong magic. It must be recorded as received although the connection
  // refuses it.
  serve(join({kIdentify, kPing, Bytes{0x00, 0x04, 0x18, 0x5A}}), &t);
  struct stat st;
  // t is still open here, so the entries must already have reached the file when it is read.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testsupport::readFile(path);
  // rfind with position 0 matches only at the start of the text. The reply's length 57 appears as
  // 0039 in the hex.
  EXPECT_EQ(text.rfind("7 in 0x1d 4: 00041da5\n7 out 0x1e 57: 00391ea501150", 0), 0u) << text;
  // The bad verb as far as it arrived, and nothing after it.
  EXPECT_NE(text.find("\n7 in 0x18 4: 000418a5\n7 out 0x18 4: 000418a5\n7 in 0x18 4: 0004185a\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("0004185a\n7"), std::string::npos) << text;
}

// What a session may send, as a transcript shows it: the verbs the corruptions
// start from.
Bytes transcriptVerbs() {
  Bytes extData = verbOf(0x100, 64);
  // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3. Bytes before
  // 12 stay as verbOf made them.
  for (unsigned i = 12; i < 64; ++i) extData[i] = static_cast<unsigned char>(i * 7);
  Bytes crc = verbOf(0x30000, 21);
  unsigned value = 0;
  // The checksum covers the four bytes of kPing, and the verb code 0x18 is stored after it. In the
  // join below this verb therefore has to stand directly before a kPing.
  kvr_crc_32(kPing.data(), 4, &value);
  SetFour(crc.data() + 13, value);
  SetFour(crc.data() + 17, 0x18);
  Bytes identifyResp = verbOf(0x1e, 45 + 6);
  // Lengths 4 and 2 use up the 6 bytes after the fixed 45, and the second string's offset 4 is
  // where the first one ends.
  SetTwo(identifyResp.data() + 15, 4);
  SetTwo(identifyResp.data() + 17, 4);
  SetTwo(identifyResp.data() + 19, 2);
  return join({kIdentify, crc, kPing, kPing, extData, identifyResp, kSignOff});
}

TEST(SrvConn, SeededCorruptionsOfTranscriptVerbsAreRefusedSafely) {
  const Bytes base = transcriptVerbs();
  SrvProfile profile = testProfile();
  SrvLog quiet(nullptr);
  SrvConn conn(1, profile, nullptr, quiet, nullptr);
  // The fixed seed makes each run produce the same edits, so the iteration number in a failure
  // message is enough to reproduce it.
  std::mt19937 rng(20261227);
  MemIo io;
  for (unsigned i = 0; i < 100000; ++i) {
    io.in = base;
    io.pos = 0;
    io.out.clear();
    unsigned edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits; ++e) {
      // The input never becomes empty, as truncation keeps at least one byte, so the modulo can't
      // divide by zero.
      size_t at = rng() % io.in.size();
      switch (rng() % 4) {
        // XOR with 1 to 255 is sure to change the byte, whereas the plain overwrite below may
        // happen to store the same value.
        case 0: io.in[at] ^= static_cast<unsigned char>(1 + rng() % 255); break;
        case 1: io.in[at] = static_cast<unsigned char>(rng()); break;
        case 2: io.in.resize(at + 1); break;
        default: io.in.insert(io.in.begin() + at, static_cast<unsigned char>(rng())); break;
      }
    }
    // The one connection serves all iterations, so state left by the previous input has to be
    // cleared before the next run.
    conn.reset(i);
    conn.run(io);
    // Whatever came in, what went out is whole verbs.
    size_t pos = 0;
    while (pos + 4 <= io.out.size()) {
      ASSERT_EQ(io.out[pos + 3], 0xA5) << "iteration " << i;
      pos += GetTwo(io.out.data() + pos);
    }
    // A reply cut short leaves pos past the end, and a stray tail under four bytes leaves it
    // before the end; both fail here.
    ASSERT_EQ(pos, io.out.size()) << "iteration " << i;
  }
}

}  // namespace

namespace {

// The main session of a contact: OpenClientSession opens a session back to
// the client and is not answered on the main session; after CSEndSchedPing,
// and on a session that is no contact, it is refused.
TEST(SrvConn, OpenClientSessionConnectsBackOnlyOnAContactsMainSession) {
  const Bytes open = verbOf(0xA4, 4), end = verbOf(0xA6, 4), ping = verbOf(0x18, 4);
  struct Case {
    bool contact;
    std::vector<Bytes> verbs;
    unsigned connectBacks;
    SrvConnEnd end;
    Bytes out;  // what the main session was sent
  } const kCases[] = {
      {true, {open, open, ping}, 2, SrvConnEnd::peerEnded, ping},
      {true, {open, end, open}, 1, SrvConnEnd::badVerb, {}},
      {true, {end, ping}, 0, SrvConnEnd::peerEnded, ping},
      {false, {open}, 0, SrvConnEnd::badVerb, {}},
  };
  SrvProfile profile = testProfile();
  SrvLog quiet(nullptr);
  // In the first case two opens give two connect-backs, yet only the Ping is answered. The third
  // shows that the session itself goes on after the end verb.
  for (const Case& c : kCases) {
    SrvConn conn(1, profile, nullptr, quiet, nullptr);
    conn.assumeSignedOn("NODE");
    unsigned calls = 0;
    // The callback counts its calls and reports success. Without it the connection is no contact,
    // which is what the last case relies on.
    if (c.contact) conn.setConnectBack([&] { return ++calls, RC_OK; });
    MemIo io;
    for (const Bytes& v : c.verbs) io.in.insert(io.in.end(), v.begin(), v.end());
    EXPECT_EQ(conn.run(io), c.end);
    EXPECT_EQ(calls, c.connectBacks);
    EXPECT_EQ(io.out, c.out);
  }
}

}  // namespace
