/*
 * Drives the remote-operation calls against a test server and compares three things: the return
 * code, the blocks filled for the caller, and the verbs the server received. The server's answers
 * come from the profile text given to start, so the process numbers, nodes and file spaces
 * expected below are those of its lines. An operation is defined by init, may then be referred to
 * by extents or begun, and is followed by its token. One test packs the disk and extent lists
 * directly, without a server, to pin down sizes and limits.
 */
#include "api/common/apiremote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apisend.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apisrvfixture.h"
#include "common/cu/cuverb.h"
#include "common/testsupport/srvsession.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::ServerSession;

// A server that builds tables of contents, with one running operation.
// Large verbs carry a full extent list.
const std::string kProfile = "funcmap " + testsupport::funcMapHex({5, 29}) +
                             "\nremoteop tok1|42|1|50|NAS1\n";

// Two disks of 6-character names and 10-character serials.
struct TwoDisks {
  kvrRemoteDisk disk[2] = {};
  kvrRemoteDiskExtentList_t list = {};
  TwoDisks() {
    for (int i = 0; i < 2; ++i) {
      snprintf(disk[i].name, sizeof disk[i].name, "disk0%d", i);
      snprintf(disk[i].serial, sizeof disk[i].serial, "SER000000%d", i);
      disk[i].blockSize = 512;
      disk[i].lun = static_cast<uint32_t>(i);
    }
    // The links point into this very object, from disk[0] to disk[1] and from list to disk, so a
    // copied TwoDisks would still refer to the disks of the one it was copied from.
    disk[0].next = &disk[1];
    list.stVersion = 1;
    list.numDisks = 2;
    list.disks = disk;
  }
};

class ApiRemote : public ServerSession {
 protected:
  // A caller that does not care for the answer passes no out block, and a local one takes its
  // place so that the call still gets a valid pointer.
  int init(kvrRemoteInitIn* in, kvrRemoteInitOut* out = nullptr) {
    kvrRemoteInitOut own{};
    return kvrRemoteInit(h_, in, out != nullptr ? out : &own);
  }
  // Fills what the tests share and leaves the rest zero. A test of extents must still set
  // diskList, and one of a table of contents tocMode.
  static kvrRemoteInitIn initIn(uint16_t version, uint8_t mover, uint8_t op) {
    kvrRemoteInitIn in{};
    in.stVersion = version;
    in.remoteMoverType = mover;
    in.operation = op;
    snprintf(in.nodeName, sizeof in.nodeName, "%s", "NAS1");
    snprintf(in.fsName, sizeof in.fsName, "%s", "/vol/vol0");
    return in;
  }
  // A field's length in a received verb: its descriptor's second word.
  static unsigned fieldLength(const apitest::ReceivedVerb& v, unsigned code, const char* field) {
    return GetTwo(v.bytes.data() + cuFieldOff(code, field) + 2);
  }
};

TEST_F(ApiRemote, DiskListAndTheHandlesThatAnswerIt) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  TwoDisks d;
  kvrRemoteInitIn in = initIn(2, KVR_REMOTE_EXTENTS, 1);
  in.diskList = &d.list;
  kvrRemoteInitOut out{};
  ASSERT_EQ(init(&in, &out), 0);
  EXPECT_EQ(out.resultCode, 0);
  // The handles of the server's answer are written back into the caller's disks in list order,
  // where later extents pick them up.
  EXPECT_EQ(d.disk[0].serverHandle, 1000u);
  EXPECT_EQ(d.disk[1].serverHandle, 1001u);
  const auto sent = received(VB_RemoteOpInit);
  ASSERT_EQ(sent.size(), 1u);
  // One record takes 28 bytes: a 2-byte length and the 6 of the name, 4 for the block size, a
  // 2-byte length and the 10 of the serial, and 4 more. Two disks make 56, the size the packing
  // test finds as well.
  EXPECT_EQ(fieldLength(sent[0], VB_RemoteOpInit, "diskList"), 2u * (6 + 10 + 12));

  // A disk record without a terminator in its name is refused before anything
  // is written or sent.
  memset(d.disk[1].name, 'n', sizeof d.disk[1].name);
  EXPECT_EQ(init(&in), RC_INVALID_PARM);
  EXPECT_EQ(received(VB_RemoteOpInit).size(), 1u);
}

