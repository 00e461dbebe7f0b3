// A signed-on handle of the interface library against the stand-in server
// (with a transcript of the verbs it received) in a temporary installation,
// for the restore, query and file-space tests; and a script that stands in
// for the server's side of one session, so that a test can hand the library
// a stream the server would never send.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <deque>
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
#include "common/filem/corrstable.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace apitest {

constexpr char kNode[] = "GETNODE";
constexpr char kPassword[] = "getpass1";
constexpr char kFs[] = "/getfs";

// A short verb of code with the given bytes after its 4-byte header.
inline std::vector<unsigned char> shortVerb(unsigned code, const std::string& body) {
  std::vector<unsigned char> v(4 + body.size());
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  memcpy(v.data() + 4, body.data(), body.size());
  return v;
}
inline std::string u32(uint32_t x) {
  std::string s(4, '\0');
  SetFour(reinterpret_cast<unsigned char*>(s.data()), x);
  return s;
}

// The server's side of a session, scripted: receives give the queued verbs
// in order, sends are recorded. One script at a time per process.
class Script {
 public:
  explicit Script(Sess_o* sess) : sess_(sess) {
    current() = this;
    recv_ = sess->sessRecvVerb;
    send_ = sess->sessSendVerb;
    sess->sessRecvVerb = [](Sess_o*, unsigned char** v) -> int {
      Script* s = current();
      if (s->queue_.empty()) return 136;
      s->now_ = s->queue_.front();
      s->queue_.pop_front();
      *v = s->now_.data();
      return 0;
    };
    sess->sessSendVerb = [](Sess_o* ss, unsigned char* v) -> int {
      Script* s = current();
      const unsigned len = v[2] == 8 ? GetFour(v + 8) : GetTwo(v);
      s->sent_.emplace_back(v, v + len);
      // The connection check of every call: answered at once.
      if (v[2] != 8 && v[2] == VB_Ping) s->queue_.push_front(s->sent_.back());
      ss->sessRetBuffer(ss, v);
      return 0;
    };
  }
  ~Script() {
    sess_->sessRecvVerb = recv_;
    sess_->sessSendVerb = send_;
    current() = nullptr;
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  void add(const std::vector<unsigned char>& v) { queue_.push_back(v); }
  void beginObj(uint64_t id) {
    add(shortVerb(VB_BeginObjData, u32(static_cast<uint32_t>(id >> 32)) + u32(static_cast<uint32_t>(id))));
  }
  void data(const std::string& bytes) { add(shortVerb(VB_Data, bytes)); }
  void endObj(uint64_t id, unsigned char reason = 0) {
    add(shortVerb(VB_EndObjData, u32(static_cast<uint32_t>(id >> 32)) +
                                     u32(static_cast<uint32_t>(id)) + std::string(1, static_cast<char>(reason))));
  }
  void endTxn(unsigned char vote = 1, unsigned char reason = 0) {
    add(shortVerb(VB_EndTxn, std::string{static_cast<char>(vote), static_cast<char>(reason)}));
  }
  size_t pending() const { return queue_.size(); }
  const std::vector<std::vector<unsigned char>>& sent() const { return sent_; }

 private:
  static Script*& current() {
    static Script* s = nullptr;
    return s;
  }
  Sess_o* sess_;
  int (*recv_)(Sess_o*, unsigned char**);
  int (*send_)(Sess_o*, unsigned char*);
  std::deque<std::vector<unsigned char>> queue_;
  std::vector<unsigned char> now_;
  std::vector<std::vector<unsigned char>> sent_;
};

class ApiSession : public ::testing::Test {
 protected:
  void TearDown() override {
    if (h_ != 0) kvrTerminate(h_);
  }

