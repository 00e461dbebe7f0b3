/*
 * Checks the file space verbs byte by byte, both those sent and those read back. Adding, updating
 * and deleting run a whole transaction inside one call: BeginTxn, the verb, EndTxn, then the
 * server's EndTxn, which the test must queue with serverSends beforehand. Queries only send, and
 * their answers are read one per call by cuGetFSQryResp or apicuGetFSQryResp until the server's
 * EndTxn. The helpers build such answers and take sent verbs apart by their offset and length
 * descriptors.
 */
#include "common/cu/cufs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/test/cusessfixture.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

std::string text(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

// A verb with 8 in its third byte has the extended header, with the real code in four bytes at
// offset 4; otherwise that byte is the code itself.
unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// The descriptor at the given place holds an offset counted from varOff, then a length, two bytes
// each.
std::string field(const Bytes& v, unsigned varOff, unsigned at) {
  const unsigned off = GetTwo(v.data() + at), len = GetTwo(v.data() + at + 2);
  EXPECT_LE(varOff + off + len, v.size());
  return text(v, varOff + off, len);
}

// Vote 1 makes the calling function return 0; vote 2 makes it return the reason.
Bytes endTxn(unsigned char vote, unsigned char reason) {
  return cutest::shortVerb(VB_EndTxn, {vote, reason});
}

// A response of code with its fixed part of varOff bytes and the name, type
// and information block in its variable area.
Bytes fsResp(unsigned code, unsigned varOff, const std::string& name, uint32_t id,
             const std::string& type, const Bytes& info) {
  Bytes v(varOff, 0);
  // The descriptor is written before the text is appended, while the size still marks where the
  // text will start. With "/home" and "EXT4" the offsets are 0 and 5, and the information block
  // follows at 9. The data pointer is fetched anew each time because the insertion may move the
  // vector.
  auto put = [&](unsigned descAt, const std::string& s) {
    SetTwo(v.data() + descAt, static_cast<unsigned short>(v.size() - varOff));
    SetTwo(v.data() + descAt + 2, static_cast<unsigned short>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
  };
  put(4, name);
  SetFour(v.data() + 8, id);
  put(12, type);
  put(16, std::string(info.begin(), info.end()));
  v[20] = '/';
  SetTwo(v.data() + 21, 0x7000);
  v[23] = 0x07;  // backStartDate year high byte
  // The total length can only be written once everything is appended.
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  return v;
}

class FsVerbTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp only ends that function, so it has to be asked for before
    // the session is used.
    if (HasFatalFailure()) return;
    // Tests start without any capability; one that needs a capability adds it itself.
    setFuncMap({});
  }
  // The verb after the BeginTxn the client sent first.
  Bytes afterBegin() {
    // Verbs come back in the order they were sent, so this must be called once per transaction,
    // after any earlier EndTxn has been read.
    Bytes begin = clientSent();
    EXPECT_EQ(codeOf(begin), VB_BeginTxn);
    return clientSent();
  }
};

TEST_F(FsVerbTest, AddSendsTheFileSpaceAndReturnsTheServersVote) {
  const unsigned char info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The reply is queued first because cuFSAdd waits for it before it returns.
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuFSAdd(sess, "/home", "EXT4", info, 8, '/', 0, 0x100000002ull, 0x300000004ull), 0);
  Bytes v = afterBegin();
  ASSERT_EQ(codeOf(v), VB_FSAdd);
  EXPECT_EQ(field(v, 35, 4), "/home");
  EXPECT_EQ(field(v, 35, 8), "EXT4");
  EXPECT_EQ(field(v, 35, 12), std::string("\1\2\3\4\5\6\7\10", 8));
  EXPECT_EQ(v[16], '/');
  // The call takes capacity before occupancy, but the verb has them the other way round, each as a
  // high and a low word: 0x300000004 gives 3 and 4.
  EXPECT_EQ(GetFour(v.data() + 19), 3u);  // occupancy
  EXPECT_EQ(GetFour(v.data() + 23), 4u);
  EXPECT_EQ(GetFour(v.data() + 27), 1u);  // capacity
  EXPECT_EQ(GetFour(v.data() + 31), 2u);
  Bytes end = clientSent();
  EXPECT_EQ(codeOf(end), VB_EndTxn);
  EXPECT_EQ(end[4], 1);

  // A missing type and information block are accepted, and the reason 19 of the abort becomes the
  // return code.
  serverSends(endTxn(2, 19));
  EXPECT_EQ(cuFSAdd(sess, "/home", nullptr, nullptr, 0, '/', 0, 0, 0), 19);
}