TEST_F(ApiRemote, MoreHandlesThanDisksAreRefused) {
  // The extra profile line makes the server answer with three handles for a list of two disks. The
  // whole answer is refused, so not even the first disk receives a handle.
  ASSERT_NO_FATAL_FAILURE(start(kProfile + "remotehandles 3\n"));
  TwoDisks d;
  kvrRemoteInitIn in = initIn(2, KVR_REMOTE_EXTENTS, 1);
  in.diskList = &d.list;
  EXPECT_EQ(init(&in), RC_UNEXPECTED);
  EXPECT_EQ(d.disk[0].serverHandle, 0u);
}

TEST_F(ApiRemote, PackingOfTheLists) {
  // Disk list: exactly the computed size, and never past it.
  TwoDisks d;
  size_t size = 0;
  ASSERT_EQ(ApiDiskListSize(&d.list, &size), 0);
  ASSERT_EQ(size, 56u);
  // The eight bytes beyond the computed size keep the value 0xee unless the packing writes too
  // far, which the checks of buf[size] would show.
  std::vector<unsigned char> buf(size + 8, 0xee);
  uint16_t len = 0;
  ASSERT_EQ(ApiDiskListToNet(&d.list, buf.data(), size, &len), 0);
  EXPECT_EQ(len, 56);
  EXPECT_EQ(GetTwo(buf.data()), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 2, 6), "disk00");
  EXPECT_EQ(GetFour(buf.data() + 8), 512u);
  EXPECT_EQ(GetTwo(buf.data() + 12), 10);
  EXPECT_EQ(buf[size], 0xee);
  // A name grown since the size was computed is not written past it.
  snprintf(d.disk[1].name, sizeof d.disk[1].name, "%s", "a-longer-disk-name");
  // The new name has 18 characters in place of 6, so the list would now need 68 bytes. The size
  // passed in is the limit, not the size worked out afresh.
  EXPECT_EQ(ApiDiskListToNet(&d.list, buf.data(), size, &len), RC_UNEXPECTED);
  EXPECT_EQ(buf[size], 0xee);
  // A list that says it has more disks than it links.
  d.list.numDisks = 3;
  // The count and the chain must agree: the walk reaches the end of the links after two disks
  // while three are announced.
  EXPECT_EQ(ApiDiskListSize(&d.list, &size), RC_INVALID_PARM);

  // Extents: at most 1636 to a verb.
  std::vector<kvrRemoteExtent> ext(1700);
  for (size_t i = 0; i < ext.size(); ++i) {
    // Offsets above 32 bits show that both halves are written: 2 to the power 33 gives a high word
    // of 2, and i alone makes up the low word.
    ext[i].offset = (uint64_t{1} << 33) + i;
    ext[i].length = 4096;
    ext[i].disk = &d.disk[0];
    ext[i].next = i + 1 < ext.size() ? &ext[i + 1] : nullptr;
  }
  // No init runs in this test, so the handle that a server would have assigned is put in by hand.
  d.disk[0].serverHandle = 7;
  std::vector<unsigned char> verb(32768);
  const kvrRemoteExtent* next = nullptr;
  ASSERT_EQ(ApiExtentListToNet(&ext[0], verb.data(), &next, &len), 0);
  // Each extent takes 20 bytes, so 1636 of them make 32720 and stay within the 32768-byte buffer.
  // The pointer handed back is the first extent not yet packed.
  EXPECT_EQ(len, 1636 * 20);
  EXPECT_EQ(next, &ext[1636]);
  EXPECT_EQ(GetFour(verb.data()), 7u);
  EXPECT_EQ(GetFour(verb.data() + 4), 2u);
  // The second record starts at byte 20, and within a record the handle comes first, then the high
  // and the low word of the offset, hence byte 28.
  EXPECT_EQ(GetFour(verb.data() + 28), 1u);  // the second extent's offset, low word
  // Continuing from next packs the remaining 1700 - 1636 = 64 extents, and the null pointer
  // afterwards tells the caller to stop.
  ASSERT_EQ(ApiExtentListToNet(next, verb.data(), &next, &len), 0);
  EXPECT_EQ(len, 64 * 20);
  EXPECT_EQ(next, nullptr);
}

