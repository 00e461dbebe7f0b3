/*
 * Exercises the sending side of the API against a test server: binding a name to a class, sending
 * objects in a transaction, ending it with a vote, and deleting. The usual road is begin, bind,
 * send object, send data, end object, end transaction, and the handle's state records how far a
 * caller has come. Results are checked from both ends, by the verbs in the server's transcript and
 * by the objects in its store. The derived fixtures add lent buffers and object groups, which
 * change what the server must offer or how the library is set up.
 */
#include "api/common/apisend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apisess.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/curestor.h"
#include "common/cu/cuverb.h"
#include "common/dc/cmlzw.h"
#include "common/enc/crypto.h"
#include "common/filem/corrstable.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

constexpr char kNode[] = "SENDNODE";
constexpr char kPassword[] = "sendpass1";
constexpr char kFs[] = "/apifs";

// One verb the server received, from its transcript.
using Verb = testsupport::TranscriptVerb;

// A session of the node on the stand-in server (with a transcript), its file
// space registered and the handle's table loaded.
class ApiSend : public ::testing::Test {
 protected:
  void SetUp() override {}
  // A test that terminates the handle itself sets h_ to zero, so that it is not terminated a
  // second time here.
  void TearDown() override {
    if (h_ != 0) kvrTerminate(h_);
  }

  // The order matters. The node is added before the server starts, and the options can be written
  // only once the port is known. A multithreaded set-up has to come before the handle is opened,
  // and the file space is registered last because that needs a session. The assertions merely
  // leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void start(const std::string& profile = "", const std::string& clientOptions = "",
             const std::string& initOptions = "", uint8_t lentBuffers = 0) {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir_.file("srv"), kNode, kPassword), 0);
    dir_.write("profile", profile);
    server_ = testsupport::startServerOnOptionPort(
        RVQSERVER_PATH, dir_, {"--address", "127.0.0.1", "--transcript", dir_.file("transcript")});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<apitest::Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n" + clientOptions);
    if (multithread_) ASSERT_EQ(kvrSetUp(1, nullptr), 0);
    apitest::InitBlock init(kNode, kPassword);
    init.options = initOptions;
    kvrInitExIn_t* in = init.block();
    in->useKvrBuffers = lentBuffers != 0;
    in->numKvrBuffers = lentBuffers;
    ASSERT_EQ(kvrInitEx(&h_, in, &init.out), 0);
    ASSERT_NO_FATAL_FAILURE(apitest::registerFileSpace(data(), kFs));
  }

  // A missing session is reported but does not stop the test, so the pointer returned can still be
  // null.
  DSDATA* data() {
    DSDATA* d = apitest::anchorData(h_);
    EXPECT_NE(d, nullptr) << "no session of handle " << h_;
    return d;
  }
  uint16_t state() { return data()->state; }

  static kvrObjName name(const char* hl, const char* ll, uint8_t type = KVR_OBJ_FILE,
                         const char* fs = kFs) {
    kvrObjName n{};
    snprintf(n.fs, sizeof n.fs, "%s", fs);
    snprintf(n.hl, sizeof n.hl, "%s", hl);
    snprintf(n.ll, sizeof n.ll, "%s", ll);
    n.objType = type;
    return n;
  }
  // The estimate is split into two 32-bit words. A size of zero announces an object without data,
  // and data sent for it is then refused.
  static kvrObjAttr attr(uint64_t size, uint16_t version = 3) {
    kvrObjAttr a{};
    a.stVersion = version;
    a.sizeEstimate.hi = static_cast<uint32_t>(size >> 32);
    a.sizeEstimate.lo = static_cast<uint32_t>(size);
    return a;
  }
  int bind(kvrObjName& n, kvrSendType type = stBackup) {
    kvrBindMCOut_t out{};
    out.stVersion = 1;
    return kvrBindMC(h_, &n, type, &out);
  }
  // Binds and starts one object with data as its first bytes.
  int sendObj(kvrObjName& n, const std::string& data, uint64_t size,
              kvrSendType type = stBackup, kvrObjAttr* a = nullptr, void* sendBuff = nullptr) {
    // Nothing is sent when the binding fails, and its code is returned instead. A test that
    // expects an error may therefore see one from either step.
    int rc = bind(n, type);
    if (rc != 0) return rc;
    kvrObjAttr own = attr(size);
    DataBlk blk{};
    blk.stVersion = 2;
    std::string copy = data;
    blk.bufferPtr = copy.data();
    blk.bufferLen = static_cast<uint32_t>(copy.size());
    // Empty data passes no block at all, which the lent-buffer calls and objects announced without
    // data need. Attributes handed in replace the local ones, so size is then not used.
    return kvrSendObj(h_, type, sendBuff, &n, a != nullptr ? a : &own,
                      data.empty() ? nullptr : &blk);
  }
  // The bytes are copied because the block wants a writable pointer. A caller that passes out
  // should read just the counts: bufferPtr refers to the copy, which ends with this function.
  int sendData(const std::string& bytes, DataBlk* out = nullptr) {
    DataBlk blk{};
    blk.stVersion = 2;
    std::string copy = bytes;
    blk.bufferPtr = copy.data();
    blk.bufferLen = static_cast<uint32_t>(copy.size());
    int rc = kvrSendData(h_, &blk);
    if (out != nullptr) *out = blk;
    return rc;
  }
  // The version-2 block is the one that also reports the encryption type. A caller with its own
  // out must set its version first.
  int endObj(kvrEndSendObjExOut_t* out = nullptr) {
    kvrEndSendObjExIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    kvrEndSendObjExOut_t own{};
    own.stVersion = 2;
    return kvrEndSendObjEx(&in, out != nullptr ? out : &own);
  }
  // The reason is given a place of its own when the caller does not ask for it, so the call has a
  // valid pointer in any case.
  int endTxn(uint8_t vote = KVR_VOTE_COMMIT, uint16_t* reason = nullptr) {
    uint16_t r = 0;
    return kvrEndTxn(h_, vote, reason != nullptr ? reason : &r);
  }

  // The verbs the server received so far with the given code.
  std::vector<Verb> received(unsigned code) {
    return testsupport::receivedVerbs(dir_.file("transcript"), code);
  }
  // The object ids of the node's backup versions, in insertion order.
  std::vector<uint64_t> storedIds() {
    // Opens the server's database read-only while the server runs. If the file or the query cannot
    // be opened the list stays empty, and a caller that takes element 0 with at() gets an
    // exception. The close follows a failed open as well, since SQLite may hand out a handle then
    // too.
    std::vector<uint64_t> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT objId FROM versions WHERE kind = 0 AND node = ?1 ORDER BY objId",
                             -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, kNode, -1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW)
          out.push_back(static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  std::vector<testsupport::StoredObject> stored(int kind = 0) {
    return testsupport::storedObjectsIn(dir_.file("srv"), kNode, kind);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<apitest::Installation> inst_;
  uint32_t h_ = 0;
  bool multithread_ = false;
};

constexpr unsigned kData = 0x07;
// These ten bytes stand before the caller's data. An unencrypted object in the store begins with
// one more byte, 0x00 for plain and 0x02 for compressed data, so plain content starts at offset
// 11, which the calls of substr(11) skip.
const std::string kStructHdr("\x02\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10);

// The bytes an LZW stream expands to (in one output area, so that the
// expander's own bookkeeping of a held area does not matter).
std::string expand(const std::string& lzw, size_t most) {
  cmExpand_t* e = cmNewExpansion();
  if (e == nullptr || e->cmInitExpand(e, 16) != 0) return "no expander";
  std::string out(most, '\0');
  unsigned n = 0;
  int status = 0;
  const int rc = e->cmExpandData(e, reinterpret_cast<const unsigned char*>(lzw.data()),
                                 static_cast<unsigned>(lzw.size()),
                                 reinterpret_cast<unsigned char*>(out.data()),
                                 static_cast<unsigned>(most), &n, &status);
  // No input ends the stream: the expander gives its last string.
  int end = rc == 0 ? e->cmExpandData(e, nullptr, 0, reinterpret_cast<unsigned char*>(out.data()),
                                      static_cast<unsigned>(most), &n, &status)
                    : rc;
  cmDeleteExpansion(e);
  // Reaching the end of the stream is reported as RC_FINISHED and counts as success here.
  if (end == RC_FINISHED) end = 0;
  if (rc != 0 || end != 0) return "expansion failed: " + std::to_string(rc) + " " + std::to_string(end);
  out.resize(n);
  return out;
}
// A server that takes large verbs.
const std::string kLargeVerbs = "funcmap " + testsupport::funcMapHex({5}) + "\n";

TEST(ApiNames, CheckDirDelAndFullPath) {
  struct Case {
    const char *fs, *hl, *ll;
    int check;
  };
  // The high-level name may be empty or start with a wildcard without a leading delimiter. The
  // low-level name has no such exception, and an empty one is an error.
  const Case kCases[] = {
      {"/fs", "/a", "/b", 0},
      {"", "/a", "/b", RC_API_BAD_FS_NAME},
      {"fs", "/a", "/b", RC_API_BAD_FS_NAME},
      {"/fs", "*", "/b", 0},
      {"/fs", "?x", "/b", 0},
      {"/fs", "", "/b", 0},
      {"/fs", "a", "/b", RC_API_BAD_HL_NAME},
      {"/fs", "/a", "b", RC_API_BAD_LL_NAME},
      {"/fs", "/a", "", RC_API_BAD_LL_NAME},
  };
  for (const Case& c : kCases) {
    kvrObjName n{};
    strcpy(n.fs, c.fs);
    strcpy(n.hl, c.hl);
    strcpy(n.ll, c.ll);
    // Binding is what fills in the delimiter for a caller. No binding happens here, so it is set
    // by hand.
    n.dirDelimiter = '/';
    EXPECT_EQ(checkDirDel(&n), c.check) << c.fs << c.hl << c.ll;
  }

  struct PathCase {
    const char *fs, *hl, *ll;
    int keep;
    const char* want;
    int rc;
  };
  // With keep at 0, runs of delimiters shrink to one, so /fs, //a//b/ and /c give /fs/a/b/c. With
  // keep at 1 the names are joined as they are, and the join of b/ and /c shows a double
  // delimiter.
  const PathCase kPaths[] = {
      {"/fs", "//a//b/", "/c", 0, "/fs/a/b/c", 0},
      {"/fs", "//a//b/", "/c", 1, "/fs//a//b//c", 0},
      {"/", "", "", 0, "/", 0},
      {"/fs", "/a", "//", 0, "/fs/a/", 0},
      {"/fs", "/a", "//", 1, "/fs/a/", 0},
      {"", "", "", 0, "", RC_API_BAD_PATH},
      {"fs", "/a", "/b", 0, "", RC_API_BAD_PATH},
  };
  for (const PathCase& c : kPaths) {
    kvrObjName n{};
    strcpy(n.fs, c.fs);
    strcpy(n.hl, c.hl);
    strcpy(n.ll, c.ll);
    n.dirDelimiter = '/';
    char out[64] = "";
    EXPECT_EQ(getFullPath(out, sizeof out, &n, c.keep), c.rc) << c.fs << c.hl << c.ll;
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.want);
    }
  }
  kvrObjName n{};
  EXPECT_EQ(getFullPath(nullptr, 0, &n, 0), RC_INVALID_PARM);
}

