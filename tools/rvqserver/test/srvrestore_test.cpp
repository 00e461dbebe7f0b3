/*
 * Stores backup versions straight into a server inventory, then fetches them with the client's
 * restore and retrieve calls and compares names and bytes with what was stored. The first fixture
 * runs SrvConn on a thread at one end of a socketpair, with the client session at the other, and
 * logs which verbs share a write. The last test runs the server itself and goes through a real
 * sign-on. In each test the data is committed before the server side starts.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/cu/curestor.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvclient.h"
#include "tools/rvqserver/test/srvtestio.h"

namespace {

// The server's end of the socketpair that notes the verbs of each write.
class WriteLogIo : public FdIo {
 public:
  using FdIo::FdIo;
  // Walks the verbs of one write by their own lengths, then passes the bytes on unchanged. A long
  // header (byte 2 is 8) needs 12 bytes to be read and a short one 4, hence the two-part loop
  // condition. The walk relies on a write starting at the start of a verb.
  int writeAll(const unsigned char* data, size_t len) override {
    std::vector<unsigned> codes;
    for (size_t at = 0; at + 12 <= len || (at + 4 <= len && data[at + 2] != 8);) {
      const bool ext = data[at + 2] == 8;
      codes.push_back(ext ? GetFour(data + at + 4) : data[at + 2]);
      const size_t n = ext ? GetFour(data + at + 8) : GetTwo(data + at);
      // A zero length would keep the walk on the same spot forever.
      if (n == 0) break;
      at += n;
    }
    {
      // The server thread writes while the test thread takes, so both lock. Noting the codes
      // before sending means that a client which has received a verb will find its write in the
      // log.
      std::lock_guard<std::mutex> g(mu_);
      writes_.push_back(codes);
    }
    return FdIo::writeAll(data, len);
  }
  // The verb codes of each write so far, and no more of them.
  std::vector<std::vector<unsigned>> take() {
    std::lock_guard<std::mutex> g(mu_);
    // Moving the vector out leaves the log empty, so the next take shows only later writes.
    return std::move(writes_);
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<unsigned>> writes_;
};

// A no-query restore through a connection of the server, from versions
// stored in its inventory: the bytes that come back are those stored.
class SrvRestoreInvTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    setFuncMap({});
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
    SrvFileSpace fs;
    fs.node = "NODE1";
    fs.name = "/home";
    ASSERT_EQ(inv->addFileSpace(fs, &fsID), RC_OK);
  }
  void TearDown() override {
    // Shutting down the client's end lets the server's run come to an end; without it join could
    // wait forever. The join comes before the fixture's members go, since the thread uses store,
    // profile and io.
    shutdown(fds[0], SHUT_RDWR);
    if (server.joinable()) server.join();
    CuSessionTest::TearDown();
  }
  // One committed backup version of hl and ll with bytes as its data; its id
  // goes into ids.
  void backUp(const std::string& hl, const std::string& ll, const std::string& bytes) {
    std::unique_ptr<SrvTxn> txn = store->begin();
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = fsID;
    v.hl = hl;
    v.ll = ll;
    v.objType = 1;
    v.objInfo = "info:" + ll;
    dateLocal(&v.insDate);
    v.objId = inv->newObjId();
    // An empty object gets no data at all: v.data stays as constructed, and the restore must still
    // send the object's header and end.
    if (!bytes.empty()) ASSERT_EQ(inv->appendData(*txn, bytes.data(), bytes.size(), &v.data), 0);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
    ASSERT_EQ(txn->commit(), RC_OK);
    // The id kept is the one addVersion hands out, not v.objId; the retrieve asks for objects by
    // it.
    ids.push_back(id);
  }
  void serve() {
    // Made before the thread starts and owned by the fixture, so the test can read the write log
    // while the connection is running.
    io = std::make_unique<WriteLogIo>(fds[1]);
    server = std::thread([this] {
      SrvLog log(stderr);
      SrvConn conn(1, profile, store.get(), log, nullptr);
      conn.assumeSignedOn("NODE1");
      conn.run(*io);
    });
  }
  // hl + ll and the data of every object of the stream, "|" between them.
  std::string restore(const char* hl, unsigned char procSubDirs) {
    fileSpec_t* spec = fmNewFileSpec("/home", hl, "/*");
    spec->fsID = fsID;
    spec->bIsFSCaseSensitive = 1;
    RestartOpts_t ro{};
    // The third byte selects the depth: the tests pass 1 to include subdirectories and 2 for the
    // named level alone.
    const unsigned char options[] = {2, 2, procSubDirs, 0, 1, 0, 0, 0, 0, 0, 0};
    int rc = cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, options,
                            sizeof options, nullptr, nullptr, nullptr, nullptr);
    fmDeleteFileSpec(spec);
    if (rc != 0) return "send failed";
    std::string got;
    // The bound ends the test if the end verb never comes. Failures are returned as text after
    // what was received so far, so the comparison shows how far the stream got.
    for (int i = 0; i < 1000; ++i) {
      unsigned char* v = nullptr;
      unsigned code = 0;
      if (cuRecvVerb(sess, &v, &code) != 0) return got + "receive failed";
      if (code == VB_BackInsNormEnhanced) {
        // d is the place of a descriptor: a two-byte offset counted from byte 104, then a two-byte
        // length. Offset 11 with length 5 picks bytes 115 to 119.
        auto field = [&](unsigned d) {
          return std::string(reinterpret_cast<char*>(v) + 104 + GetTwo(v + d), GetTwo(v + d + 2));
        };
        got += "|" + field(22) + field(26) + "=";
      } else if (code == VB_Data) {
        got.append(reinterpret_cast<char*>(v) + 4, cuVerbLen(v) - 4);
      } else if (code == VB_EndNoQueryRestore) {
        return got;
      } else if (code != VB_EndObjData) {
        return got + "unexpected verb";
      }
    }
    return got + "no end";
  }

  testsupport::TempDir dir;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  unsigned fsID = 0;
  std::vector<uint64_t> ids;
  SrvProfile profile;
  std::unique_ptr<WriteLogIo> io;
  std::thread server;
};

TEST_F(SrvRestoreInvTest, SubtreeComesBackAsStored) {
  backUp("/home/user/", "a.txt", "alpha");
  backUp("/home/user/sub/", "b.txt", std::string(70000, 'b'));
  // Shares the leading characters of /home/user without lying below it, so a plain prefix match
  // would wrongly restore it.
  backUp("/home/userx/", "c.txt", "not below /home/user");
  // Stored last but expected before sub/b.txt: the stream does not follow the order of storing.
  backUp("/home/user/", "empty", "");
  serve();
  const std::string want =
      "|/home/user/a.txt=alpha|/home/user/empty=|/home/user/sub/b.txt=" + std::string(70000, 'b');
  EXPECT_EQ(restore("/home/user", 1), want);
  // Without subdirectories only the named level.
  EXPECT_EQ(restore("/home/user", 2), "|/home/user/a.txt=alpha|/home/user/empty=");
}

TEST_F(SrvRestoreInvTest, AnObjectsSmallVerbsGoOutWithTheVerbAfterThem) {
  // The header and end of each object and the short data verbs are written
  // with the verbs that follow them, not each by itself: a write ends with
  // the stream's end (or once 256 KiB are held).
  backUp("/home/user/", "a.txt", "alpha");
  backUp("/home/user/", "empty", "");
  backUp("/home/user/sub/", "b.txt", std::string(70000, 'b'));
  serve();
  EXPECT_EQ(
      restore("/home/user", 1),
      "|/home/user/a.txt=alpha|/home/user/empty=|/home/user/sub/b.txt=" + std::string(70000, 'b'));
  const unsigned H = VB_BackInsNormEnhanced, E = VB_EndObjData, D = VB_Data;
  // One inner list means one write. The 70000 bytes take three data verbs, and everything together
  // stays well below 256 KiB, so nothing goes out before the end verb.
  const std::vector<std::vector<unsigned>> want = {{H, D, E, H, E, H, D, D, D, E, VB_EndNoQueryRestore}};
  EXPECT_EQ(io->take(), want);
  // The same in a retrieve of the three.
  ASSERT_EQ(cuObjRtrv(sess, ids.data(), static_cast<uint16_t>(ids.size()), 0x0B, 1), 0);
  std::string got;
  for (int i = 0; i < 100; ++i) {
    unsigned char* v = nullptr;
    unsigned code = 0;
    ASSERT_EQ(cuRecvVerb(sess, &v, &code), 0);
    if (code == VB_Data) got.append(reinterpret_cast<char*>(v) + 4, cuVerbLen(v) - 4);
    if (code == VB_EndTxn) break;
  }
  // The empty object adds nothing here; it shows only as a begin directly followed by an end in
  // the verb list below.
  EXPECT_EQ(got, "alpha" + std::string(70000, 'b'));
  const unsigned B = VB_BeginObjData;
  const std::vector<std::vector<unsigned>> wantRetrieve = {{B, D, E, B, E, B, D, D, D, E, VB_EndTxn}};
  EXPECT_EQ(io->take(), wantRetrieve);
}

// rvqserver itself, signed on with large buffers agreed: an object above
// 32,768 bytes comes back in ExtData verbs and joins to the stored bytes.
class SrvRestoreLargeTest : public srvtest::ClientSessionTest {};

TEST_F(SrvRestoreLargeTest, LargeBuffersAgreedAtSignOnCarryExtData) {
  const std::string bytes(3 * 1048576 / 2, 'x');
  unsigned fsID = 0;
  {
    // The block's end destroys the transaction, the inventory and the store in that order, so the
    // test holds none of them open while the server runs.
    std::unique_ptr<SrvStore> store;
    std::unique_ptr<SrvInventory> inv;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
    SrvFileSpace fs;
    fs.node = srvtest::kNode;
    fs.name = "/home";
    ASSERT_EQ(inv->addFileSpace(fs, &fsID), RC_OK);
    std::unique_ptr<SrvTxn> txn = store->begin();
    SrvVersion v;
    v.node = srvtest::kNode;
    v.fsID = fsID;
    v.hl = "/home/user/";
    v.ll = "big";
    v.objType = 1;
    dateLocal(&v.insDate);
    v.objId = inv->newObjId();
    ASSERT_EQ(inv->appendData(*txn, bytes.data(), bytes.size(), &v.data), RC_OK);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
    ASSERT_EQ(txn->commit(), RC_OK);
  }
  // Capabilities 5 (large buffers) and 6 (enhanced sign-on).
  ASSERT_NO_FATAL_FAILURE(start("funcmap 06000000000000000000000000000000\n"));
  // The session takes its buffer size from the options when it starts.
  opts = testsupport::tcpClientOptions(server->port(), srvtest::kNode);
  opts->opt.LARGECOMMBUFFERS = 1;
  sess = new_SessionObject(opts.get(), 1);
  ASSERT_NE(sess, nullptr);
  sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(srvtest::kNode));
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, srvtest::kTypeClient);
  sess->sessSetUint8(sess, SESS_ID_TYPE, srvtest::kIdNode);
  sess->sessSetPassword(sess, const_cast<char*>(srvtest::kNodePswd));
  sess->sessFillSCBstartUp(sess, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT,
                           opts->opt.NODENAME, COMM_TCPIP, 1, opts->opt.LANGUAGE, nullptr);
  ASSERT_EQ(sess->sessInit(sess), 0);
  sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 1);
  ASSERT_EQ(OpenSess(sess), 0) << server->log();

  fileSpec_t* spec = fmNewFileSpec("/home", "/home/user", "/*");
  spec->fsID = fsID;
  spec->bIsFSCaseSensitive = 1;
  RestartOpts_t ro{};
  ASSERT_EQ(cuNoQryRestore(sess, spec, nullptr, nullptr, &ro, NQR_START, nullptr, 0, nullptr,
                           nullptr, nullptr, nullptr),
            0);
  fmDeleteFileSpec(spec);
  std::string got;
  unsigned extVerbs = 0, endCode = 0;
  // Stops at the end verb or after 100 verbs. Data in plain VB_Data verbs would be passed over,
  // leaving got short and failing the comparison at the end.
  for (int i = 0; i < 100 && endCode == 0; ++i) {
    unsigned char* v = nullptr;
    unsigned code = 0;
    ASSERT_EQ(cuRecvVerb(sess, &v, &code), 0) << server->log();
    if (code == VB_ExtData) {
      ++extVerbs;
      got.append(reinterpret_cast<char*>(v) + 12, cuVerbLen(v) - 12);
    } else if (code == VB_EndNoQueryRestore) {
      endCode = code;
      EXPECT_EQ(v[4], 0);
    }
  }
  EXPECT_EQ(endCode, unsigned{VB_EndNoQueryRestore});
  // 1,572,864 bytes in two verbs means at least 786,432 in one of them, far more than the two-byte
  // length of a short header can express.
  EXPECT_EQ(extVerbs, 2u);
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not the megabytes
  // themselves.
  EXPECT_TRUE(got == bytes) << got.size();
}

}  // namespace
