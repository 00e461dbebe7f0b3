#include "common/fio/fiostream.h"

#include <acl/libacl.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fio/hlopen.h"
#include "common/fio/test/fiotestutil.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

using fiotest::fileAttrib;
using fiotest::scannedAttrib;
using fiotest::Spec;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A 9-byte block header.
Bytes header(uint8_t type, uint64_t size) {
  Bytes h{type};
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FioStream : public ::testing::Test {
 protected:
  TempDir tmp;
  fiotest::PublishedOptions opts;

  // The whole stream of dir/name read with buffers of bufLen; the sizes of
  // the calls that produced bytes in *calls.
  Bytes readStream(const std::string& name, Attrib* a, uint32_t bufLen,
                   std::vector<uint32_t>* calls = nullptr) {
    Spec spec(tmp.path(), name);
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, a, HL_MODE_READ, nullptr, &h), 0) << name;
    Bytes out;
    if (!h) return out;
    Bytes buf(bufLen);
    int rc = 0;
    for (int i = 0; i < 1000000; ++i) {
      uint32_t got = 0;
      rc = fioRead(h, buf.data(), bufLen, &got);
      if (rc != 0) {
        EXPECT_EQ(got, 0u);
        break;
      }
      EXPECT_LE(got, bufLen);
      if (calls) calls->push_back(got);
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(rc, RC_FINISHED);
    EXPECT_EQ(fioClose(h), 0);
    return out;
  }

  // Hands stream to fioWrite in pieces of chunk bytes; the first failure.
  int writeStream(const std::string& name, Attrib* a, const Bytes& stream, size_t chunk,
                  int16_t mode = HL_MODE_CREATE) {
    Spec spec(tmp.path(), name);
    void* h = nullptr;
    int rc = fioOpen(spec, a, mode, nullptr, &h);
    if (rc != 0) return rc;
    for (size_t pos = 0; pos < stream.size() && rc == 0; pos += chunk) {
      Bytes piece(stream.begin() + pos, stream.begin() + std::min(stream.size(), pos + chunk));
      uint32_t consumed = 0;
      rc = fioWrite(h, piece.data(), static_cast<uint32_t>(piece.size()), &consumed);
      if (rc == 0) EXPECT_EQ(consumed, piece.size());
    }
    int closeRc = fioClose(h);
    return rc != 0 ? rc : closeRc;
  }

  struct stat statOf(const std::string& name) {
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(tmp.file(name).c_str(), &st), 0) << name;
    return st;
  }
};

TEST_F(FioStream, TenByteFileReadsAsMainHeaderBlockHeaderAndData) {
  tmp.write("ten", "0123456789");
  const Bytes want = cat({{0x04}, header(0x02, 10), bytesOf("0123456789")});
  ASSERT_EQ(want.size(), 20u);
  struct Case {
    uint32_t bufLen;
    std::vector<uint32_t> calls;  // bytes of each call before the 121
  };
  const Case kCases[] = {{20, {20}}, {12, {12, 8}}, {10, {10, 10}}, {4096, {20}}};
  for (const Case& c : kCases) {
    Attrib a = scannedAttrib(tmp.file("ten"));
    std::vector<uint32_t> calls;
    EXPECT_EQ(readStream("ten", &a, c.bufLen, &calls), want) << c.bufLen;
    EXPECT_EQ(calls, c.calls) << c.bufLen;
  }
}

TEST_F(FioStream, EmptyFileHasAnEmptyStreamAndIsCreatedOnClose) {
  tmp.write("empty", "");
  Attrib a = scannedAttrib(tmp.file("empty"));
  std::vector<uint32_t> calls;
  EXPECT_TRUE(readStream("empty", &a, 64, &calls).empty());
  EXPECT_TRUE(calls.empty());

  Attrib r = fileAttrib(0, 0604, false);
  ASSERT_EQ(writeStream("restored", &r, {}, 1), 0);
  struct stat st = statOf("restored");
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtime, 1500000000);
}