TEST(ApiNames, AFieldWithoutTerminatorIsTooLong) {
  // Each name field filled to its end: read only within the field.
  for (int which = 0; which < 3; ++which) {
    kvrObjName n{};
    strcpy(n.fs, "/fs");
    strcpy(n.hl, "/a");
    strcpy(n.ll, "/b");
    char* field = which == 0 ? n.fs : which == 1 ? n.hl : n.ll;
    const size_t size = which == 0 ? sizeof n.fs : which == 1 ? sizeof n.hl : sizeof n.ll;
    memset(field, 'x', size);
    // The leading delimiter makes the name correct in every respect but its length, so no other
    // check can give the refusal. The two remaining fields hold short, valid names.
    field[0] = '/';
    size_t fs, hl, ll;
    const int want[] = {RC_API_FS_TOO_LONG, RC_API_HL_TOO_LONG, RC_API_LL_TOO_LONG};
    EXPECT_EQ(apiNameLengths(&n, &fs, &hl, &ll), want[which]) << which;
  }
}

TEST_F(ApiSend, BindingChecksAndStates) {
  ASSERT_NO_FATAL_FAILURE(start("", "EXCLUDE /apifs/excl/*\n"));
  kvrObjName n = name("/dir", "/file");
  kvrBindMCOut_t out{};
  out.stVersion = 2;
  // The first calls each break a single rule, and the state is looked at again after them: a
  // refused binding must not leave a class bound.
  EXPECT_EQ(kvrBindMC(h_, &n, stBackup, &out), RC_API_BAD_VERSION);
  EXPECT_EQ(state(), AN_ST_IDLE);
  EXPECT_EQ(kvrBindMC(h_, &n, stBackup, nullptr), RC_INVALID_PARM);
  out.stVersion = 1;
  EXPECT_EQ(kvrBindMC(h_, &n, kvrSendType{4}, &out), RC_API_BAD_BIND_SENDTYPE);
  kvrObjName noFs = name("/dir", "/file", KVR_OBJ_FILE, "");
  EXPECT_EQ(kvrBindMC(h_, &noFs, stBackup, &out), RC_API_BAD_FS_NAME);
  kvrObjName noLead = name("/dir", "file");
  EXPECT_EQ(kvrBindMC(h_, &noLead, stBackup, &out), RC_API_BAD_LL_NAME);
  EXPECT_EQ(state(), AN_ST_IDLE);

  ASSERT_EQ(kvrBindMC(h_, &n, stBackup, &out), 0);
  EXPECT_EQ(n.dirDelimiter, '/');
  EXPECT_STREQ(out.mcName, "DEFAULT");  // the policy set's default class
  EXPECT_EQ(out.backupGroupExists, 1u);
  EXPECT_EQ(out.archiveGroupExists, 1u);
  // From now on the handle remembers that a class is bound. The state keeps that through the
  // transaction, as AN_ST_TXN_MC, and after its end.
  EXPECT_EQ(state(), AN_ST_IDLE_MC);

  // Excluded for backup, not for archive; the state stays.
  kvrObjName ex = name("/excl", "/f");
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  EXPECT_EQ(state(), AN_ST_TXN_MC);
  // The exclusion from the client options hits the backup and not the archive of the same name,
  // and the refusal does not take away the class bound before.
  EXPECT_EQ(kvrBindMC(h_, &ex, stBackup, &out), RC_API_EXCLUDED);
  EXPECT_EQ(state(), AN_ST_TXN_MC);
  EXPECT_EQ(kvrBindMC(h_, &ex, stArchive, &out), 0);
  EXPECT_EQ(endTxn(), 0);
  EXPECT_EQ(state(), AN_ST_IDLE_MC);
}

TEST_F(ApiSend, ClassOverride) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  struct Case {
    std::string mc;
    int rc;
  };
  const Case kCases[] = {
      {std::string(31, 'A'), RC_API_BAD_MC_NAME},
      {"NOSUCH", RC_API_BAD_MC_NAME},
      {"standard", 0},  // found in upper case
  };
  int i = 0;
  for (const Case& c : kCases) {
    const std::string ll = "/f" + std::to_string(i++);
    kvrObjName n = name("/ovr", ll.c_str());
    std::string mc = c.mc;
    kvrObjAttr a = attr(0);
    // The attribute block takes a pointer to writable characters, so each case works on its own
    // copy of the name.
    a.mcnameP = mc.data();
    EXPECT_EQ(sendObj(n, "", 0, stBackup, &a), c.rc) << c.mc;
    // A refused class leaves no object open, so there is something to end only in the case that
    // succeeded.
    if (c.rc == 0) {
      EXPECT_EQ(endObj(), 0);
    }
  }
  EXPECT_EQ(endTxn(), 0);
}

