/*
 * Checks the cache database through its whole life: destroying an object saves the table to a
 * file, and opening one loads it again. Several tests change the file, the directory or the links
 * in it between those two steps, then look at the return code and at what is left on disk. Others
 * work on an open object: shrinking the cache, dropping entries that do not match their files, and
 * reading or changing header fields. The last one checks which file names count as the cache's
 * own.
 */
#include "common/dc/ccdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/dc/test/dcfixture.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

// Unlike a fixture that opens the cache in SetUp, this one leaves it to each test, since some must
// set the size or plant files and links first.
struct CcDb : DcFixture {
  std::string db() { return cache + "/" + CC_DB_NAME; }
  std::string bytes() { return testsupport::readFile(db()); }
  // Opening with "wb" empties the file, so shortened content is not followed by the tail of the
  // old database.
  void rewriteDb(const std::string& content) {
    FILE* f = fopen(db().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  // A saved cache of two entries, its database bytes returned.
  std::string savedCache() {
    obj = open();
    EXPECT_NE(obj, nullptr);
    add("/one");
    add("/two");
    destroy_dcObject(obj);
    // The destroyed object must not be used again; the bytes returned are those its destruction
    // saved.
    obj = nullptr;
    return bytes();
  }
  template <typename T>
  static void patch(std::string& s, size_t off, T v) {
    // T decides how many bytes are replaced, so an int goes to a four-byte field. memcpy works at
    // any offset, aligned or not.
    memcpy(&s[off], &v, sizeof v);
  }
};

// Saving writes the records from the top of the stack; loading them back
// gives the same stack, links and fields, one epoch on.
TEST_F(CcDb, SaveAndLoadKeepTheLruOrder) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(header()->epoch, 1);
  // The byte E9 lies outside ASCII and must come back unchanged.
  const char* names[] = {"/a", "/b/c", "/d\xE9", "/e"};
  std::vector<int> keys;
  // The sizes 5000 to 5003 and the numbers 7 to 10 differ for each entry, so a value loaded into
  // the wrong entry shows.
  for (const char* n : names) keys.push_back(add(n, 5000 + keys.size(), 7 + keys.size()));
  // Puts the second entry on top, so the order of the stack is no longer the order of adding and
  // the two cannot be confused.
  ASSERT_EQ(ccLruMoveToTop(obj, keys[1]), 0);
  // One entry gets other marks than the rest, so the comparison of dirty and busy covers more than
  // one value.
  ccMarkEntry(obj, keys[2], CC_MARK_CLEAN);
  ccMarkEntry(obj, keys[2], CC_MARK_NOT_BUSY);
  ccGetHashEntry(obj, keys[3])->compression = 0.25f;
  ccGetHashEntry(obj, keys[3])->fileType = CC_BLOCKED_FILE;
  std::vector<ccHashEntry> before;
  std::vector<std::string> order;
  // The names are copied into strings as well, so the comparison after loading does not rest on
  // memory of the destroyed object.
  for (int k = header()->lruTop; k != -1; k = ccGetHashEntry(obj, k)->nextIndex) {
    before.push_back(*ccGetHashEntry(obj, k));
    order.push_back(ccGetHashEntry(obj, k)->pathName);
  }
  int top = header()->lruTop, bottom = header()->lruBottom;
  writeFile(localName(keys[0], CC_NAME_META), 47);  // the load counts meta files too
  ASSERT_EQ(chmod(db().c_str(), 0644), 0);          // the new database is 0600 whatever the old was
  destroy_dcObject(obj);

  std::string file = bytes();
  ASSERT_GE(file.size(), CC_DB_HEADER_SIZE + CC_DB_RECORD_SIZE);
  int records, epoch;
  memcpy(&records, &file[CC_HDR_NUM_RECORDS], 4);
  memcpy(&epoch, &file[CC_HDR_EPOCH], 4);
  EXPECT_EQ(records, 4);
  // The file already holds 2 while the object started at 1: the save moves the epoch on, and the
  // load takes it as it is.
  EXPECT_EQ(epoch, 2);
  // The first record is the top of the stack.
  EXPECT_EQ(file.substr(CC_DB_HEADER_SIZE + CC_DB_RECORD_SIZE, 4), "/b/c");
  struct stat st;
  ASSERT_EQ(stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  obj = open();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(header()->lruTop, top);
  EXPECT_EQ(header()->lruBottom, bottom);
  EXPECT_EQ(header()->epoch, 2);
  size_t i = 0;
  for (int k = header()->lruTop; k != -1; k = ccGetHashEntry(obj, k)->nextIndex, ++i) {
    // Stops before indexing past the saved entries if the loaded stack is longer or runs in a
    // circle; a stack that is too short is caught by the count after the loop.
    ASSERT_LT(i, before.size());
    const ccHashEntry* e = ccGetHashEntry(obj, k);
    const ccHashEntry& b = before[i];
    EXPECT_STREQ(e->pathName, order[i].c_str());
    EXPECT_EQ(e->hashIndex, b.hashIndex);
    EXPECT_EQ(e->nextIndex, b.nextIndex);
    EXPECT_EQ(e->prevIndex, b.prevIndex);
    EXPECT_EQ(e->compression, b.compression);
    EXPECT_EQ(e->fsID, b.fsID);
    EXPECT_EQ(e->fileType, b.fileType);
    EXPECT_EQ(e->dirty, b.dirty);
    EXPECT_EQ(e->busy, b.busy);
    EXPECT_EQ(e->baseEpoch, b.baseEpoch);
    EXPECT_EQ(e->baseSize, b.baseSize);
    EXPECT_EQ(e->fileBytes, b.fileBytes);
  }
  EXPECT_EQ(i, before.size());
  // The load counts the header, the records and the bases afresh.
  unsigned long long want = CC_DB_HEADER_SIZE + 47;
  for (const ccHashEntry& b : before) want += b.baseSize + CC_DB_RECORD_SIZE + b.nameLen;
  EXPECT_EQ(header()->bytesUsed, want);
  fsIDTable* ids = nullptr;
  ASSERT_EQ(ccGetCacheField(obj, CC_FIELD_FSID_TABLE, &ids), 0);
  // The first id sits in the table itself and the others in a linked list, so head is counted
  // before the walk.
  std::vector<unsigned> seen{ids->head};
  for (fsIDNode* n = ids->rest; n; n = n->next) seen.push_back(n->id);
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(CcDb, DamagedDatabasesAreRefused) {
  std::string good = savedCache();
  ASSERT_FALSE(good.empty());
  // Read from the file so that the key case can use the first value out of range; valid keys end
  // at numEntries - 1.
  int numEntries;
  memcpy(&numEntries, &good[CC_HDR_NUM_ENTRIES], 4);
  struct Case {
    const char* what;
    std::string content;
    int want;
  };
  std::string zeros(good.size(), '\0');  // a save that stopped after its first write
  std::string moreRecords = good;
  // The header claims three records where the file holds two, so the load runs out of bytes.
  patch(moreRecords, CC_HDR_NUM_RECORDS, 3);
  std::string keyTooBig = good;
  patch(keyTooBig, CC_DB_HEADER_SIZE + CC_REC_HASH_INDEX, numEntries);
  std::string badLink = good;
  // -1 is a valid link, as it marks the end of the stack, so the case uses -2.
  patch(badLink, CC_DB_HEADER_SIZE + CC_REC_NEXT, -2);
  std::string brokenStack = good;
  patch(brokenStack, CC_HDR_LRU_BOTTOM, 5);  // a key without an entry
  std::string shortName = good.substr(0, good.size() - 1);
  const Case kCases[] = {
      {"version 0", zeros, RC_DC_DB_VERSION},
      {"more records than held", moreRecords, RC_DC_DB_READ},
      {"record key equal to numEntries", keyTooBig, RC_DC_DB_READ},
      {"link outside the table", badLink, RC_DC_DB_READ},
      {"stack that does not reach its bottom", brokenStack, RC_DC_LRU_BROKEN},
      {"last name cut short", shortName, RC_DC_DB_READ},
      {"header cut short", good.substr(0, 39), RC_DC_DB_READ},
  };
  for (const Case& c : kCases) {
    rewriteDb(c.content);
    int rc = 0;
    EXPECT_EQ(new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc), nullptr) << c.what;
    EXPECT_EQ(rc, c.want) << c.what;
    // An open that fails must not stay counted as a user of the shared table.
    EXPECT_EQ(dcTableP->userCount, 0) << c.what;
  }
  // The undamaged bytes load again, which shows that the refusals came from the damage and that
  // nothing they left behind blocks a later open.
  rewriteDb(good);
  EXPECT_NE(open(), nullptr);
}

TEST_F(CcDb, ChangeSizeReclaimsLeastRecentlyUsedFirst) {
  // 10 MiB, enough for the seven bases of 1 MiB each.
  opts.opt.SUBFILECACHESIZE = 10485760;
  obj = open();
  ASSERT_NE(obj, nullptr);
  const unsigned long long MiB = 1048576;
  std::vector<int> keys;
  for (int i = 0; i < 7; ++i) {
    keys.push_back(add(("/f" + std::to_string(i)).c_str(), MiB));
    writeFile(localName(keys.back(), CC_NAME_BASE), MiB);
  }
  // Sets the count to the bases alone, without header, records and names, so that the results
  // below are whole MiB.
  ccSetCacheField(obj, CC_FIELD_BYTES_USED, 7 * MiB);

  // All busy: nothing can go, the size stays.
  EXPECT_EQ(ccDbChangeSize(obj, 10 * MiB, 5 * MiB), RC_DC_RECLAIM);
  EXPECT_EQ(header()->cacheSize, 10 * MiB);
  for (int k : keys) ccMarkEntry(obj, k, CC_MARK_NOT_BUSY);
  // With 7 MiB in use and 5 allowed, two bases must go. Entries 0 and 1 were added first and not
  // used since, so they are the ones reclaimed.
  EXPECT_EQ(ccDbChangeSize(obj, 10 * MiB, 5 * MiB), 0);
  EXPECT_EQ(header()->cacheSize, 5 * MiB);
  EXPECT_EQ(header()->bytesUsed, 5 * MiB);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ccGetHashEntry(obj, keys[i]) != nullptr, i >= 2) << i;

  // The order of the cases matters: a refused change is expected to leave the size set by the case
  // before it. The old size passed in need not be the current one, as the change from 1 MiB is
  // accepted while the cache stands at 6 MiB. Sizes one byte below 1 MiB or above 1 GiB are
  // refused.
  struct Case {
    unsigned long long from, to;
    int want;
    unsigned long long size;
  } const kCases[] = {
      {5 * MiB, 8 * MiB, 0, 8 * MiB},
      {8 * MiB, 8 * MiB, 0, 8 * MiB},
      {8 * MiB, 6 * MiB, 0, 6 * MiB},
      {MiB, 1073741824, 0, 1073741824},
      {1073741824, MiB, RC_DC_RECLAIM, 1073741824},  // 5 MiB in use, all busy again below
      {1048575, 2 * MiB, RC_INVALID_PARM, 1073741824},
      {2 * MiB, 1073741825, RC_INVALID_PARM, 1073741824},
  };
  // Busy entries cannot be reclaimed. Going from 8 to 6 MiB still works, since the 5 MiB in use
  // fit, but going down to 1 MiB does not.
  for (int k : keys)
    if (ccGetHashEntry(obj, k)) ccMarkEntry(obj, k, CC_MARK_BUSY);
  for (const Case& c : kCases) {
    EXPECT_EQ(ccDbChangeSize(obj, c.from, c.to), c.want) << c.from << "->" << c.to;
    EXPECT_EQ(header()->cacheSize, c.size) << c.from << "->" << c.to;
  }
}

// The cache directory is the user's: a failed save removes the cache's own
// files and leaves everything else there.
TEST_F(CcDb, FailedSaveRemovesOnlyTheCachesOwnFiles) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  // The entry's two files and the two numbered temporary files below carry names of the cache's
  // own. The last two files do not, although one of them begins like a base file.
  int key = add("/x");
  writeFile(localName(key, CC_NAME_BASE), 10);
  writeFile(localName(key, CC_NAME_META), 10);
  writeFile(cache + "/.d0000000a", 10);
  writeFile(cache + "/tempefs.0000000b", 10);
  writeFile(cache + "/notes.txt", 10);
  writeFile(cache + "/0000000C.base.keep", 10);
  // A directory at the database's name makes the new database's rename fail.
  ASSERT_EQ(unlink(db().c_str()), 0);
  ASSERT_EQ(mkdir(db().c_str(), 0700), 0);
  writeFile(db() + "/inside", 1);

