#include "api/common/apiget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/common/apianchor.h"
#include "api/common/apisend.h"
#include "api/common/test/apisession.h"
#include "common/enc/crypto.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/planted.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

using apitest::Script;

const std::string kHdr("\x02\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10);

dsStruct64_t id64(uint64_t v) {
  dsStruct64_t out;
  out.hi = static_cast<uint32_t>(v >> 32);
  out.lo = static_cast<uint32_t>(v);
  return out;
}

class ApiGet : public apitest::ApiSession {
 protected:
  int begin(std::vector<dsStruct64_t>& ids, uint32_t getType = 0,
            std::vector<PartialObjData>* partial = nullptr) {
    rvqGetList list{};
    list.stVersion = partial != nullptr ? 3 : 1;
    list.numObjId = static_cast<uint32_t>(ids.size());
    list.objId = ids.data();
    list.partialObjData = partial != nullptr ? partial->data() : nullptr;
    kvrBeginGetDataExIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    in.getType = getType;
    in.objList = &list;
    kvrBeginGetDataExOut_t out{};
    out.stVersion = 1;
    return kvrBeginGetDataEx(&in, &out);
  }
  // kvrGetObj, then kvrGetData until the object ends, with a buffer of n
  // bytes; the bytes and the codes of the calls.
  std::string readObj(uint64_t id, unsigned n, std::vector<int>* codes) {
    std::string out, buf(n, '\0');
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf.data();
    blk.bufferLen = n;
    dsStruct64_t oid = id64(id);
    int rc = kvrGetObj(h_, &oid, &blk);
    codes->push_back(rc);
    out.append(buf.data(), blk.numBytes);
    while (rc == RC_API_MORE_DATA) {
      rc = kvrGetData(h_, &blk);
      codes->push_back(rc);
      out.append(buf.data(), blk.numBytes);
    }
    return out;
  }
  int endGet(kvrEndGetDataExOut_t* out = nullptr) {
    kvrEndGetDataExIn_t in{};
    in.stVersion = 1;
    in.rvqHandle = h_;
    kvrEndGetDataExOut_t own{};
    own.stVersion = 1;
    return kvrEndGetDataEx(&in, out != nullptr ? out : &own);
  }
};

// Backed-up bytes come back whole through any buffer size, also when the
// object is larger than one verb.
TEST_F(ApiGet, RestoresWhatWasSentThroughAnyBufferSize) {
  start();
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 300);
  ASSERT_EQ(store("/dir", "/small", "hello"), 0);
  ASSERT_EQ(store("/dir", "/big", big), 0);
  const std::vector<uint64_t> ids = storedIds();
  ASSERT_EQ(ids.size(), 2u);
  for (unsigned n : {1u, 3u, 4096u, 200000u}) {
    std::vector<dsStruct64_t> list{id64(ids[0]), id64(ids[1])};
    ASSERT_EQ(begin(list), 0) << n;
    EXPECT_EQ(plainState(), AN_ST_GET_BEGUN);
    std::vector<int> codes;
    EXPECT_EQ(readObj(ids[0], n, &codes), "hello") << n;
    EXPECT_EQ(codes.back(), RC_FINISHED);
    EXPECT_EQ(plainState(), AN_ST_GET_OBJ);
    EXPECT_EQ(kvrEndGetObj(h_), 0);
    EXPECT_EQ(readObj(ids[1], n, &codes), big) << n;
    EXPECT_EQ(codes.back(), RC_FINISHED);
    EXPECT_EQ(kvrEndGetObj(h_), 0);
    kvrEndGetDataExOut_t out{};
    out.stVersion = 1;
    EXPECT_EQ(endGet(&out), 0);
    EXPECT_EQ(out.reason, 0);
    EXPECT_EQ(plainState(), AN_ST_IDLE);
  }
  // The 5-byte object through a 3-byte buffer: 3 bytes and 2200, then the
  // other 2 and 121.
  std::vector<dsStruct64_t> list{id64(ids[0])};
  ASSERT_EQ(begin(list), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[0], 3, &codes), "hello");
  EXPECT_EQ(codes, (std::vector<int>{RC_API_MORE_DATA, RC_FINISHED}));
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
}