TEST_F(ApiRemote, ExtentsGoInVerbsOfAtMost1636) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  TwoDisks d;
  std::vector<kvrRemoteExtent> ext(3000);
  for (size_t i = 0; i < ext.size(); ++i) {
    ext[i].offset = i * 4096;
    ext[i].length = 4096;
    ext[i].disk = &d.disk[i % 2];
    ext[i].next = i + 1 < ext.size() ? &ext[i + 1] : nullptr;
  }
  d.list.numExtents = 3000;
  d.list.extents = &ext[0];
  kvrRemoteRefIn ref{};
  ref.stVersion = 1;
  ref.remoteMoverType = KVR_REMOTE_EXTENTS;
  ref.ref.diskList = &d.list;
  EXPECT_EQ(kvrRemoteRef(h_, &ref), RC_API_BAD_CALL_SEQUENCE);  // not in a transaction
  ASSERT_EQ(kvrBeginTxn(h_), 0);
  EXPECT_EQ(kvrRemoteRef(h_, &ref), 0);

  // No extents: refused. An NDMP operation of a table of contents: nothing
  // sent, the call counts.
  d.list.numExtents = 0;
  // The extents pointer is still set at this point, so it is the count of zero that gets the call
  // refused.
  EXPECT_EQ(kvrRemoteRef(h_, &ref), RC_UNEXPECTED);
  kvrRemoteRefIn ndmp{};
  ndmp.remoteMoverType = KVR_REMOTE_NDMP;
  ndmp.operation = 5;
  EXPECT_EQ(kvrRemoteRef(h_, &ndmp), 0);

  EXPECT_EQ(endTxn(), 0) << server_->log();
  // The session sends what it holds by the end of the transaction.
  const auto verbs = received(VB_RemoteDataRef);
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(fieldLength(verbs[0], VB_RemoteDataRef, "extentList"), 1636u * 20);
  // The 3000 extents of the one accepted call leave 3000 - 1636 = 1364 for the second verb. The
  // refused calls add nothing to either.
  EXPECT_EQ(fieldLength(verbs[1], VB_RemoteDataRef, "extentList"), 1364u * 20);
  EXPECT_TRUE(received(VB_RemoteRefNDMPBck).empty());

  // An image retrieve belongs in a transaction.
  kvrSendImageObjRtrvIn img{};
  img.stVersion = 1;
  img.fsID = 1;
  img.objType = KVR_OBJ_IMAGE;
  snprintf(img.hl, sizeof img.hl, "%s", "/img");
  snprintf(img.ll, sizeof img.ll, "%s", "/one");
  EXPECT_EQ(kvrSendImageObjRtrv(h_, &img), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_TRUE(received(VB_ImageObjRtrv).empty());
}

TEST_F(ApiRemote, NdmpBackupWithATableOfContents) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  struct Case {
    uint8_t op, tocMode;
    // The table-of-contents mode changes the operation: a 1 becomes 6 with mode 2 and 5 with mode
    // 1, and a 2 becomes 8 with mode 2. Without a mode the 1 stays, and operation 3 keeps its
    // value even with mode 2.
    uint8_t want;
  } const kCases[] = {{1, 2, 6}, {1, 1, 5}, {2, 2, 8}, {1, 0, 1}, {3, 2, 3}};
  for (const Case& c : kCases) {
    kvrRemoteInitIn in = initIn(3, KVR_REMOTE_NDMP, c.op);
    in.tocMode = c.tocMode;
    ASSERT_EQ(init(&in), 0);
    // The call writes the changed operation back into the caller's block, so a block that is used
    // again must have its operation set anew, as the loop does by building one for each case.
    EXPECT_EQ(in.operation, c.want) << int(c.op) << " " << int(c.tocMode);
    const auto sent = received(VB_RemoteOpInit);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().bytes[cuFieldOff(VB_RemoteOpInit, "operation")], c.want);
  }
}

