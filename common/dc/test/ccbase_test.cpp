/*
 * Checks the cache's file handling on real files in a temporary directory: names made from keys
 * and read back, block checksum files, meta files, copies and removal. The fixture opens a cache
 * object for each test, and its helper builds a complete entry with base and meta file, which
 * tests then damage or remove. Expected checksums are computed straight from the data in memory,
 * so they do not depend on the code that reads the files.
 */
#include "common/dc/ccbase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/dc/ccblock.h"
#include "common/dc/test/dcfixture.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

// The same n and seed give the same bytes, so a test can build its expected values from the data
// it wrote.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles (the lowest just alternates), so
    // the byte comes from bits 16 to 23.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The stream is a temporary: it is flushed and closed when the statement ends, so the next call
// sees the whole file.
void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can use obj without
// checking it.
struct CcBase : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    obj = open();
    ASSERT_NE(obj, nullptr);
  }
  // An entry for name whose base is a copy of data and whose meta file is written.
  int cached(const char* name, const std::string& data) {
    int key = add(name, data.size());
    std::string src = tmp.file("src");
    put(src, data);
    unsigned long long size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(ccCopy(obj, key, src.c_str(), &size), 0);
    EXPECT_EQ(size, data.size());
    unsigned sum[DS_HASH_WORDS];
    // The meta file comes last because it describes the base just copied; a base changed
    // afterwards no longer verifies.
    EXPECT_EQ(ccUpdateMetaFile(obj, key, sum), 0);
    return key;
  }
  // lstat looks at a link itself, so the mode of a link's target cannot pass for that of the cache
  // file.
  mode_t modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
};

TEST_F(CcBase, NamesOfKeysAndBackFromPaths) {
  EXPECT_EQ(localName(255, CC_NAME_BASE), cache + "/000000FF.base");
  char out[CC_PATH_SIZE];
  ASSERT_EQ(ccBaseName(obj, 255, out), 0);
  EXPECT_EQ(std::string(out), cache + "/000000FF.base");
  EXPECT_EQ(ccBaseName(obj, -1, out), RC_INVALID_PARM);

  const int n = header()->numEntries;
  // The cases below expect key 255 to be accepted, which needs a table of more than 255 entries.
  ASSERT_GT(n, 0x100);
  // The part before the dot may have 73 characters but not 74. Both 73 and 72 zeros followed by a
  // 1 have the value 1, yet the longer one is refused, so the length counts and not just the
  // value.
  std::string longPart(74, '0');
  struct Case {
    std::string path;
    int rc;
    int key;
  } cases[] = {
      {cache + "/000000FF.base", 0, 255},
      {"000000ff.meta", 0, 255},
      {"/a.b/0000001A", RC_INVALID_PARM, 0},  // no "." after the last "/"
      {"/d/12zz.base", 0, 0x12},              // reading stops at the first non-digit
      {"/d/.base", 0, 0},
      {"/d/" + std::to_string(0) + "FFFFFFFF.base", RC_DC_KEY_RANGE, 0},
      {"/d/" + longPart + ".base", RC_INVALID_PARM, 0},
      {"/d/" + std::string(73, '0') + "1.base", RC_INVALID_PARM, 0},
      {"/d/" + std::string(72, '0') + "1.base", 0, 1},
  };
  for (const Case& c : cases) {
    // No case expects -7, so a call that returns 0 without setting the key is noticed.
    int key = -7;
    EXPECT_EQ(ccPathName2Index(obj, c.path.c_str(), &key), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_EQ(key, c.key) << c.path;
    }
  }
  // Keys run from 0 to n - 1, so n is the first one out of range; with n = 1024 the name is
  // 400.base.
  char top[32];
  snprintf(top, sizeof top, "%X.base", n);
  int key;
  EXPECT_EQ(ccPathName2Index(obj, top, &key), RC_DC_KEY_RANGE);

  EXPECT_TRUE(ccIsBaseName(obj, "/x/000000FF.base"));
  EXPECT_FALSE(ccIsBaseName(obj, "/x/000000FF.meta"));
  EXPECT_FALSE(ccIsBaseName(obj, "base"));
}

// A directory given with a final slash names the same files.
TEST_F(CcBase, FinalSlashOfTheDirectoryGivesTheSamePath) {
  std::string before = localName(255, CC_NAME_BASE);
  // The path changes between destroying one object and opening the next, so the name compared at
  // the end comes from an object opened with the final slash.
  destroy_dcObject(obj);
  snprintf(opts.opt.SUBFILECACHEPATH, sizeof opts.opt.SUBFILECACHEPATH, "%s/", cache.c_str());
  obj = open();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(localName(255, CC_NAME_BASE), before);
}