// Compressed and encrypted objects (the caller's key, both ciphers) come
// back byte for byte through small and large buffers.
class ApiGetCipher : public ApiGet, public ::testing::WithParamInterface<const char*> {};

TEST_P(ApiGetCipher, CompressedAndEncryptedObjectsComeBack) {
  ASSERT_NO_FATAL_FAILURE(start("compression client\n", true, 0,
                                std::string("COMPRESSION YES\nINCLUDE.ENCRYPT /getfs/enc/*\n"
                                            "ENCRYPTIONTYPE ") +
                                    GetParam() + "\n",
                                "callerkey1"));
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Obj {
    const char* hl;
    const char* ll;
    std::string bytes;
  };
  const Obj kObjs[] = {{"/plain", "/text", text},
                       {"/enc", "/text", text},
                       {"/enc", "/small", "tiny"},
                       {"/enc", "/noise", noise}};
  for (const Obj& o : kObjs) ASSERT_EQ(store(o.hl, o.ll, o.bytes), 0) << o.ll;
  const std::vector<uint64_t> ids = storedIds();
  ASSERT_EQ(ids.size(), 4u);
  // The stored streams: compressed, then encrypted (compressed where it pays).
  const auto objs = testsupport::storedObjectsIn(dir_.file("srv"), apitest::kNode);
  ASSERT_EQ(objs.size(), 4u);
  EXPECT_EQ(objs[0].data[0], 2);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(objs[i].data[0]), 0x80) << i;
  EXPECT_EQ(objs[1].data[2], 2);
  for (unsigned n : {7u, 65536u}) {
    std::vector<dsStruct64_t> list;
    for (uint64_t id : ids) list.push_back(id64(id));
    ASSERT_EQ(begin(list), 0);
    for (size_t i = 0; i < 4; ++i) {
      std::vector<int> codes;
      EXPECT_EQ(readObj(ids[i], n, &codes), kObjs[i].bytes)
          << kObjs[i].hl << kObjs[i].ll << " " << n;
      EXPECT_EQ(codes.back(), RC_FINISHED);
      EXPECT_EQ(kvrEndGetObj(h_), 0);
    }
    EXPECT_EQ(endGet(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ApiGetCipher, ::testing::Values("DES56", "AES128"));

// With the test flag APIDATAFILE each object's raw stream goes to a file
// named by its id in the log directory.
TEST_F(ApiGet, TestFlagWritesTheRawStream) {
  start();
  ASSERT_EQ(store("/dir", "/raw", "raw bytes"), 0);
  const std::vector<uint64_t> ids = storedIds();
  const TestFlag saved = TEST_APIDATAFILE;
  TEST_APIDATAFILE.set = 1;
  std::vector<dsStruct64_t> list{id64(ids[0])};
  ASSERT_EQ(begin(list), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[0], 4, &codes), "raw bytes");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
  TEST_APIDATAFILE = saved;
  const std::string file = std::string(data()->options->ctl.logDir) + "/ID" +
                           std::to_string(ids[0] >> 32) + "-" +
                           std::to_string(ids[0] & 0xFFFFFFFFu) + ".GET";
  EXPECT_EQ(file.rfind(inst_->dir().file("log"), 0), 0u) << file;
  EXPECT_EQ(testsupport::readFile(file), std::string(1, '\0') + kHdr + "raw bytes") << file;
}

// The raw stream's file goes into the log directory, which others may
// write to: a link, a FIFO, another user's file or a second name planted at
// an object's name is refused and left as it was, and the object still
// comes back; an object whose name nothing holds gets its file, the owner's
// alone. The FIFO has a reader, so that an open that took it would hand the
// stream over at once rather than wait.
TEST_F(ApiGet, APlantedFileAtTheRawStreamsNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file is planted by root";
  start();
  using testsupport::kPlantedCases;
  const size_t kinds = std::size(kPlantedCases);
  // The ordinary object first, then one whose name holds each planted kind.
  for (size_t i = 0; i <= kinds; ++i)
    ASSERT_EQ(store("/dir", ("/o" + std::to_string(i)).c_str(), "raw bytes"), 0);
  const std::vector<uint64_t> ids = storedIds();
  ASSERT_EQ(ids.size(), kinds + 1);
  const std::string log = data()->options->ctl.logDir;
  // The planting user reaches the log directory and may write to it.
  const testsupport::TempDir& inst = inst_->dir();
  ASSERT_EQ(log.rfind(inst.path(), 0), 0u) << log;
  for (std::string d = log; d.size() >= inst.path().size(); d.erase(d.rfind('/')))
    ASSERT_EQ(chmod(d.c_str(), d == log ? 0777 : 0755), 0) << d;
  const std::string target = inst.write("victim", "keep\n");
  auto fileOf = [&](uint64_t id) {
    return log + "/ID" + std::to_string(id >> 32) + "-" + std::to_string(id & 0xFFFFFFFFu) + ".GET";
  };
  int reader = -1;
  for (size_t i = 1; i <= kinds; ++i) {
    const std::string file = fileOf(ids[i]);
    ASSERT_TRUE(testsupport::plant(kPlantedCases[i - 1].kind, file, target))
        << kPlantedCases[i - 1].what;
    if (kPlantedCases[i - 1].kind == testsupport::Planted::kFifo)
      ASSERT_GE(reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
  }
  const TestFlag saved = TEST_APIDATAFILE;
  TEST_APIDATAFILE.set = 1;
  const mode_t oldMask = umask(022);
  std::vector<dsStruct64_t> list;
  for (uint64_t id : ids) list.push_back(id64(id));
  ASSERT_EQ(begin(list), 0);
  for (size_t i = 0; i <= kinds; ++i) {
    std::vector<int> codes;
    EXPECT_EQ(readObj(ids[i], 4, &codes), "raw bytes") << i;
    EXPECT_EQ(kvrEndGetObj(h_), 0);
  }
  EXPECT_EQ(endGet(), 0);
  umask(oldMask);
  TEST_APIDATAFILE = saved;

  EXPECT_EQ(testsupport::readFile(target), "keep\n");
  char got[64];
  EXPECT_LE(read(reader, got, sizeof got), 0) << "the stream went to the FIFO's reader";
  close(reader);
  const std::string ordinary = fileOf(ids[0]);
  EXPECT_EQ(testsupport::readFile(ordinary), std::string(1, '\0') + kHdr + "raw bytes");
  struct stat st;
  ASSERT_EQ(lstat(ordinary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (size_t i = 1; i <= kinds; ++i)
    EXPECT_TRUE(testsupport::stillAsPlanted(kPlantedCases[i - 1].kind, fileOf(ids[i])))
        << kPlantedCases[i - 1].what;
}

// A retrieve asks the archive repository and brings the copy back.
TEST_F(ApiGet, RetrievesArchiveCopies) {
  start();
  ASSERT_EQ(store("/arch", "/copy", "archived bytes", stArchive, "a copy"), 0);
  const std::vector<uint64_t> ids = storedIds(1);
  ASSERT_EQ(ids.size(), 1u);
  std::vector<dsStruct64_t> list{id64(ids[0])};
  ASSERT_EQ(begin(list, gtArchive), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[0], 100, &codes), "archived bytes");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
  const auto sent = received(VB_ObjRtrv);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][RTRV_REPOSITORY], 10);
  EXPECT_EQ(sent[0][RTRV_MOUNTWAIT], 1);
}

// The server sends the objects in the order of the request; an object
// asked for after the stream has passed it is not found.
TEST_F(ApiGet, AnObjectTheStreamPassedIsNotFound) {
  start();
  ASSERT_EQ(store("/dir", "/a", "AAAA"), 0);
  ASSERT_EQ(store("/dir", "/b", "BBBB"), 0);
  const std::vector<uint64_t> ids = storedIds();
  std::vector<dsStruct64_t> list{id64(ids[0]), id64(ids[1])};
  ASSERT_EQ(begin(list), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[1], 100, &codes), "BBBB");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  dsStruct64_t a = id64(ids[0]);
  DataBlk blk{};
  blk.stVersion = 1;
  char buf[16];
  blk.bufferPtr = buf;
  blk.bufferLen = sizeof buf;
  EXPECT_EQ(kvrGetObj(h_, &a, &blk), RC_FINISHED);
  EXPECT_EQ(plainState(), AN_ST_GET_BEGUN);
  EXPECT_EQ(endGet(), 0);
  // The session is in step: a new restore works.
  std::vector<dsStruct64_t> again{id64(ids[0])};
  ASSERT_EQ(begin(again), 0);
  codes.clear();
  EXPECT_EQ(readObj(ids[0], 100, &codes), "AAAA");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
}

