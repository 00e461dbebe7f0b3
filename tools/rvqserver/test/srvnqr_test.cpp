#include "tools/rvqserver/srvnqr.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <thread>

#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

using cutest::Bytes;

// Versions in memory; a name matches when its wire hl starts with the
// pattern's hl up to its first any-match byte (the subtree of the tests).
class MemSource : public SrvRestoreSource {
 public:
  std::vector<SrvRestoreVersion> all;
  std::map<uint64_t, std::string> data;

  void add(uint64_t id, const std::string& hl, const std::string& ll, std::string bytes,
           unsigned state = 1, int day = 1) {
    SrvRestoreVersion v;
    v.id = id;
    v.hl = hl;
    v.ll = ll;
    v.owner = "root";
    v.objInfo = std::string("\x07\x09", 2) + hl;  // any bytes: they travel unchanged
    v.objType = 1;
    v.state = state;
    v.insDate = nfDate{{0x07, 0xE9}, 1, static_cast<uint8_t>(day), 0, 0, 0};
    v.size = bytes.size();
    all.push_back(v);
    data[id] = std::move(bytes);
  }
  int versions(const std::string&, unsigned fsID, const std::string&, const std::string& hl,
               const std::string&, SrvRestoreList* out) override {
    const std::string prefix = hl.substr(0, hl.find('\x18'));
    for (const SrvRestoreVersion& v : all)
      if (fsID == 7 && v.hl.compare(0, prefix.size(), prefix) == 0) out->push_back(v);
    return RC_OK;
  }
  int read(uint64_t id, uint64_t offset, unsigned char* buf, unsigned len,
           unsigned* got) override {
    const std::string& d = data[id];
    *got = offset >= d.size() ? 0 : static_cast<unsigned>(std::min<uint64_t>(len, d.size() - offset));
    memcpy(buf, d.data() + offset, *got);
    return RC_OK;
  }
};

// One object of a stream as the client received it.
struct Got {
  std::string hl, ll, objInfo;
  unsigned state = 0;
  unsigned objType = 0;
  uint64_t groupObjId = 0;
  std::string bytes;
  unsigned dataVerbs = 0;
  int endReason = -1;
};

class SrvRestoreTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    if (HasFatalFailure()) return;
    setFuncMap({});
    spec = fmNewFileSpec("/home", "/home/user", "/*");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
  }
  void TearDown() override {
    shutdown(fds[0], SHUT_RDWR);
    if (server.joinable()) server.join();
    if (spec != nullptr) fmDeleteFileSpec(spec);
    CuSessionTest::TearDown();
  }
  // The server answers the next `requests` verbs as the connection would.
  void serve(int requests, unsigned limit = SRV_VERB_LIMIT) {
    server = std::thread([this, requests, limit] {
      FdIo io(fds[1]);
      SrvVerbReader reader;
      std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
      SrvAnswer out{buf.data(), static_cast<unsigned>(buf.size()), limit,
                    [&](unsigned, unsigned length) { return io.writeAll(buf.data(), length); }};
      SrvRestoreCtx ctx{node, 42, source, book, &io, &reader, out};
      ctx.endSignal = endSignal;
      for (int i = 0; i < requests; ++i) {
        SrvVerb v;
        if (reader.next(io, &v) != SrvVerbStatus::ok) return;
        if (v.code == VB_BeginTxn) continue;  // the transaction layer's; it answers nothing
        std::string why;
        int rc = v.code == VB_RestoreQry     ? srvRestoreQry(v, ctx, &why)
                 : v.code == VB_CancelRestore ? srvCancelRestore(v, ctx, &why)
                                              : srvNoQueryRestore(v, ctx, &why);
        serverRc = rc;
        if (rc != RC_OK) return;
      }
    });
  }
  int request(uint8_t restart, uint8_t confirms = 0) {
    RestartOpts_t ro{};
    ro.confirmsRequested = confirms;
    static const unsigned char kOptions[] = {2, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    return cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, restart, kOptions,
                          sizeof kOptions, nullptr, nullptr, nullptr, nullptr);
  }
  // Reads the stream to EndNoQueryRestore; after stopAfter objects the client
  // stops at the next header and drains with cuFlushServer (which answers
  // that object's Confirm with no).
  // One request from the start, the whole stream read; it must end cleanly.
  std::vector<Got> restoreAll() {
    serve(1);
    if (request(NQR_START) != 0) {
      ADD_FAILURE() << "the request was not sent";
      return {};
    }
    int end = -1;
    std::vector<Got> got = read(&end);
    EXPECT_EQ(end, 0);
    return got;
  }
  // One request for the versions stored by pit, the whole stream read.
  std::vector<Got> restoreAt(const nfDate& pit) {
    serve(1);
    RestartOpts_t ro{};
    if (cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, nullptr, 0, &pit, nullptr,
                       nullptr, nullptr) != 0) {
      ADD_FAILURE() << "the request was not sent";
      return {};
    }
    int end = -1;
    return read(&end);
  }
  std::vector<Got> read(int* endReason, size_t stopAfter = SIZE_MAX) {
    std::vector<Got> objs;
    for (;;) {
      unsigned char* v = nullptr;
      unsigned code = 0;
      if (cuRecvVerb(sess, &v, &code) != 0) {
        ADD_FAILURE() << "receive failed";
        return objs;
      }
      const unsigned len = cuVerbLen(v);
      if (code == VB_BackInsNormEnhanced) {
        Got g;
        g.hl = field(v, 22);
        g.ll = field(v, 26);
        g.objInfo = field(v, 42);
        g.state = v[72];
        g.objType = v[21];
        g.groupObjId = static_cast<uint64_t>(GetFour(v + 64)) << 32 | GetFour(v + 68);
        objs.push_back(g);
        if (objs.size() > stopAfter) {
          EXPECT_EQ(cuFlushServer(sess), 0);
          *endReason = -2;
          return objs;
        }
      } else if (code == VB_Confirm) {
        EXPECT_EQ(cuConfirmRespNum(sess, CU_CONFIRM_YES, 0), 0);
      } else if (code == VB_Data || code == VB_ExtData) {
        const unsigned hdr = code == VB_Data ? 4 : 12;
        objs.back().bytes.append(reinterpret_cast<char*>(v) + hdr, len - hdr);
        ++objs.back().dataVerbs;
      } else if (code == VB_EndObjData) {
        objs.back().endReason = v[12];
      } else if (code == VB_EndNoQueryRestore) {
        *endReason = v[4];
        return objs;
      } else {
        ADD_FAILURE() << "unexpected verb " << std::hex << code;
        return objs;
      }
    }
  }
  static std::string field(const unsigned char* v, unsigned descOff) {
    const unsigned off = GetTwo(v + descOff), len = GetTwo(v + descOff + 2);
    return std::string(reinterpret_cast<const char*>(v) + 104 + off, len);
  }

  fileSpec_t* spec = nullptr;
  std::string node = "NODE1";
  MemSource source;
  SrvRestartBook book;
  bool endSignal = true;  // the server grants capability 21
  std::thread server;
  int serverRc = -1;
};

std::string bytesOf(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return s;
}

TEST_F(SrvRestoreTest, SubtreeStreamsHeaderDataAndEndPerObject) {
  source.add(1, "/home/user/", "a.txt", "alpha");
  source.add(2, "/home/user/sub/", "b.txt", bytesOf(100000, 3));  // several Data verbs
  source.add(3, "/home/other/", "c.txt", "not below /home/user");
  source.add(4, "/home/user/", "empty", "");
  source.add(5, "/home/user/", "a.txt", "older", 2);  // inactive: not restored
  std::vector<Got> got = restoreAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].hl + got[0].ll, "/home/user/a.txt");
  EXPECT_EQ(got[0].bytes, "alpha");
  EXPECT_EQ(got[0].objInfo, source.all[0].objInfo);
  EXPECT_EQ(got[0].state, 1u);
  EXPECT_EQ(got[0].endReason, 0);
  EXPECT_EQ(got[1].hl + got[1].ll, "/home/user/empty");
  EXPECT_EQ(got[1].dataVerbs, 0u);
  EXPECT_EQ(got[1].endReason, SRV_REASON_NO_DATA);
  EXPECT_EQ(got[2].hl + got[2].ll, "/home/user/sub/b.txt");
  EXPECT_EQ(got[2].bytes, source.data[2]);
  EXPECT_EQ(got[2].dataVerbs, 4u);  // 100,000 bytes in verbs of at most 32,768
  EXPECT_EQ(got[2].endReason, 0);
}