TEST_F(ApiRemote, BeginFollowAndCancelAnOperation) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile));
  kvrRemoteInitIn in = initIn(1, KVR_REMOTE_NDMP, 1);
  ASSERT_EQ(init(&in), 0);
  kvrRemoteBeginIn bin{};
  snprintf(bin.nodeName, sizeof bin.nodeName, "%s", "NAS1");
  kvrRemoteBeginOut bout{};
  bout.stVersion = 2;
  ASSERT_EQ(kvrRemoteBegin(h_, &bin, &bout), 0);
  // The process number 42, status 1 and 50 percent are those of the remoteop line in kProfile.
  EXPECT_EQ(bout.processID, 42u);
  EXPECT_STREQ(bout.nodeName, "NAS1");
  EXPECT_EQ(bout.status, 1);

  kvrRemoteProgressIn pin{};
  memcpy(pin.procToken, bout.procToken, sizeof pin.procToken);
  kvrRemoteProgressOut pout{};
  ASSERT_EQ(kvrRemoteProgress(h_, &pin, &pout), 0);
  EXPECT_EQ(pout.processID, 42u);
  EXPECT_EQ(pout.status, 1);
  EXPECT_EQ(pout.percentComplete, 50);
  EXPECT_EQ(kvrRemoteCancel(h_, &pin), 0);

  kvrRemoteCancelIn unknown{};
  // A token carries its length in the first byte and its characters after it. This one is well
  // formed but names no process, so the refusal comes from the server's side.
  unknown.procToken[0] = 3;
  memcpy(unknown.procToken + 1, "zzz", 3);
  EXPECT_EQ(kvrRemoteCancel(h_, &unknown), RC_SRV_NO_MATCH);
  unknown.procToken[0] = 40;  // a length past the token's block
  EXPECT_EQ(kvrRemoteCancel(h_, &unknown), RC_INVALID_PARM);
  EXPECT_TRUE(state() == AN_ST_IDLE || state() == AN_ST_IDLE_MC);
}

TEST_F(ApiRemote, RunningProcessesAsTheServerListsThem) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile + "remoteop tok2|43|2|100|NAS2\n"));
  kvrQryRemoteProcessData q{};
  q.stVersion = 1;
  q.remoteMoverType = KVR_REMOTE_NDMP;
  snprintf(q.nodeName, sizeof q.nodeName, "%s", "NAS1");
  q.stVersion = 2;
  EXPECT_EQ(kvrBeginQuery(h_, qtKvrRemoteProcess, &q), RC_API_BAD_VERSION);
  q.stVersion = 1;
  // The query with the wrong version was refused before it changed the state, so the corrected
  // block can start it without any cleaning up.
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrRemoteProcess, &q), 0);
  EXPECT_EQ(state(), AN_ST_QUERY);
  kvrQryRespRemoteProcessData r{};
  DataBlk blk{};
  blk.stVersion = 2;
  blk.bufferPtr = reinterpret_cast<char*>(&r);
  blk.bufferLen = sizeof r;
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_API_BAD_VERSION);  // version 0
  EXPECT_EQ(kvrGetNextQObj(h_, nullptr), 2001);
  r.stVersion = 1;
  blk.bufferLen = sizeof r - 1;
  // A buffer one byte short is refused without consuming an answer: the loop below still gets
  // process 42 first.
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), 2210);  // nothing read
  blk.bufferLen = sizeof r;
  struct Want {
    uint32_t processID;
    const char* node;
    uint8_t status, percent;
  } const kWant[] = {{42, "NAS1", 1, 50}, {43, "NAS2", 2, 100}};
  // The last answer also returns 2200. That the list has ended is told by one further call, which
  // returns RC_FINISHED with zero bytes.
  for (const Want& w : kWant) {
    ASSERT_EQ(kvrGetNextQObj(h_, &blk), 2200);
    EXPECT_EQ(blk.numBytes, 4820u);
    EXPECT_EQ(r.processID, w.processID);
    EXPECT_STREQ(r.nodeName, w.node);
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.percentComplete, w.percent);
  }
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  EXPECT_EQ(blk.numBytes, 0u);
  ASSERT_EQ(kvrEndQuery(h_), 0);
  // The token of an answer names the process in a progress request.
  kvrRemoteProgressIn pin{};
  kvrRemoteProgressOut pout{};
  // The answer block still holds the last process read, which is why the progress request finds
  // process 43.
  memcpy(pin.procToken, r.procToken, sizeof pin.procToken);
  ASSERT_EQ(kvrRemoteProgress(h_, &pin, &pout), 0);
  EXPECT_EQ(pout.processID, 43u);
}