TEST_F(ApiSend, APlainObjectIsOneDataVerb) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/dir", "/plain");
  const std::string data(100, 'p');
  ASSERT_EQ(sendObj(n, data, 100), 0);
  EXPECT_EQ(state(), AN_ST_SEND_OBJ);
  kvrEndSendObjExOut_t out{};
  out.stVersion = 2;
  ASSERT_EQ(endObj(&out), 0);
  // The total counts the caller's 100 bytes. The 11 bytes put in front of them are left out,
  // although they travel in the same verb.
  EXPECT_EQ(out.totalBytesSent.lo, 100u);
  EXPECT_EQ(out.totalBytesSent.hi, 0u);
  EXPECT_EQ(out.objCompressed, 0u);
  EXPECT_EQ(state(), AN_ST_TXN_MC);
  ASSERT_EQ(endTxn(), 0);
  EXPECT_EQ(state(), AN_ST_IDLE_MC);

  const std::vector<Verb> verbs = received(kData);
  ASSERT_EQ(verbs.size(), 1u);
  const std::vector<unsigned char> head = {0x00, 0x73, 0x07, 0xA5, 0x00, 0x02, 0x02, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Four bytes of verb header, 11 in front of the data and the 100 data bytes make 115.
  ASSERT_EQ(verbs[0].bytes.size(), 115u);
  EXPECT_EQ(std::vector<unsigned char>(verbs[0].bytes.begin(), verbs[0].bytes.begin() + 15), head);
  EXPECT_EQ(std::string(verbs[0].bytes.begin() + 15, verbs[0].bytes.end()), data);

  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].hl + objs[0].ll, "/dir/plain");
  EXPECT_EQ(objs[0].data.substr(11), data);
}

TEST_F(ApiSend, ALargeSendIsSplitIntoFullVerbs) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/dir", "/big");
  // The object is opened without data, so its first bytes are still waiting in the open verb when
  // the large block arrives.
  ASSERT_EQ(sendObj(n, "", 40000), 0);
  std::string data(40000, '\0');
  // Changing values show a lost, doubled or shifted piece at the border between the verbs, which a
  // constant fill would hide.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  DataBlk blk{};
  ASSERT_EQ(sendData(data, &blk), 0);
  EXPECT_EQ(blk.numBytes, 40000u);
  EXPECT_EQ(blk.numBytesCompressed, 0u);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
  const std::vector<Verb> verbs = received(kData);
  ASSERT_EQ(verbs.size(), 2u);
  // The stream is 40011 bytes with what precedes the data. The first verb takes 32764 of them
  // after its 4-byte header and the second the remaining 7247.
  EXPECT_EQ(verbs[0].bytes.size(), 4u + 32764u);
  EXPECT_EQ(verbs[1].bytes.size(), 4u + 40000u + 11u - 32764u);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].data.substr(11), data);
}

TEST_F(ApiSend, CompressionFollowsSizeAndServer) {
  // Both sides have to agree: the server's profile leaves compression to the client, and the
  // client's options ask for it.
  ASSERT_NO_FATAL_FAILURE(start("compression client\n", "COMPRESSION YES\n"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  struct Case {
    const char* ll;
    size_t size;
    uint32_t compressed;
  };
  // With the same settings 1000 bytes go out plain and 3000 compressed, so the announced size
  // decides as well.
  const Case kCases[] = {{"/small", 1000, 0}, {"/large", 3000, 1}};
  for (const Case& c : kCases) {
    kvrObjName n = name("/cmp", c.ll);
    ASSERT_EQ(sendObj(n, std::string(c.size, 'z'), c.size), 0) << c.ll;
    kvrEndSendObjExOut_t out{};
    out.stVersion = 2;
    ASSERT_EQ(endObj(&out), 0);
    EXPECT_EQ(out.objCompressed, c.compressed) << c.ll;
    // The total stays the caller's size even when fewer bytes went over the line.
    EXPECT_EQ(out.totalBytesSent.lo, c.size) << c.ll;
  }
  ASSERT_EQ(endTxn(), 0);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].data[0], 0x00);
  EXPECT_EQ(static_cast<unsigned char>(objs[1].data[0]), 0x02);
  EXPECT_LT(objs[1].data.size(), 3000u);
  EXPECT_EQ(expand(objs[1].data.substr(1), 10000), kStructHdr + std::string(3000, 'z'));
}

TEST_F(ApiSend, CompressedOutputWaitsForTheEnd) {
  ASSERT_NO_FATAL_FAILURE(start("compression client\n", "COMPRESSION YES\n"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/cmp", "/twice");
  ASSERT_EQ(sendObj(n, "", 3000), 0);
  DataBlk blk{};
  ASSERT_EQ(sendData(std::string(100, 'a'), &blk), 0);
  EXPECT_EQ(blk.numBytes, 100u);
  ASSERT_EQ(sendData(std::string(100, 'a')), 0);
  // The open verb is still held: nothing has left for the object.
  EXPECT_EQ(data()->send->bytesIn, 210u);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
  // One verb in all: had either call sent one, there would be two.
  const std::vector<Verb> verbs = received(kData);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(verbs[0].bytes[4], 0x02);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(expand(objs[0].data.substr(1), 10000), kStructHdr + std::string(200, 'a'));
}

TEST_F(ApiSend, IncompressibleDataStopsWithoutCompressAlways) {
  // Short and large verbs: nothing of the object's data leaves either way.
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large verbs" : "short verbs");
    if (large) {
      // The second round needs a server with another function map. The handle is terminated while
      // its server still runs, then the options go and the server after them, so that start can
      // build everything anew.
      kvrTerminate(h_);
      h_ = 0;
      inst_.reset();
      server_.reset();
    }
    ASSERT_NO_FATAL_FAILURE(
        start((large ? kLargeVerbs : std::string()) + "compression client\n", "COMPRESSION YES\n"));
    // Both rounds use the same directory, so verbs of an earlier session may already be in the
    // transcript. The counts are compared with this starting point and not with zero.
    const size_t before = received(kData).size() + received(VB_ExtData).size();
    ASSERT_EQ(kvrBeginTxn(h_), 0);
    kvrObjName n = name("/cmp", "/noise");
    std::string noise(large ? 2500000 : 70000, '\0');
    // A fixed seed gives the same noise in each run. The multiplication wraps in 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (char& ch : noise) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 24);
    }
    kvrObjAttr a = attr(noise.size());
    a.compressAlwaysOw = 2;  // stop when the data grows
    ASSERT_EQ(sendObj(n, "", noise.size(), stBackup, &a), 0);
    EXPECT_EQ(sendData(noise), RC_COMPRESS_GREW);
    uint16_t reason = 0;
    EXPECT_EQ(endTxn(KVR_VOTE_ABORT, &reason), RC_API_TXN_ABORTED);
    // Here the handle goes back to plain idle, while an abort without a failed send keeps the
    // bound class, as SendingRules expects.
    EXPECT_EQ(state(), AN_ST_IDLE);
    EXPECT_EQ(received(kData).size() + received(VB_ExtData).size(), before);
  }
}