TEST_F(FsVerbTest, AMissingNameSendsNothing) {
  EXPECT_EQ(cuFSAdd(sess, "", "EXT4", nullptr, 0, '/', 0, 0, 0), RC_FS_NO_NAME);
  EXPECT_EQ(cuFSAdd(sess, nullptr, "EXT4", nullptr, 0, '/', 0, 0, 0), RC_FS_NO_NAME);
  const char delim = '/';
  // A change of the rename state needs a name too, whether or not FSUPD_NAME is set; null and ""
  // are refused alike.
  EXPECT_EQ(cuFSUpd(sess, 7, FSUPD_NAME | FSUPD_RENAMESTATE, nullptr, nullptr, nullptr, 0,
                    nullptr, nullptr, &delim, 0),
            RC_FS_NO_NAME);
  EXPECT_EQ(cuFSUpdEx(sess, 7, FSUPD_RENAMESTATE, "", nullptr, nullptr, 0, nullptr, nullptr,
                      nullptr, 0, nullptr, nullptr),
            RC_FS_NO_NAME);
  // Not even a BeginTxn may go out, so the name has to be checked before the transaction is
  // opened.
  EXPECT_TRUE(nothingSent());
}

TEST_F(FsVerbTest, UpdateSendsOnlyWhatIsGiven) {
  const char delim = '/';
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuFSUpd(sess, 7, FSUPD_DELIMITER, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                    &delim, 0),
            0);
  Bytes v = afterBegin();
  ASSERT_EQ(codeOf(v), VB_FSUpd);
  // With no text given, the verb is its fixed part of 39 bytes and nothing more.
  ASSERT_EQ(v.size(), 39u);
  EXPECT_EQ(GetFour(v.data() + 4), 7u);
  EXPECT_EQ(GetTwo(v.data() + 8), FSUPD_DELIMITER);
  EXPECT_EQ(text(v, 10, 12), std::string(12, '\0'));  // name, type, info descriptors
  EXPECT_EQ(v[22], '/');
  EXPECT_EQ(text(v, 23, 16), std::string(16, '\0'));
  // This has to be read off, or the next afterBegin would find it in place of the BeginTxn.
  clientSent();  // EndTxn

  const uint64_t occ = 5, cap = 6;
  const uint32_t maxPath = 300, count = 42;
  serverSends(endTxn(1, 0));
  ASSERT_EQ(cuFSUpdEx(sess, 7, FSUPD_OCCUPANCY | FSUPD_CAPACITY | FSUPD_MAXPATHLEN, nullptr,
                      nullptr, nullptr, 0, &cap, &occ, nullptr, 0, &maxPath, &count),
            0);
  v = afterBegin();
  ASSERT_EQ(codeOf(v), VB_FSUpdEx);
  ASSERT_EQ(v.size(), 63u);
  EXPECT_EQ(v[22], 0);  // no delimiter given
  // Sizes are eight bytes with the high word first, so the small values 5 and 6 show in the low
  // words at 27 and 35.
  EXPECT_EQ(GetFour(v.data() + 27), 5u);
  EXPECT_EQ(GetFour(v.data() + 35), 6u);
  EXPECT_EQ(text(v, 39, 8), std::string(8, '\0'));  // dateTimeStamp, dateTimeInGMT
  EXPECT_EQ(GetFour(v.data() + 47), 300u);
  EXPECT_EQ(GetFour(v.data() + 51), 42u);
}

