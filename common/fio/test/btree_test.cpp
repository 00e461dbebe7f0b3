#include "common/fio/btree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

constexpr uint16_t kData = 8;

// A tree whose walk collects the entries it visits; stopAt makes the callback
// return 7 at that key.
class Collecting : public bTree {
 public:
  explicit Collecting(uint16_t dataSize = kData) : bTree(dataSize, 255) {}
  int walkCallback(void* key, void* data) override {
    keys.emplace_back(static_cast<char*>(key));
    datas.emplace_back(static_cast<char*>(data), kData);
    return keys.back() == stopAt ? 7 : 0;
  }
  std::vector<std::string> walk(const char* start = nullptr) {
    keys.clear();
    datas.clear();
    lastRc = start ? WalkSubtree(start) : WalkTree();
    return keys;
  }
  std::vector<std::string> keys, datas;
  std::string stopAt;
  int lastRc = 0;
};

std::string dataFor(const std::string& key, unsigned gen = 0) {
  std::string d = key + "#" + std::to_string(gen) + "........";
  return d.substr(0, kData);
}

uint32_t le32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[off + i]);
  return v;
}
uint16_t le16(const std::string& s, size_t off) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[off]) |
                               static_cast<unsigned char>(s[off + 1]) << 8);
}
void put32(std::string& s, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[off + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t off, uint16_t v) {
  s[off] = static_cast<char>(v);
  s[off + 1] = static_cast<char>(v >> 8);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators die rather than fail under an address-space
// limit; their allocation hook tells the largest block instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
size_t largestBlock = 0;
void noteBlock(const volatile void*, size_t size) {
  if (size > largestBlock) largestBlock = size;
}
void noteFree(const volatile void*) {}
#endif

// Runs body in a child process that may not allocate a block of limit bytes
// or more: such an allocation fails there (under an address-space limit) or
// makes the child exit 99 (sanitizer builds). Returns the child's exit code.
template <class F>
int withoutLargeBlocks(size_t limit, F body) {
  return testsupport::inChild([&] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_install_malloc_and_free_hooks(noteBlock, noteFree);
    const int rc = body();
    return largestBlock >= limit ? 99 : rc;
#else
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%ld", &pages) != 1) return 98;
    fclose(f);
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    struct rlimit rl {
      now + limit, now + limit
    };
    if (setrlimit(RLIMIT_AS, &rl) != 0) return 97;
    return body();
#endif
  });
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// The slots of a closed file: subscript -> file offset of the slot.
std::map<uint32_t, size_t> slotsOf(const std::string& file) {
  std::map<uint32_t, size_t> out;
  for (size_t pos = BT_CTRL_SIZE; pos + BT_SLOT_HDR <= file.size();) {
    const uint32_t slotLen = le32(file, pos + BT_NOFF_SLOT_LEN);
    if (le32(file, pos + BT_NOFF_STATE) == BT_SLOT_USED)
      out[le32(file, pos + BT_NOFF_DISKLOC)] = pos;
    if (slotLen < BT_SLOT_HDR) break;
    pos += slotLen;
  }
  return out;
}

class BTreeTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string path = dir.file("cache.db");

  void fill(bTree& t, int n) {
    for (int i = 0; i < n; ++i) {
      char key[16];
      snprintf(key, sizeof key, "k%03d", i);
      ASSERT_EQ(t.Insert(key, dataFor(key).data()), 0) << key;
    }
  }
};

TEST_F(BTreeTest, CreatedFileLayout) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    EXPECT_EQ(t.GetDbErrno(), 0);
    ASSERT_EQ(t.Insert("alpha", dataFor("alpha").data()), 0);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string f = testsupport::readFile(path);
  ASSERT_GE(f.size(), BT_CTRL_SIZE + BT_NODE_HDR);
  EXPECT_EQ(f.substr(0, 4), std::string("\xCD\xAB\x02\x01", 4));
  EXPECT_EQ(le16(f, BT_OFF_DATA_SIZE), kData);
  EXPECT_EQ(f.substr(BT_OFF_USER, BT_USER_SIZE), std::string(BT_USER_SIZE, '\0'));
  const uint32_t root = le32(f, BT_OFF_ROOT);
  EXPECT_EQ(root, 1u);
  // The root leaf in the first slot with one datum: 5 key bytes + 8 data.
  const size_t p = BT_CTRL_SIZE;
  const uint32_t datum = (5 + kData + 9) & ~1u;
  EXPECT_EQ(le32(f, p + BT_NOFF_SIZE), BT_NODE_HDR + datum);
  EXPECT_EQ(le32(f, p + BT_NOFF_DISKLOC), root);
  EXPECT_EQ(le16(f, p + BT_NOFF_COUNT), 1);
  EXPECT_EQ(le16(f, p + BT_NODE_HDR), datum);
  EXPECT_EQ(le16(f, p + BT_NODE_HDR + 2), 5 + 4);
  EXPECT_EQ(f.substr(p + BT_NODE_HDR + 4, 6), std::string("alpha\0", 6));
  EXPECT_EQ(f.substr(p + BT_NODE_HDR + 2 + 9, kData), dataFor("alpha"));

  Collecting t;
  ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
  EXPECT_EQ(t.GetDbErrno(), 0);
  const char* got = static_cast<char*>(t.Search("alpha"));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got, kData), dataFor("alpha"));
  EXPECT_EQ(t.Search(""), nullptr);
  EXPECT_EQ(t.Search("beta"), nullptr);
}

