#include "common/fio/cacheobj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

constexpr uint16_t kData = 16;
constexpr uint16_t kMaxKey = 8;

std::string rec(const std::string& file) { return file.substr(BT_OFF_USER, CACHE_REC_SIZE); }

// The locks are real only once the process runs threads.
class CacheObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSingle_ = bIsSingleThread.load();
    bIsSingleThread.store(0);
  }
  void TearDown() override { bIsSingleThread.store(savedSingle_); }
  unsigned savedSingle_ = 0;
  testsupport::TempDir dir;
  std::string path = dir.file("cache.db");
};

std::string value(const std::string& key, int gen = 0) {
  std::string v = key + ":" + std::to_string(gen);
  v.resize(kData, '.');
  return v;
}

TEST_F(CacheObjectTest, ControlRecordInTheUserArea) {
  const char ctrl[] = "0123456789";
  {
    cacheObject db(kData, kMaxKey, 1, nullptr, 0);
    ASSERT_EQ(db.dbOpen(path.c_str(), 1), 1);
    // A new file carries a zero cache record until the caller sets one.
    EXPECT_EQ(rec(testsupport::readFile(path)), std::string(CACHE_REC_SIZE, '\0'));
    db.dbSetCtrlRec(ctrl, 10);
    EXPECT_EQ(db.dbOpen(path.c_str(), 0), 1);  // already open: nothing happens
    ASSERT_EQ(db.dbUpdEntry("a", value("a").data()), 0);
    EXPECT_EQ(db.dbClose(), 0);
  }
  const std::string f = testsupport::readFile(path);
  EXPECT_EQ(f.substr(0, 4), std::string("\xCD\xAB\x02\x01", 4));
  EXPECT_EQ(static_cast<unsigned char>(f[30]), kData);
  std::string want(CACHE_REC_SIZE, '\0');
  memcpy(&want[0], "\x21\x00\xEF\xCD\x01\x00", 6);
  memcpy(&want[6], ctrl, 10);
  EXPECT_EQ(rec(f), want);
  EXPECT_EQ(f.substr(BT_OFF_USER + CACHE_REC_SIZE, BT_USER_SIZE - CACHE_REC_SIZE),
            std::string(BT_USER_SIZE - CACHE_REC_SIZE, '\0'));

  // An oversized caller record stores no caller data.
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  ASSERT_EQ(db.dbOpen(path.c_str(), 0), 1);
  std::vector<char> big(600, 'z');
  db.dbSetCtrlRec(big.data(), 600);
  EXPECT_EQ(rec(testsupport::readFile(path)).substr(6), std::string(512, '\0'));
}