  // The call returns 0 even though the new database could not be put in place; the handle of -1
  // read next is what shows the failure.
  EXPECT_EQ(ccDbSave(obj), 0);
  int handle = 0;
  ccGetCacheField(obj, CC_FIELD_DB_HANDLE, &handle);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(exists(localName(key, CC_NAME_BASE)));
  EXPECT_FALSE(exists(localName(key, CC_NAME_META)));
  EXPECT_FALSE(exists(cache + "/.d0000000a"));
  EXPECT_FALSE(exists(cache + "/tempefs.0000000b"));
  EXPECT_TRUE(exists(cache + "/notes.txt"));
  EXPECT_TRUE(exists(cache + "/0000000C.base.keep"));
  EXPECT_TRUE(exists(db() + "/inside"));
  // No rewrite file is left behind.
  DIR* d = opendir(cache.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = readdir(d))
    EXPECT_NE(strncmp(e->d_name, CC_DB_REWRITE_PREFIX, strlen(CC_DB_REWRITE_PREFIX)), 0)
        << e->d_name;
  closedir(d);
  EXPECT_EQ(ccDbSave(obj), RC_DC_DB_WRITE);  // no handle any more
}

// A link planted at the database's name is never followed.
TEST_F(CcDb, LinksAtTheDatabaseNameAreRefused) {
  // No object has been opened yet, so the test makes the cache directory itself to have a place
  // for the link.
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  std::string outside = tmp.write("outside", "precious");
  ASSERT_EQ(symlink(outside.c_str(), db().c_str()), 0);
  int rc = 0;
  EXPECT_EQ(new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc), nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(testsupport::readFile(outside), "precious");

  std::string missing = tmp.file("missing");
  ASSERT_EQ(unlink(db().c_str()), 0);
  // This link points to a file that does not exist. Creating the database through it would make
  // that file outside the cache directory, so the open has to fail with nothing created.
  ASSERT_EQ(symlink(missing.c_str(), db().c_str()), 0);
  EXPECT_EQ(new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc), nullptr);
  EXPECT_EQ(rc, RC_DC_DB_CREATE);
  EXPECT_FALSE(exists(missing));
}