TEST_F(BTreeTest, EleventhKeySplitsFiveFive) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    fill(t, 10);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  std::string f = testsupport::readFile(path);
  const uint32_t rootBefore = le32(f, BT_OFF_ROOT);
  EXPECT_EQ(le16(f, slotsOf(f).at(rootBefore) + BT_NOFF_COUNT), 10);
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
    fill(t, 11);  // ten replaced in place, then the eleventh
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  f = testsupport::readFile(path);
  const uint32_t root = le32(f, BT_OFF_ROOT);
  EXPECT_NE(root, rootBefore);
  const auto slots = slotsOf(f);
  const size_t r = slots.at(root);
  ASSERT_EQ(le16(f, r + BT_NOFF_COUNT), 1);
  EXPECT_EQ(f.substr(r + BT_NODE_HDR + 4, 5), std::string("k005\0", 5));
  for (int b = 0; b < 2; ++b) {
    const uint32_t child = le32(f, r + BT_NOFF_BRANCHES + 4 * b);
    EXPECT_EQ(le16(f, slots.at(child) + BT_NOFF_COUNT), 5) << "branch " << b;
  }
  EXPECT_EQ(le32(f, r + BT_NOFF_BRANCHES + 8), 0u);
}

TEST_F(BTreeTest, ReplaceDeleteAndEmpty) {
  Collecting t;
  ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
  fill(t, 40);
  ASSERT_EQ(t.Insert("k007", dataFor("k007", 9).data()), 0);
  EXPECT_EQ(t.walk().size(), 40u);
  EXPECT_EQ(std::string(static_cast<char*>(t.Search("k007")), kData), dataFor("k007", 9));
  EXPECT_EQ(t.Delete("absent"), 1);
  EXPECT_EQ(t.GetDbErrno(), 0);
  for (int i = 0; i < 40; ++i) {
    char key[16];
    snprintf(key, sizeof key, "k%03d", (i * 7) % 40);
    ASSERT_EQ(t.Delete(key), 0) << key;
    ASSERT_EQ(t.Search(key), nullptr) << key;
  }
  EXPECT_TRUE(t.walk().empty());
  // The last delete empties the file to the control record and a fresh root.
  EXPECT_EQ(t.dbSize(), BT_CTRL_SIZE + BT_NODE_HDR);
  ASSERT_EQ(t.Insert("again", dataFor("again").data()), 0);
  EXPECT_EQ(t.walk(), std::vector<std::string>{"again"});
}

