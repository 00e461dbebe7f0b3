/*
 * Drives the delta decision and the calls that act on its answer against a real cache that the
 * fixture opens. A decision yields a key, ccAddFile puts a base at that key, clearing the dirty
 * and busy marks commits it, and after ccNewEpoch the same name can be answered with a delta. The
 * key ties these steps together, since it names both the table entry and its files on disk. Tests
 * reach rarer states by writing straight into the entry or the cache header.
 */
#include "common/dc/ccdecide.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/dc/ccbase.h"
#include "common/dc/dcrecon.h"
#include "common/dc/test/dcfixture.h"
#include "common/pol/inclexcl.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

constexpr unsigned short kFileType = CC_TYPE_USABLE | CC_TYPE_FILE;

// Equal arguments give equal bytes, so a test can call this again for the expected contents
// instead of keeping a copy. The unsigned arithmetic is meant to wrap.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

struct CcDecide : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    obj = open();
    ASSERT_NE(obj, nullptr);
  }
  unsigned char decide(const char* name, unsigned long long size, int* key, int* rc,
                       unsigned* sum = nullptr) {
    return obj->ccShouldDeltaEncode(obj, name, 0, key, rc, sum, 0, 0, size, 0);
  }
  // The sender's new-base path: decide, add with replace, commit.
  int backupAsBase(const char* name, const std::string& path, unsigned long long size) {
    int key = -1, rc = -1;
    EXPECT_EQ(decide(name, size, &key, &rc), CC_SEND_NEW_BASE) << name;
    unsigned sum[DS_HASH_WORDS];
    EXPECT_EQ(obj->ccAddFile(obj, path.c_str(), name, nullptr, CC_ADD_REPLACE, size, kFileType, 1,
                             key, sum),
              0)
        << name;
    // A filled entry starts out dirty and busy. Left dirty, it would be answered with a new base
    // and RC_DC_ENTRY_DIRTY next time; left busy, it could not be chosen for eviction.
    ccMarkEntry(obj, key, CC_MARK_CLEAN);
    ccMarkEntry(obj, key, CC_MARK_NOT_BUSY);
    return key;
  }
  // The sender's delta path: the delta of the file at path against the base of key.
  std::string makeDelta(int key, const std::string& path, unsigned long long size) {
    char base[CC_PATH_SIZE], delta[CC_PATH_SIZE];
    EXPECT_EQ(obj->ccBaseName(obj, key, base), 0);
    obj->ccGetDeltaFileName(obj, delta);
    // The type stored with the base picks the method: a blocked base holds block checksums instead
    // of the file's bytes, so a byte comparison has nothing to work on.
    int rc = obj->ccGetFileType(obj, key) == CC_BLOCKED_FILE
                 ? obj->dcBlock2Delta(obj, base, path.c_str(), delta, size)
                 : obj->dcHPCPDiff(obj, base, path.c_str(), delta);
    EXPECT_EQ(rc, 0);
    unsigned long long deltaSize = 0;
    EXPECT_EQ(obj->ccGetFileSize(obj, delta, &deltaSize), 0);
    EXPECT_EQ(obj->ccUpdateCompression(obj, deltaSize, size, key), 0);
    return delta;
  }
};

// Each case has its own name, so an entry left by an accepted case cannot influence a later one.
// Sizes from 1024 to 4294967295 pass here, while ccAddFile already refuses 2147483649, so a size
// can pass the decision and still fail the add.
TEST_F(CcDecide, RefusalsBeforeTheTable) {
  struct Case {
    const char* what;
    int group, encrypted, notAllowed;
    unsigned long long size;
    unsigned char result;
    int rc;
  } cases[] = {
      {"group member", 1, 0, 0, 5000, CC_SEND_ORDINARY, RC_NOT_SUPPORTED},
      {"data kind", 0, 0, 1, 5000, CC_SEND_ORDINARY, RC_NOT_SUPPORTED},
      {"encrypted by the file system", 0, 1, 0, 5000, CC_SEND_ORDINARY, RC_NOT_SUPPORTED},
      {"1023 bytes", 0, 0, 0, 1023, CC_SEND_ORDINARY, RC_DC_FILE_TOO_SMALL},
      {"1024 bytes", 0, 0, 0, 1024, CC_SEND_NEW_BASE, 0},
      {"4 GiB - 1", 0, 0, 0, 4294967295ull, CC_SEND_NEW_BASE, 0},
      {"4 GiB", 0, 0, 0, 4294967296ull, CC_SEND_ORDINARY, RC_DC_FILE_TOO_LARGE},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "/f/" + std::to_string(n++);
    int key = -1, rc = -1;
    EXPECT_EQ(obj->ccShouldDeltaEncode(obj, name.c_str(), c.group, &key, &rc, nullptr, 0,
                                       c.encrypted, c.size, c.notAllowed),
              c.result)
        << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
  }
  int key, rc;
  EXPECT_EQ(ccShouldDeltaEncode(nullptr, "/x", 0, &key, &rc, nullptr, 0, 0, 5000, 0),
            CC_SEND_ORDINARY);
  EXPECT_EQ(rc, RC_INVALID_PARM);
}

