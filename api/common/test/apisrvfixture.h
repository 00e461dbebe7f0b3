// A session of one node on the stand-in server for the tests of the
// maintenance calls: the server with a profile and a transcript, the
// library's installation, a signed-on handle with the node's file space
// registered, and readers of the verbs the server received and of the
// objects it stores.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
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
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"

namespace apitest {

constexpr char kSrvNode[] = "MAINTNODE";
constexpr char kSrvPassword[] = "maintpw1";
constexpr char kSrvFs[] = "/maintfs";

// One verb the server received, from its transcript.
using ReceivedVerb = testsupport::TranscriptVerb;

// While it lives, every verb of one code the session sends fails as a
// verb without a send buffer does (nothing goes out); other verbs go out.
// One at a time per process.
class FailingSend {
 public:
  FailingSend(Sess_o* sess, unsigned code) : sess_(sess) {
    code_() = code;
    send_() = sess->sessSendVerb;
    sess->sessSendVerb = [](Sess_o* ss, unsigned char* v) -> int {
      if (cuVerbCode(v) != code_()) return send_()(ss, v);
      ss->sessRetBuffer(ss, v);
      return -72;
    };
  }
  ~FailingSend() { sess_->sessSendVerb = send_(); }
  FailingSend(const FailingSend&) = delete;
  FailingSend& operator=(const FailingSend&) = delete;

 private:
  static unsigned& code_() {
    static unsigned c = 0;
    return c;
  }
  using Send = int (*)(Sess_o*, unsigned char*);
  static Send& send_() {
    static Send s = nullptr;
    return s;
  }
  Sess_o* sess_;
};

class ServerSession : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != 0) kvrTerminate(h_);
  }

  void start(const std::string& profile = "") {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir_.file("srv"), kSrvNode, kSrvPassword),
              0);
    dir_.write("profile", profile);
    server_ = testsupport::startServerOnOptionPort(
        RVQSERVER_PATH, dir_, {"--address", "127.0.0.1", "--transcript", dir_.file("transcript")});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n");
    InitBlock init(kSrvNode, kSrvPassword);
    ASSERT_EQ(kvrInitEx(&h_, init.block(), &init.out), 0);
    ASSERT_NO_FATAL_FAILURE(registerFileSpace(data(), kSrvFs));
  }

  DSDATA* data() {
    DSDATA* d = apitest::anchorData(h_);
    EXPECT_NE(d, nullptr) << "no session of handle " << h_;
    return d;
  }
  uint16_t state() { return data()->state; }

  static kvrObjName name(const char* hl, const char* ll, const char* fs = kSrvFs) {
    kvrObjName n{};
    snprintf(n.fs, sizeof n.fs, "%s", fs);
    snprintf(n.hl, sizeof n.hl, "%s", hl);
    snprintf(n.ll, sizeof n.ll, "%s", ll);
    n.objType = KVR_OBJ_FILE;
    return n;
  }

  // Stores one object without data, with the given object information, in
  // a transaction of its own.
  int store(const char* hl, const char* ll, kvrSendType type = stBackup,
            const char* descr = nullptr, const std::string& objInfo = "") {
    kvrObjName n = name(hl, ll);
    int rc = kvrBeginTxn(h_);
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    if (rc == 0) rc = kvrBindMC(h_, &n, type, &bound);
    kvrObjAttr a{};
    a.stVersion = 3;
    std::string info = objInfo;
    a.objInfo = info.empty() ? nullptr : info.data();
    a.objInfoLen = static_cast<uint16_t>(info.size());
    kvrArchiveData ad{};
    ad.stVersion = 1;
    std::string d = descr != nullptr ? descr : "";
    ad.descr = descr != nullptr ? d.data() : nullptr;
    if (rc == 0) rc = kvrSendObj(h_, type, type == stArchive ? &ad : nullptr, &n, &a, nullptr);
    if (rc == 0) rc = kvrEndSendObj(h_);
    uint16_t reason = 0;
    if (rc == 0) rc = kvrEndTxn(h_, KVR_VOTE_COMMIT, &reason);
    return rc != 0 ? rc : reason;
  }

  int endTxn(uint8_t vote = KVR_VOTE_COMMIT, uint16_t* reason = nullptr) {
    uint16_t r = 0;
    return kvrEndTxn(h_, vote, reason != nullptr ? reason : &r);
  }

  // The verbs of the code the server received so far.
  std::vector<ReceivedVerb> received(unsigned code) {
    return testsupport::receivedVerbs(dir_.file("transcript"), code);
  }

  // The node's stored objects of a kind (0 backup, 1 archive) with their
  // ids, in insertion order.
  struct Stored {
    uint64_t objId;
    std::string hl, ll;
  };
  std::vector<Stored> stored(int kind) {
    std::vector<Stored> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT objId, hl, ll FROM versions WHERE kind = ?2 AND node = ?1"
                             " ORDER BY objId",
                             -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, kSrvNode, -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 2, kind);
        while (sqlite3_step(st) == SQLITE_ROW)
          out.push_back({static_cast<uint64_t>(sqlite3_column_int64(st, 0)),
                         testsupport::sqliteBlob(st, 1), testsupport::sqliteBlob(st, 2)});
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<Installation> inst_;
  uint32_t h_ = 0;
};

}  // namespace apitest