TEST_F(BTreeTest, Walks) {
  Collecting t;
  ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
  for (int i = 0; i < 60; i += 2) {
    char key[16];
    snprintf(key, sizeof key, "k%03d", i);
    ASSERT_EQ(t.Insert(key, dataFor(key).data()), 0);
  }
  std::vector<std::string> all = t.walk();
  ASSERT_EQ(all.size(), 30u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(t.datas[3], dataFor("k006"));

  struct Case {
    const char* start;
    size_t want;
    const char* first;
  };
  const Case cases[] = {
      {"k999", 0, ""}, {"k013", 23, "k014"}, {"k014", 23, "k014"}, {"", 30, "k000"}};
  for (const Case& c : cases) {
    std::vector<std::string> got = t.walk(c.start);
    EXPECT_EQ(t.lastRc, 0) << c.start;
    ASSERT_EQ(got.size(), c.want) << c.start;
    if (c.want) EXPECT_EQ(got.front(), c.first) << c.start;
  }
  t.stopAt = "k020";
  EXPECT_EQ(t.walk().size(), 11u);
  EXPECT_EQ(t.lastRc, 7);
}

// Files that are not a tree of this data size, or too short to hold a
// control record, open as a new empty tree with 224; other version bytes and
// a bare control record open normally.
TEST_F(BTreeTest, ForeignOrShortFiles) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    fill(t, 30);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  const std::string good = testsupport::readFile(path);
  std::string badMagic = good, otherSize = good, otherVersion = good;
  badMagic[0] = 'X';
  put16(otherSize, BT_OFF_DATA_SIZE, kData + 1);
  otherVersion[2] = 7;
  otherVersion[3] = 9;
  std::string bare = good.substr(0, BT_CTRL_SIZE);
  put32(bare, BT_OFF_INDEX_SIZE, 0);
  put32(bare, BT_OFF_IX_COUNT, 0);
  struct Case {
    const char* name;
    std::string bytes;
    int wantErrno;
    size_t wantKeys;
  };
  const Case cases[] = {
      {"bad magic", badMagic, BT_ERR_RESET, 0},
      {"other data size", otherSize, BT_ERR_RESET, 0},
      {"empty file", "", BT_ERR_RESET, 0},
      {"short control record", good.substr(0, 100), BT_ERR_RESET, 0},
      {"other version bytes", otherVersion, 0, 30},
      {"bare control record", bare, 0, 0},
  };
  for (const Case& c : cases) {
    writeFile(path, c.bytes);
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0) << c.name;
    EXPECT_EQ(t.GetDbErrno(), c.wantErrno) << c.name;
    EXPECT_EQ(t.walk().size(), c.wantKeys) << c.name;
    ASSERT_EQ(t.Insert("new", dataFor("new").data()), 0) << c.name;
    ASSERT_EQ(t.closeBtDb(), 0) << c.name;
    const std::string after = testsupport::readFile(path);
    EXPECT_EQ(after.substr(0, 2), "\xCD\xAB") << c.name;
  }
}