TEST_F(ApiSend, SendingRules) {
  ASSERT_NO_FATAL_FAILURE(start("txngrouplimit 2\n"));
  kvrObjName n = name("/rules", "/a");
  kvrObjAttr a = attr(10);
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // Inside the transaction but with nothing bound, sending is a call out of order. After a
  // binding, the same call with a different name is refused with its own code.
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, nullptr), RC_API_BAD_CALL_SEQUENCE);
  ASSERT_EQ(bind(n), 0);
  kvrObjName other = name("/rules", "/b");
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &other, &a, nullptr), RC_API_NOT_BOUND);

  // Syntax, one table; each leaves the transaction open with the class bound.
  struct Case {
    const char* what;
    // The change is a plain function pointer, which works because none of the lambdas captures
    // anything.
    void (*change)(kvrObjName&, kvrObjAttr&);
    kvrSendType type;
    int rc;
  };
  const Case kCases[] = {
      {"no attributes version", [](kvrObjName&, kvrObjAttr& x) { x.stVersion = 1; }, stBackup,
       RC_API_BAD_VERSION},
      {"object info too long", [](kvrObjName&, kvrObjAttr& x) { x.objInfoLen = 256; }, stBackup,
       RC_API_OBJINFO_TOO_LONG},
      {"wildcard in the low-level name", [](kvrObjName& m, kvrObjAttr&) { strcpy(m.ll, "/a*"); },
       stBackup, RC_API_WILDCARD},
      {"object type 3", [](kvrObjName& m, kvrObjAttr&) { m.objType = 3; }, stBackup,
       RC_API_BAD_OBJ_TYPE},
      {"archive of an image", [](kvrObjName& m, kvrObjAttr&) { m.objType = 6; }, stArchive,
       RC_API_BAD_OBJ_TYPE},
      {"send type 7", [](kvrObjName&, kvrObjAttr&) {}, kvrSendType{7},
       RC_API_BAD_SENDTYPE},
      // Names that fill their fields without a terminator are too long;
      // nothing past the field is read.
      {"unterminated file space",
       [](kvrObjName& m, kvrObjAttr&) { memset(m.fs, '/', sizeof m.fs); }, stBackup,
       RC_API_FS_TOO_LONG},
      {"unterminated high-level name",
       [](kvrObjName& m, kvrObjAttr&) { memset(m.hl, '/', sizeof m.hl); }, stBackup,
       RC_API_HL_TOO_LONG},
      {"unterminated low-level name",
       [](kvrObjName& m, kvrObjAttr&) { memset(m.ll, '/', sizeof m.ll); }, stBackup,
       RC_API_LL_TOO_LONG},
  };
  for (const Case& c : kCases) {
    // Each case starts from fresh copies of a valid name and valid attributes, so its one change
    // is the reason for the refusal.
    kvrObjName m = n;
    kvrObjAttr x = a;
    c.change(m, x);
    EXPECT_EQ(kvrSendObj(h_, c.type, nullptr, &m, &x, nullptr), c.rc) << c.what;
    EXPECT_EQ(state(), AN_ST_TXN_MC) << c.what;
  }
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, nullptr, &a, nullptr), RC_API_NO_OBJ_NAME);
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, nullptr, nullptr), RC_API_NO_OBJ_ATTR);
  kvrObjName unregistered = name("/rules", "/a", KVR_OBJ_FILE, "/nofs");
  // Binding accepts a file space the server does not know. It is the send that looks it up and
  // refuses.
  ASSERT_EQ(bind(unregistered), 0);
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &unregistered, &a, nullptr),
            RC_API_FS_NOT_REGISTERED);

  // An archive description of 256 characters.
  kvrObjName arch = name("/rules", "/arch");
  std::string descr(256, 'd');
  kvrArchiveData ad{};
  ad.stVersion = 1;
  ad.descr = descr.data();
  ASSERT_EQ(bind(arch, stArchive), 0);
  // The description is one longer than 255 characters, and the refusal leaves no object open for
  // the sends that follow.
  EXPECT_EQ(kvrSendObj(h_, stArchive, &ad, &arch, &a, nullptr), RC_API_DESCR_TOO_LONG);

  // The object limit: the third object is refused, the two commit.
  for (const char* ll : {"/one", "/two"}) {
    kvrObjName m = name("/rules", ll);
    ASSERT_EQ(sendObj(m, "0123456789", 10), 0) << ll;
    ASSERT_EQ(endObj(), 0) << ll;
  }
  kvrObjName third = name("/rules", "/three");
  // The profile allows two objects in a transaction. Earlier refusals in this test have not used
  // up any of the two places.
  EXPECT_EQ(sendObj(third, "0123456789", 10), RC_API_TXN_LIMIT);
  EXPECT_EQ(endTxn(), 0);
  EXPECT_EQ(stored().size(), 2u);

  // Data on an object announced with no data; an empty block sends nothing.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName empty = name("/rules", "/empty");
  ASSERT_EQ(sendObj(empty, "", 0), 0);
  DataBlk blk{};
  blk.stVersion = 1;
  // An empty block passes even with a null pointer, and for an object without a size estimate. One
  // byte of data is enough to get the refusal on the next line.
  EXPECT_EQ(kvrSendData(h_, &blk), 0);
  EXPECT_EQ(sendData("x"), RC_API_NO_SIZE_ESTIMATE);
  blk.stVersion = 3;
  EXPECT_EQ(kvrSendData(h_, &blk), RC_API_BAD_VERSION);
  EXPECT_EQ(endObj(), 0);
  EXPECT_TRUE(received(kData).size() == 2u);  // the two objects of the first transaction only

  // Votes: 5 is refused with the transaction open; 2 aborts with reason 3.
  EXPECT_EQ(endTxn(5), RC_API_BAD_VOTE);
  EXPECT_EQ(state(), AN_ST_TXN_MC);
  uint16_t reason = 0;
  EXPECT_EQ(endTxn(KVR_VOTE_ABORT, &reason), RC_API_TXN_ABORTED);
  EXPECT_EQ(state(), AN_ST_IDLE_MC);
  const std::vector<Verb> ends = received(0x13);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back().bytes[4], 2);
  EXPECT_EQ(ends.back().bytes[5], 3);
  // Two objects are still stored: the empty one was sent in the transaction that has just been
  // aborted.
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ApiSend, TheSessionOwnerFillsAnEmptyOwner) {
  ASSERT_NO_FATAL_FAILURE(start());
  DSDATA* d = data();
  // The owner is set directly in the session, which changes what the checks of the next two sends
  // compare with.
  d->session->sessSetString(d->session, SESS_OWNER, const_cast<char*>("alice"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/own", "/f");
  ASSERT_EQ(bind(n), 0);
  kvrObjAttr a = attr(0);
  ASSERT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, nullptr), 0);
  // The owner is written back into the caller's block, so the caller can see under which name the
  // object went.
  EXPECT_STREQ(a.owner, "alice");
  ASSERT_EQ(endObj(), 0);
  kvrObjAttr b = attr(0);
  strcpy(b.owner, "bob");
  // The name is still bound from the first send, so the differing owner is the one thing that can
  // be refused.
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &b, nullptr), RC_API_OWNER_MISMATCH);
  EXPECT_EQ(endTxn(), 0);
}

TEST_F(ApiSend, AFromNodeSessionMayNotOpenATransaction) {
  ASSERT_NO_FATAL_FAILURE(start("", "", "-FROMNODE=OTHERNODE"));
  EXPECT_EQ(kvrBeginTxn(h_), RC_API_FROMNODE_TXN);
  EXPECT_EQ(state(), AN_ST_IDLE);
}

TEST_F(ApiSend, TerminateInsideATransactionFreesItsRecords) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/dir", "/open");
  // Three of the 3000 announced bytes are sent, so both the object and the transaction are open
  // when the handle is terminated.
  ASSERT_EQ(sendObj(n, "abc", 3000), 0);
  EXPECT_EQ(kvrTerminate(h_), 0);
  h_ = 0;
  // The object was not committed and must not appear in the store.
  EXPECT_TRUE(stored().empty());
}