// A sub-file delta goes behind its base (the newest whole version stored
// before it, sent as type 10), both headers carrying the base's id as the
// pairing group id; a delta without a base before it goes alone.
TEST_F(SrvRestoreTest, ADeltaGoesBehindItsBasePairedByTheBasesId) {
  source.add(1, "/home/user/", "f", "oldest", 2, 1);
  source.add(2, "/home/user/", "f", "base", 2, 2);
  source.add(3, "/home/user/", "f", "delta", 1, 3);
  source.all.back().objType = 9;
  source.add(4, "/home/user/", "g", "later whole", 2, 5);
  source.add(5, "/home/user/", "g", "delta of nothing before it", 1, 4);
  source.all.back().objType = 9;
  std::vector<Got> got = restoreAll();
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    const char* ll;
    unsigned objType;
    uint64_t group;
    const char* bytes;
  };
  const Want want[] = {{"f", 10, 2, "base"}, {"f", 9, 2, "delta"},
                       {"g", 9, 0, "delta of nothing before it"}};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ll, want[i].ll) << i;
    EXPECT_EQ(got[i].objType, want[i].objType) << i;
    EXPECT_EQ(got[i].groupObjId, want[i].group) << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
    EXPECT_EQ(got[i].endReason, 0) << i;
  }
}

// The inventory lists by directory, then by name in it; the stream goes in
// the order of the whole names, in which a directory's files fall between
// its subdirectories' contents. Each version keeps its own bytes on the
// way; of one whole name split two ways only the first listed goes, and a
// delta pairs with a base listed under the other split.
TEST_F(SrvRestoreTest, StreamGoesInWholeNameOrderWhateverTheListingsOrder) {
  source.add(1, "/home/user/", "b", "file b");
  source.add(2, "/home/user/", "c/d", "c/d first listed");
  source.add(3, "/home/user/", "e/f", "base of e/f", 2, 1);
  source.add(4, "/home/user/", "z", "file z");
  source.add(5, "/home/user/", "z", "z inactive", 2);
  source.add(6, "/home/user/a/", "x", "a/x");
  source.add(7, "/home/user/b/", "y", "b/y");
  source.add(8, "/home/user/c/", "d", "c/d listed second");
  source.add(9, "/home/user/e/", "f", "delta of e/f", 1, 2);
  source.all.back().objType = 9;
  source.add(10, "/home/user/b.", "w", "b.w");
  std::vector<Got> got = restoreAll();
  struct Want {
    const char* name;
    const char* bytes;
    unsigned objType;
    uint64_t group;
  };
  const Want want[] = {
      {"/home/user/a/x", "a/x", 1, 0},
      {"/home/user/b", "file b", 1, 0},
      {"/home/user/b.w", "b.w", 1, 0},  // '.' sorts before '/'
      {"/home/user/b/y", "b/y", 1, 0},
      {"/home/user/c/d", "c/d first listed", 1, 0},
      {"/home/user/e/f", "base of e/f", 10, 3},
      {"/home/user/e/f", "delta of e/f", 9, 3},
      {"/home/user/z", "file z", 1, 0},
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].hl + got[i].ll, want[i].name) << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
    EXPECT_EQ(got[i].objType, want[i].objType) << i;
    EXPECT_EQ(got[i].groupObjId, want[i].group) << i;
  }
}

