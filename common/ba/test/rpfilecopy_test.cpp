#include "common/ba/rpfilecopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ba/restobj.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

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
    for (const std::string& d : {snap, dest, outside, dest + "/d"}) mkdir(d.c_str(), 0700);
  }
};

TEST_F(FileCopy, CopiesSnapshotFilesByteForByte) {
  for (size_t size : {size_t{0}, size_t{RP_COPY_BUF_SIZE}, size_t{1048576 + 1}}) {
    Snap s;
    const std::string data = pattern(size);
    s.t.write("snap/f", data);
    s.t.write("dest/d/f", "old");
    uint64_t bytes = 7;
    EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/f", s.dest.c_str(), "/d/f", &bytes), 0);
    EXPECT_EQ(bytes, size);
    EXPECT_TRUE(testsupport::readFile(s.dest + "/d/f") == data) << size;
    // Nothing is left beside the destination.
    EXPECT_EQ(rmdir((s.dest + "/d").c_str()), -1);
    unlink((s.dest + "/d/f").c_str());
    EXPECT_EQ(rmdir((s.dest + "/d").c_str()), 0) << size;
  }
}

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
  EXPECT_EQ(testsupport::readFile(s.dest + "/d/f"), "old");
  EXPECT_EQ(rpCopySnapshotFile(s.snap.c_str(), "/f", s.dest.c_str(), "/via/f", nullptr),
            RC_SYMLINK);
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
  static_cast<std::vector<Report>*>(user)->push_back(
      {type & 0xFFFF, rc, bytes, std::string(rec->fs) + rec->hl + rec->ll});
  return 140;
}

TEST_F(FileCopy, ReportsEachFileRestoredOrFailed) {
  Snap s;
  s.t.write("snap/f", "12345");
  ASSERT_EQ(symlink("f", (s.snap + "/lnk").c_str()), 0);
  std::vector<Report> got;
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

}  // namespace
