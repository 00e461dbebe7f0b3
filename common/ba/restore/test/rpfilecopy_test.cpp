/*
 * Tests the snapshot file copy at three levels: the buffer ring that moves bytes from a reader
 * callback to a writer callback, the copy of one file between two directory trees, and a whole
 * restore request that walks enumeration entries. Restore objects are made without a session, so
 * files come from temporary directories and no server is involved. Status callbacks append to a
 * vector, which the tests compare with the returned code and with what is on disk. The callback's
 * answer matters too, since it decides whether a request goes on to the next file.
 */
#include "common/ba/restore/rpfilecopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ba/walk/basnap.h"
#include "common/ba/walk/objenum.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restthreads.h"
#include "common/mem/rvqmem.h"
#include "common/unx/testflagrec.h"
#include "common/ut/linklist.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

// The i / 251 term keeps the bytes from repeating every 256 positions: byte 0 is 0, while byte 256
// is 1792 + 1, masked to 1. With i * 7 alone, buffers written in the wrong order could still
// compare equal.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// A reader over a string, handing out at most the asked bytes per call and
// 121 once it has nothing left; counts its calls.
struct StrSource {
  std::string data;
  size_t pos = 0;
  int calls = 0;
  static int read(void* ctx, uint8_t* buf, uint32_t len, uint32_t* got) {
    auto* s = static_cast<StrSource*>(ctx);
    ++s->calls;
    size_t n = std::min<size_t>(len, s->data.size() - s->pos);
    memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    *got = static_cast<uint32_t>(n);
    // The last bytes and RC_FINISHED come from the same call, so the copy has to write what it got
    // before it stops. An empty string finishes on the first call with zero bytes.
    return s->pos == s->data.size() ? RC_FINISHED : 0;
  }
};

// A writer that records each buffer's size and fails the call numbered failAt.
struct RecSink {
  std::string data;
  std::vector<uint32_t> sizes;
  int failAt = 0;  // 1-based; 0: never
  static int write(void* ctx, const uint8_t* buf, uint32_t len) {
    auto* s = static_cast<RecSink*>(ctx);
    // The size is recorded before the failure check, so a failed call counts in sizes while its
    // bytes never reach data.
    s->sizes.push_back(len);
    if (static_cast<int>(s->sizes.size()) == s->failAt) return RC_DISK_FULL;
    s->data.append(reinterpret_cast<const char*>(buf), len);
    return 0;
  }
};

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override { psSetThreadMode(1); }
};

// Empty input must cause no write at all, and input of exactly one buffer must not be followed by
// a write of length zero.
TEST_F(FileCopy, StreamsEveryBufferInOrder) {
  constexpr uint32_t B = RP_COPY_BUF_SIZE;
  struct Case {
    size_t size;
    std::vector<uint32_t> writes;
  } const kCases[] = {
      {0, {}},
      {B, {B}},
      // Four buffers, then buffer 0 again with the last byte.
      {4 * B + 1, {B, B, B, B, 1}},
  };
  for (const Case& c : kCases) {
    StrSource src;
    src.data = pattern(c.size);
    RecSink sink;
    rpCopyReader_t r{StrSource::read, &src};
    rpCopyWriter_t w{RecSink::write, &sink};
    EXPECT_EQ(FileBackupCopy(&r, &w), 0) << c.size;
    EXPECT_EQ(sink.sizes, c.writes) << c.size;
    EXPECT_TRUE(sink.data == src.data) << c.size;
  }
}

// The source holds 40 buffers, so a reader that ignored the failure would make 40 calls. With a
// ring of four the bound is 3 + 4 = 7. The call count is a plain int on this stack frame, so the
// reader must have ended by the time FileBackupCopy returns.
TEST_F(FileCopy, WriteFailureOnTheThirdBufferEndsTheReader) {
  StrSource src;
  src.data = pattern(40 * RP_COPY_BUF_SIZE);
  RecSink sink;
  sink.failAt = 3;
  rpCopyReader_t r{StrSource::read, &src};
  rpCopyWriter_t w{RecSink::write, &sink};
  EXPECT_EQ(FileBackupCopy(&r, &w), RC_DISK_FULL);
  EXPECT_EQ(sink.sizes.size(), 3u);
  // The reader is at most the ring ahead of the failed buffer.
  EXPECT_LE(src.calls, 3 + static_cast<int>(RP_COPY_BUFFERS));
}