// A file backed up whole, then, in a later epoch, as a delta that rebuilds
// the edited file: with a copy base (byte differencing) and with a block
// checksum base (block differencing).
TEST_F(CcDecide, BaseThenDeltaRebuildsTheEditedFile) {
  struct Case {
    const char* name;
    size_t size;
    uint8_t type;
  } cases[] = {
      {"/home/u/small", 20000, CC_CACHED_FILE},
      {"/home/u/large", 400000, CC_BLOCKED_FILE},  // above a third of the 1 MiB cache
  };
  for (const Case& c : cases) {
    std::string first = pattern(c.size, 11);
    std::string path = tmp.file("file");
    put(path, first);
    // The copy is needed because path is overwritten below, and the large file's base in the cache
    // holds checksums from which the old contents cannot be read back.
    std::string kept = tmp.file("kept-base");
    put(kept, first);
    int key = backupAsBase(c.name, path, c.size);
    EXPECT_EQ(obj->ccGetFileType(obj, key), c.type) << c.name;

    // Still the epoch the base was made in: a new base again.
    int k2 = -1, rc = -1;
    EXPECT_EQ(decide(c.name, c.size, &k2, &rc), CC_SEND_NEW_BASE) << c.name;
    EXPECT_EQ(rc, RC_DC_SAME_EPOCH) << c.name;
    // The repeated decision marked the entry busy again, so it has to be released.
    ccMarkEntry(obj, key, CC_MARK_NOT_BUSY);

    ASSERT_EQ(ccNewEpoch(obj), 0);
    std::string edited = first;
    edited.replace(c.size / 2, 10, "0123456789");
    edited += "tail";
    put(path, edited);
    unsigned sum[DS_HASH_WORDS] = {};
    EXPECT_EQ(decide(c.name, edited.size(), &k2, &rc, sum), CC_SEND_DELTA) << c.name;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(k2, key);
    unsigned direct[DS_HASH_WORDS];
    // The checksum handed out with the decision is that of the base file as stored in the cache,
    // so for the large file it covers the block checksums and not the file's own bytes.
    ASSERT_EQ(ccHashFile(obj, localName(key, CC_NAME_BASE).c_str(), direct), 0);
    EXPECT_EQ(memcmp(sum, direct, sizeof sum), 0) << c.name;
    std::string delta = makeDelta(key, path, edited.size());
    EXPECT_LT(ccGetHashEntry(obj, key)->compression, 0.4f) << c.name;

    std::string target = tmp.write("restored", "");
    unsigned long long n = 0;
    ASSERT_EQ(dcReconstruct(kept.c_str(), delta.c_str(), target.c_str(), &n), 0) << c.name;
    EXPECT_EQ(testsupport::readFile(target), edited) << c.name;
    unlink(delta.c_str());
  }
}