// A damaged node or slot is corruption: the tree is emptied and reports 224
// (at the open or at the operation that meets it), never reads or writes
// outside its buffers, and is usable afterwards.
TEST_F(BTreeTest, DamagedNodesResetTheTree) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    fill(t, 40);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  const std::string good = testsupport::readFile(path);
  const uint32_t root = le32(good, BT_OFF_ROOT);
  const auto slots = slotsOf(good);
  const size_t rootPos = slots.at(root);
  const uint32_t leafSub = le32(good, rootPos + BT_NOFF_BRANCHES);
  const size_t leaf = slots.at(leafSub);
  const size_t d0 = leaf + BT_NODE_HDR;

  using Damage = std::function<void(std::string&)>;
  struct Case {
    const char* name;
    Damage damage;
  };
  const Case cases[] = {
      {"count above ten", [&](std::string& f) { put16(f, leaf + BT_NOFF_COUNT, 200); }},
      {"count beyond datums", [&](std::string& f) { put16(f, leaf + BT_NOFF_COUNT, 9); }},
      {"datum length past node", [&](std::string& f) { put16(f, d0, 0xFFFE); }},
      {"key end past datum", [&](std::string& f) { put16(f, d0 + 2, 0x7FFF); }},
      {"key end zero", [&](std::string& f) { put16(f, d0 + 2, 0); }},
      {"key without its NUL", [&](std::string& f) { f[d0 + 4 + 4] = 'x'; }},
      {"node size beyond slot", [&](std::string& f) { put32(f, leaf + BT_NOFF_SIZE, 1u << 30); }},
      {"node names another subscript",
       [&](std::string& f) { put32(f, leaf + BT_NOFF_DISKLOC, root); }},
      {"branch out of range",
       [&](std::string& f) { put32(f, rootPos + BT_NOFF_BRANCHES + 4, 99999); }},
      {"branch loops to the root",
       [&](std::string& f) {
         // the leaf becomes an inner node whose every branch is the root
         for (int b = 0; b <= 5; ++b) put32(f, leaf + BT_NOFF_BRANCHES + 4 * b, root);
       }},
      {"slot length zero", [&](std::string& f) { put32(f, leaf + BT_NOFF_SLOT_LEN, 0); }},
      {"huge index array",
       [&](std::string& f) {
         put32(f, BT_OFF_INDEX_SIZE, 0xFFFFFFF0u);
         put32(f, BT_OFF_IX_COUNT, 0xFFFFFFF0u);
       }},
      {"root subscript out of range", [&](std::string& f) { put32(f, BT_OFF_ROOT, 0x7FFFFFFF); }},
      {"truncated node", [&](std::string& f) { f.resize(leaf + 20); }},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad);
    writeFile(path, bad);
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0) << c.name;
    bool sawReset = t.GetDbErrno() == BT_ERR_RESET;
    t.walk();
    sawReset = sawReset || t.GetDbErrno() == BT_ERR_RESET;
    for (int i = 0; i < 40; ++i) {
      char key[16];
      snprintf(key, sizeof key, "k%03d", i);
      t.Search(key);
      sawReset = sawReset || t.GetDbErrno() == BT_ERR_RESET;
    }
    EXPECT_TRUE(sawReset) << c.name;
    EXPECT_TRUE(t.walk().empty()) << c.name;
    ASSERT_EQ(t.Insert("fresh", dataFor("fresh").data()), 0) << c.name;
    EXPECT_EQ(t.walk(), std::vector<std::string>{"fresh"}) << c.name;
    ASSERT_EQ(t.closeBtDb(), 0) << c.name;
  }
}