// The calls' own checks, and a restore ended in the middle of an object.
TEST_F(ApiGet, CallChecksAndAnEarlyEnd) {
  start();
  ASSERT_EQ(store("/dir", "/a", std::string(70000, 'x')), 0);
  const std::vector<uint64_t> ids = storedIds();
  std::vector<dsStruct64_t> list{id64(ids[0])};
  DataBlk blk{};
  blk.stVersion = 1;
  char buf[100];
  blk.bufferPtr = buf;
  blk.bufferLen = sizeof buf;
  EXPECT_EQ(kvrGetData(h_, &blk), RC_API_BAD_CALL_SEQUENCE);  // no restore yet
  ASSERT_EQ(begin(list), 0);
  dsStruct64_t id = id64(ids[0]);
  EXPECT_EQ(kvrGetObj(h_, &id, nullptr), RC_API_MORE_DATA);
  EXPECT_EQ(plainState(), AN_ST_GET_OBJ);
  struct Case {
    uint16_t version;
    uint32_t len;
    bool ptr;
    int want;
  };
  const Case kCases[] = {{3, 100, true, RC_API_BAD_VERSION},
                         {1, 0, true, RC_API_ZERO_BUFLEN},
                         {1, 100, false, RC_API_NULL_BUFPTR}};
  for (const Case& c : kCases) {
    DataBlk b{};
    b.stVersion = c.version;
    b.bufferLen = c.len;
    b.bufferPtr = c.ptr ? buf : nullptr;
    EXPECT_EQ(kvrGetData(h_, &b), c.want) << c.version << " " << c.len;
    EXPECT_EQ(plainState(), AN_ST_GET_OBJ);
  }
  EXPECT_EQ(kvrGetData(h_, nullptr), RC_API_NULL_DATABLK);
  kvrGetBufferDataIn_t bin{};
  bin.stVersion = 1;
  bin.rvqHandle = h_;
  kvrGetBufferDataOut_t bout{};
  bout.stVersion = 1;
  EXPECT_EQ(kvrGetBufferData(&bin, &bout), RC_API_BAD_CALL_SEQUENCE);
  EXPECT_EQ(kvrGetData(h_, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(std::string(buf, blk.numBytes), std::string(100, 'x'));
  // Ended half read: the rest of the stream is drained.
  EXPECT_EQ(endGet(), 0);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  ASSERT_EQ(begin(list), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[0], 65536, &codes).size(), 70000u);
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
}

// Past the first MiB of an answer the rest is received by a thread of the
// connection's own: the bytes on both sides of the switch, the objects after
// it and an answer ended early come out as before, and the session takes the
// next request.
TEST_F(ApiGet, AnswersThatGoOnPastTheFirstMiB) {
  start();
  std::string big(3 * API_STREAM_AFTER + 12345, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 4099);
  ASSERT_EQ(store("/dir", "/big", big), 0);
  ASSERT_EQ(store("/dir", "/small", "after the long one"), 0);
  const std::vector<uint64_t> ids = storedIds();
  ASSERT_EQ(ids.size(), 2u);
  for (unsigned n : {100003u, 1u << 20}) {
    std::vector<dsStruct64_t> list{id64(ids[0]), id64(ids[1])};
    ASSERT_EQ(begin(list), 0) << n;
    std::vector<int> codes;
    EXPECT_TRUE(readObj(ids[0], n, &codes) == big) << n;
    EXPECT_EQ(codes.back(), RC_FINISHED);
    EXPECT_EQ(kvrEndGetObj(h_), 0);
    EXPECT_EQ(readObj(ids[1], n, &codes), "after the long one") << n;
    EXPECT_EQ(kvrEndGetObj(h_), 0);
    EXPECT_EQ(endGet(), 0);
    EXPECT_EQ(plainState(), AN_ST_IDLE);
  }
  // Ended two MiB in: the rest is drained, the next get is answered.
  std::vector<dsStruct64_t> list{id64(ids[0])};
  ASSERT_EQ(begin(list), 0);
  std::string buf(1 << 20, '\0');
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = buf.data();
  blk.bufferLen = static_cast<uint32_t>(buf.size());
  dsStruct64_t oid = id64(ids[0]);
  EXPECT_EQ(kvrGetObj(h_, &oid, &blk), RC_API_MORE_DATA);
  EXPECT_EQ(kvrGetData(h_, &blk), RC_API_MORE_DATA);
  EXPECT_TRUE(buf == big.substr(1 << 20, 1 << 20));
  EXPECT_EQ(endGet(), 0);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  list = {id64(ids[1])};
  ASSERT_EQ(begin(list), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[1], 64, &codes), "after the long one");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
}