  // Signs on; with registerFs the file space kFs is registered through the
  // verb layer and the handle's table loaded.
  void start(const std::string& profile = "", bool registerFs = true, uint8_t lentBuffers = 0,
             const std::string& clientOptions = "", const char* encryptKey = nullptr) {
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir_.file("srv"), kNode, kPassword), 0);
    dir_.write("profile", profile);
    server_ = testsupport::startServerOnOptionPort(
        RVQSERVER_PATH, dir_, {"--address", "127.0.0.1", "--transcript", dir_.file("transcript")});
    ASSERT_GT(server_->port(), 0);
    inst_ = std::make_unique<Installation>(
        "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
        std::to_string(server_->port()) + "\n" + clientOptions);
    ASSERT_NO_FATAL_FAILURE(signOn(lentBuffers, encryptKey));
    if (!registerFs) return;
    ASSERT_NO_FATAL_FAILURE(registerFileSpace(data(), kFs));
  }

  // A new session on the running server (the handle of the last one ended).
  void signOn(uint8_t lentBuffers = 0, const char* encryptKey = nullptr) {
    if (h_ != 0) kvrTerminate(h_);
    h_ = 0;
    InitBlock init(kNode, kPassword);
    kvrInitExIn_t* in = init.block();
    std::string key = encryptKey != nullptr ? encryptKey : "";
    if (encryptKey != nullptr) {
      in->bEncryptKeyEnabled = 1;
      in->encryptKey = key.data();
    }
    in->useKvrBuffers = lentBuffers != 0;
    in->numKvrBuffers = lentBuffers;
    ASSERT_EQ(kvrInitEx(&h_, in, &init.out), 0);
  }

  DSDATA* data() {
    DSDATA* d = apitest::anchorData(h_);
    EXPECT_NE(d, nullptr) << "no session of handle " << h_;
    return d;
  }
  uint16_t state() { return data()->state; }
  // The state without the bound-class mark (3, 5, 7 and 10 as 2, 4, 6, 9).
  uint16_t plainState() {
    const uint16_t st = state();
    return st == 3 || st == 5 || st == 7 || st == 10 ? st - 1 : st;
  }

  static kvrObjName name(const char* hl, const char* ll, uint8_t type = KVR_OBJ_FILE,
                         const char* fs = kFs) {
    kvrObjName n{};
    snprintf(n.fs, sizeof n.fs, "%s", fs);
    snprintf(n.hl, sizeof n.hl, "%s", hl);
    snprintf(n.ll, sizeof n.ll, "%s", ll);
    n.objType = type;
    return n;
  }

  // Backs up (or archives) one object with these bytes in a transaction of
  // its own; 0 or the first failing code.
  int store(const char* hl, const char* ll, const std::string& bytes,
            kvrSendType type = stBackup, const char* descr = nullptr) {
    kvrObjName n = name(hl, ll);
    int rc = kvrBeginTxn(h_);
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    if (rc == 0) rc = kvrBindMC(h_, &n, type, &bound);
    kvrObjAttr attr{};
    attr.stVersion = 3;
    attr.sizeEstimate.lo = static_cast<uint32_t>(bytes.size());
    std::string copy = bytes;
    DataBlk blk{};
    blk.stVersion = 2;
    blk.bufferPtr = copy.data();
    blk.bufferLen = static_cast<uint32_t>(copy.size());
    kvrArchiveData arch{};
    arch.stVersion = 1;
    std::string d = descr != nullptr ? descr : "";
    arch.descr = d.data();
    if (rc == 0)
      rc = kvrSendObj(h_, type, type == stArchive ? &arch : nullptr, &n, &attr,
                      bytes.empty() ? nullptr : &blk);
    if (rc == 0) rc = kvrEndSendObj(h_);
    uint16_t reason = 0;
    if (rc == 0) rc = kvrEndTxn(h_, KVR_VOTE_COMMIT, &reason);
    return rc;
  }

  // The object ids of the node's versions of one kind (0 backup, 1
  // archive), oldest first.
  std::vector<uint64_t> storedIds(int kind = 0) {
    std::vector<uint64_t> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dir_.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT objId FROM versions WHERE kind = ?2 AND node = ?1 ORDER BY objId",
                             -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, kNode, -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 2, kind);
        while (sqlite3_step(st) == SQLITE_ROW)
          out.push_back(static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  // The verbs the server received so far with the given code.
  std::vector<std::vector<unsigned char>> received(unsigned code) {
    std::vector<std::vector<unsigned char>> out;
    for (testsupport::TranscriptVerb& v : testsupport::receivedVerbs(dir_.file("transcript"), code))
      out.push_back(std::move(v.bytes));
    return out;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ServerProcess> server_;
  std::unique_ptr<Installation> inst_;
  uint32_t h_ = 0;
};

}  // namespace apitest