TEST_F(CacheObjectTest, KeyLimitsAndAbsentKeys) {
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  ASSERT_EQ(db.dbOpen(path.c_str(), 1), 1);
  const std::string atMax(kMaxKey, 'm'), below(kMaxKey - 1, 'b');
  EXPECT_EQ(db.dbUpdEntry(atMax.c_str(), value("m").data()), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(db.dbGetErrno(), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(db.dbDelEntry(atMax.c_str()), 0);  // allowed, and absent
  EXPECT_EQ(db.dbGetErrno(), 0);
  EXPECT_EQ(db.dbDelEntry((atMax + "x").c_str()), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(db.dbQueryEntry(atMax.c_str()), nullptr);
  EXPECT_EQ(db.dbGetErrno(), RC_NOT_FOUND);

  ASSERT_EQ(db.dbUpdEntry(below.c_str(), value(below).data()), 0);
  void* got = db.dbQueryEntry(below.c_str());
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got, CACHE_QUERY_FAILED);
  EXPECT_EQ(std::string(static_cast<char*>(got), kData), value(below));
  EXPECT_EQ(db.dbQueryEntry("nope"), nullptr);
  EXPECT_EQ(db.dbGetErrno(), RC_NOT_FOUND);
  EXPECT_EQ(db.dbDelEntry(below.c_str()), 0);
  EXPECT_EQ(db.dbQueryEntry(below.c_str()), nullptr);
}

TEST_F(CacheObjectTest, UnopenedDatabaseRefuses) {
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  EXPECT_EQ(db.dbUpdEntry("a", value("a").data()), -1);
  EXPECT_EQ(db.dbGetErrno(), CACHE_ERR_LOCK);
  EXPECT_EQ(db.dbDelEntry("a"), -1);
  EXPECT_EQ(db.dbQueryEntry("a"), CACHE_QUERY_FAILED);
  EXPECT_EQ(db.dbQuery(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(db.dbWriteCtrlRec(), -1);
}

struct WalkLog {
  std::vector<std::string> keys;
  cacheObject* db = nullptr;
  void* reentry = nullptr;
};

int logKey(void* key, void*, void* arg) {
  static_cast<WalkLog*>(arg)->keys.emplace_back(static_cast<char*>(key));
  return 0;
}

int reenter(void* key, void*, void* arg) {
  auto* log = static_cast<WalkLog*>(arg);
  log->reentry = log->db->dbQueryEntry(static_cast<char*>(key));
  return 5;
}

TEST_F(CacheObjectTest, Walks) {
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  ASSERT_EQ(db.dbOpen(path.c_str(), 1), 1);
  for (const char* k : {"d", "b", "a", "c", "e"}) ASSERT_EQ(db.dbUpdEntry(k, value(k).data()), 0);
  WalkLog log;
  EXPECT_EQ(db.dbQuery(logKey, nullptr, &log), 0);
  EXPECT_EQ(log.keys, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  log.keys.clear();
  EXPECT_EQ(db.dbQuery(logKey, "bb", &log), 0);
  EXPECT_EQ(log.keys, (std::vector<std::string>{"c", "d", "e"}));
  // Without a callback the walk ends at the first entry.
  EXPECT_EQ(db.dbQuery(nullptr, nullptr, nullptr), RC_FINISHED);
  // A callback calling back into the object is refused, not hung.
  log.db = &db;
  EXPECT_EQ(db.dbQuery(reenter, nullptr, &log), 5);
  EXPECT_EQ(log.reentry, CACHE_QUERY_FAILED);
}

TEST_F(CacheObjectTest, RestartKeepsTheCacheRecord) {
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  ASSERT_EQ(db.dbOpen(path.c_str(), 1), 1);
  db.dbSetCtrlRec("ctrl", 4);
  ASSERT_EQ(db.dbUpdEntry("a", value("a").data()), 0);
  const std::string before = rec(testsupport::readFile(path));
  EXPECT_EQ(db.dbRestart(), 1);
  EXPECT_EQ(rec(testsupport::readFile(path)), before);
  WalkLog log;
  EXPECT_EQ(db.dbQuery(logKey, nullptr, &log), 0);
  EXPECT_TRUE(log.keys.empty());
  char name[CACHE_NAME_MAX + 1];
  EXPECT_EQ(std::string(db.dbGetDBName(name)), path);

  db.dbDelete();
  EXPECT_EQ(testsupport::readFile(path), "");
  EXPECT_EQ(db.dbUpdEntry("a", value("a").data()), -1);
}

TEST(CacheFormatElapsedTime, Values) {
  struct Case {
    int ticks;
    const char* want;
  };
  const Case cases[] = {{0, "< 1 ms"},
                        {999, "00:00:999"},
                        {61000000, "01:01:000"},
                        {1500, "00:00:1500"},
                        {-3, "00:00:000"}};
  for (const Case& c : cases) {
    char buf[20];
    EXPECT_STREQ(formatElapsedTime(buf, c.ticks), c.want) << c.ticks;
  }
}

// Each thread's query result stays its own while another thread queries,
// and walks run under the lock while entries change.
TEST_F(CacheObjectTest, ThreadsKeepTheirOwnResults) {
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  ASSERT_EQ(db.dbOpen(path.c_str(), 1), 1);
  const char* keys[2] = {"left", "right"};
  for (const char* k : keys) ASSERT_EQ(db.dbUpdEntry(k, value(k).data()), 0);
  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  auto worker = [&](int me) {
    while (!go.load()) std::this_thread::yield();
    const std::string want = value(keys[me]);
    for (int i = 0; i < 2000; ++i) {
      auto* got = static_cast<char*>(db.dbQueryEntry(keys[me]));
      if (!got || got == CACHE_QUERY_FAILED) {
        ++mismatches;
        continue;
      }
      // The other thread's queries run meanwhile; this copy must not change.
      for (int spin = 0; spin < 20; ++spin) std::this_thread::yield();
      if (std::string(got, kData) != want) ++mismatches;
      if (i % 100 == 0) {
        WalkLog log;
        if (db.dbQuery(logKey, nullptr, &log) != 0) ++mismatches;
        char k[kMaxKey];
        snprintf(k, sizeof k, "t%d%d", me, i / 100);
        if (db.dbUpdEntry(k, value(k).data()) != 0) ++mismatches;
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  WalkLog log;
  EXPECT_EQ(db.dbQuery(logKey, nullptr, &log), 0);
  EXPECT_EQ(log.keys.size(), 2u + 40u);
}

}  // namespace