// The request: 4080 ids fill one verb, one more is refused before anything
// is sent; partial ranges are counted past the stream's prefix.
TEST_F(ApiGet, RequestLimitsAndPartialRanges) {
  start();
  std::vector<dsStruct64_t> ids(4081);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = id64(0x100000000ull + i);
  const size_t before = received(VB_BeginTxn).size();
  EXPECT_EQ(begin(ids), RC_API_TOO_MANY_IDS);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  EXPECT_EQ(received(VB_BeginTxn).size(), before);
  ids.pop_back();
  ASSERT_EQ(begin(ids), 0);
  EXPECT_EQ(endGet(), 0);
  const auto rtrv = received(VB_ObjRtrv);
  ASSERT_EQ(rtrv.size(), 1u);
  EXPECT_EQ(rtrv[0].size(), 32650u);
  EXPECT_EQ(GetFour(rtrv[0].data() + 10), 1u);
  EXPECT_EQ(GetFour(rtrv[0].data() + 10 + 8 * 4079 + 4), 4079u);

  // Partial data: 1301 ids are too many; 1300 on a server without partial
  // retrieval are refused after the transaction was opened, which is ended
  // again, so the next call works.
  std::vector<dsStruct64_t> pids(1301, id64(7));
  std::vector<PartialObjData> parts(1301);
  EXPECT_EQ(begin(pids, 0, &parts), RC_API_TOO_MANY_IDS);
  pids.pop_back();
  parts.pop_back();
  const size_t txns = received(VB_BeginTxn).size();
  EXPECT_EQ(begin(pids, 0, &parts), RC_API_NO_PARTIAL);
  EXPECT_EQ(received(VB_BeginTxn).size(), txns + 1);
  EXPECT_EQ(plainState(), AN_ST_IDLE);
  EXPECT_EQ(store("/dir", "/after", "after"), 0);
}