// Deletion, by type, against the server's function map: without bit 18 an
// archive copy goes by ArchDel, with it by ObjectDel from repository 10; a
// backup version by id always by ObjectDel from repository 11.
TEST_F(ApiSend, DeletionVerbs) {
  for (bool bit18 : {false, true}) {
    SCOPED_TRACE(bit18 ? "function-map bit 18" : "no bit 18");
    if (bit18) {
      kvrTerminate(h_);
      h_ = 0;
      inst_.reset();
      server_.reset();
    }
    ASSERT_NO_FATAL_FAILURE(
        start("funcmap " +
              (bit18 ? testsupport::funcMapHex({CAP_OBJECT_DEL, 18})
                     : testsupport::funcMapHex({CAP_OBJECT_DEL})) +
              "\n"));
    // Both rounds write to the same transcript, so the verbs are counted from here.
    const size_t archDels = received(VB_ArchDel).size();
    const size_t objDels = received(VB_ObjectDel).size();
    kvrDelObjInfo info{};
    info.id.stVersion = 1;
    info.id.objId.lo = 77;
    // The type 3 is invalid too, but outside a transaction the order of calls is checked first.
    // The same call two lines further on reports the type.
    EXPECT_EQ(kvrDeleteObj(h_, 3, info), RC_API_BAD_CALL_SEQUENCE);
    ASSERT_EQ(kvrBeginTxn(h_), 0);
    EXPECT_EQ(kvrDeleteObj(h_, 3, info), RC_API_BAD_DELTYPE);
    info.id.stVersion = 2;
    EXPECT_EQ(kvrDeleteObj(h_, dtArchive, info), RC_API_BAD_VERSION);
    info.id.stVersion = 1;
    EXPECT_EQ(kvrDeleteObj(h_, dtArchive, info), 0);
    EXPECT_EQ(kvrDeleteObj(h_, dtBackupID, info), 0);

    kvrDelObjInfo byName{};
    kvrObjName n = name("/dir", "/gone");
    byName.name.stVersion = 1;
    byName.name.objNameP = &n;
    byName.name.copyGroup = 0;
    EXPECT_EQ(kvrDeleteObj(h_, dtBackup, byName), RC_API_NO_COPY_GROUP);
    kvrObjName unknownFs = name("/dir", "/gone", KVR_OBJ_FILE, "/nofs");
    byName.name.objNameP = &unknownFs;
    // With both the copy group and the file space wrong, the file space is reported, so it is
    // looked up before the group is checked.
    EXPECT_EQ(kvrDeleteObj(h_, dtBackup, byName), RC_API_FS_NOT_REGISTERED);
    byName.name.copyGroup = 1;
    EXPECT_EQ(kvrDeleteObj(h_, dtBackup, byName), RC_API_FS_NOT_REGISTERED);
    // The two accepted deletions count towards the transaction and the refused ones do not.
    EXPECT_EQ(data()->txn->objCount, 2u);
    EXPECT_EQ(state(), AN_ST_TXN);
    uint16_t reason = 0;
    // The abort is intended, since the ids name no stored object. The deletions are judged by the
    // verbs that arrived.
    EXPECT_EQ(endTxn(KVR_VOTE_ABORT, &reason), RC_API_TXN_ABORTED);
    // The server has read every verb of the transaction once it answered.
    const std::vector<Verb> arch = received(VB_ArchDel), obj = received(VB_ObjectDel);
    static const unsigned oRepo = cuFieldOff(VB_ObjectDel, "repository");
    if (bit18) {
      ASSERT_EQ(obj.size(), objDels + 2);
      EXPECT_EQ(arch.size(), archDels);
      // The archive deletion was called first, so it is the next to last ObjectDel, with the
      // backup version behind it.
      EXPECT_EQ(obj[obj.size() - 2].bytes[oRepo], 10);
    } else {
      ASSERT_EQ(obj.size(), objDels + 1);
      EXPECT_EQ(arch.size(), archDels + 1);
    }
    EXPECT_EQ(obj.back().bytes[oRepo], 11);
  }
  rvqDelObjInfo classic{};
  classic.id.stVersion = 9;
  // Neither the handle nor the block's version is valid here, yet the type is what gets reported:
  // it is checked before both.
  EXPECT_EQ(rvqDeleteObj(4711, 3, classic), RC_API_BAD_DELTYPE);
}

// A stored backup version deleted by its id in a second transaction.
TEST_F(ApiSend, BackUpThenDeleteById) {
  ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({CAP_OBJECT_DEL}) + "\n"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/dir", "/doomed");
  ASSERT_EQ(sendObj(n, std::string(100, 'd'), 100), 0);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
  ASSERT_EQ(stored().size(), 1u);
  const uint64_t id = storedIds().at(0);
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrDelObjInfo info{};
  info.id.stVersion = 1;
  info.id.objId.hi = static_cast<uint32_t>(id >> 32);
  info.id.objId.lo = static_cast<uint32_t>(id);
  // The id comes from the server's own table and is split into two words, since the store is where
  // the test learns it.
  ASSERT_EQ(kvrDeleteObj(h_, dtBackupID, info), 0);
  ASSERT_EQ(endTxn(), 0);
  EXPECT_TRUE(stored().empty());
}


// Lent buffers: a handle with two of them, in multithread mode, on a server
// that takes large verbs.
class ApiLent : public ApiSend {
 protected:
  // start reads this flag before it opens the handle, so it has to be set this early.
  void SetUp() override { multithread_ = true; }
  void TearDown() override {
    // The handle is terminated first and the library set-up undone after it. h_ is cleared because
    // the base class leaves its value.
    ApiSend::TearDown();
    h_ = 0;
    kvrCleanUp(1);
  }
  // The helper sets the version of the out block, so a block can be used again for several
  // requests.
  int request(kvrRequestBufferOut_t* out) {
    kvrRequestBufferIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    out->stVersion = 1;
    return kvrRequestBuffer(&in, out);
  }
  int send(uint8_t slot, char* data, uint32_t n) {
    kvrSendBufferDataIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    in.bufferHandle = slot;
    in.dataPtr = data;
    in.numBytes = n;
    kvrSendBufferDataOut_t out{};
    return kvrSendBufferData(&in, &out);
  }
  int release(uint8_t slot, char* data) {
    kvrReleaseBufferIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    in.bufferHandle = slot;
    in.dataPtr = data;
    kvrReleaseBufferOut_t out{};
    return kvrReleaseBuffer(&in, &out);
  }
};

TEST_F(ApiLent, WithoutLentBuffersTheCallsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  kvrRequestBufferOut_t out{};
  char x = 0;
  // The handle was opened with no lent buffers, so each of the three calls is out of order
  // whatever its arguments are.
  EXPECT_EQ(request(&out), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(send(1, &x, 1), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(release(1, &x), RC_API_BAD_CALL_SEQUENCE);
}

TEST_F(ApiLent, AnObjectThroughLentBuffers) {
  ASSERT_NO_FATAL_FAILURE(start(kLargeVerbs, "", "", 2));
  kvrRequestBufferOut_t out{};
  EXPECT_EQ(request(&out), RC_API_BAD_CALL_SEQUENCE);  // no object yet
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/lent", "/obj");
  ASSERT_EQ(bind(n), 0);
  EXPECT_EQ(request(&out), RC_API_BAD_CALL_SEQUENCE);  // bound, not sending
  DataBlk blk{};
  blk.stVersion = 1;
  kvrObjAttr a = attr(3 * 1048564ull);
  // A handle with lent buffers takes no data block in the send, and kvrSendData is closed to it as
  // well. All data must go through the buffers.
  EXPECT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, &blk), RC_API_BUFFERS_IN_USE);
  ASSERT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, nullptr), 0);
  EXPECT_EQ(sendData("x"), RC_API_BAD_CALL_SEQUENCE);

  ASSERT_EQ(request(&out), 0);
  EXPECT_EQ(out.bufferLen, 1048564u);
  EXPECT_EQ(out.bufferHandle, 1);
  memset(out.dataPtr, 'L', 1048564);
  // One byte more than the buffer holds is refused, and the buffer stays with the caller, who can
  // send it with a correct length.
  EXPECT_EQ(send(out.bufferHandle, out.dataPtr, 1048565), RC_API_LENT_TOO_LONG);
  ASSERT_EQ(send(out.bufferHandle, out.dataPtr, 1048564), 0);  // still lent after 2043
  EXPECT_EQ(send(out.bufferHandle, out.dataPtr, 10), RC_API_NOT_LENT);  // sent already
  kvrRequestBufferOut_t empty{};
  ASSERT_EQ(request(&empty), 0);
  // A length of zero is a valid send. It gives the buffer back and adds no verb of its own, as the
  // count of three below shows.
  ASSERT_EQ(send(empty.bufferHandle, empty.dataPtr, 0), 0);
  kvrRequestBufferOut_t dropped{};
  ASSERT_EQ(request(&dropped), 0);
  // The pointer must match the one that was lent, not just the slot number: one byte off is
  // refused and the buffer remains lent.
  EXPECT_EQ(release(dropped.bufferHandle, dropped.dataPtr + 1), RC_API_NOT_LENT);
  // The handle cannot be terminated while a buffer is out. The refusal changes nothing, and the
  // object goes on to its normal end.
  EXPECT_EQ(kvrTerminate(h_), RC_API_BUFFERS_OUT);
  ASSERT_EQ(release(dropped.bufferHandle, dropped.dataPtr), 0);
  EXPECT_EQ(release(dropped.bufferHandle, dropped.dataPtr), RC_API_NOT_LENT);  // given back already
  // A slot never lent matches no data pointer, not even a null one.
  EXPECT_EQ(release(2, nullptr), RC_API_NOT_LENT);
  EXPECT_EQ(send(2, nullptr, 0), RC_API_NOT_LENT);

  kvrEndSendObjExOut_t totals{};
  totals.stVersion = 2;
  ASSERT_EQ(endObj(&totals), 0);
  EXPECT_EQ(totals.totalBytesSent.lo, 1048564u);
  EXPECT_EQ(request(&out), RC_API_BAD_CALL_SEQUENCE);  // the object has ended
  ASSERT_EQ(endTxn(), 0);

  const std::vector<Verb> verbs = received(VB_ExtData);
  // The first verb holds its 12-byte header and the 11 bytes that precede the data, 23 in all. The
  // second carries the full buffer, and the last is a header without data that closes the object.
  ASSERT_EQ(verbs.size(), 3u);
  const std::vector<unsigned char> start = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00,
                                            0x00, 0x00, 0x00, 0x17, 0x00, 0x02, 0x02, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(verbs[0].bytes, start);
  EXPECT_EQ(verbs[1].bytes.size(), 12u + 1048564u);
  EXPECT_EQ(verbs[2].bytes.size(), 12u);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].data.substr(11), std::string(1048564, 'L'));
}