TEST_F(FioStream, FileShorterThanAnnouncedEndsItsBlockEarly) {
  tmp.write("shrunk", "0123456789");
  Attrib a = scannedAttrib(tmp.file("shrunk"));
  a.size = 25;  // the size the scan saw before the file was cut
  EXPECT_EQ(readStream("shrunk", &a, 64), cat({{0x04}, header(0x02, 25), bytesOf("0123456789")}));
}

TEST_F(FioStream, RestoreInAnyChunkingKeepsDataOwnerModeAndTime) {
  const std::string data = "0123456789";
  tmp.write("src", data);
  Attrib src = scannedAttrib(tmp.file("src"));
  const Bytes stream = readStream("src", &src, 4096);
  // As root the owner comes from the stream's attributes, not the restorer.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  struct Case {
    const char* name;
    size_t chunk;
    int16_t mode;
  };
  const Case kCases[] = {{"whole", 4096, HL_MODE_CREATE},
                         {"bytewise", 1, HL_MODE_CREATE},
                         {"sevens", 7, HL_MODE_CREATE},
                         {"replaced", 3, HL_MODE_WRITE}};
  tmp.write("replaced", "an older and longer file");
  for (const Case& c : kCases) {
    Attrib a = fileAttrib(data.size(), 0640, false);
    a.dep.uid = owner;
    a.dep.gid = group;
    ASSERT_EQ(writeStream(c.name, &a, stream, c.chunk, c.mode), 0) << c.name;
    EXPECT_EQ(readFile(tmp.file(c.name)), data) << c.name;
    struct stat st = statOf(c.name);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    EXPECT_EQ(st.st_uid, owner) << c.name;
    EXPECT_EQ(st.st_gid, group) << c.name;
    EXPECT_EQ(st.st_mtime, 1500000000) << c.name;
  }
}

// A restore into a directory that is not there yet creates it first.
TEST_F(FioStream, RestoreIntoAMissingDirectoryCreatesItsParents) {
  const std::string data = "0123456789";
  tmp.write("src", data);
  Attrib src = scannedAttrib(tmp.file("src"));
  const Bytes stream = readStream("src", &src, 4096);
  tmp.write("plain", "x");
  const struct {
    const char* hl;
    int16_t mode;
    int want;
  } kCases[] = {{"/new/sub", HL_MODE_CREATE, 0},
                {"/new/other", HL_MODE_WRITE, 0},
                {"/plain/sub", HL_MODE_CREATE, RC_ACCESS_DENIED}};  // a file in the way
  for (const auto& c : kCases) {
    fileSpec_t* spec = fmNewFileSpec(tmp.path().c_str(), c.hl, "/f");
    Attrib a = fileAttrib(data.size(), 0640, false);
    void* h = nullptr;
    int rc = fioOpen(spec, &a, c.mode, nullptr, &h);
    EXPECT_EQ(rc, c.want) << c.hl;
    if (rc == 0) {
      uint32_t consumed = 0;
      Bytes copy = stream;
      EXPECT_EQ(fioWrite(h, copy.data(), static_cast<uint32_t>(copy.size()), &consumed), 0);
      EXPECT_EQ(fioClose(h), 0);
      EXPECT_EQ(readFile(tmp.path() + c.hl + "/f"), data) << c.hl;
    }
    fmDeleteFileSpec(spec);
  }
}