// A server with partial retrieval gets the ranges past the stream prefix
// and sends the bytes of the range.
TEST_F(ApiGet, PartialRetrieval) {
  start("funcmap " + testsupport::funcMapHex({3}) + "\n");
  ASSERT_EQ(store("/dir", "/p", "0123456789abcdef"), 0);
  const std::vector<uint64_t> ids = storedIds();
  std::vector<dsStruct64_t> list{id64(ids[0]), id64(ids[0])};
  std::vector<PartialObjData> parts(2);
  parts[0].partialObjOffset.lo = 0;
  parts[0].partialObjLength.lo = 5;
  parts[1].partialObjOffset.lo = 10;
  parts[1].partialObjLength.lo = 4;
  ASSERT_EQ(begin(list, 0, &parts), 0);
  std::vector<int> codes;
  EXPECT_EQ(readObj(ids[0], 3, &codes), "01234");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(readObj(ids[0], 100, &codes), "abcd");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
  const auto sent = received(VB_ObjRtrvPartial);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 10u + 48u);
  EXPECT_EQ(GetFour(sent[0].data() + 10 + 12), 11u);  // offset lo
  EXPECT_EQ(GetFour(sent[0].data() + 10 + 20), 5u);   // length lo
  EXPECT_EQ(GetFour(sent[0].data() + 34 + 12), 21u);

  // A whole-object range travels as zeros.
  std::vector<dsStruct64_t> one{id64(ids[0])};
  std::vector<PartialObjData> whole(1);
  ASSERT_EQ(begin(one, 0, &whole), 0);
  codes.clear();
  EXPECT_EQ(readObj(ids[0], 100, &codes), "0123456789abcdef");
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
  const auto again = received(VB_ObjRtrvPartial);
  ASSERT_EQ(again.size(), 2u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(again[1][10 + 8 + i], 0) << i;
}