// NoQueryRestoreEnh carries its qualifier behind a longer fixed part.
TEST_F(SrvRestoreTest, EnhancedRequestSelectsTheSameSubtree) {
  setFuncMap({CAP_NQR_ENHANCED});
  source.add(1, "/home/user/", "a.txt", "alpha");
  source.add(2, "/home/other/", "c.txt", "not below /home/user");
  std::vector<Got> got = restoreAll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hl + got[0].ll, "/home/user/a.txt");
  EXPECT_EQ(got[0].bytes, "alpha");
}

TEST_F(SrvRestoreTest, PointInTimeTakesTheVersionStoredBeforeTheDate) {
  source.add(1, "/home/user/", "a.txt", "old", 2, 1);
  source.add(2, "/home/user/", "a.txt", "new", 1, 9);
  std::vector<Got> got = restoreAt(nfDate{{0x07, 0xE9}, 1, 5, 0, 0, 0});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "old");
  EXPECT_EQ(got[0].state, 2u);
}

// Of a name's versions stored by the date the newest goes, the higher id
// of two stored at once; the versions come in no particular order.
TEST_F(SrvRestoreTest, PointInTimeTakesTheNewestBeforeTheDateTheHigherIdOfATie) {
  source.add(4, "/home/user/", "a.txt", "day 3, id 4", 2, 3);
  source.add(1, "/home/user/", "a.txt", "day 1", 2, 1);
  source.add(7, "/home/user/", "a.txt", "day 3, id 7", 2, 3);
  source.add(9, "/home/user/", "a.txt", "day 9, after the date", 1, 9);
  source.add(5, "/home/user/", "a.txt", "day 2", 2, 2);
  source.add(2, "/home/user/", "b.txt", "only one", 2, 4);
  std::vector<Got> got = restoreAt(nfDate{{0x07, 0xE9}, 1, 5, 0, 0, 0});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ll, "a.txt");
  EXPECT_EQ(got[0].bytes, "day 3, id 7");
  EXPECT_EQ(got[1].ll, "b.txt");
  EXPECT_EQ(got[1].bytes, "only one");
}

TEST_F(SrvRestoreTest, StoppedClientDrainsAndRestartResumesAtTheStoppedObject) {
  source.add(1, "/home/user/", "a", "1");
  source.add(2, "/home/user/", "b", "2");
  source.add(3, "/home/user/", "c", "3");
  serve(4);
  ASSERT_EQ(request(NQR_START, 1), 0);
  int end = -1;
  std::vector<Got> first = read(&end, 1);  // a restored; b's Confirm answered no
  EXPECT_EQ(end, -2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].bytes, "1");
  EXPECT_EQ(first[1].dataVerbs, 0u);  // b: stopped before its data

  // The restartable restore is listed until the end signal.
  ASSERT_EQ(cuRestQry(sess, nullptr, nullptr), 0);
  RestartOpts_t listed{};
  unsigned char* options = nullptr;
  uint16_t optionsLen = 0;
  EXPECT_EQ(cuGetRestQryResp(sess, nullptr, nullptr, &listed, &options, &optionsLen), 0);
  EXPECT_EQ(listed.sessionNum, 42u);
  EXPECT_EQ(optionsLen, 11u);
  EXPECT_EQ(cuGetRestQryResp(sess, nullptr, nullptr, &listed, &options, &optionsLen), 121);

  ASSERT_EQ(request(NQR_RESTART, 1), 0);
  std::vector<Got> again = read(&end);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].ll, "b");  // the stopped object again, whole
  EXPECT_EQ(again[0].bytes, "2");
  EXPECT_EQ(again[1].ll, "c");

  // The end signal drops the record: it is answered by EndNoQueryRestore alone.
  ASSERT_EQ(request(NQR_END), 0);
  std::vector<Got> none = read(&end);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(end, 0);
  SrvRestartBook::Entry e;
  EXPECT_FALSE(book.find(node, 7, &e));
}