// A lambda without captures can read this because it has static storage, so each step of the test
// can choose the verification's answer.
int metaAnswer = 0;

// An entry that does not match its files goes with them; one that matches,
// or that cannot be judged, stays.
TEST_F(CcDb, MakeConsistentRemovesEntriesThatDoNotMatchTheirFiles) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  int key = add("/m");
  writeFile(localName(key, CC_NAME_BASE), 100);
  unsigned sum[8] = {};
  ccHashEntry* e = ccGetHashEntry(obj, key);
  // With no function to judge the meta file, the entry cannot be called wrong, so it stays and the
  // caller's pointer is left as it was.
  obj->ccVerifyMetaFile = nullptr;
  EXPECT_EQ(ccDbMakeConsistent(obj, &e, sum), RC_NOT_SUPPORTED);  // no meta-file unit
  EXPECT_EQ(e, ccGetHashEntry(obj, key));

  obj->ccVerifyMetaFile = [](dcObject*, ccHashEntry*, unsigned*) { return metaAnswer; };
  metaAnswer = 0;
  EXPECT_EQ(ccDbMakeConsistent(obj, &e, sum), 0);
  EXPECT_NE(e, nullptr);
  // The answer now reports a mismatch: the entry and its base are removed, and the caller's
  // pointer is set to null so that it does not point to a freed entry.
  metaAnswer = 4544;
  EXPECT_EQ(ccDbMakeConsistent(obj, &e, sum), RC_DC_INCONSISTENT);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(ccGetHashEntry(obj, key), nullptr);
  EXPECT_FALSE(exists(localName(key, CC_NAME_BASE)));
  // It was the only entry, so the stack is empty again.
  EXPECT_EQ(header()->lruTop, -1);

  EXPECT_EQ(ccDbMakeConsistent(obj, &e, sum), RC_INVALID_PARM);  // no entry
  // Allocated with dsCalloc because the call takes ownership and frees it. With the index -1 it
  // belongs to no slot of the table.
  auto* stray = static_cast<ccHashEntry*>(dsCalloc(1, sizeof(ccHashEntry)));
  stray->hashIndex = -1;
  EXPECT_EQ(ccDbMakeConsistent(obj, &stray, sum), RC_INVALID_PARM);
  EXPECT_EQ(stray, nullptr);  // freed
}