TEST_F(ApiLent, AThirdRequestWaitsForAFreeBuffer) {
  ASSERT_NO_FATAL_FAILURE(start(kLargeVerbs, "", "", 2));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/lent", "/wait");
  ASSERT_EQ(bind(n), 0);
  kvrObjAttr a = attr(1000);
  ASSERT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, nullptr), 0);
  kvrRequestBufferOut_t one{}, two{}, three{};
  ASSERT_EQ(request(&one), 0);
  ASSERT_EQ(request(&two), 0);
  // The value -1 marks a request that has not returned. It is atomic because the waiting thread
  // writes it while this one reads it.
  std::atomic<int> rc{-1};
  std::thread waiter([&] { rc = request(&three); });
  // The pause gives the thread time to reach its wait, so that a request which returned at once
  // would be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rc.load(), -1);  // still waiting
  ASSERT_EQ(release(one.bufferHandle, one.dataPtr), 0);
  waiter.join();
  EXPECT_EQ(rc.load(), 0);
  // With both buffers lent, the one just released is the one the waiter must receive.
  EXPECT_EQ(three.bufferHandle, one.bufferHandle);
  ASSERT_EQ(release(two.bufferHandle, two.dataPtr), 0);
  ASSERT_EQ(release(three.bufferHandle, three.dataPtr), 0);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
}


// Groups on a server with logical grouping (bit 15), enhanced rename (18)
// and the enhanced end of a transaction (23).
class ApiGroup : public ApiSend {
 protected:
  // The limit of 300 is set above the 257 members tried later, so it is not the server's limit
  // that refuses them.
  void startGroups() {
    ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({15, 18, 23}) +
                                  "\ntxngrouplimit 300\n"));
  }
  int group(uint8_t action, kvrObjName* n = nullptr, const char* tag = nullptr,
            uint64_t leader = 0, uint32_t members = 0, dsStruct64_t* ids = nullptr) {
    kvrGroupHandlerIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    in.groupType = 2;
    in.actionType = action;
    in.leaderObjId.hi = static_cast<uint32_t>(leader >> 32);
    in.leaderObjId.lo = static_cast<uint32_t>(leader);
    std::string t = tag != nullptr ? tag : "";
    // A null tag is passed on as null and not as an empty string. The copy t must last until the
    // handler has returned.
    in.uniqueGroupTag = tag != nullptr ? t.data() : nullptr;
    in.objName = n;
    in.memberObjList.numObjId = members;
    in.memberObjList.objId = ids;
    kvrGroupHandlerOut_t out{};
    return kvrGroupHandler(&in, &out);
  }
};

TEST_F(ApiGroup, TheTemporaryLeaderTakesItsNameAtTheClose) {
  ASSERT_NO_FATAL_FAILURE(startGroups());
  kvrObjName leader = name("/grp", "/leader");
  EXPECT_EQ(group(KVR_GROUP_OPEN, &leader, "T1"), RC_API_BAD_CALL_SEQUENCE);  // no transaction
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  ASSERT_EQ(group(KVR_GROUP_OPEN, &leader, "T1"), 0);
  EXPECT_EQ(group(KVR_GROUP_OPEN, &leader, "T1"), RC_API_BAD_CALL_SEQUENCE);  // one per transaction
  // An archive object keeps its name; the next backup object leads. (A
  // directory: it goes to no storage destination, which one transaction
  // could not share with the backup.)
  kvrObjName arch = name("/grp", "/archived", KVR_OBJ_DIRECTORY);
  ASSERT_EQ(sendObj(arch, "", 0, stArchive), 0);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(sendObj(leader, "lead", 4), 0);
  ASSERT_EQ(endObj(), 0);
  kvrEndTxnExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = h_;
  in.vote = KVR_VOTE_COMMIT;
  kvrEndTxnExOut_t out{};
  out.stVersion = 1;
  // The extended end is needed here, because its out block is where the caller learns the id of
  // the group leader.
  ASSERT_EQ(kvrEndTxnEx(&in, &out), 0);
  const uint64_t leaderId = (static_cast<uint64_t>(out.groupLeaderObjId.hi) << 32) |
                            out.groupLeaderObjId.lo;
  EXPECT_NE(leaderId, 0u);
  auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  // Until the close, the leader is stored under a temporary name: a marker with the tag T1 is
  // added to the high-level name, and the low-level name stays.
  EXPECT_EQ(objs[0].hl + objs[0].ll, "/grp///KVR_TEMP_GROUP_LEADERT1/leader");
  ASSERT_EQ(stored(1).size(), 1u);
  EXPECT_EQ(stored(1)[0].hl + stored(1)[0].ll, "/grp/archived");

  // Members, then the close in a later transaction.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  std::vector<dsStruct64_t> ids(257);
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = {0, i + 1000};
  EXPECT_EQ(group(KVR_GROUP_ADD, nullptr, nullptr, leaderId, 257, ids.data()), RC_API_TXN_LIMIT);
  // A leader id of zero is refused, so members can be added only with the id that the end of the
  // opening transaction gave.
  EXPECT_EQ(group(KVR_GROUP_ADD, nullptr, nullptr, 0, 1, ids.data()), RC_INVALID_PARM);
  EXPECT_EQ(group(1, &leader), RC_INVALID_PARM);  // BEGIN is not the caller's
  EXPECT_EQ(group(KVR_GROUP_CLOSE, nullptr, "T1"), RC_INVALID_PARM);
  ASSERT_EQ(group(KVR_GROUP_CLOSE, &leader, "T1"), 0);
  EXPECT_EQ(state(), AN_ST_TXN_MC);
  ASSERT_EQ(endTxn(), 0);
  objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].hl + objs[0].ll, "/grp/leader");
  const std::vector<Verb> renames = received(VB_BackRenameEnhanced);
  // The close goes to the server as a single rename from the temporary name to the real one, with
  // the merge field set.
  ASSERT_EQ(renames.size(), 1u);
  static const unsigned oMerge = cuFieldOff(VB_BackRenameEnhanced, "merge");
  EXPECT_EQ(renames[0].bytes[oMerge], 1);

  // A new transaction may open a group again.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // The tag may be left out, and a transaction that opens a group but sends no leader still ends
  // without an error.
  EXPECT_EQ(group(KVR_GROUP_OPEN, &leader), 0);
  EXPECT_EQ(endTxn(), 0);
  rvqGroupHandlerIn_t classic{};
  classic.rvqHandle = h_;
  classic.actionType = KVR_GROUP_OPEN;
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // The classic block is refused here because it names no object. The transaction is not harmed
  // and ends normally.
  EXPECT_EQ(rvqGroupHandler(&classic), RC_INVALID_PARM);
  EXPECT_EQ(endTxn(), 0);
}


