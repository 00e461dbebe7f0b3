// A signed-on client session against the stand-in server as a child
// process, for the tests of the archive, file-space and object-update
// answers: the server grants the capabilities of the group verbs and
// EndTxnEnhanced, and the helpers register file spaces and read listings
// through the client's own builders and readers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cu/cuarch.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/test/srvclient.h"

namespace srvtest {

// Sign-on enhanced (6), logical groups (15), EndTxnEnhanced (23).
inline std::string invProfile() { return "funcmap " + testsupport::funcMapHex({6, 15, 23}) + "\n"; }

// A 22-byte attribute block of the current format for a file of this
// platform, as the client's readers take it.
inline std::vector<unsigned char> fileObjInfo() {
  std::vector<unsigned char> b(NAH_LEN, 0);
  b[NAH_OFF_MAJOR] = 7;
  b[NAH_OFF_MINOR] = 9;
  b[NAH_OFF_HDRLEN] = NAH_LEN;
  b[NAH_OFF_PLATFORM] = ATTRIB_OS_UNIX;
  b[NAH_OFF_FSTYPE] = 3;
  b[NAH_OFF_CLIENT] = 1;
  SetFour(b.data() + NAH_OFF_SIZE + 4, 512);
  SetTwo(b.data() + NAH_OFF_OBJTYPE, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
  return b;
}

struct FsSeen {
  std::string name;
  uint32_t fsID;
  std::string type;
  std::string info;
  char delimiter;
};

class InvClientTest : public ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start(invProfile()));
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  }
  void TearDown() override {
    for (fileSpec_t* s : specs_) fmDeleteFileSpec(s);
    ClientSessionTest::TearDown();
  }
  // The file spaces FSQry lists for pattern, or the reader's end code in *end.
  std::vector<FsSeen> listFs(const char* node, const char* pattern, int* end) {
    std::vector<FsSeen> seen;
    *end = cuFSQry(sess, node, pattern, 0);
    if (*end != RC_OK) return seen;
    for (int i = 0; i < 100; ++i) {
      char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
      unsigned char info[CU_FS_INFO_RESULT];
      uint16_t infoLen = 0;
      uint32_t id = 0;
      char delim = 0;
      *end = cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (*end != RC_OK) break;
      seen.push_back({name, id, type, std::string(reinterpret_cast<char*>(info), infoLen), delim});
    }
    return seen;
  }
  // Registers name and gives its fsID (0 on a failure, reported).
  uint32_t addFs(const char* name) {
    static const unsigned char kInfo[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(cuFSAdd(sess, name, "EXT4", kInfo, sizeof kInfo, '/', 0, 1000, 400), 0) << name;
    int end = 0;
    for (const FsSeen& fs : listFs(nullptr, name, &end))
      if (fs.name == name) return fs.fsID;
    ADD_FAILURE() << name << " not listed, end " << end;
    return 0;
  }
  fileSpec_t* spec(const char* fs, const char* hl, const char* ll, uint32_t fsID) {
    fileSpec_t* s = fmNewFileSpec(fs, hl, ll);
    s->fsID = fsID;
    s->bIsFSCaseSensitive = 1;
    specs_.push_back(s);
    return s;
  }
  // Sends bytes as one Data verb of the object being inserted.
  int sendData(const std::string& bytes) {
    unsigned char* b = sess->sessGetBufferP(sess);
    if (b == nullptr) return -1;
    SetTwo(b, static_cast<unsigned short>(4 + bytes.size()));
    b[2] = static_cast<unsigned char>(VB_Data);
    b[3] = 0xA5;
    memcpy(b + 4, bytes.data(), bytes.size());
    return sess->sessSendVerb(sess, b);
  }
  // The data ObjRtrv brings back for id, or the failure's code in *rc.
  std::string retrieve(uint64_t id, int* rc) {
    std::string data;
    *rc = cuObjRtrv(sess, &id, 1, 0x0A, 1);
    for (int i = 0; *rc == RC_OK && i < 1000; ++i) {
      unsigned char* v = nullptr;
      unsigned code = 0;
      if ((*rc = cuRecvVerb(sess, &v, &code)) != RC_OK) break;
      if (code == VB_EndTxn) break;
      if (code == VB_Data) data.append(reinterpret_cast<char*>(v + 4), GetTwo(v) - 4u);
    }
    return data;
  }
  // Commits the client's open transaction: the server's reason, 0 when it
  // committed too.
  int commit() {
    unsigned char vote = 1, reason = 0;
    int rc = cuEndTxn(sess, &vote, &reason);
    if (rc != RC_OK) return rc;
    return vote == 1 ? 0 : reason;
  }

 private:
  std::vector<fileSpec_t*> specs_;
};

}  // namespace srvtest