TEST_F(FioStream, StreamFormats) {
  const Bytes data = bytesOf("abcde");
  const Bytes v1 = cat({{0x01, 0x02, 0, 0, 0, 5}, data});  // 5-byte block headers
  struct Case {
    const char* what;
    Bytes stream;
    int want;
    const char* content;  // the restored file's bytes when want is 0
  };
  const Case kCases[] = {
      {"version 1", v1, 0, "abcde"},
      {"version 2", cat({{0x02}, header(0x02, 5), data}), 0, "abcde"},
      {"version 5", cat({{0x05}, header(0x02, 5), data}), RC_STREAM_INVALID, nullptr},
      {"version 0", cat({{0x00}, header(0x02, 5), data}), RC_STREAM_INVALID, nullptr},
      {"block type 1", cat({{0x04}, header(0x01, 5), data}), RC_STREAM_INVALID, nullptr},
      {"block type 9", cat({{0x04}, header(0x09, 5), data}), RC_STREAM_INVALID, nullptr},
      {"end block last", cat({{0x04}, header(0x02, 5), data, header(0x00, 0)}), 0, "abcde"},
      {"bytes after the end block", cat({{0x04}, header(0x00, 0), data}), RC_UNEXPECTED, nullptr},
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (size_t chunk : {size_t{1}, size_t{64}}) {
      const std::string name = "f" + std::to_string(n++);
      Attrib a = fileAttrib(5, 0600, false);
      EXPECT_EQ(writeStream(name, &a, c.stream, chunk), c.want) << c.what << " chunk " << chunk;
      if (c.content) EXPECT_EQ(readFile(tmp.file(name)), c.content) << c.what;
    }
  }
}

// The size of an ACL block comes from the stream and is allocated whole: a
// size beyond the cap is refused before anything is allocated or applied.
TEST_F(FioStream, OversizedAclBlockIsRefused) {
  struct Case {
    uint64_t size;
    int want;
  };
  const Case kCases[] = {{FIO_BLOCK_BUF_MAX + 1, RC_STREAM_INVALID},
                         {0xFFFFFFFFull, RC_STREAM_INVALID},
                         {0x7FFFFFFF00000000ull, RC_STREAM_INVALID}};
  int n = 0;
  for (const Case& c : kCases) {
    Attrib a = fileAttrib(0, 0600, false);
    const Bytes stream = cat({{0x04}, header(0x23, c.size), {0, 0, 0, 0}});
    EXPECT_EQ(writeStream("acl" + std::to_string(n++), &a, stream, 64), c.want) << c.size;
  }
  // The version-1 form's 32-bit size is checked the same way.
  Attrib a = fileAttrib(0, 0600, false);
  EXPECT_EQ(writeStream("aclv1", &a, {0x01, 0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 64),
            RC_STREAM_INVALID);
}

TEST_F(FioStream, HandleAndModeChecks) {
  tmp.write("ten", "0123456789");
  Attrib a = scannedAttrib(tmp.file("ten"));
  Spec spec(tmp.path(), "ten");
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, &a, HL_MODE_READ, nullptr, &h), 0);
  uint8_t buf[32];
  uint32_t n = 0;
  EXPECT_EQ(fioWrite(h, buf, sizeof buf, &n), RC_ACCESS_DENIED);
  uint32_t bogus = 0x12345678;
  EXPECT_EQ(fioRead(&bogus, buf, sizeof buf, &n), RC_INVALID_HANDLE);
  EXPECT_EQ(fioWrite(&bogus, buf, sizeof buf, &n), RC_INVALID_HANDLE);
  EXPECT_EQ(fioClose(&bogus), RC_INVALID_HANDLE);
  // A second pass after a rewind gives the same stream.
  ASSERT_EQ(fioRead(h, buf, sizeof buf, &n), 0);
  ASSERT_EQ(n, 20u);
  ASSERT_EQ(fioGotoStart(h), 0);
  uint8_t again[32];
  uint32_t m = 0;
  ASSERT_EQ(fioRead(h, again, sizeof again, &m), 0);
  EXPECT_EQ(Bytes(again, again + m), Bytes(buf, buf + n));
  EXPECT_EQ(fioClose(h), 0);

  Attrib w = fileAttrib(0, 0600, false);
  void* wh = nullptr;
  ASSERT_EQ(fioOpen(spec, &w, HL_MODE_CREATE, nullptr, &wh), RC_FILE_EXISTS);
  EXPECT_EQ(wh, nullptr);
}