// Encrypted objects: a key the library generates for the session, AES.
TEST_F(ApiSend, EncryptedObjectsStartWithTheEncryptionHeader) {
  ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({33}) +
                                    "\ncompression client\n",
                                "ENCRYPTKEY GENERATE\nENCRYPTIONTYPE AES128\n"
                                "INCLUDE.ENCRYPT /apifs/enc/*\nCOMPRESSION YES\n"));
  ASSERT_EQ(data()->encryptFlags, 0xC2);
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  struct Case {
    const char* ll;
    size_t size;
    uint8_t compressByte;
  };
  const Case kCases[] = {{"/plain", 100, 0}, {"/packed", 5000, 2}};
  const std::string text(5000, 's');
  for (const Case& c : kCases) {
    kvrObjName n = name("/enc", c.ll);
    ASSERT_EQ(sendObj(n, text.substr(0, c.size), c.size), 0) << c.ll;
    kvrEndSendObjExOut_t out{};
    out.stVersion = 2;
    ASSERT_EQ(endObj(&out), 0) << c.ll;
    EXPECT_EQ(out.encryptionType, 2 | 8) << c.ll;
    EXPECT_EQ(out.objCompressed, c.compressByte != 0 ? 1u : 0u) << c.ll;
  }
  kvrObjName clear = name("/clear", "/f");
  // This name lies outside the INCLUDE.ENCRYPT pattern, so within the same transaction it is sent
  // unencrypted.
  ASSERT_EQ(sendObj(clear, "in clear", 8), 0);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& s = objs[i].data;
    ASSERT_GE(s.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), 0x80) << i;
    EXPECT_EQ(s[1], 3) << i;
    EXPECT_EQ(s[2], kCases[i].compressByte) << i;
    // The header carries the same value that the session holds in encryptFlags, checked at the
    // start of the test.
    EXPECT_EQ(static_cast<unsigned char>(s[3]), 0xC2) << i;
    // A run of 50 equal letters would be found in either object if any longer piece of the text
    // had been sent as it was.
    EXPECT_EQ(s.find(std::string(50, 's')), std::string::npos) << i;  // nothing in clear
  }
  EXPECT_EQ(objs[2].data.substr(11), "in clear");

  // The session's key deciphers the plain object back to the structured
  // header and the caller's bytes.
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_AES, &rc);
  ASSERT_NE(c, nullptr) << rc;
  ASSERT_EQ(c->encDataInit(CRYPT_DECRYPT, data()->generatedKey), 0);
  // The first ten bytes are the encryption header and are not enciphered, so the cipher text
  // starts behind them.
  std::string cipher = objs[0].data.substr(10);
  // The room beyond the cipher's length is what the cipher object itself says it may add.
  std::vector<unsigned char> plain(cipher.size() + c->encGetMaxResLen());
  uint32_t n = 0;
  ASSERT_EQ(c->encData(1, reinterpret_cast<unsigned char*>(cipher.data()),
                       static_cast<uint32_t>(cipher.size()), plain.data(), &n),
            0);
  delete_Crypto(c);
  // The result is the ten-byte structured header and the 100 data bytes. There is no leading
  // compression byte, as that information stands in the encryption header.
  ASSERT_EQ(n, 110u);
  EXPECT_EQ(std::string(plain.begin() + 10, plain.begin() + 110), text.substr(0, 100));
}


// Large verbs: compressed output fills extended data verbs.
TEST_F(ApiSend, ACompressedObjectOnLargeVerbs) {
  ASSERT_NO_FATAL_FAILURE(start(kLargeVerbs + "compression client\n", "COMPRESSION YES\n"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/cmp", "/large");
  const size_t call = 1u << 20;
  std::string text(call, '\0');
  uint32_t x = 7;
  for (char& ch : text) {
    x = x * 1103515245u + 12345u;
    // Sixteen letters in random order shrink under compression, but not by much. The output stays
    // large enough to fill more than one verb, which a text of equal letters would not do.
    ch = static_cast<char>('a' + (x >> 27) % 16);
  }
  ASSERT_EQ(sendObj(n, "", 3 * call), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sendData(text), 0) << i;
  kvrEndSendObjExOut_t out{};
  out.stVersion = 2;
  ASSERT_EQ(endObj(&out), 0);
  EXPECT_EQ(out.objCompressed, 1u);
  EXPECT_EQ(out.totalBytesSent.lo, 3 * call);
  ASSERT_EQ(endTxn(), 0);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  // The three calls form one stream, so expanding the object gives the header once and the text
  // three times.
  EXPECT_EQ(expand(objs[0].data.substr(1), 4 * call), kStructHdr + text + text + text);
  EXPECT_GT(received(VB_ExtData).size(), 1u);
}


// The classic family: the same road through converted blocks.
TEST_F(ApiSend, ClassicSendCalls) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(rvqBeginTxn(h_), 0);
  S_rvqObjName n{};
  strcpy(n.fs, kFs);
  strcpy(n.hl, "/classic");
  strcpy(n.ll, "/arch");
  n.objType = KVR_OBJ_FILE;
  kvrBindMCOut_t bound{};
  ASSERT_EQ(rvqBindMC(h_, &n, stArchive, &bound), 0);
  EXPECT_STREQ(bound.mcName, "DEFAULT");
  rvqObjAttr a{};
  a.stVersion = 2;
  a.sizeEstimate.lo = 5;
  std::string bytes = "hello";
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = bytes.data();
  blk.bufferLen = 5;
  // An archive without its data block is refused by its version check. The object is not opened,
  // and the same call with the block succeeds.
  EXPECT_EQ(rvqSendObj(h_, stArchive, nullptr, &n, &a, &blk), RC_API_BAD_VERSION);
  std::string descr = "classic copy";
  rvqArchiveData ad{};
  ad.stVersion = 1;
  ad.descr = descr.data();
  ASSERT_EQ(rvqSendObj(h_, stArchive, &ad, &n, &a, &blk), 0);
  EXPECT_EQ(blk.numBytes, 5u);
  rvqEndSendObjExIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = h_;
  rvqEndSendObjExOut_t out{};
  out.stVersion = 1;
  out.encryptionType = 0x55;  // a version-1 block has no such field to fill
  ASSERT_EQ(rvqEndSendObjEx(&in, &out), 0);
  EXPECT_EQ(out.totalBytesSent.lo, 5u);
  EXPECT_EQ(out.encryptionType, 0x55);
  rvqEndTxnExIn_t tin{};
  tin.stVersion = 1;
  tin.rvqHandle = h_;
  tin.vote = KVR_VOTE_COMMIT;
  rvqEndTxnExOut_t tout{};
  // The 99 shows that the zero below was set by the call.
  tout.reason = 99;
  ASSERT_EQ(rvqEndTxnEx(&tin, &tout), 0);
  EXPECT_EQ(tout.reason, 0);
  const auto copies = stored(1);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].description, "classic copy");
  EXPECT_EQ(copies[0].data.substr(11), "hello");
}


// Image data objects on a server with bit 23: the structured header goes in
// the insert, the stream holds the caller's bytes alone.
TEST_F(ApiSend, ImageDataCarriesItsHeaderInTheInsert) {
  ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({15, 23}) + "\n"));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/img", "/vol", 16);
  ASSERT_EQ(sendObj(n, "volume data", 11), 0);
  kvrEndSendObjExOut_t out{};
  out.stVersion = 2;
  ASSERT_EQ(endObj(&out), 0);
  EXPECT_EQ(out.totalBytesSent.lo, 11u);  // no framing of the library's to take off
  ASSERT_EQ(endTxn(), 0);
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 1u);
  // Nothing stands before the data here, so the comparison needs no substr(11), and the total
  // above has nothing to take off.
  EXPECT_EQ(objs[0].data, "volume data");
  const std::vector<Verb> inserts = received(VB_BackInsEnhanced);
  ASSERT_EQ(inserts.size(), 1u);
  const std::string insert(inserts[0].bytes.begin(), inserts[0].bytes.end());
  // The insert holds the header together with the zero byte that would otherwise open the stream.
  EXPECT_NE(insert.find(std::string(1, '\0') + kStructHdr), std::string::npos);
}