// A server without capability 21 hears no end signal from the client: a
// restore whose stream was sent to its end is dropped with it, one the
// client stopped stays to be restarted.
TEST_F(SrvRestoreTest, WithoutTheEndSignalAStreamSentToItsEndDropsItsRecord) {
  endSignal = false;
  source.add(1, "/home/user/", "a", "1");
  source.add(2, "/home/user/", "b", "2");
  serve(2);
  ASSERT_EQ(request(NQR_START, 1), 0);
  int end = -1;
  ASSERT_EQ(read(&end, 1).size(), 2u);  // a restored; b's Confirm answered no
  EXPECT_EQ(end, -2);
  SrvRestartBook::Entry e;
  EXPECT_TRUE(book.find(node, 7, &e)) << "the stopped restore";

  ASSERT_EQ(request(NQR_RESTART, 1), 0);
  const std::vector<Got> again = read(&end);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ll, "b");
  server.join();  // the second request answered
  EXPECT_EQ(serverRc, RC_OK);
  EXPECT_FALSE(book.find(node, 7, &e)) << "the finished restore";
}

TEST_F(SrvRestoreTest, RestartWithNothingRecordedEndsWith37) {
  source.add(1, "/home/user/", "a", "1");
  serve(1);
  ASSERT_EQ(request(NQR_RESTART), 0);
  int end = -1;
  EXPECT_TRUE(read(&end).empty());
  EXPECT_EQ(end, SRV_REASON_NO_RESTART);
}

TEST_F(SrvRestoreTest, CancelRestoreDropsOnlyTheNamedRestore) {
  SrvNqrRequest q;
  q.node = node;
  q.fsID = 7;
  const nfDate start{{0x07, 0xE9}, 3, 4, 5, 6, 7};
  book.begin(q, 9, start);
  serve(4);
  RestartEntry_t entry{};
  entry.sessionNum = 8;  // another restore of the same start: not this one
  entry.restStartTime = start;
  EXPECT_EQ(cuCancelRestore(sess, &entry), SRV_REASON_NO_RESTART);
  SrvRestartBook::Entry e;
  EXPECT_TRUE(book.find(node, 7, &e));
  entry.sessionNum = 9;
  EXPECT_EQ(cuCancelRestore(sess, &entry), 0);
  EXPECT_FALSE(book.find(node, 7, &e));
}

// With large verbs the data goes in ExtData verbs of the client's limit and
// joins to the stored bytes.
TEST(SrvRestoreLarge, DataAboveTheShortLimitTravelsInExtData) {
  MemSource source;
  const std::string bytes = bytesOf(3 * SRV_VERB_LARGE_LIMIT / 2, 5);
  source.add(1, "/home/user/", "big", bytes);
  SrvRestartBook book;
  MemIo io;
  // The request: NoQueryRestore with the qualifier "/home/user/" and 0x18.
  std::vector<unsigned char> req = verbOf(VB_NoQueryRestore, 58);
  SetFour(&req[8], 7);
  const std::string hl = "/home/user/", ll = "\x18";
  SetTwo(&req[30], 0);
  SetTwo(&req[28], 1);
  for (const std::string& n : {hl, ll}) {
    req.push_back(0);
    req.push_back(static_cast<unsigned char>(n.size()));
    req.insert(req.end(), n.begin(), n.end());
  }
  SetTwo(&req[0], static_cast<unsigned short>(req.size()));
  std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
  std::vector<std::vector<unsigned char>> sent;
  SrvAnswer out{buf.data(), static_cast<unsigned>(buf.size()), SRV_VERB_LARGE_LIMIT,
                [&](unsigned, unsigned n) {
                  sent.emplace_back(buf.begin(), buf.begin() + n);
                  return 0;
                }};
  SrvVerbReader reader;
  const std::string n1 = "NODE1";
  SrvRestoreCtx ctx{n1, 1, source, book, &io, &reader, out};
  SrvVerb v;
  v.data = req.data();
  v.code = VB_NoQueryRestore;
  v.length = v.received = static_cast<unsigned>(req.size());
  std::string why;
  ASSERT_EQ(srvNoQueryRestore(v, ctx, &why), RC_OK) << why;
  ASSERT_EQ(sent.size(), 5u);  // header, two ExtData, EndObjData, EndNoQueryRestore
  std::string joined;
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_EQ(sent[i][2], SRV_VERB_EXT_MARK);
    EXPECT_EQ(GetFour(&sent[i][4]), unsigned{VB_ExtData});
    EXPECT_EQ(GetFour(&sent[i][8]), sent[i].size());
    EXPECT_LE(sent[i].size(), SRV_VERB_LARGE_LIMIT);
    joined.append(reinterpret_cast<char*>(sent[i].data()) + 12, sent[i].size() - 12);
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(sent[3][2], VB_EndObjData);
  EXPECT_EQ(sent[4][2], VB_EndNoQueryRestore);
}