// A create never replaces what is already at its name, whatever stands there
// and whatever else would refuse the open: the answer is 108 and the old
// object is left as it was.
TEST_F(FioStream, CreateOverAnExistingNameAnswersFileExists) {
  const Bytes stream = cat({{0x04}, header(0x02, 3), bytesOf("new")});
  tmp.write("file", "old");
  tmp.write("target", "old");
  ASSERT_EQ(symlink("target", tmp.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
  tmp.write("guarded", "old");
  const struct {
    const char* name;
    uint16_t flags;
    const char* kept;  // the file still holding the old bytes
  } kCases[] = {{"file", 0, "file"},
                {"link", 0, "target"},
                {"dir", 0, nullptr},
                {"guarded", ATTRIB_FLAG_NOT_WRITABLE, "guarded"}};
  for (const auto& c : kCases) {
    Attrib a = fileAttrib(3, 0600, false);
    a.flags |= c.flags;
    EXPECT_EQ(writeStream(c.name, &a, stream, 4096), RC_FILE_EXISTS) << c.name;
    if (c.kept) EXPECT_EQ(readFile(tmp.file(c.kept)), "old") << c.name;
  }
  struct stat st = statOf("link");
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(S_ISDIR(statOf("dir").st_mode));
}

// A backup read refused by the system answers as its access check does:
// 106 for a file the reader may not read, 104 for a name that leads nowhere,
// also when a file stands where the path has a directory.
TEST_F(FioStream, ARefusedReadAnswersAsItsAccessCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the reads as another user";
  const std::string closed = tmp.write("closed", "private");
  ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
  const std::string plain = tmp.write("plain", "x");
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string scanned;  // the object the scan saw
    int want;
  };
  const Case kCases[] = {
      {"closed", closed, RC_ACCESS_DENIED},
      {"gone", plain, RC_NOT_FOUND},
      {"plain/below", plain, RC_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    Attrib a = scannedAttrib(c.scanned);
    const int rc = testsupport::inChild([&] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
      Spec spec(tmp.path(), c.name);
      void* h = nullptr;
      const int got = fioOpen(spec, &a, HL_MODE_READ, nullptr, &h);
      if (h) fioClose(h);
      return got == c.want ? 0 : 91;
    });
    EXPECT_EQ(rc, 0) << c.name;
  }
}

// ---- Access control lists ----

bool setAcl(const std::string& path, const char* text) {
  acl_t a = acl_from_text(text);
  if (!a) return false;
  int r = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, a);
  acl_free(a);
  return r == 0;
}