// What an entry found for the file decides, in the order the checks run.
TEST_F(CcDecide, FoundEntryDecisions) {
  std::string data = pattern(5000, 2);
  std::string path = tmp.file("f");
  put(path, data);
  struct Case {
    const char* what;
    int dirty;
    float compression;
    unsigned long long size;
    bool sameEpoch;
    bool damageBase;
    unsigned char result;
    int rc;
  } cases[] = {
      {"clean, small delta", 0, 0.39f, 5000, false, false, CC_SEND_DELTA, 0},
      {"dirty", 1, 0.0f, 5000, false, false, CC_SEND_NEW_BASE, RC_DC_ENTRY_DIRTY},
      {"last delta 40 percent", 0, 0.4f, 5000, false, false, CC_SEND_NEW_BASE, RC_DC_NEW_BASE},
      {"copy base, file now 7 MiB", 0, 0.0f, 7340032, false, false, CC_SEND_NEW_BASE,
       RC_DC_NEW_BASE},
      {"same epoch", 0, 0.0f, 5000, true, false, CC_SEND_NEW_BASE, RC_DC_SAME_EPOCH},
      // Removed as inconsistent: the new empty entry's code.
      {"base changed on disk", 0, 0.0f, 5000, false, true, CC_SEND_NEW_BASE, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "/found/" + std::to_string(n++);
    int key = backupAsBase(name.c_str(), path, data.size());
    if (!c.sameEpoch) ccNewEpoch(obj);
    ccHashEntry* e = ccGetHashEntry(obj, key);
    e->dirty = c.dirty;
    e->compression = c.compression;
    // The replacement is 5000 bytes long as well, so comparing sizes would not reveal the change.
    if (c.damageBase) put(localName(key, CC_NAME_BASE), pattern(5000, 3));
    int k2 = -1, rc = -1;
    EXPECT_EQ(decide(name.c_str(), c.size, &k2, &rc), c.result) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(k2, key) << c.what;
    // Fetched again because the decision may have deleted the entry that e points to and put an
    // empty one into the same slot.
    ccHashEntry* now = ccGetHashEntry(obj, key);
    ASSERT_NE(now, nullptr) << c.what;
    // A found entry comes back busy even when a new base is asked for; the caller holds it until
    // it marks it not busy.
    EXPECT_EQ(now->busy, c.damageBase ? 0 : 1) << c.what;
    if (c.damageBase) {
      // The inconsistent entry went with its files; an empty one holds the slot.
      EXPECT_EQ(now->nameLen, 0) << c.what;
      EXPECT_FALSE(exists(localName(key, CC_NAME_META))) << c.what;
    }
  }
}

TEST_F(CcDecide, AddFileRefusalsAndMethod) {
  std::string path = tmp.file("f");
  // With a 1 MiB cache the byte boundary is 349525 bytes.
  struct Case {
    const char* what;
    unsigned short type;
    unsigned long long size;
    int rc;
    uint8_t fileType;
  } cases[] = {
      {"not usable", CC_TYPE_FILE, 5000, RC_DC_NO_PERMISSION, 0},
      {"a directory", CC_TYPE_USABLE | 2, 5000, RC_DC_NOT_A_FILE, 0},
      {"1023 bytes", kFileType, 1023, RC_DC_FILE_TOO_SMALL, 0},
      {"beyond 2 GiB", kFileType, 2147483649ull, RC_DC_FILE_TOO_LARGE, 0},
      {"at the boundary", kFileType, 349525, 0, CC_CACHED_FILE},
      {"past the boundary", kFileType, 349526, 0, CC_BLOCKED_FILE},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "/add/" + std::to_string(n++);
    if (c.rc == 0) put(path, pattern(c.size, 4));
    int key = -1, rc = -1;
    // Asked with 5000 bytes and not c.size, so that a slot is reserved and the refusal comes from
    // ccAddFile. The refused cases run before path exists, yet none of them answers RC_NOT_FOUND:
    // the arguments are judged ahead of the file.
    ASSERT_EQ(decide(name.c_str(), 5000, &key, &rc), CC_SEND_NEW_BASE) << c.what;
    unsigned long long before = header()->bytesUsed;
    EXPECT_EQ(ccAddFile(obj, path.c_str(), name.c_str(), "", CC_ADD_REPLACE, c.size, c.type, 1, key,
                        nullptr),
              c.rc)
        << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(ccGetFileType(obj, key), c.fileType) << c.what;
      unsigned long long base = testsupport::readFile(localName(key, CC_NAME_BASE)).size();
      EXPECT_EQ(ccGetHashEntry(obj, key)->baseSize, base) << c.what;
      EXPECT_EQ(header()->bytesUsed, before + base) << c.what;
      ccMarkEntry(obj, key, CC_MARK_NOT_BUSY);
    }
  }
}

TEST_F(CcDecide, AddFileOverAnExistingEntry) {
  std::string path = tmp.file("f");
  put(path, pattern(3000, 1));
  int key = backupAsBase("/again", path, 3000);
  // Without the replace flag a filled entry is refused. With it, the count below goes from 3000 to
  // 4000 bytes, not to 7000.
  EXPECT_EQ(ccAddFile(obj, path.c_str(), "/again", nullptr, 0, 3000, kFileType, 1, key, nullptr),
            RC_DC_KEY_FOUND);
  put(path, pattern(4000, 2));
  ASSERT_EQ(ccAddFile(obj, path.c_str(), "/again", nullptr, CC_ADD_REPLACE, 4000, kFileType, 1, key,
                      nullptr),
            0);
  EXPECT_EQ(testsupport::readFile(localName(key, CC_NAME_BASE)), pattern(4000, 2));
  // The old base's bytes went out of the count when it was replaced.
  EXPECT_EQ(header()->bytesUsed, 4000u);
}