// A NoQueryRestore of /home/user/ and everything below in file space 7.
std::vector<unsigned char> nqrRequest(unsigned char restart) {
  std::vector<unsigned char> req = verbOf(VB_NoQueryRestore, 58);
  SetFour(&req[8], 7);
  SetTwo(&req[28], 1);
  SetTwo(&req[30], 0);
  req[33] = restart;
  for (const std::string& n : {std::string("/home/user/"), std::string("\x18")}) {
    req.push_back(0);
    req.push_back(static_cast<unsigned char>(n.size()));
    req.insert(req.end(), n.begin(), n.end());
  }
  SetTwo(&req[0], static_cast<unsigned short>(req.size()));
  return req;
}

// The stream one request gets under profile: H header, D data, E end of
// object, I and its LAN paths for RestoreObjectInfo, N and the reason for
// EndNoQueryRestore.
struct Streamed {
  std::string seen;
  int rc = -1;
  std::string why;
};
Streamed nqrStream(const SrvProfile& profile, MemSource& source, SrvRestartBook& book,
                   unsigned char restart, const nfDate* stamp = nullptr) {
  std::vector<unsigned char> req = nqrRequest(restart);
  // The time stamp of the RestoreObjectInfo a joining session answers.
  if (stamp != nullptr) memcpy(&req[47], stamp, sizeof *stamp);
  std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
  Streamed st;
  SrvAnswer out{buf.data(), static_cast<unsigned>(buf.size()), SRV_VERB_LIMIT,
                [&](unsigned code, unsigned n) {
                  if (code == VB_BackInsNormEnhanced) st.seen += "H";
                  if (code == VB_Data) st.seen += "D";
                  if (code == VB_EndObjData) st.seen += "E";
                  if (code == VB_RestoreObjectInfo) st.seen += "I" + std::to_string(GetTwo(&buf[15]));
                  if (code == VB_EndNoQueryRestore) st.seen += "N" + std::to_string(buf[4]);
                  (void)n;
                  return 0;
                }};
  const std::string node = "NODE1";
  SrvRestoreCtx ctx{node, 1, source, book, nullptr, nullptr, out, &profile.faults,
                    profile.counts.get()};
  ctx.shares = profile.nqrShares.get();
  ctx.sessions = profile.restoreSessions;
  SrvVerb v;
  v.data = req.data();
  v.code = VB_NoQueryRestore;
  v.length = v.received = static_cast<unsigned>(req.size());
  st.rc = srvNoQueryRestore(v, ctx, &st.why);
  return st;
}