TEST_F(ApiRemote, ManagedNodesAndTheirFileSpaces) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile + "authnode NAS1|NetApp|NASDOM\n"
                                           "remotefs NAS1|/vol/vol0|WAFL|4096|1024\n"
                                           "remotefs NAS2|/vol/other|WAFL|1|1\n"));
  kvrQryAuthNodesData nq{};
  nq.stVersion = 1;
  nq.nodeType = 1;
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrAuthNodes, &nq), 0);
  kvrQryRespAuthNodesData node{};
  node.stVersion = 1;
  DataBlk blk{};
  blk.stVersion = 2;
  blk.bufferPtr = reinterpret_cast<char*>(&node);
  blk.bufferLen = sizeof node;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), 2200);
  EXPECT_EQ(blk.numBytes, 128u);
  EXPECT_STREQ(node.nodeName, "NAS1");
  EXPECT_STREQ(node.platform, "NetApp");
  EXPECT_STREQ(node.policyDomain, "NASDOM");
  // Left before its end: the end drains the rest, and the next query works.
  ASSERT_EQ(kvrEndQuery(h_), 0);
  EXPECT_EQ(state(), AN_ST_IDLE);

  kvrQryRemoteFSData fq{};
  fq.stVersion = 1;
  snprintf(fq.nodeName, sizeof fq.nodeName, "%s", "NAS1");
  // The profile holds file spaces of two nodes. The query names NAS1, so a single answer must come
  // back, and the one of NAS2 would show up in place of RC_FINISHED.
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrRemoteFS, &fq), 0);
  kvrQryRespRemoteFSData fs{};
  fs.stVersion = 1;
  blk.bufferPtr = reinterpret_cast<char*>(&fs);
  blk.bufferLen = sizeof fs;
  ASSERT_EQ(kvrGetNextQObj(h_, &blk), 2200);
  EXPECT_EQ(blk.numBytes, 1076u);
  EXPECT_STREQ(fs.fsName, "/vol/vol0");
  EXPECT_STREQ(fs.fsType, "WAFL");
  EXPECT_EQ(fs.capacity.lo, 4096u);
  EXPECT_EQ(fs.occupancy.lo, 1024u);
  EXPECT_EQ(kvrGetNextQObj(h_, &blk), RC_FINISHED);
  ASSERT_EQ(kvrEndQuery(h_), 0);
  EXPECT_TRUE(state() == AN_ST_IDLE || state() == AN_ST_IDLE_MC);
}