using testsupport::aclText;

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Pieces read in one call hold what one read per piece holds: a block
// header that would not fit in what is left of a piece starts the next one,
// and the file's bytes run on across pieces, whatever the geometry.
TEST_F(FioStream, PiecesReadTogetherHoldWhatOneReadEachHolds) {
  const char* kAcl = "user::rw-,user:65534:r--,group::r--,mask::r--,other::---";
  struct Case {
    const char* what;
    size_t size;
    bool acl;  // its block (170 bytes with the main header) goes before the data
    uint32_t first, rest;  // piece lengths
    uint32_t perCall;      // pieces of one fioReadPieces call
  };
  const Case kCases[] = {
      {"a small file, one piece", 10, false, 100, 100, 1},
      {"data running over many pieces", 5000, false, 64, 100, 7},
      {"the data header a byte short of room", 5000, true, 178, 100, 3},
      {"the data header fits exactly", 5000, true, 179, 100, 3},
      {"the list's end leaves less than a header", 3000, true, 172, 50, 4},
      {"the data ends a byte into a piece", 3 * 100 - 10 + 1, false, 100, 100, 2},
      {"short verbs' geometry", 200000, true, 32754, 32764, 16},
      {"one piece a call", 777, true, 40, 33, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 131 >> 3);
    const std::string path = tmp.write("p", content);
    if (c.acl && !setAcl(path, kAcl)) GTEST_SKIP() << "no ACLs on this file system";
    Spec spec(tmp.path(), "p");  // the handles keep it
    auto open = [&]() {
      void* h = nullptr;
      EXPECT_EQ(fioOpen(spec, nullptr, HL_MODE_READ, nullptr, &h), 0);
      return h;
    };
    // One read per piece: each piece's bytes.
    std::vector<Bytes> want;
    void* h = open();
    ASSERT_NE(h, nullptr);
    for (int rc = 0; rc == 0;) {
      const uint32_t len = want.empty() ? c.first : c.rest;
      Bytes buf(len);
      uint32_t got = 0;
      rc = fioRead(h, buf.data(), len, &got);
      ASSERT_TRUE(rc == 0 || rc == RC_FINISHED) << rc;
      if (rc == 0) want.emplace_back(buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(fioClose(h), 0);
    // The same pieces, perCall at a time.
    std::vector<Bytes> got;
    h = open();
    ASSERT_NE(h, nullptr);
    bool ended = false;
    while (!ended) {
      std::vector<uint32_t> lens(c.perCall, c.rest), fills(c.perCall, 99);
      if (got.empty()) lens[0] = c.first;
      Bytes buf(c.first + c.perCall * c.rest);
      const int rc = fioReadPieces(h, buf.data(), lens.data(), c.perCall, fills.data());
      ASSERT_TRUE(rc == 0 || rc == RC_FINISHED) << rc;
      size_t at = 0;
      for (uint32_t i = 0; i < c.perCall; ++i) {
        if (rc == RC_FINISHED || fills[i] == 0) {
          ended = true;
          break;
        }
        got.emplace_back(buf.begin() + at, buf.begin() + at + fills[i]);
        at += lens[i];
      }
    }
    EXPECT_EQ(fioClose(h), 0);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "piece " << i;
    unlink(path.c_str());
  }
}

// Pieces too small for a block header are refused, as are none at all.
TEST_F(FioStream, PiecesReadRefuseAPieceTooSmallForAHeader) {
  const std::string path = tmp.write("p", "0123456789");
  Spec spec(tmp.path(), "p");
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, nullptr, HL_MODE_READ, nullptr, &h), 0);
  uint8_t buf[64];
  uint32_t lens[2] = {20, 9}, fills[2];
  EXPECT_EQ(fioReadPieces(h, buf, lens, 2, fills), RC_INVALID_PARM);
  EXPECT_EQ(fioReadPieces(h, buf, lens, 0, fills), RC_INVALID_PARM);
  lens[1] = 10;
  EXPECT_EQ(fioReadPieces(h, buf, lens, 2, fills), 0);
  EXPECT_EQ(fills[0], 20u);  // the main header, the block header, the ten bytes
  EXPECT_EQ(fills[1], 0u);
  EXPECT_EQ(fioClose(h), 0);
}