// The very first read fails with nothing delivered, so the writer must not be called and the
// reader's own code comes back.
TEST_F(FileCopy, ReadFailureIsTheResult) {
  struct Bad {
    static int read(void*, uint8_t*, uint32_t, uint32_t* got) {
      *got = 0;
      return RC_ACCESS_DENIED;
    }
  };
  RecSink sink;
  rpCopyReader_t r{Bad::read, nullptr};
  rpCopyWriter_t w{RecSink::write, &sink};
  EXPECT_EQ(FileBackupCopy(&r, &w), RC_ACCESS_DENIED);
  EXPECT_TRUE(sink.sizes.empty());
}

struct Snap {
  testsupport::TempDir t;
  std::string snap, dest, outside;
  Snap() {
    snap = t.file("snap");
    dest = t.file("dest");
    outside = t.file("outside");
    // The order matters, because mkdir makes no parents: dest has to exist before dest/d.
    for (const std::string& d : {snap, dest, outside, dest + "/d"}) mkdir(d.c_str(), 0700);
  }
};

TEST_F(FileCopy, CopiesSnapshotFilesByteForByte) {
  for (size_t size : {size_t{0}, size_t{RP_COPY_BUF_SIZE}, size_t{1048576 + 1}}) {
    Snap s;
    const std::string data = pattern(size);
    s.t.write("snap/f", data);
    // The destination already holds text, so the copy must replace it whole. In the size 0 case
    // the file has to end up empty, not left as "old".
    s.t.write("dest/d/f", "old");
    // A nonzero start value shows that the byte count is stored even when it is 0.
    uint64_t bytes = 7;
    EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/f", s.dest.c_str(), "/d/f", &bytes), 0);
    EXPECT_EQ(bytes, size);
    EXPECT_TRUE(testsupport::readFile(s.dest + "/d/f") == data) << size;
    // Nothing is left beside the destination.
    EXPECT_EQ(rmdir((s.dest + "/d").c_str()), -1);
    // The rmdir before this must fail because f is still there. Once f is gone the directory can
    // be removed only if the copy left no other file in it.
    unlink((s.dest + "/d/f").c_str());
    EXPECT_EQ(rmdir((s.dest + "/d").c_str()), 0) << size;
  }
}

// Covers a link as the source's last component, a link as a directory on the source side and on
// the destination side, and a parent step in the destination path.
TEST_F(FileCopy, PlantedLinksRedirectNeitherEnd) {
  Snap s;
  s.t.write("outside/secret", "secret");
  s.t.write("outside/f", "keep");
  s.t.write("snap/f", "data");
  s.t.write("dest/d/f", "old");
  ASSERT_EQ(symlink((s.outside + "/secret").c_str(), (s.snap + "/lnk").c_str()), 0);
  ASSERT_EQ(symlink(s.outside.c_str(), (s.dest + "/via").c_str()), 0);
  ASSERT_EQ(symlink(s.outside.c_str(), (s.snap + "/vdir").c_str()), 0);
  EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/vdir/secret", s.dest.c_str(), "/d/f", nullptr),
            RC_SYMLINK);
  EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/lnk", s.dest.c_str(), "/d/f", nullptr),
            RC_SYMLINK);
  // Both refused sources must leave the existing destination as it was.
  EXPECT_EQ(testsupport::readFile(s.dest + "/d/f"), "old");
  EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/f", s.dest.c_str(), "/via/f", nullptr),
            RC_SYMLINK);
  // Followed literally, this path would reach outside/f, which exists. It is refused as a bad
  // parameter, not as a link.
  EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/f", s.dest.c_str(), "/../outside/f", nullptr),
            RC_INVALID_PARM);
  EXPECT_EQ(testsupport::readFile(s.outside + "/f"), "keep");
}