// A slot that claims more than the file holds (a torn or damaged file) is
// damage found by the open: the tree is reset there, and nothing of the
// claimed size is allocated.
TEST_F(BTreeTest, SlotBeyondTheEndOfTheFile) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    fill(t, 40);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  const std::string good = testsupport::readFile(path);
  const size_t rootPos = slotsOf(good).at(le32(good, BT_OFF_ROOT));
  size_t lastPos = 0;
  for (const auto& [sub, pos] : slotsOf(good)) lastPos = std::max(lastPos, pos);
  ASSERT_NE(lastPos, rootPos);  // so the two cases differ
  constexpr uint32_t kClaim = 1u << 30;
  struct Case {
    const char* name;
    size_t slot;
  };
  const Case cases[] = {{"last slot", lastPos}, {"root slot", rootPos}};
  for (const Case& c : cases) {
    std::string bad = good;
    put32(bad, c.slot + BT_NOFF_SIZE, kClaim);
    put32(bad, c.slot + BT_NOFF_SLOT_LEN, kClaim);
    writeFile(path, bad);
    const int rc = withoutLargeBlocks(kClaim / 4, [&] {
      Collecting t;
      if (t.openBtDb(path.c_str(), 0) != 0) return 1;
      if (t.GetDbErrno() != BT_ERR_RESET) return 2;
      if (!t.walk().empty()) return 3;
      if (t.Insert("fresh", dataFor("fresh").data()) != 0) return 4;
      return t.closeBtDb() == 0 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_LT(testsupport::readFile(path).size(), good.size()) << c.name;
  }
}

// The same damage met by an insert and a delete rather than a search.
TEST_F(BTreeTest, DamageMetByInsertOrDelete) {
  {
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    fill(t, 40);
    ASSERT_EQ(t.closeBtDb(), 0);
  }
  std::string bad = testsupport::readFile(path);
  const auto slots = slotsOf(bad);
  const uint32_t root = le32(bad, BT_OFF_ROOT);
  for (int b = 0; b <= 10; ++b) {
    const uint32_t child = le32(bad, slots.at(root) + BT_NOFF_BRANCHES + 4 * b);
    if (child) put16(bad, slots.at(child) + BT_NOFF_COUNT, 300);
  }
  for (int op = 0; op < 2; ++op) {
    writeFile(path, bad);
    Collecting t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
    const int rc = op == 0 ? t.Insert("k0105", dataFor("x").data()) : t.Delete("k001");
    EXPECT_EQ(rc, -1) << op;
    EXPECT_EQ(t.GetDbErrno(), BT_ERR_RESET) << op;
    EXPECT_TRUE(t.walk().empty()) << op;
  }
}

TEST_F(BTreeTest, LinkAtTheNameIsRefused) {
  const std::string target = dir.file("target");
  writeFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  for (int create = 0; create < 2; ++create) {
    Collecting t;
    EXPECT_EQ(t.openBtDb(path.c_str(), create), BT_RC_OPEN_FAILED) << create;
  }
  EXPECT_EQ(testsupport::readFile(target), "precious");
}

// A file that cannot take the changed nodes (the file-size limit stands in
// for a full disk): the close that writes them back reports the failure.
TEST_F(BTreeTest, FailedWriteBackIsReported) {
  const int rc = testsupport::inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      16 * 1024, 16 * 1024
    };
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 90;
    Collecting t;
    if (t.openBtDb(path.c_str(), 1) != 0) return 91;
    for (int i = 0; i < 2000; ++i) {
      char key[16];
      snprintf(key, sizeof key, "k%05d", i);
      t.Insert(key, dataFor(key).data());
    }
    const int closeRc = t.closeBtDb();
    return closeRc == 0 ? 0 : t.GetDbErrno() == EFBIG ? 1 : 2;
  });
  EXPECT_EQ(rc, 1);
}

// A node that outgrew its slot and cannot move into a free one takes a new
// subscript when it is written back, and the index array grows then. Here
// each walk (which writes every changed node first) moves one leaf that a
// long key made larger than every free slot, until the array has grown
// under the write-back.
TEST_F(BTreeTest, NodesMovedByTheWriteBackGrowTheIndex) {
  Collecting t;
  ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 1500; ++i) {
    char key[16];
    snprintf(key, sizeof key, "k%05d", i);
    ASSERT_EQ(t.Insert(key, dataFor(key).data()), 0) << key;
    model[key] = dataFor(key);
  }
  t.stopAt = "k00000";
  t.walk();
  const uint32_t before = le32(testsupport::readFile(path), BT_OFF_INDEX_SIZE);
  for (int i = 0; i < 1500; i += 5) {
    // behind k<i>, so into the leaf that holds it, which has room for it
    char num[16];
    snprintf(num, sizeof num, "k%05d", i);
    const std::string key = num + std::string(2500, '~');
    ASSERT_EQ(t.Insert(key.c_str(), dataFor(key).data()), 0) << i;
    model[key] = dataFor(key);
    ASSERT_EQ(t.walk(), std::vector<std::string>{"k00000"}) << i;
  }
  const uint32_t after = le32(testsupport::readFile(path), BT_OFF_INDEX_SIZE);
  EXPECT_GT(after, before);
  t.stopAt.clear();
  std::vector<std::string> want;
  for (const auto& kv : model) want.push_back(kv.first);
  EXPECT_EQ(t.walk(), want);
  ASSERT_EQ(t.closeBtDb(), 0);
  ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
  EXPECT_EQ(t.GetDbErrno(), 0);
  EXPECT_EQ(t.walk(), want);
}