// Lent buffers: the caller reads each data verb where it arrived and gives
// the buffer back; partial ranges and copying calls are refused.
TEST_F(ApiGet, LentReceiveBuffers) {
  start("funcmap " + testsupport::funcMapHex({5}) + "\n");
  std::string big(3000000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  ASSERT_EQ(store("/dir", "/lent", big), 0);
  const std::vector<uint64_t> ids = storedIds();
  ASSERT_NO_FATAL_FAILURE(signOn(2));
  std::vector<dsStruct64_t> list{id64(ids[0])};
  std::vector<PartialObjData> parts(1);
  EXPECT_EQ(begin(list, 0, &parts), RC_API_PARTIAL_WITH_BUFFERS);
  ASSERT_EQ(begin(list), 0);
  dsStruct64_t id = id64(ids[0]);
  char buf[16];
  DataBlk blk{};
  blk.stVersion = 1;
  blk.bufferPtr = buf;
  blk.bufferLen = sizeof buf;
  EXPECT_EQ(kvrGetObj(h_, &id, &blk), RC_API_BUFFERS_IN_USE);
  ASSERT_EQ(kvrGetObj(h_, &id, nullptr), RC_API_MORE_DATA);
  std::string got;
  kvrGetBufferDataIn_t in{};
  in.stVersion = 1;
  in.rvqHandle = h_;
  int rc;
  for (;;) {
    kvrGetBufferDataOut_t out{};
    out.stVersion = 1;
    rc = kvrGetBufferData(&in, &out);
    if (rc != RC_API_MORE_DATA) break;
    ASSERT_NE(out.bufferHandle, 0);
    got.append(out.dataPtr, out.numBytes);
    kvrReleaseBufferIn_t rin{};
    rin.stVersion = 1;
    rin.rvqHandle = h_;
    rin.bufferHandle = out.bufferHandle;
    rin.dataPtr = out.dataPtr;
    kvrReleaseBufferOut_t rout{};
    rout.stVersion = 1;
    ASSERT_EQ(kvrReleaseBuffer(&rin, &rout), 0);
  }
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  kvrGetBufferDataOut_t out{};
  out.stVersion = 1;
  EXPECT_EQ(kvrGetBufferData(&in, &out), RC_API_BAD_CALL_SEQUENCE);  // the object has ended
  EXPECT_EQ(kvrEndGetObj(h_), 0);
  EXPECT_EQ(endGet(), 0);
}

// Streams the server would not send, through a scripted session.
class ApiDecode : public ApiGet {
 protected:
  void SetUp() override { start(); }
  int beginScripted(Script& s, uint64_t id) {
    std::vector<dsStruct64_t> list{id64(id)};
    (void)s;
    return begin(list);
  }
};


TEST_F(ApiDecode, PrefixStructuredStreamAndObjectEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    unsigned char reason;
    std::string want;
    int rc;
  };
  const Case kCases[] = {
      {"plain", {std::string(1, '\0') + kHdr + "12345"}, 0, "12345", RC_FINISHED},
      {"header split over verbs",
       {std::string(1, '\0') + kHdr.substr(0, 4), kHdr.substr(4) + "12", "345"}, 0, "12345",
       RC_FINISHED},
      {"structured version 1", {std::string(1, '\0') + "\x01\x02" + "abc"}, 0, "", 150},
      {"reason 5", {std::string(1, '\0') + kHdr + "ab"}, 5, "ab", RC_FINISHED},
      {"compressed, but no LZW data", {std::string(1, '\x02') + kHdr + "12345"}, 0, "12345",
       RC_FINISHED},
      {"reason 7", {std::string(1, '\0') + kHdr + "ab"}, 7, "ab", 7},
      {"two blocks", {std::string(1, '\0') + "\x02\x02" + std::string(7, '\0') + "\x02" + "ab" +
                      "\x02" + std::string(7, '\0') + "\x03" + "cde"}, 0, "abcde", RC_FINISHED},
  };
  for (const Case& c : kCases) {
    {
      Script s(data()->session);
      ASSERT_EQ(beginScripted(s, 9), 0) << c.what;
      s.beginObj(9);
      for (const std::string& ch : c.chunks) s.data(ch);
      s.endObj(9, c.reason);
      s.endTxn();
      std::vector<int> codes;
      EXPECT_EQ(readObj(9, 100, &codes), c.want) << c.what;
      EXPECT_EQ(codes.back(), c.rc) << c.what;
      // A failed first call leaves the handle where it was.
      EXPECT_EQ(kvrEndGetObj(h_), c.rc == RC_FINISHED ? 0 : RC_API_BAD_CALL_SEQUENCE) << c.what;
      EXPECT_EQ(endGet(), 0) << c.what;
      EXPECT_EQ(s.pending(), 0u) << c.what;
    }
  }
}