TEST_F(FsVerbTest, DeleteIsNineBytes) {
  serverSends(endTxn(2, 33));
  EXPECT_EQ(cuFSDel(sess, 7, 0x0B), 33);
  Bytes v = afterBegin();
  // Four bytes of header, four of file space id and one of type.
  ASSERT_EQ(v.size(), 9u);
  EXPECT_EQ(codeOf(v), VB_FSDel);
  EXPECT_EQ(GetFour(v.data() + 4), 7u);
  EXPECT_EQ(v[8], 0x0B);
}

TEST_F(FsVerbTest, QueryUpperCasesTheNodeAndEncodesThePattern) {
  std::string node = "node1", pattern = "/home*";
  ASSERT_EQ(cuFSQry(sess, node.c_str(), pattern.c_str(), 0), 0);
  Bytes v = afterBegin();
  ASSERT_EQ(codeOf(v), VB_FSQry);
  // The node is upper-cased and the star becomes 0x18 in the verb only; the caller's strings must
  // stay as they were.
  EXPECT_EQ(field(v, 12, 4), "NODE1");
  EXPECT_EQ(field(v, 12, 8), "/home\x18");
  EXPECT_EQ(node, "node1");
  EXPECT_EQ(pattern, "/home*");

  ASSERT_EQ(cuFSQryEnhanced(sess, nullptr, "/x?", 0, 0x01020304), 0);
  v = afterBegin();
  ASSERT_EQ(codeOf(v), VB_FSQryEnhanced);
  EXPECT_EQ(v[12], 1);
  // A null node is sent as a field of length zero.
  EXPECT_EQ(GetTwo(v.data() + 15), 0u);  // no node
  EXPECT_EQ(field(v, 41, 17), "/x\x19");
  EXPECT_EQ(GetFour(v.data() + 21), 0x01020304u);
}

TEST_F(FsVerbTest, ResponseStreamOfTwoFileSpaces) {
  serverSends(fsResp(VB_FSQryResp, 53, "/home", 7, "EXT4", {1, 2}));
  Bytes enh = fsResp(VB_FSQryRespEnhanced, 76, "/data", 8, "XFS", {});
  enh[60] = 3;  // fsRenameState
  SetFour(enh.data() + 68, 4096);
  SetFour(enh.data() + 72, 12);
  serverSends(enh);
  serverSends(endTxn(1, 0));

  char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT], delim = 0;
  unsigned char info[CU_FS_INFO_RESULT];
  uint16_t infoLen = 0, codePage = 0;
  uint32_t id = 0, maxPath = 99, count = 99;
  // The results start with values no answer here contains, so that a field the reader clears can
  // be told from one it leaves alone.
  uint8_t rename = 0xEE;
  nfDate start{}, complete{}, incr, deletion;
  memset(&incr, 0xFF, sizeof incr);
  memset(&deletion, 0xFF, sizeof deletion);
  auto next = [&] {
    return cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, &codePage, &start,
                          &complete, &incr, &rename, &deletion, &maxPath, &count);
  };
  ASSERT_EQ(next(), 0);
  EXPECT_STREQ(name, "/home");
  EXPECT_EQ(id, 7u);
  EXPECT_STREQ(type, "EXT4");
  EXPECT_EQ(infoLen, 2);
  EXPECT_EQ(info[1], 2);
  EXPECT_EQ(delim, '/');
  EXPECT_EQ(codePage, 0x7000);
  EXPECT_EQ(start.year[0], 0x07);
  // The plain response carries no such dates, so the reader must overwrite the 0xFF filling with
  // zeros. The maximum path length is cleared in the same way, but the rename state is not
  // touched.
  EXPECT_EQ(incr.year[0], 0);  // minus infinity
  EXPECT_EQ(deletion.sec, 0);
  EXPECT_EQ(maxPath, 0u);
  EXPECT_EQ(rename, 0xEE);

  // Without capability 19 the rename state stays the caller's.
  ASSERT_EQ(next(), 0);
  EXPECT_STREQ(name, "/data");
  EXPECT_EQ(infoLen, 0);
  EXPECT_EQ(maxPath, 4096u);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(rename, 0xEE);
  // The server's EndTxn with vote 1 ends the stream as RC_FINISHED and not as 0, which would
  // promise another file space.
  EXPECT_EQ(next(), RC_FINISHED);

  // The same bytes now yield the rename state 3, so the capability alone decides whether it is
  // read.
  setFuncMap({19});
  serverSends(enh);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(rename, 3);
}