// A backup read's attributes come from the object it holds: the same as a
// read by name while the name leads there, the old object's once another
// file took the name, which moves the object; a writing handle has none.
TEST_F(FioStream, OpenAttributesDescribeTheObjectHeldNotTheName) {
  const std::string p = tmp.write("held", "held bytes");
  const bool acl = setAcl(p, "u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  Attrib a = scannedAttrib(p);
  Spec spec(tmp.path(), "held");
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, &a, HL_MODE_READ, nullptr, &h), 0);
  Attrib byName{};
  ASSERT_EQ(fioGetAttrib(spec, &byName, 0), 0);
  Attrib open{};
  int moved = -1;
  ASSERT_EQ(fioGetOpenAttrib(h, &open, &moved), 0);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(open.type, byName.type);
  EXPECT_EQ(open.size, 10u);
  EXPECT_EQ(open.dep.inode, byName.dep.inode);
  EXPECT_EQ(open.dep.ctime, byName.dep.ctime);
  EXPECT_EQ(open.dep.aclSize, byName.dep.aclSize);
  EXPECT_EQ(open.dep.aclChecksum, byName.dep.aclChecksum);
  if (acl) EXPECT_NE(open.dep.aclSize, 0u);
  EXPECT_EQ(fioCmpAttribs(&byName, &open, nullptr), ATTRIBS_EQUAL);

  const std::string other = tmp.write("other", "another, longer file");
  ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
  ASSERT_EQ(fioGetOpenAttrib(h, &open, &moved), 0);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(open.dep.inode, a.dep.inode);
  EXPECT_EQ(open.size, 10u);
  EXPECT_EQ(fioGetOpenAttrib(h, nullptr, &moved), RC_INVALID_PARM);
  EXPECT_EQ(fioGetOpenAttrib(h, &open, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(fioClose(h), 0);
  uint32_t bogus = 0x12345678;
  EXPECT_EQ(fioGetOpenAttrib(&bogus, &open, &moved), RC_INVALID_HANDLE);

  Attrib w = fileAttrib(0, 0600, false);
  void* wh = nullptr;
  Spec created(tmp.path(), "new");
  ASSERT_EQ(fioOpen(created, &w, HL_MODE_CREATE, nullptr, &wh), 0);
  EXPECT_EQ(fioGetOpenAttrib(wh, &open, &moved), RC_INVALID_PARM);
  EXPECT_EQ(fioClose(wh), 0);
}

// The list travels before the data, and the restored file keeps list,
// owner, mode and times: the list write sets owner and mode, which the
// file-data close then leaves alone.
TEST_F(FioStream, AclTravelsBeforeTheDataAndIsRestoredWithOwnerModeAndTime) {
  const std::string src = tmp.write("src", "0123456789");
  const char* kAcl = "user::rw-,user:65534:r--,group::r--,mask::r--,other::---";
  if (!setAcl(src, kAcl)) GTEST_SKIP() << "no ACLs on this file system";
  const std::string want = aclText(src);

  Spec spec(tmp.path(), "src");
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, nullptr, HL_MODE_READ, nullptr, &h), 0);  // attributes read by the open
  Bytes stream;
  uint8_t buf[100];  // smaller than the list's block: it goes out over several calls
  for (int i = 0; i < 100; ++i) {
    uint32_t got = 0;
    int rc = fioRead(h, buf, sizeof buf, &got);
    if (rc == RC_FINISHED) break;
    ASSERT_EQ(rc, 0);
    stream.insert(stream.end(), buf, buf + got);
  }
  ASSERT_EQ(fioClose(h), 0);

  // 5 entries of 12 bytes: a 24-byte buffer header and one 136-byte sub-block.
  const uint64_t aclLen = 24 + 72 + 64;
  ASSERT_EQ(stream.size(), 1 + 9 + aclLen + 9 + 10);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 10), cat({{0x04}, header(0x23, aclLen)}));
  EXPECT_EQ(le64(&stream[10]), 1u);        // buffer version
  EXPECT_EQ(le64(&stream[18]), aclLen);    // total length
  EXPECT_EQ(le64(&stream[26]), 1u);        // sub-blocks
  EXPECT_EQ(le64(&stream[34 + 64]), 60u);  // entry bytes
  EXPECT_EQ(Bytes(stream.begin() + 10 + aclLen, stream.begin() + 19 + aclLen), header(0x02, 10));

  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  for (size_t chunk : {size_t{1}, size_t{4096}}) {
    const std::string name = "restored" + std::to_string(chunk);
    Attrib a = fileAttrib(10, 0640, false);
    a.dep.uid = owner;
    ASSERT_EQ(writeStream(name, &a, stream, chunk), 0) << chunk;
    EXPECT_EQ(readFile(tmp.file(name)), "0123456789");
    EXPECT_EQ(aclText(tmp.file(name)), want) << chunk;
    struct stat st = statOf(name);
    EXPECT_EQ(st.st_uid, owner) << chunk;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << chunk;
    EXPECT_EQ(st.st_mtime, 1500000000) << chunk;
  }
}