struct Report {
  int type;
  int rc;
  uint64_t bytes;
  std::string dest;
};

int recordReport(int type, rCallBackData* rec, void* user, int rc, uint64_t bytes, double, int) {
  // The three name parts are joined without null checks, so this callback suits only reports that
  // fill fs, hl and ll. CopyRequest::record handles absent parts.
  static_cast<std::vector<Report>*>(user)->push_back(
      {type & 0xFFFF, rc, bytes, std::string(rec->fs) + rec->hl + rec->ll});
  return 140;
}

TEST_F(FileCopy, ReportsEachFileRestoredOrFailed) {
  Snap s;
  s.t.write("snap/f", "12345");
  // The link points at a regular file inside the same snapshot and is still refused, so the
  // target's location makes no difference.
  ASSERT_EQ(symlink("f", (s.snap + "/lnk").c_str()), 0);
  std::vector<Report> got;
  // The address of got is handed over as the callback's user pointer, so the vector has to outlive
  // the restore object.
  void* ro = new_RestoreObj(nullptr, RP_BACKUP, recordReport, &got);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(rpCopyOneSnapshotFile(ro, s.snap.c_str(), "", "/f", s.dest.c_str(), "/d", "/g"), 0);
  EXPECT_EQ(rpCopyOneSnapshotFile(ro, s.snap.c_str(), "", "/lnk", s.dest.c_str(), "/d", "/h"),
            RC_SYMLINK);
  delete_RestoreObj(ro);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 3);
  EXPECT_EQ(got[0].bytes, 5u);
  EXPECT_EQ(got[0].dest, s.dest + "/d/g");
  EXPECT_EQ(got[1].type, 4);
  EXPECT_EQ(got[1].rc, RC_SYMLINK);
  EXPECT_EQ(testsupport::readFile(s.dest + "/d/g"), "12345");
}

// ---- The copy of a restore request ----