// A raw copy given is what the base is made of; a failed making leaves no entry.
TEST_F(CcDecide, RawCopyAndFailedBase) {
  std::string path = tmp.file("f"), raw = tmp.file("raw");
  put(path, pattern(3000, 1));
  put(raw, pattern(3000, 9));
  int key = -1, rc = -1;
  ASSERT_EQ(decide("/raw", 3000, &key, &rc), CC_SEND_NEW_BASE);
  ASSERT_EQ(ccAddFile(obj, path.c_str(), "/raw", raw.c_str(), 1, 3000, kFileType, 1, key, nullptr),
            0);
  EXPECT_EQ(testsupport::readFile(localName(key, CC_NAME_BASE)), pattern(3000, 9));

  ASSERT_EQ(decide("/gone", 3000, &key, &rc), CC_SEND_NEW_BASE);
  EXPECT_EQ(ccAddFile(obj, tmp.file("missing").c_str(), "/gone", nullptr, 1, 3000, kFileType, 1,
                      key, nullptr),
            RC_NOT_FOUND);
  // The decision had already reserved this slot. After the failure neither entry nor base file may
  // remain, or the slot would stay taken with nothing behind it.
  EXPECT_EQ(ccGetHashEntry(obj, key), nullptr);
  EXPECT_FALSE(exists(localName(key, CC_NAME_BASE)));
}

TEST_F(CcDecide, EveryEntryBusyLeavesNoRoom) {
  add("/busy/1", 1000);
  add("/busy/2", 1000);
  // Raising the count to the full cache size forces the add to evict first. Both added entries are
  // still busy, so there is no victim.
  header()->bytesUsed = header()->cacheSize;
  std::string path = tmp.file("f");
  put(path, pattern(2000, 1));
  int key = -1, rc = -1;
  ASSERT_EQ(decide("/new", 2000, &key, &rc), CC_SEND_NEW_BASE);
  EXPECT_EQ(ccAddFile(obj, path.c_str(), "/new", nullptr, 1, 2000, kFileType, 1, key, nullptr),
            RC_DC_NO_VICTIM);
}

// The ratio is cut to whole percent, not rounded: 399 of 1000 is 39.9 percent and becomes 0.39,
// just below the 0.4 that calls for a new base. It is not capped at 1, and a file size of 0 gives
// 1.0 instead of a division by zero.
TEST_F(CcDecide, CompressionIsTheDeltasWholePercent) {
  int key = add("/c", 1000);
  struct Case {
    unsigned long long delta, file;
    float want;
  } cases[] = {
      {399, 1000, 0.39f}, {400, 1000, 0.4f}, {0, 1000, 0.0f}, {5, 0, 1.0f}, {1999, 1000, 1.99f}};
  for (const Case& c : cases) {
    ASSERT_EQ(ccUpdateCompression(obj, c.delta, c.file, key), 0);
    EXPECT_FLOAT_EQ(ccGetHashEntry(obj, key)->compression, c.want) << c.delta << "/" << c.file;
  }
  EXPECT_EQ(ccUpdateCompression(obj, 1, 1, key + 1), RC_INVALID_PARM);
  EXPECT_EQ(ccUpdateCompression(nullptr, 1, 1, key), RC_INVALID_PARM);
}

}  // namespace

namespace {

// An EXCLUDE.SUBFILE statement of the thread's options sends the file as an
// ordinary one.
TEST_F(CcDecide, ExcludedFromSubfileBackup) {
  inclExclObj ie(&opts);
  ASSERT_EQ(ie.AddIncludeExcludeEntry(&opts, 1, "/ex/*", IE_MODE_EXCLUDE, FUNC_IE_SUBFILE,
                                      OPT_FROM_FILE, 0, 0, 1),
            0);
  // Both pointers must be put back, because ie ends with this function while optionsP is global.
  // The checks in between are EXPECT, since a failing ASSERT would return before the restore.
  clientOptions* saved = optionsP;
  void* savedIE = opts.inclExcl;
  optionsP = &opts;
  opts.inclExcl = &ie;
  int key = -1, rc = -1;
  EXPECT_EQ(decide("/ex/f", 5000, &key, &rc), CC_SEND_ORDINARY);
  EXPECT_EQ(rc, RC_SKIP_OBJECT);
  EXPECT_EQ(decide("/in/f", 5000, &key, &rc), CC_SEND_NEW_BASE);
  EXPECT_EQ(rc, 0);
  opts.inclExcl = savedIE;
  optionsP = saved;
}

}  // namespace