// The two kinds of name have separate counters: the first temporary name is number 0 although a
// delta name was taken before it, and the next delta name is still number 1.
TEST_F(CcBase, DeltaAndTemporaryNamesCountUpAndNeverRepeat) {
  char out[CC_PATH_SIZE];
  ccGetDeltaFileName(obj, out);
  EXPECT_EQ(std::string(out), cache + "/.d00000000");
  ccGetTempEfsFileName(obj, out);
  EXPECT_EQ(std::string(out), cache + "/tempefs.00000000");
  ccGetDeltaFileName(obj, out);
  EXPECT_EQ(std::string(out), cache + "/.d00000001");

  constexpr int kThreads = 4, kEach = 100;
  // The outer vector has its full size before the threads start and each thread appends to its own
  // element, so the test itself needs no lock.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t, &got] {
      char name[CC_PATH_SIZE];
      for (int i = 0; i < kEach; ++i) {
        ccGetDeltaFileName(obj, name);
        got[t].push_back(name);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  // A set drops duplicates, so 400 names left from 4 threads of 100 calls prove that none was
  // given twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  ccGetDeltaFileName(obj, nullptr);  // nothing, no crash
  ccGetDeltaFileName(nullptr, out);
}

TEST_F(CcBase, FileSizeOfAMissingFileIsZero) {
  // Starts at 99 so that the 0 below can come only from the call; a missing file is not reported
  // as an error.
  unsigned long long size = 99;
  EXPECT_EQ(ccGetFileSize(obj, tmp.file("none").c_str(), &size), 0);
  EXPECT_EQ(size, 0u);
  put(tmp.file("f"), "12345");
  EXPECT_EQ(ccGetFileSize(obj, tmp.file("f").c_str(), &size), 0);
  EXPECT_EQ(size, 5u);
}

// Sizes up to 65536 are mapped whole; above that the result is the largest multiple of the block
// within 65536. Blocks of 5000 give 13 * 5000 = 65000. A block of 0 or of more than 65536 gives 0.
TEST_F(CcBase, MappingSizeHoldsWholeBlocks) {
  struct Case {
    unsigned block;
    unsigned long long size;
    unsigned want;
  } cases[] = {
      {4096, 100, 100},      {4096, 65536, 65536}, {4096, 65537, 65536}, {61440, 134215680, 61440},
      {5000, 100000, 65000}, {0, 100000, 0},       {65537, 100000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ccGetMappingSize(obj, c.block, c.size), c.want) << c.block << " " << c.size;
}

// 4 bytes of block size, then one checksum per block; the last block holds
// what is left and is checksummed alone.
TEST_F(CcBase, BlockChecksumFileSizesAndLastShortBlock) {
  // 5242880 bytes are exactly 1280 blocks, giving 4 + 1280 * 32 = 40964; one byte more starts
  // another block and adds 32.
  for (unsigned long long size : {5242880ull, 5242881ull}) {
    std::string data = pattern(size, 3);
    std::string src = tmp.file("big");
    put(src, data);
    int key = add(size == 5242880 ? "/five" : "/five-and-one", size);
    unsigned long long written = 0;
    ASSERT_EQ(ccBlockCopy(obj, key, size, src.c_str(), &written), 0);
    unsigned long long want = size == 5242880 ? 40964 : 40996;
    EXPECT_EQ(written, want);
    std::string base = localName(key, CC_NAME_BASE);
    std::string sums = testsupport::readFile(base);
    ASSERT_EQ(sums.size(), want);
    EXPECT_EQ(modeOf(base), 0600u);
    unsigned block;
    memcpy(&block, sums.data(), 4);
    EXPECT_EQ(block, 4096u);
    unsigned expect[DS_HASH_WORDS];
    dsHashSeed(expect);
    // The - 1 keeps an exact multiple from giving an empty last block: 5242880 gives start 5238784
    // and 4096 bytes, 5242881 gives start 5242880 and 1 byte.
    size_t lastStart = (size - 1) / 4096 * 4096;
    dsHash32(reinterpret_cast<const unsigned char*>(data.data()) + lastStart,
             static_cast<unsigned>(size - lastStart), expect);
    EXPECT_EQ(memcmp(sums.data() + sums.size() - 32, expect, 32), 0);
    // Seeded again because hashing replaces the words, and each block's checksum starts from the
    // seed, not from the block before.
    dsHashSeed(expect);
    dsHash32(reinterpret_cast<const unsigned char*>(data.data()), 4096, expect);
    EXPECT_EQ(memcmp(sums.data() + 4, expect, 32), 0);
  }
}

TEST_F(CcBase, BlockCacheFailuresLeaveNoTarget) {
  std::string src = tmp.file("src");
  put(src, pattern(70000, 1));
  std::string target = tmp.file("sums");
  unsigned long long written = 0;
  // The file is shorter than the size asked for: nothing is read past its end.
  EXPECT_EQ(ccBlockCache(obj, 4096, src.c_str(), target.c_str(), 200000, &written),
            RC_DC_MAP_FAILED);
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(ccBlockCache(obj, 0, src.c_str(), target.c_str(), 70000, &written), RC_INVALID_PARM);
  EXPECT_FALSE(exists(target));
  // An existing target is never replaced.
  put(target, "keep");
  EXPECT_NE(ccBlockCache(obj, 4096, src.c_str(), target.c_str(), 70000, &written), 0);
  EXPECT_EQ(testsupport::readFile(target), "keep");
}

TEST_F(CcBase, MetaFileVerifiesUntilBaseOrRecordChanges) {
  std::string data = pattern(5000, 7);
  int key = cached("/home/u/file", data);
  std::string meta = localName(key, CC_NAME_META);
  std::string rec = testsupport::readFile(meta);
  // The name is stored without a terminator: 47 fixed bytes and 12 of name make 59.
  ASSERT_EQ(rec.size(), 47u + strlen("/home/u/file"));
  EXPECT_EQ(rec.substr(0, 4), "Tula");
  EXPECT_EQ(modeOf(meta), 0600u);

  ccHashEntry* e = ccGetHashEntry(obj, key);
  unsigned sum[DS_HASH_WORDS] = {};
  EXPECT_EQ(ccVerifyMetaFile(obj, e, sum), 0);
  unsigned direct[DS_HASH_WORDS];
  // The checksum from the verification must equal that of the base file read directly and, below,
  // that of the data in memory.
  ASSERT_EQ(ccHashFile(obj, localName(key, CC_NAME_BASE).c_str(), direct), 0);
  EXPECT_EQ(memcmp(sum, direct, sizeof sum), 0);
  unsigned expect[DS_HASH_WORDS];
  dsHashSeed(expect);
  dsHash64(reinterpret_cast<const unsigned char*>(data.data()), data.size(), expect);
  EXPECT_EQ(memcmp(sum, expect, sizeof sum), 0);

  // A longer old meta file is written over from its start, not shortened.
  put(meta, rec + std::string(100, 'z'));
  EXPECT_EQ(ccUpdateMetaFile(obj, key, sum), 0);
  EXPECT_EQ(testsupport::readFile(meta).size(), rec.size() + 100);
  EXPECT_EQ(ccVerifyMetaFile(obj, e, sum), 0);

  // The entry's epoch no longer equals the recorded one. It is put back afterwards so that the
  // last mismatch can come only from the changed base.
  e->baseEpoch++;
  EXPECT_EQ(ccVerifyMetaFile(obj, e, sum), RC_DC_META_MISMATCH);
  e->baseEpoch--;
  std::string changed = data;
  // One flipped bit leaves the size as it was, so the checksum has to reveal the change.
  changed[4000] ^= 1;
  put(localName(key, CC_NAME_BASE), changed);
  EXPECT_EQ(ccVerifyMetaFile(obj, e, sum), RC_DC_META_MISMATCH);
}

TEST_F(CcBase, DamagedMetaFilesAreRefused) {
  int key = cached("/home/u/file", pattern(2000, 9));
  std::string meta = localName(key, CC_NAME_META);
  const std::string rec = testsupport::readFile(meta);
  std::string hugeName = rec;
  // The length field claims 2147483647 bytes of name where the file holds 12; this must end in an
  // error and not in a read of that size.
  unsigned huge = 0x7FFFFFFF;
  memcpy(&hugeName[CC_META_OFF_NAME_LEN], &huge, 4);
  std::string overRecord = rec;
  // One more than the limit: a name the record cannot hold gives the same code as a file cut
  // short.
  unsigned over = CC_META_NAME_MAX + 1;
  memcpy(&overRecord[CC_META_OFF_NAME_LEN], &over, 4);
  // A file too short for the tag counts as a wrong tag; one cut after the tag counts as short. The
  // whole record stays last, because the name checked after the loop is the one it leaves in got.
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
  } cases[] = {
      {"3 bytes", rec.substr(0, 3), RC_DC_META_TAG},
      {"wrong tag", "Xula" + rec.substr(4), RC_DC_META_TAG},
      {"cut in the fixed part", rec.substr(0, 30), RC_DC_META_SHORT},
      {"cut inside the name", rec.substr(0, CC_META_OFF_NAME + 5), RC_DC_META_SHORT},
      {"name length beyond the file", hugeName, RC_DC_META_SHORT},
      {"name longer than a record holds", overRecord + std::string(2000, 'n'), RC_DC_META_SHORT},
      {"whole", rec, 0},
  };
  ccMetaFile_t got;
  for (const Case& c : cases) {
    put(meta, c.bytes);
    EXPECT_EQ(CcGetMetaFileData(obj, meta.c_str(), &got), c.rc) << c.what;
  }
  EXPECT_STREQ(got.name, "/home/u/file");
  unlink(meta.c_str());
  EXPECT_EQ(CcGetMetaFileData(obj, meta.c_str(), &got), RC_INVALID_PARM);
  unsigned sum[DS_HASH_WORDS];
  EXPECT_EQ(ccVerifyMetaFile(obj, ccGetHashEntry(obj, key), sum), RC_INVALID_PARM);
}

// The directory is the user's: a link at a cache file's name is never followed.
TEST_F(CcBase, LinksAtCacheFileNamesAreRefused) {
  int key = add("/victim", 2000);
  std::string outside = tmp.write("outside", "precious");
  std::string base = localName(key, CC_NAME_BASE);
  std::string meta = localName(key, CC_NAME_META);
  ASSERT_EQ(symlink(outside.c_str(), base.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), meta.c_str()), 0);
  std::string src = tmp.file("src");
  put(src, pattern(2000, 2));
  unsigned long long size = 0;
  // Which error comes back is left open here; what matters is that the file behind the links keeps
  // its content.
  EXPECT_NE(ccCopy(obj, key, src.c_str(), &size), 0);
  EXPECT_NE(ccBlockCopy(obj, key, 2000, src.c_str(), &size), 0);
  unsigned sum[DS_HASH_WORDS];
  EXPECT_NE(ccHashFile(obj, base.c_str(), sum), 0);
  EXPECT_NE(ccUpdateMetaFile(obj, key, sum), 0);
  ccMetaFile_t rec;
  EXPECT_NE(CcGetMetaFileData(obj, meta.c_str(), &rec), 0);
  EXPECT_EQ(testsupport::readFile(outside), "precious");
}