// Random inserts, deletes, searches and walks against a std::map, the file
// closed and reopened now and then. Keys are 7 to 80 bytes, so that nodes
// outgrow their slots and move, and most operations fall in a window of keys
// that slides down the key order, so the tree keeps growing (past several
// steps of the index array) while its busy part stays in memory and each
// operation is cheap. Every walk and every close writes the changed nodes
// back, which is where a moved node takes a new subscript. The fixed seed
// makes a failure repeat.
TEST_F(BTreeTest, RandomOperationsMatchModel) {
  std::mt19937 rng(20240611);
  std::map<std::string, std::string> model;
  constexpr int kOps = 300000;
  constexpr int kReopenEvery = 30000;
  constexpr unsigned kWindow = 400;
  constexpr unsigned kTop = 9000000;
  auto keyOf = [](unsigned n) {
    char num[16];
    snprintf(num, sizeof num, "%07u", n);
    std::string key = num;
    // the length is the key's own, so a key always has the same bytes
    key.resize(7 + (n * 2654435761u >> 8) % 74, static_cast<char>('a' + n % 26));
    return key;
  };
  // Compares a walk from start (all when null) that stops after limit entries.
  auto checkWalk = [&](Collecting& t, const char* start, size_t limit) {
    auto it = start ? model.lower_bound(start) : model.begin();
    t.stopAt.clear();
    std::vector<std::string> want;
    for (auto w = it; w != model.end() && want.size() < limit; ++w) want.push_back(w->first);
    if (want.size() == limit) t.stopAt = want.back();
    const std::vector<std::string> got = t.walk(start);
    ASSERT_EQ(t.lastRc, t.stopAt.empty() ? 0 : 7);
    ASSERT_EQ(got, want);
    for (size_t i = 0; i < got.size(); ++i, ++it) ASSERT_EQ(t.datas[i], it->second) << got[i];
  };
  auto tree = std::make_unique<Collecting>();
  ASSERT_EQ(tree->openBtDb(path.c_str(), 1), 0);
  for (int op = 1; op <= kOps; ++op) {
    Collecting& t = *tree;
    const unsigned low = kTop - op / 15;
    // one operation in a hundred anywhere behind the window, the rest inside it
    const unsigned n = rng() % 100 ? low + rng() % kWindow : low + rng() % (kTop - low + kWindow);
    const std::string key = keyOf(n);
    const unsigned what = rng() % 1000;
    if (what < 520) {
      const std::string data = dataFor(key, op);
      ASSERT_EQ(t.Insert(key.c_str(), data.data()), 0) << "op " << op << " " << key;
      model[key] = data;
    } else if (what < 850) {
      const int want = model.erase(key) ? 0 : 1;
      ASSERT_EQ(t.Delete(key.c_str()), want) << "op " << op << " " << key;
    } else if (what < 999) {
      auto it = model.find(key);
      const char* got = static_cast<char*>(t.Search(key.c_str()));
      if (it == model.end())
        ASSERT_EQ(got, nullptr) << "op " << op << " " << key;
      else
        ASSERT_EQ(std::string(got, kData), it->second) << "op " << op << " " << key;
    } else {
      // from a key of the window: the walk passes over everything below it
      ASSERT_NO_FATAL_FAILURE(checkWalk(t, keyOf(low + rng() % kWindow).c_str(), 1 + rng() % 40))
          << "op " << op;
    }
    ASSERT_EQ(t.GetDbErrno(), 0) << "op " << op;
    if (op % kReopenEvery == 0) {
      // as the next backup would: a new object over the file
      ASSERT_EQ(t.closeBtDb(), 0);
      tree = std::make_unique<Collecting>();
      ASSERT_EQ(tree->openBtDb(path.c_str(), 0), 0);
      ASSERT_EQ(tree->GetDbErrno(), 0) << "op " << op;
      ASSERT_NO_FATAL_FAILURE(checkWalk(*tree, nullptr, model.size() + 1)) << "op " << op;
    }
  }
}

}  // namespace