TEST_F(FsVerbTest, ResponseReaderRefusals) {
  char name[CU_FS_NAME_RESULT];
  unsigned char info[CU_FS_INFO_RESULT];
  uint16_t infoLen = 0;
  auto next = [&] {
    // Results the caller does not want are passed as null, and the reader has to skip them.
    return cuGetFSQryResp(sess, name, nullptr, nullptr, info, &infoLen, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // An abort with its reason, a verb outside the stream, and fields longer
  // than the results hold.
  serverSends(endTxn(2, 2));
  EXPECT_EQ(next(), 2);
  serverSends(cutest::shortVerb(VB_BeginTxn));
  EXPECT_EQ(next(), RC_SESSION_FAILURE);
  // A name of this length would fill the buffer and leave no room for the terminator, so it is
  // refused and not cut short.
  serverSends(fsResp(VB_FSQryResp, 53, std::string(CU_FS_NAME_RESULT, 'n'), 7, "", {}));
  EXPECT_EQ(next(), RC_SESSION_FAILURE);
  // One byte more than the information buffer holds.
  serverSends(fsResp(VB_FSQryResp, 53, "/a", 7, "", Bytes(CU_FS_INFO_RESULT + 1, 1)));
  EXPECT_EQ(next(), RC_SESSION_FAILURE);
}

}  // namespace

namespace {

TEST_F(FsVerbTest, InterfaceLibraryReaderGivesSizesAndTheUnicodeIndicator) {
  Bytes plain = fsResp(VB_FSQryResp, 53, "/home", 7, "EXT4", {});
  SetFour(plain.data() + 37, 1);  // occupancy
  SetFour(plain.data() + 41, 2);
  SetFour(plain.data() + 45, 3);  // capacity
  SetFour(plain.data() + 49, 4);
  serverSends(plain);
  serverSends(fsResp(VB_FSQryRespEnhanced, 76, "/data", 8, "XFS", {}));
  // A verb that does not belong to the stream has to end the third read with RC_SESSION_FAILURE.
  serverSends(cutest::shortVerb(VB_BeginTxn));

  char name[CU_FS_NAME_RESULT];
  uint64_t occ = 0, cap = 0;
  int unicode = 5;
  nfDate incr;
  memset(&incr, 0xFF, sizeof incr);
  auto next = [&] {
    return apicuGetFSQryResp(sess, name, nullptr, nullptr, nullptr, nullptr, &occ, &cap,
                             nullptr, nullptr, &incr, nullptr, &unicode, nullptr);
  };
  ASSERT_EQ(next(), 0);
  // The words 1 and 2 at offsets 37 and 41 join with the high word first, giving 0x100000002.
  EXPECT_EQ(occ, 0x100000002ull);
  EXPECT_EQ(cap, 0x300000004ull);
  EXPECT_EQ(unicode, 5);  // FSQryResp leaves it
  EXPECT_EQ(incr.mon, 0);
  ASSERT_EQ(next(), 0);
  EXPECT_STREQ(name, "/data");
  EXPECT_EQ(unicode, 1);  // code page 0x7000
  EXPECT_EQ(next(), RC_SESSION_FAILURE);
}

}  // namespace