// A restore whose data the server's data mover carries: the extents go as
// data references, and the end commits the server's transaction with the
// client's vote, where a restore without a defined operation drains the
// stream.
TEST_F(ApiRemote, ARestoreTheServerMovesEndsWithTheServersVote) {
  // The EndTxns of the run: the sign-on's file-space registration, then
  // the two restores; the second is voted down with reason 4.
  ASSERT_NO_FATAL_FAILURE(start(kProfile + "endtxnvote 3 4\n"));
  // The vote setting counts EndTxn verbs from the start of the session, so one more transaction
  // before the loop would move the refusal to a different restore.
  ASSERT_EQ(received(VB_EndTxn).size(), 1u);
  TwoDisks d;
  kvrRemoteExtent ext{};
  ext.length = 4096;
  ext.disk = &d.disk[0];
  d.list.numExtents = 1;
  d.list.extents = &ext;
  std::vector<dsStruct64_t> ids{{0, 77}};
  rvqGetList list{};
  list.stVersion = 1;
  list.numObjId = 1;
  list.objId = ids.data();
  kvrBeginGetDataExIn_t bin{};
  bin.stVersion = 1;
  bin.rvqHandle = h_;
  bin.objList = &list;
  kvrBeginGetDataExOut_t bout{};
  bout.stVersion = 1;
  kvrRemoteRefIn ref{};
  ref.stVersion = 1;
  ref.remoteMoverType = KVR_REMOTE_EXTENTS;
  ref.ref.diskList = &d.list;
  kvrEndGetDataExIn_t ein{};
  ein.stVersion = 1;
  ein.rvqHandle = h_;

  struct Case {
    int rc;
    uint16_t reason;
  } const kCases[] = {{0, 0}, {RC_API_TXN_ABORTED, 4}};
  for (const Case& c : kCases) {
    kvrRemoteInitIn in = initIn(2, KVR_REMOTE_EXTENTS, 3);
    in.diskList = &d.list;
    // The operation is defined before the restore begins. This is what makes the end of the
    // restore go out as a vote and not read a data stream.
    ASSERT_EQ(init(&in), 0);
    ASSERT_EQ(kvrBeginGetDataEx(&bin, &bout), 0);
    // Here the reference is taken without kvrBeginTxn, inside a restore that has been begun, and
    // it leaves the state as it was.
    ASSERT_EQ(kvrRemoteRef(h_, &ref), 0);
    EXPECT_EQ(state(), AN_ST_GET_BEGUN);
    kvrEndGetDataExOut_t eout{};
    eout.stVersion = 1;
    EXPECT_EQ(kvrEndGetDataEx(&ein, &eout), c.rc);
    EXPECT_EQ(eout.reason, c.reason);
    // The handle is idle again after the refused vote too, so a new restore may follow at once.
    EXPECT_EQ(state(), AN_ST_IDLE);
  }
  // One EndTxn from the sign-on and one from each restore make three.
  EXPECT_EQ(received(VB_EndTxn).size(), 3u);
  EXPECT_EQ(received(VB_RemoteDataRef).size(), 2u);

  // Begun, the operation is no longer the handle's: the restore's stream
  // comes to the client, and its end reads it away.
  kvrRemoteBeginIn begin{};
  snprintf(begin.nodeName, sizeof begin.nodeName, "%s", "NAS1");
  kvrRemoteBeginOut began{};
  began.stVersion = 2;
  ASSERT_EQ(kvrRemoteBegin(h_, &begin, &began), 0);
  ASSERT_EQ(kvrBeginGetDataEx(&bin, &bout), 0);
  kvrEndGetDataExOut_t eout{};
  eout.stVersion = 1;
  EXPECT_EQ(kvrEndGetDataEx(&ein, &eout), 0);
  EXPECT_EQ(state(), AN_ST_IDLE);
  // The count has not moved from three, so this restore ended without sending a vote.
  EXPECT_EQ(received(VB_EndTxn).size(), 3u);
  kvrQryAuthNodesData nq{};
  nq.stVersion = 1;
  // A query straight after the restore shows that its stream was read to the end: verbs left over
  // would be taken for the answers to this query.
  ASSERT_EQ(kvrBeginQuery(h_, qtKvrAuthNodes, &nq), 0);
  EXPECT_EQ(kvrEndQuery(h_), 0);
}

// A query verb that cannot go out ends its transaction again: the session
// stays in step and the same query then runs.
TEST_F(ApiRemote, AQueryWhoseVerbCannotGoEndsItsTransaction) {
  ASSERT_NO_FATAL_FAILURE(start(kProfile + "authnode NAS1|NetApp|NASDOM\n"));
  kvrQryAuthNodesData nodes{};
  nodes.stVersion = 1;
  kvrQryRemoteFSData fs{};
  fs.stVersion = 1;
  snprintf(fs.nodeName, sizeof fs.nodeName, "%s", "NAS1");
  kvrQryRemoteProcessData procs{};
  procs.stVersion = 1;
  snprintf(procs.nodeName, sizeof procs.nodeName, "%s", "NAS1");
  struct Case {
    const char* what;
    uint32_t type;
    void* block;
    unsigned verb;
  } const kCases[] = {
      {"authorized nodes", qtKvrAuthNodes, &nodes, VB_QryAuthNodes},
      {"remote file spaces", qtKvrRemoteFS, &fs, VB_QryRemoteFS},
      {"remote processes", qtKvrRemoteProcess, &procs, VB_RemoteOpQry},
  };
  for (const Case& c : kCases) {
    const size_t ends = received(VB_EndTxn).size();
    {
      // The inner block limits the life of the failing send. It must be gone before the same query
      // is repeated below, or the second attempt would meet it too.
      apitest::FailingSend fail(data()->session, c.verb);
      EXPECT_EQ(kvrBeginQuery(h_, static_cast<kvrQueryType>(c.type), c.block), -72) << c.what;
    }
    // Exactly one more EndTxn must arrive although the query failed, because the transaction had
    // already been opened for it.
    EXPECT_EQ(received(VB_EndTxn).size(), ends + 1) << c.what;
    ASSERT_EQ(kvrBeginQuery(h_, static_cast<kvrQueryType>(c.type), c.block), 0) << c.what;
    EXPECT_EQ(kvrEndQuery(h_), 0) << c.what;
  }
}

}  // namespace