TEST_F(CcDb, CacheFieldsServeTheirNumbersOnly) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  struct Case {
    unsigned char field;
    int want;  // -1: not an int field here
  } const kCases[] = {
      {CC_FIELD_NUM_ENTRIES, 1024}, {CC_FIELD_EPOCH, 1},
      {CC_FIELD_NUM_RECORDS, 0},    {CC_FIELD_LRU_TOP, -1},
      {CC_FIELD_LRU_BOTTOM, -1},    {CC_FIELD_HEADER_SIZE, 40},
      {CC_FIELD_WINDOW, 16},        {CC_FIELD_DIFF_HASH_SIZE, 1048576},
  };
  for (const Case& c : kCases) {
    // A value that no field here has, so a call that returns 0 without writing is noticed.
    int v = 12345;
    EXPECT_EQ(ccGetCacheField(obj, c.field, &v), 0) << int(c.field);
    EXPECT_EQ(v, c.want) << int(c.field);
  }
  // The variable must have the field's own type: this one is 16 bits wide, while the fields above
  // are int.
  uint16_t version = 0;
  EXPECT_EQ(ccGetCacheField(obj, CC_FIELD_VERSION, &version), 0);
  EXPECT_EQ(version, 882);
  char* dir = nullptr;
  EXPECT_EQ(ccGetCacheField(obj, CC_FIELD_CACHE_DIR, &dir), 0);
  EXPECT_EQ(std::string(dir), cache);
  char* path = nullptr;
  EXPECT_EQ(ccGetCacheField(obj, CC_FIELD_DB_PATH, &path), 0);
  EXPECT_EQ(std::string(path), db());
  for (unsigned char f : {0, 1, 4, 8, 12, 20, 23, 26}) {
    int v = 12345;
    // A refused field must leave the caller's variable as it was.
    EXPECT_EQ(ccGetCacheField(obj, f, &v), RC_INVALID_PARM) << int(f);
    EXPECT_EQ(v, 12345) << int(f);
  }
  unsigned long long u = 0, used = 0;
  EXPECT_EQ(ccGetCacheUint64(obj, CC_FIELD_CACHE_SIZE, &u), 0);
  EXPECT_EQ(u, 1048576u);
  // The epoch is an int field, so the 64-bit getter refuses it.
  EXPECT_EQ(ccGetCacheUint64(obj, CC_FIELD_EPOCH, &u), RC_INVALID_PARM);

  ccGetCacheUint64(obj, CC_FIELD_BYTES_USED, &used);
  EXPECT_EQ(ccIncrCacheField(obj, CC_INCR_ADD, CC_FIELD_BYTES_USED, 10ull), 0);
  EXPECT_EQ(ccIncrCacheField(obj, CC_INCR_SUB, CC_FIELD_BYTES_USED, 3ull), 0);
  ccGetCacheUint64(obj, CC_FIELD_BYTES_USED, &u);
  EXPECT_EQ(u, used + 7);
  EXPECT_EQ(ccIncrCacheField(obj, CC_INCR_ADD, CC_FIELD_EPOCH, 4), 0);
  EXPECT_EQ(header()->epoch, 5);
  EXPECT_EQ(ccIncrCacheField(obj, 2, CC_FIELD_EPOCH, 1), RC_INVALID_PARM);
  EXPECT_EQ(ccIncrCacheField(obj, CC_INCR_ADD, CC_FIELD_LRU_TOP, 1), RC_INVALID_PARM);
  EXPECT_EQ(ccSetCacheField(obj, CC_FIELD_VERSION, 1), RC_INVALID_PARM);
  unsigned long long v = 5;
  IncrDecrUint64(&v, CC_INCR_SUB, 6);
  // 5 - 6 wraps round to the largest 64-bit value; the helper does not stop at 0.
  EXPECT_EQ(v, ~0ull);
  // An operation that is neither add nor subtract changes nothing.
  IncrDecrUint64(&v, 2, 6);
  EXPECT_EQ(v, ~0ull);

  // The epoch after -1 would be 0, but 0 is skipped and the result is 1.
  header()->epoch = -1;
  EXPECT_EQ(ccNewEpoch(obj), 0);
  EXPECT_EQ(header()->epoch, 1);
  EXPECT_EQ(ccNewEpoch(nullptr), RC_INVALID_PARM);
}

TEST(CcDbNames, TheCachesOwnFileNames) {
  // Base and meta names need eight upper-case hex digits, delta and temporary names eight
  // lower-case ones. A digit too few, the wrong case or something after the ending makes a name
  // foreign, and foreign files survive the cleanup after a failed save.
  struct Case {
    const char* name;
    int want;
  } const kCases[] = {
      {".client_cache_db", 1},
      {".client_cache_db.new.Ab12Cd", 1},
      {"0000ABCD.base", 1},
      {"0000ABCD.meta", 1},
      {".d0000abcd", 1},
      {"tempefs.0000abcd", 1},
      {"0000abcd.base", 0},
      {"0000ABCD.base.x", 0},
      {"000ABCD.meta", 0},
      {".d0000ABCD", 0},
      {".d0000abc", 0},
      {"tempefs.1", 0},
      {".client_cache_dbx", 0},
      {"notes.txt", 0},
      {"", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(ccIsCacheFileName(c.name), c.want) << c.name;
}

}  // namespace