// A key field longer than the get state takes is refused and the stream
// drained; a field of a sound length without the check marker gives 4580.
TEST_F(ApiDecode, ServerKeyField) {
  auto bode = [](uint64_t id, const std::string& key) {
    std::vector<unsigned char> v(BODE_VAR + key.size());
    SetTwo(v.data(), 0);
    v[2] = 8;
    v[3] = 0xA5;
    SetFour(v.data() + 4, VB_BeginObjDataEnhanced);
    SetFour(v.data() + 8, static_cast<unsigned>(v.size()));
    v[12] = 1;
    SetFour(v.data() + BODE_ID_HI, static_cast<uint32_t>(id >> 32));
    SetFour(v.data() + BODE_ID_LO, static_cast<uint32_t>(id));
    SetTwo(v.data() + BODE_KEY, 0);
    SetTwo(v.data() + BODE_KEY + 2, static_cast<unsigned short>(key.size()));
    memcpy(v.data() + BODE_VAR, key.data(), key.size());
    return v;
  };
  struct Case {
    std::string key;
    bool enciphered;  // as an authenticated session sends it
    int want;
  };
  const Case kCases[] = {{"KEY:" + std::string(68, 'k'), false, RC_UNEXPECTED},
                         {"KEY?key", false, RC_API_KEY_CHECK},
                         {"KEY:" + std::string(67, 'k'), false, RC_FINISHED},
                         {"KEY:secretkey", true, RC_FINISHED}};
  Sess_o* sess = data()->session;
  const unsigned char authenticated = sess->sessGetUint8(sess, SESS_AUTHENTICATED);
  for (const Case& c : kCases) {
    std::string field = c.key;
    if (c.enciphered) {
      unsigned char out[256];
      unsigned n = 0;
      ASSERT_EQ(sess->sessPswdEncrypt(sess, reinterpret_cast<unsigned char*>(field.data()),
                                      static_cast<unsigned>(field.size()), out, &n, 0, nullptr),
                0);
      field.assign(reinterpret_cast<char*>(out), n);
    }
    sess->sessSetUint8(sess, SESS_AUTHENTICATED, c.enciphered ? 1 : 0);
    Script s(data()->session);
    ASSERT_EQ(beginScripted(s, 9), 0);
    s.add(bode(9, field));
    s.data(std::string(1, '\0') + kHdr + "x");
    s.endObj(9);
    s.endTxn();
    char buf[10];
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf;
    blk.bufferLen = sizeof buf;
    dsStruct64_t id = id64(9);
    EXPECT_EQ(kvrGetObj(h_, &id, &blk), c.want) << c.key.size();
    if (c.want == RC_UNEXPECTED) {
      EXPECT_EQ(s.pending(), 0u);
    }
    if (c.want == RC_FINISHED) {
      EXPECT_EQ(std::string(buf, blk.numBytes), "x");
      EXPECT_EQ(std::string(data()->getInfo->serverKey), c.key.substr(4));
      EXPECT_EQ(kvrEndGetObj(h_), 0);
    }
    EXPECT_EQ(endGet(), 0);
    EXPECT_EQ(plainState(), AN_ST_IDLE);
  }
  sess->sessSetUint8(sess, SESS_AUTHENTICATED, authenticated);
}