TEST_F(CcBase, RemovalLowersBytesUsedAndStopsAtAMissingMetaFile) {
  std::string data = pattern(3000, 4);
  int key = cached("/r", data);
  std::string base = localName(key, CC_NAME_BASE);
  std::string meta = localName(key, CC_NAME_META);
  unsigned long long metaSize = testsupport::readFile(meta).size();
  // A known starting number, so that each removal can be checked by subtraction.
  header()->bytesUsed = 10000;
  EXPECT_EQ(CcRemoveFile(obj, key, 2), RC_INVALID_PARM);
  EXPECT_EQ(CcRemoveFile(obj, key, CC_REMOVE_META), 0);
  EXPECT_EQ(header()->bytesUsed, 10000 - metaSize);
  // The meta file is already gone, so the removal stops there and leaves both the base and the
  // count alone.
  EXPECT_EQ(ccRemoveFiles(obj, key), RC_DC_REMOVE_FAILED);
  EXPECT_TRUE(exists(base));
  EXPECT_EQ(header()->bytesUsed, 10000 - metaSize);
  // The count falls by the size the file has now, 1 byte, not by that of the record first written.
  put(meta, "m");
  EXPECT_EQ(ccRemoveFiles(obj, key), 0);
  EXPECT_FALSE(exists(base));
  EXPECT_FALSE(exists(meta));
  // The first meta file had 47 + 2 = 49 bytes, so 10000 - 49 - 1 - 3000 = 6950 is left.
  EXPECT_EQ(header()->bytesUsed, 10000 - metaSize - 1 - data.size());
}

TEST_F(CcBase, CopyReplacesAnOldBaseAndReportsMissingSource) {
  int key = add("/c", 100);
  std::string base = localName(key, CC_NAME_BASE);
  // Longer than the new content, so old bytes left behind it would show.
  put(base, std::string(9000, 'o'));
  std::string src = tmp.file("src");
  put(src, "new content");
  unsigned long long size = 0;
  ASSERT_EQ(ccCopy(obj, key, src.c_str(), &size), 0);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(testsupport::readFile(base), "new content");
  EXPECT_EQ(ccCopy(obj, key, tmp.file("missing").c_str(), &size), RC_NOT_FOUND);
}

}  // namespace