// A directory has no data block: the list write alone gives it its owner,
// mode and times.
TEST_F(FioStream, DirectoryAclIsRestoredWithOwnerModeAndTime) {
  const std::string src = tmp.file("srcdir");
  ASSERT_EQ(mkdir(src.c_str(), 0750), 0);
  if (!setAcl(src, "user::rwx,user:65534:r-x,group::r-x,mask::r-x,other::---"))
    GTEST_SKIP() << "no ACLs on this file system";
  Spec spec(tmp.path(), "srcdir");
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, nullptr, HL_MODE_READ, nullptr, &h), 0);
  uint8_t buf[4096];
  uint32_t got = 0;
  ASSERT_EQ(fioRead(h, buf, sizeof buf, &got), 0);
  uint32_t more = 0;
  EXPECT_EQ(fioRead(h, buf + got, sizeof buf - got, &more), RC_FINISHED);
  ASSERT_EQ(fioClose(h), 0);
  ASSERT_EQ(buf[1], SDB_TYPE_ACL_STRUCT);
  const Bytes stream(buf, buf + got);

  const std::string dst = tmp.file("dstdir");
  ASSERT_EQ(mkdir(dst.c_str(), 0700), 0);
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  Attrib a = fileAttrib(0, 0750, false);
  a.type = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6 | ATTRIB_TYPE_BIT9;
  a.dep.mode = S_IFDIR | 0750;
  a.dep.uid = owner;
  ASSERT_EQ(writeStream("dstdir", &a, stream, 5, HL_MODE_WRITE), 0);
  EXPECT_EQ(aclText(dst), aclText(src));
  struct stat st = statOf("dstdir");
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtime, 1500000000);
}

// A restore whose data ends in a hole gets its length when the data block
// closes; a file that cannot be given it is not a restored file.
TEST_F(FioStream, CloseReportsADataBlockThatCouldNotBeCompleted) {
  opts.o.opt.MAKESPARSEFILE = 1;
  const uint64_t size = 4096 + (1 << 20);
  Bytes data(size, 0);
  std::fill(data.begin(), data.begin() + 4096, 'x');
  const Bytes stream = cat({{0x04}, header(0x02, size), data});
  const int rc = testsupport::inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      64 * 1024, 64 * 1024
    };
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 90;
    Attrib a = fileAttrib(size, 0600, true);
    return writeStream("holes", &a, stream, 65536);
  });
  EXPECT_EQ(rc, RC_FILE_TOO_BIG);
}

// A second list block of the same type continues the open block; its
// buffer takes the second list whole, and that list is the one that stands.
TEST_F(FioStream, SecondAclBlockOfTheSameTypeIsTakenWhole) {
  const std::string a = tmp.write("a", "0123456789");
  const std::string b = tmp.write("b", "0123456789");
  if (!setAcl(a, "user::rw-,user:65534:r--,group::r--,mask::r--,other::---") ||
      !setAcl(b, "user::rw-,user:65534:rw-,user:65533:r--,group::---,mask::rw-,other::---"))
    GTEST_SKIP() << "no ACLs on this file system";
  const Bytes sa = readStream("a", nullptr, 4096), sb = readStream("b", nullptr, 4096);
  // Each: version, list block, data block of 10 bytes.
  const Bytes listA(sa.begin() + 1, sa.end() - 19), listB(sb.begin() + 1, sb.end() - 19);
  ASSERT_EQ(listA[0], SDB_TYPE_ACL_STRUCT);
  ASSERT_EQ(listB[0], SDB_TYPE_ACL_STRUCT);
  const Bytes stream = cat({{0x04}, listA, listB, Bytes(sa.end() - 19, sa.end())});
  for (size_t chunk : {size_t{1}, size_t{4096}}) {
    const std::string name = "two" + std::to_string(chunk);
    Attrib at = fileAttrib(10, 0660, false);
    ASSERT_EQ(writeStream(name, &at, stream, chunk), 0) << chunk;
    EXPECT_EQ(aclText(tmp.file(name)), aclText(b)) << chunk;
    EXPECT_EQ(readFile(tmp.file(name)), "0123456789");
  }
}

}  // namespace