// Encrypted objects: the key check, a missing key, and the stream drained
// after a wrong key so that the next object is not found.
TEST_F(ApiDecode, EncryptionHeader) {
  // Flag 0x40 (the server keeps the key) without a key from the server.
  {
    Script s(data()->session);
    ASSERT_EQ(beginScripted(s, 9), 0);
    s.beginObj(9);
    s.data(std::string("\x80\x03\x00\x41\x26\x00\x00\x00\x00\x00", 10) + std::string(16, 'c'));
    s.endObj(9);
    s.endTxn();
    char buf[10];
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf;
    blk.bufferLen = sizeof buf;
    dsStruct64_t id = id64(9);
    EXPECT_EQ(kvrGetObj(h_, &id, &blk), RC_API_KEY_REQUIRED);
    EXPECT_EQ(endGet(), 0);
  }
  // Flag 0x80 with the caller's key: a stream made with the right key comes
  // back; one made with another key fails its check and is drained, so the
  // object after it is not found.
  strcpy(data()->encryptKeyPassword, "rightkey");
  struct Case {
    const char* key;
    int want;
  };
  const Case kCases[] = {{"rightkey", RC_FINISHED}, {"otherkey", RC_API_KEY_CHECK}};
  for (const Case& k : kCases) {
    int rc = 0;
    Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
    ASSERT_NE(c, nullptr);
    std::string key = k.key;
    ASSERT_EQ(c->encDataInit(CRYPT_ENCRYPT, key.data()), 0);
    unsigned char plain[32], cipher[64];
    memcpy(plain, kHdr.data(), 10);
    memcpy(plain + 10, "secret", 6);
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(c->encData(0, plain, 16, cipher, &n1), 0);
    ASSERT_EQ(c->encData(1, nullptr, 0, cipher + n1, &n2), 0);
    delete_Crypto(c);
    std::string hdr("\x80\x03\x00\x81\x26\x00", 6);
    hdr += apitest::u32(Crypto::encChecksum(plain, 10));
    Script s(data()->session);
    std::vector<dsStruct64_t> list{id64(9), id64(10)};
    ASSERT_EQ(begin(list), 0);
    s.beginObj(9);
    s.data(hdr + std::string(reinterpret_cast<char*>(cipher), n1 + n2));
    s.endObj(9);
    s.beginObj(10);
    s.data(std::string(1, '\0') + kHdr + "next");
    s.endObj(10);
    s.endTxn();
    char buf[32];
    DataBlk blk{};
    blk.stVersion = 1;
    blk.bufferPtr = buf;
    blk.bufferLen = sizeof buf;
    dsStruct64_t id = id64(9);
    EXPECT_EQ(kvrGetObj(h_, &id, &blk), k.want) << k.key;
    dsStruct64_t next = id64(10);
    if (k.want == RC_FINISHED) {
      EXPECT_EQ(std::string(buf, blk.numBytes), "secret");
      EXPECT_EQ(kvrEndGetObj(h_), 0);
      EXPECT_EQ(kvrGetObj(h_, &next, &blk), RC_FINISHED);
      EXPECT_EQ(std::string(buf, blk.numBytes), "next");
      EXPECT_EQ(kvrEndGetObj(h_), 0);
    } else {
      EXPECT_EQ(s.pending(), 0u);
      EXPECT_EQ(kvrGetObj(h_, &next, &blk), RC_FINISHED);
      EXPECT_EQ(plainState(), AN_ST_GET_BEGUN);
    }
    EXPECT_EQ(endGet(), 0);
  }
}

}  // namespace