char* heapText(const std::string& s) {
  // The extra byte carries the terminating null. Callers hand the block to a list entry and do not
  // free it themselves.
  char* p = static_cast<char*>(dsMalloc(s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A restore request over a temporary "snapshot": the live volume live/ has
// its snapshot in snap/; each enumeration entry names one file by its live
// path, with an alternate location when dest is not empty.
struct CopyRequest {
  struct File {
    const char* rel;   // below live/, e.g. "/home/a"
    std::string dest;  // the alternate location, or empty
  };
  testsupport::TempDir t;
  std::string live, snap, out, outside;
  // This list has no delete function for its entries, unlike vols, so the destructor deletes them
  // itself.
  LinkedList_t* enums = new_LinkedList(nullptr, 0);
  LinkedList_t* vols = new_LinkedList(baDeleteSnapVolEntry, 0);
  RestoreSpec_t spec{};
  std::vector<Report> got;
  int answer = 140;
  void* ro = nullptr;

  CopyRequest() {
    live = t.file("live");
    snap = t.file("snap");
    out = t.file("out");
    outside = t.file("outside");
    for (const std::string& d : {live, live + "/home", snap, snap + "/home", out, outside})
      mkdir(d.c_str(), 0700);
    snapVolEntry_t* v = baNewSnapVolEntry(live.c_str());
    v->snapVolumeName = heapText(snap);
    vols->llInsertAtBottom(vols, v);
    spec.objEnumListP = enums;
    spec.snapVolListP = vols;
    spec.localCopyMode = 1;
    spec.bHasLocalCopy = 1;
    // The callback gets this as its user pointer, so a CopyRequest must stay at one address while
    // ro exists.
    ro = new_RestoreObj(nullptr, RP_BACKUP, record, this);
  }
  ~CopyRequest() {
    delete_RestoreObj(ro);
    // Only the data is deleted in this walk. The nodes must stay until delete_LinkedList, since
    // the loop still reads n->next.
    for (llNode_t* n = enums->head; n != nullptr; n = n->next)
      objEnumDeleteEnumEntry(static_cast<objEnum_t*>(n->data));
    delete_LinkedList(enums);
    delete_LinkedList(vols);
  }
  // Each call appends one enumeration entry holding all the given files, so two calls give the
  // request two entries to walk.
  void add(std::initializer_list<File> files) {
    auto* e = static_cast<objEnum_t*>(dsCalloc(1, sizeof(objEnum_t)));
    e->files = new_LinkedList(nullptr, 0);
    e->useSnapVolumes = 1;
    e->plainPaths = 1;
    for (const File& f : files) {
      auto* fe = static_cast<objEnumFile_t*>(dsCalloc(1, sizeof(objEnumFile_t)));
      std::string rel = f.rel;
      // Splits at the last slash: "/home/a" gives the path live/home and the name "a" without a
      // slash. A rel with no slash would break the split.
      const size_t slash = rel.rfind('/');
      fe->path = heapText(live + rel.substr(0, slash));
      fe->name = heapText(rel.substr(slash + 1));
      if (!f.dest.empty()) fe->altLocation = heapText(f.dest);
      e->files->llInsertAtBottom(e->files, fe);
    }
    enums->llInsertAtBottom(enums, e);
  }
  static int record(int type, rCallBackData* rec, void* user, int rc, uint64_t bytes, double,
                    int) {
    auto* self = static_cast<CopyRequest*>(user);
    // The destination's file space is "/" for the temporary directory.
    std::string fs = rec->fs ? rec->fs : "";
    // Clearing "/" avoids a doubled slash when hl itself starts with one.
    if (fs == "/") fs.clear();
    self->got.push_back({type & 0xFFFF, rc, bytes,
                         fs + (rec->hl ? rec->hl : "") + (rec->ll ? rec->ll : "")});
    // The chosen answer goes only to reports of a restored file; a failure report gets 140.
    return type == 3 ? self->answer : 140;
  }
  // Files below dir other than the named ones (a copy left beside its target).
  static bool onlyHolds(const std::string& dir, std::initializer_list<const char*> names) {
    // This check is destructive: it removes the named files and then the directory, so contents
    // must be read first. A named file that is absent goes unnoticed here.
    for (const char* n : names) unlink((dir + "/" + n).c_str());
    return rmdir(dir.c_str()) == 0;
  }
};

TEST_F(FileCopy, RequestCopiesEveryEnumeratedFileToItsDestination) {
  CopyRequest q;
  // Three bytes over one buffer, so the copy needs a second, short write.
  const std::string big = pattern(RP_COPY_BUF_SIZE + 3);
  q.t.write("snap/home/a", big);
  q.t.write("snap/home/b", "bee");
  q.t.write("live/home/b", "changed since");
  q.add({{"/home/a", q.out + "/a2"}});
  // Without an alternate location the file goes back to its live path, replacing the newer text
  // there.
  q.add({{"/home/b", ""}});
  EXPECT_EQ(rpDoFileCopy(q.ro, &q.spec), 0);
  EXPECT_TRUE(testsupport::readFile(q.out + "/a2") == big);
  EXPECT_EQ(testsupport::readFile(q.live + "/home/b"), "bee");
  ASSERT_EQ(q.got.size(), 2u);
  EXPECT_EQ(q.got[0].type, 3);
  EXPECT_EQ(q.got[0].bytes, big.size());
  EXPECT_EQ(q.got[0].dest, q.out + "/a2");
  EXPECT_EQ(q.got[1].type, 3);
  EXPECT_EQ(q.got[1].dest, q.live + "/home/b");
  EXPECT_TRUE(CopyRequest::onlyHolds(q.out, {"a2"}));
  auto* obj = static_cast<RestorePrivObject_t*>(q.ro);
  EXPECT_EQ(obj->listCount, 0u);
  EXPECT_EQ(obj->cbDataP->attrP, nullptr) << "the record must not keep the call's names";
}

TEST_F(FileCopy, RequestWithoutItsListsIsRefused) {
  CopyRequest q;
  q.t.write("snap/home/a", "a");
  q.add({{"/home/a", q.out + "/a"}});
  for (int missing : {0, 1}) {
    // The copy is shallow, so clearing one pointer leaves q.spec and its lists intact for the next
    // pass and the destructor.
    RestoreSpec_t s = q.spec;
    (missing == 0 ? s.objEnumListP : s.snapVolListP) = nullptr;
    EXPECT_EQ(rpDoFileCopy(q.ro, &s), RC_INVALID_PARM) << missing;
  }
  EXPECT_TRUE(q.got.empty());
  EXPECT_NE(access((q.out + "/a").c_str(), F_OK), 0);
}

// A failed copy is reported with type 4 and ends the request with its code;
// a link planted in the snapshot is refused and nothing is written for it.
TEST_F(FileCopy, RequestEndsAtAFailedCopy) {
  struct Case {
    const char* what;
    int want;
  } kCases[] = {{"missing", RC_NOT_FOUND}, {"link", RC_SYMLINK}};
  for (const Case& c : kCases) {
    CopyRequest q;
    q.t.write("snap/home/a", "a");
    q.t.write("outside/secret", "secret");
    q.t.write("snap/home/c", "c");
    if (std::string(c.what) == "link") {
      ASSERT_EQ(symlink((q.outside + "/secret").c_str(), (q.snap + "/home/b").c_str()), 0);
    }
    // The file b fails in the middle: a comes before it in the same entry, and c sits in the next
    // entry with a good source, so a missing c shows that the request stopped.
    q.add({{"/home/a", q.out + "/a"}, {"/home/b", q.out + "/b"}});
    q.add({{"/home/c", q.out + "/c"}});
    EXPECT_EQ(rpDoFileCopy(q.ro, &q.spec), c.want) << c.what;
    ASSERT_EQ(q.got.size(), 2u) << c.what;
    EXPECT_EQ(q.got[0].type, 3) << c.what;
    EXPECT_EQ(q.got[1].type, 4) << c.what;
    EXPECT_EQ(q.got[1].rc, c.want) << c.what;
    EXPECT_EQ(q.got[1].dest, q.out + "/b") << c.what;
    EXPECT_EQ(testsupport::readFile(q.out + "/a"), "a") << c.what;
    // Nothing for b (not even beside it), and the entry after it is not tried.
    EXPECT_TRUE(CopyRequest::onlyHolds(q.out, {"a"})) << c.what;
  }
}

TEST_F(FileCopy, RequestStopsWhenTheUserAbortsAReport) {
  CopyRequest q;
  q.t.write("snap/home/a", "a");
  q.t.write("snap/home/b", "b");
  q.add({{"/home/a", q.out + "/a"}, {"/home/b", q.out + "/b"}});
  // The answer to the first report becomes the result of the request, and b is never started.
  q.answer = 101;
  EXPECT_EQ(rpDoFileCopy(q.ro, &q.spec), 101);
  EXPECT_EQ(q.got.size(), 1u);
  EXPECT_NE(access((q.out + "/b").c_str(), F_OK), 0);
}

// The other road makes the file's missing directory on the real volume and
// reports the file restored without copying it.
TEST_F(FileCopy, TheOtherRoadReportsWithoutCopying) {
  CopyRequest q;
  q.t.write("snap/home/a", "a");
  // Removing the live directory first means that finding it later proves the request made it.
  ASSERT_EQ(rmdir((q.live + "/home").c_str()), 0);
  q.add({{"/home/a", ""}});
  TEST_ORIG_FAST_RESTORE.set = 1;
  const int rc = rpDoFileCopy(q.ro, &q.spec);
  // The flag is global, so it is reset before any assertion can leave the test and pass it on to
  // later ones.
  TEST_ORIG_FAST_RESTORE.set = 0;
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(q.got.size(), 1u);
  EXPECT_EQ(q.got[0].type, 3);
  // With no names given, this holds only if the directory exists and is empty.
  EXPECT_TRUE(CopyRequest::onlyHolds(q.live + "/home", {})) << "made, and empty";
}

// Only the table entry is compared; no request is run.
TEST_F(FileCopy, TheRestoreConsumerCopiesLocalRequestsByDefault) {
  EXPECT_EQ(rcDefaultRequestOps().doFileCopy, &rpDoFileCopy);
}

}  // namespace