// The profile's faults of a no-query stream of three objects. A stream
// without Confirms leaves the restart point where it was, whatever it sent:
// nothing says what the client wrote.
TEST(SrvRestoreFaults, StreamFaultsByProfile) {
  struct Case {
    const char* profile;
    unsigned char restart;
    const char* want;
    int rc;
    const char* restartName;  // after the stream; null: not checked
  };
  const Case kCases[] = {
      {"", 0, "HDEHDEHDEN0", RC_OK, ""},
      {"lanpaths 2 3\n", 0, "HDEHDEI3HDEN0", RC_OK, nullptr},
      {"nqrcut 2\n", 0, "HDEHDE", RC_SESSION_FAILURE, ""},
      {"dropdata 1\n", 0, "HD", RC_SESSION_FAILURE, ""},
      {"restartrefuse\n", 1, "N37", RC_OK, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    MemSource source;
    source.add(1, "/home/user/", "a", "1");
    source.add(2, "/home/user/", "b", "2");
    source.add(3, "/home/user/", "c", "3");
    SrvRestartBook book;
    SrvNqrRequest recorded;
    recorded.node = "NODE1";
    recorded.fsID = 7;
    book.begin(recorded, 1, nfDate{});
    SrvProfile profile;
    std::string why;
    ASSERT_EQ(srvParseProfile(c.profile, &profile, &why), RC_OK) << why;
    Streamed st = nqrStream(profile, source, book, c.restart);
    EXPECT_EQ(st.seen, c.want);
    EXPECT_EQ(st.rc, c.rc) << st.why;
    SrvRestartBook::Entry e;
    ASSERT_TRUE(book.find("NODE1", 7, &e));
    if (c.restartName) EXPECT_EQ(e.restartName, c.restartName);
  }
}

// A restore offered over several sessions: the opening stream announces the
// restore, sends what lies above the shared units (here /home/user itself),
// offers the further sessions, then sends the units no other session took
// (d with d/x, and e).
// A session that joins takes the units left; one whose time stamp names no
// running restore gets the end alone. Joining neither begins a restore nor
// touches the recorded one.
TEST(SrvRestoreShared, OpeningJoiningAndUnknownSessions) {
  MemSource source;
  source.add(1, "/home/user/", "", "");
  source.add(2, "/home/user/", "d", "1");
  source.add(3, "/home/user/d/", "x", "2");
  source.add(4, "/home/user/", "e", "3");
  SrvProfile profile;
  std::string why;
  ASSERT_EQ(srvParseProfile("restoresessions 3\n", &profile, &why), RC_OK) << why;
  SrvRestartBook book;

  Streamed opened = nqrStream(profile, source, book, 0);
  EXPECT_EQ(opened.rc, RC_OK) << opened.why;
  EXPECT_EQ(opened.seen, "I0HEI2HDEHDEHDEN0");
  SrvRestartBook::Entry e;
  ASSERT_TRUE(book.find("NODE1", 7, &e));

  // A running restore with the units of d and e still to take.
  SrvNqrRequest req;
  req.node = "NODE1";
  req.fsID = 7;
  req.hl = "/home/user/";
  req.ll = "\x18";
  dateSetMinusInfinite(&req.pitDate);
  std::vector<std::vector<SrvRestoreVersion>> units = {{source.all[1], source.all[2]},
                                                       {source.all[3]}};
  std::shared_ptr<SrvNqrShares::Run> run = profile.nqrShares->open(req, units);
  SrvNqrRequest other = req;
  other.fsID = 8;
  std::shared_ptr<SrvNqrShares::Run> otherFs = profile.nqrShares->open(other, units);
  const nfDate stamp = run->stamp;
  book.setRestartName("NODE1", 7, "/home/user/d");

  Streamed joined = nqrStream(profile, source, book, 0, &stamp);
  EXPECT_EQ(joined.rc, RC_OK) << joined.why;
  EXPECT_EQ(joined.seen, "HDEHDEHDEN0");
  Streamed late = nqrStream(profile, source, book, 0, &stamp);
  EXPECT_EQ(late.seen, "N0") << "the units are taken already";
  profile.nqrShares->leave(run);
  profile.nqrShares->leave(otherFs);
  Streamed gone = nqrStream(profile, source, book, 0, &stamp);
  EXPECT_EQ(gone.seen, "N0") << "no restore runs with that stamp";

  ASSERT_TRUE(book.find("NODE1", 7, &e));
  EXPECT_EQ(e.restartName, "/home/user/d");
  EXPECT_EQ(e.sessionNum, 1u);
}

// Two restores of one file space opened within the same second get stamps
// of their own: a joining session finds only the one it was offered.
TEST(SrvRestoreShared, EachRunHasItsOwnStamp) {
  SrvNqrShares shares;
  SrvNqrRequest req;
  req.node = "NODE1";
  req.fsID = 7;
  std::shared_ptr<SrvNqrShares::Run> a = shares.open(req, {});
  std::shared_ptr<SrvNqrShares::Run> b = shares.open(req, {});
  EXPECT_NE(dateCmp(&a->stamp, &b->stamp), 0);
  EXPECT_EQ(shares.join("NODE1", 7, b->stamp), b);
  EXPECT_EQ(shares.join("NODE2", 7, b->stamp), nullptr);
  EXPECT_EQ(shares.join("NODE1", 8, b->stamp), nullptr);
}

// Over a store the restartable restores are rows of the inventory: they
// outlive the process that recorded them, and the end signal and a cancel
// drop them.
TEST(SrvRestartBookStore, RecordsOutliveTheStoreAndAreDropped) {
  testsupport::TempDir dir;
  SrvNqrRequest q;
  q.node = "NODE1";
  q.fsID = 7;
  q.owner = "root";
  q.confirmsRequested = 1;
  q.maxTxnByteLimit = 123456;
  q.hl = "/home/user/";
  q.ll = "\x18";
  q.options = std::string("\x02\x02\x01\x00", 4);
  const nfDate start{{0x07, 0xE9}, 3, 4, 5, 6, 7};
  std::string why;
  {
    std::unique_ptr<SrvStore> store;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    SrvRestartBook book(store.get());
    book.begin(q, 9, start);
    SrvNqrRequest other = q;
    other.fsID = 8;
    book.begin(other, 10, start);
    book.setRestartName("NODE1", 7, "/home/user/b");
  }
  std::unique_ptr<SrvStore> store;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
  SrvRestartBook book(store.get());
  std::vector<SrvRestartBook::Entry> listed = book.ofNode("NODE1");
  ASSERT_EQ(listed.size(), 2u);
  const SrvRestartBook::Entry& e = listed[0];
  EXPECT_EQ(e.request.fsID, 7u);
  EXPECT_EQ(e.sessionNum, 9u);
  EXPECT_EQ(dateCmp(&e.start, &start), 0);
  EXPECT_EQ(e.restartName, "/home/user/b");
  EXPECT_EQ(e.request.owner, "root");
  EXPECT_EQ(e.request.confirmsRequested, 1u);
  EXPECT_EQ(e.request.maxTxnByteLimit, 123456u);
  EXPECT_EQ(e.request.hl, q.hl);
  EXPECT_EQ(e.request.ll, q.ll);
  EXPECT_EQ(e.request.options, q.options);
  EXPECT_TRUE(book.ofNode("NODE2").empty());
  // A cancel must name the session number and the start time.
  EXPECT_FALSE(book.cancel("NODE1", 8, start));
  EXPECT_TRUE(book.cancel("NODE1", 10, start));
  EXPECT_EQ(book.ofNode("NODE1").size(), 1u);
  // The end signal of file space 7 drops the last one.
  MemSource source;
  SrvProfile profile;
  EXPECT_EQ(nqrStream(profile, source, book, 2).seen, "N0");
  EXPECT_TRUE(book.ofNode("NODE1").empty());
}

// A qualifier whose lengths reach past the verb is refused, not read.
TEST(SrvRestoreParse, QualifierOutsideTheVerbIsRefused) {
  std::vector<unsigned char> req = verbOf(VB_NoQueryRestore, 62);
  SetTwo(&req[28], 1);
  SetTwo(&req[58], 200);  // hl of 200 bytes in a verb of 62
  SrvVerb v;
  v.data = req.data();
  v.code = VB_NoQueryRestore;
  v.length = v.received = 62;
  SrvNqrRequest q;
  EXPECT_FALSE(srvParseNqrRequest(v, &q));
}

}  // namespace