// With the test flag APIDATAFILE every object's sent data also goes to a
// file named by its low-level name in the log directory, closed with the
// object.
TEST_F(ApiSend, TestFlagCopiesTheSentData) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The flag is a global of the whole process. It is saved and put back so that later tests run
  // without it.
  const TestFlag saved = TEST_APIDATAFILE;
  TEST_APIDATAFILE.set = 1;
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  // The second object is longer than one verb of 32764 bytes, so its copy must be put together
  // from several.
  const std::string big(70000, 'b');
  struct Case {
    const char* ll;
    std::string data;
  } const kCases[] = {{"/small", "sent bytes"}, {"/big", big}};
  for (const Case& c : kCases) {
    kvrObjName n = name("/dir", c.ll);
    ASSERT_EQ(sendObj(n, c.data, c.data.size()), 0) << c.ll;
    ASSERT_EQ(endObj(), 0) << c.ll;
  }
  ASSERT_EQ(endTxn(), 0);
  TEST_APIDATAFILE = saved;
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string file = inst_->dir().file("log") + kCases[i].ll + ".SEND";
    const std::string copy = testsupport::readFile(file);
    EXPECT_EQ(copy.size(), objs[i].data.size()) << file;
    // A plain comparison is used so that a failure does not print 70000 characters.
    EXPECT_TRUE(copy == objs[i].data) << file;
  }
  // Without the flag no file is written.
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/dir", "/unflagged");
  ASSERT_EQ(sendObj(n, "x", 1), 0);
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
  EXPECT_NE(access(inst_->dir().file("log/unflagged.SEND").c_str(), F_OK), 0);
}

// The copy of the sent data goes into the log directory, which others may
// write to: a link, a FIFO, another user's file or a second name planted at
// a copy's name is refused at once and left as it was (the send goes on),
// while an object whose name nothing holds gets its copy, the owner's alone.
TEST_F(ApiSend, APlantedFileAtTheTestFileNameIsRefusedPromptly) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file is planted by root";
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string log = inst_->dir().file("log");
  // The directories are opened up so that other users can reach the log directory and write to it,
  // which is the situation under test.
  ASSERT_EQ(chmod(inst_->dir().path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(log.c_str(), 0777), 0);
  const std::string target = inst_->dir().write("victim", "keep\n");
  // The ordinary object first, then one whose name holds each planted kind.
  const auto nameOf = [](size_t i) {
    return i == 0 ? std::string("/ordinary") : "/p" + std::to_string(i);
  };
  const size_t kinds = std::size(testsupport::kPlantedCases);
  for (size_t i = 1; i <= kinds; ++i)
    ASSERT_TRUE(testsupport::plant(testsupport::kPlantedCases[i - 1].kind,
                                   log + nameOf(i) + ".SEND", target))
        << testsupport::kPlantedCases[i - 1].what;
  const TestFlag saved = TEST_APIDATAFILE;
  TEST_APIDATAFILE.set = 1;
  // A mask of 022 would let others read a new file. The mode of 0600 found below must therefore
  // come from the library and not from the mask.
  const mode_t oldMask = umask(022);
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  for (size_t i = 0; i <= kinds; ++i) {
    kvrObjName n = name("/dir", nameOf(i).c_str());
    // The send succeeds for the planted names as well: failing to write the copy does not fail the
    // object.
    ASSERT_EQ(sendObj(n, "sent bytes", 10), 0) << i;
    ASSERT_EQ(endObj(), 0) << i;
  }
  ASSERT_EQ(endTxn(), 0);
  umask(oldMask);
  TEST_APIDATAFILE = saved;
  const auto objs = stored();
  ASSERT_EQ(objs.size(), kinds + 1);
  // The planted link and second name lead to this file, so its content shows whether a copy was
  // written through one of them.
  EXPECT_EQ(testsupport::readFile(target), "keep\n");
  const std::string ordinary = log + "/ordinary.SEND";
  EXPECT_TRUE(testsupport::readFile(ordinary) == objs[0].data);  // as the server keeps it
  struct stat st;
  // lstat looks at the name itself, so a link in place of the file would not pass as the file
  // behind it.
  ASSERT_EQ(lstat(ordinary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (size_t i = 1; i <= kinds; ++i)
    EXPECT_TRUE(testsupport::stillAsPlanted(testsupport::kPlantedCases[i - 1].kind,
                                            log + nameOf(i) + ".SEND"))
        << testsupport::kPlantedCases[i - 1].what;
}

// Image data of a session that generates its key is encrypted only under
// the test flag ENABLEIMAGEENCRYPT, and then carries its header in the
// data, as every encrypted object does.
TEST_F(ApiSend, TestFlagEncryptsImageData) {
  ASSERT_NO_FATAL_FAILURE(start("funcmap " + testsupport::funcMapHex({15, 23, 33}) + "\n",
                                "ENCRYPTKEY GENERATE\nENCRYPTIONTYPE AES128\n"
                                "INCLUDE.ENCRYPT /apifs/img/*\n"));
  const TestFlag saved = TEST_ENABLEIMAGEENCRYPT;
  struct Case {
    const char* ll;
    bool flag;
    uint8_t encryptionType;
  } const kCases[] = {{"/clear", false, 0}, {"/secret", true, 2 | 8}};
  for (const Case& c : kCases) {
    // Each object gets a transaction of its own with the flag set before it begins, so the flag is
    // the one difference between the two.
    TEST_ENABLEIMAGEENCRYPT.set = c.flag ? 1 : 0;
    ASSERT_EQ(kvrBeginTxn(h_), 0);
    kvrObjName n = name("/img", c.ll, 16);
    ASSERT_EQ(sendObj(n, "volume data", 11), 0) << c.ll;
    kvrEndSendObjExOut_t out{};
    out.stVersion = 2;
    ASSERT_EQ(endObj(&out), 0) << c.ll;
    EXPECT_EQ(out.encryptionType, c.encryptionType) << c.ll;
    ASSERT_EQ(endTxn(), 0) << c.ll;
  }
  TEST_ENABLEIMAGEENCRYPT = saved;
  const auto objs = stored();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].data, "volume data");
  ASSERT_GE(objs[1].data.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(objs[1].data[0]), 0x80);
  EXPECT_EQ(objs[1].data.find("volume data"), std::string::npos);
  const std::vector<Verb> inserts = received(VB_BackInsEnhanced);
  ASSERT_EQ(inserts.size(), 2u);
  const std::string hdr = std::string(1, '\0') + kStructHdr;
  // The clear image carries its structured header in the insert, and the encrypted one does not,
  // as its header goes in front of the enciphered data.
  EXPECT_NE(std::string(inserts[0].bytes.begin(), inserts[0].bytes.end()).find(hdr),
            std::string::npos);
  EXPECT_EQ(std::string(inserts[1].bytes.begin(), inserts[1].bytes.end()).find(hdr),
            std::string::npos);
}

// Single-thread mode cannot wait for a buffer: a request with every buffer
// lent fails at once, and gives back the verb buffer it took, so that the
// session's pool does not run dry.
TEST_F(ApiLent, AFailedRequestGivesItsVerbBufferBack) {
  // This undoes what SetUp chose, so start skips the multithreaded set-up and the handle runs in
  // single-thread mode.
  multithread_ = false;
  ASSERT_NO_FATAL_FAILURE(start(kLargeVerbs, "", "", 1));
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  kvrObjName n = name("/lent", "/one");
  ASSERT_EQ(bind(n), 0);
  kvrObjAttr a = attr(1000);
  ASSERT_EQ(kvrSendObj(h_, stBackup, nullptr, &n, &a, nullptr), 0);
  kvrRequestBufferOut_t one{}, more{};
  ASSERT_EQ(request(&one), 0);
  // Eight refusals in a row would use up a small pool if each kept the verb buffer it had taken.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(request(&more), RC_API_BUFFER_MISMATCH) << i;
  ASSERT_EQ(release(one.bufferHandle, one.dataPtr), 0);
  // The successful rounds need a verb buffer each time, so they fail if the refusals above did not
  // give theirs back.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(request(&one), 0) << i;
    ASSERT_EQ(send(one.bufferHandle, one.dataPtr, 10), 0) << i;
  }
  ASSERT_EQ(endObj(), 0);
  ASSERT_EQ(endTxn(), 0);
}

}  // namespace
