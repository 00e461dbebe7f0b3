#include "common/fio/btree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/unx/psfile.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "btree.cpp";

namespace {

// A tree of nodes holding at least 5 keys is never deeper than this for any
// file the 32-bit subscripts can address; a deeper descent means a branch
// loops back and the file is corrupt.
constexpr unsigned kMaxDepth = 32;
// Nodes kept in memory before each new one evicts a released one.
constexpr size_t kWorkingSet = 64;
// Longest key plus data a 16-bit datum length can carry.
constexpr unsigned kMaxKeyAndData = 65526;

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Pops the node a descent entered when the step's scope ends.
class PathStep {
 public:
  explicit PathStep(std::vector<uint32_t>& path) : path_(path) {}
  ~PathStep() { path_.pop_back(); }
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;

 private:
  std::vector<uint32_t>& path_;
};

uint32_t datumLength(size_t keyLen, unsigned dataSize) {
  return static_cast<uint32_t>((keyLen + dataSize + 9) & ~size_t{1});
}

int errnoOr(int fallback) { return errno ? errno : fallback; }

// Reads len bytes at off; *got tells how many came (short only at the end).
int readAt(int fd, void* buf, size_t len, uint64_t off, size_t* got) {
  *got = 0;
  errno = 0;
  if (psFileSeek64(fd, off, PS_SEEK_SET, nullptr) != 0) return errnoOr(BT_ERR_SHORT);
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < len) {
    errno = 0;
    ssize_t n = psRead(fd, p + *got, len - *got);
    if (n < 0) return errnoOr(BT_ERR_SHORT);
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// A node in memory, decoded from its image; encodeNode gives the image back.
struct bTree::Datum {
  std::string key;
  std::string data;  // dataSize_ bytes
};

struct bTree::Node {
  std::array<uint32_t, BT_MAX_KEYS + 1> br{};  // a leaf has all 0
  std::vector<Datum> d;                        // ascending keys
  bool dirty = false;                          // changed since last written
  bool held = false;                           // held by the running operation
  bool leaf() const { return br[0] == 0; }
  uint32_t count() const { return static_cast<uint32_t>(d.size()); }
};

// States of an index entry.
enum : uint8_t {
  kUnused = 0,  // no node, no slot
  kFree = 1,    // records a free slot, listed on avlList_
  kDisk = 2,    // node in the file only
  kMem = 3,     // node in memory (node set), listed on actList_
};

struct bTree::Entry {
  uint64_t pos = 0;  // slot offset; 0 until placed
  uint32_t size = 0;
  uint32_t slotLen = 0;
  uint8_t state = kUnused;
  std::unique_ptr<Node> node;
  std::list<uint32_t>::iterator act;  // its cell on actList_ while node is set
};

bool dbReadCtrlRec(const char* name, ctrlRec* out) {
  int fd = psOpen(name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    TRLOG(TR_BTREEDB, "dbReadCtrlRec(): fopen: errno: %d, \"%s\".\n", errno, strerror(errno));
    return false;
  }
  size_t got = 0;
  int rc = readAt(fd, out->bytes, BT_CTRL_SIZE, 0, &got);
  if (rc) TRLOG(TR_BTREEDB, "dbReadCtrlRec(): fread: errno: %d, \"%s\".\n", rc, strerror(rc));
  psClose(fd);
  return rc == 0 && got == BT_CTRL_SIZE;
}

bTree::bTree(uint16_t dataSize, uint16_t keySize)
    : dataSize_(dataSize), keySize_(keySize), result_(dataSize) {
  memset(ctrl_.bytes, 0, sizeof ctrl_.bytes);
  put16(ctrl_.bytes + BT_OFF_MAGIC, BT_MAGIC);
  ctrl_.bytes[BT_OFF_VERSION_A] = BT_VERSION_A;
  ctrl_.bytes[BT_OFF_VERSION_B] = BT_VERSION_B;
  put16(ctrl_.bytes + BT_OFF_DATA_SIZE, dataSize_);
}

bTree::~bTree() { closeBtDb(); }

int bTree::walkCallback(void* key, void* /*data*/) {
  printf("Retrieved Key: %10s\n", static_cast<char*>(key));
  return 0;
}

void bTree::setCtrl32(unsigned off, uint32_t v) { put32(ctrl_.bytes + off, v); }
uint32_t bTree::ctrl32(unsigned off) const { return get32(ctrl_.bytes + off); }

// ---- Writing ----

int bTree::writeAt(const void* buf, size_t len, uint64_t off) {
  errno = 0;
  if (psFileSeek64(fd_, off, PS_SEEK_SET, nullptr) != 0) {
    dbErrno = errnoOr(BT_ERR_SHORT);
    TRLOG(TR_BTREEDB, "RealWriteEx(): fsetpos: errno %d: '%s' .\n", dbErrno, strerror(dbErrno));
    return BT_RC_WRITE_FAILED;
  }
  size_t done = 0;
  if (psWriteFull(fd_, buf, len, &done) != 0) {
    dbErrno = errnoOr(BT_ERR_SHORT);
    TRLOG(TR_BTREEDB, "RealWriteEx(): expected to fwrite %u bytes, only wrote %u .\n",
          static_cast<unsigned>(len), static_cast<unsigned>(done));
    return BT_RC_WRITE_FAILED;
  }
  return 0;
}

int bTree::WriteCtrlRec() {
  if (fd_ < 0) {
    dbErrno = BT_ERR_INVALID;
    return -1;
  }
  setCtrl32(BT_OFF_ROOT, root_);
  setCtrl32(BT_OFF_INDEX_SIZE, static_cast<uint32_t>(index_.size()));
  setCtrl32(BT_OFF_IX_COUNT, ixCount_);
  setCtrl32(BT_OFF_LAST_INDEX, lastIndex_);
  put64(ctrl_.bytes + BT_OFF_LAST_REC, lastNDRec_);
  put16(ctrl_.bytes + BT_OFF_DATA_SIZE, dataSize_);
  if (writeAt(ctrl_.bytes, BT_CTRL_SIZE, 0) != 0) {
    TRLOG(TR_BTREEDB, "WriteCtrlRec(): fwrite: errno %d: \"%s\".\n", dbErrno, strerror(dbErrno));
    return -1;
  }
  return 0;
}

int bTree::writeFreeHeader(uint32_t sub) {
  unsigned char hdr[BT_SLOT_HDR];
  const Entry& e = index_[sub];
  put32(hdr + BT_NOFF_SIZE, e.slotLen);
  put32(hdr + BT_NOFF_SLOT_LEN, e.slotLen);
  put32(hdr + BT_NOFF_STATE, BT_SLOT_FREE);
  put32(hdr + BT_NOFF_DISKLOC, sub);
  return writeAt(hdr, sizeof hdr, e.pos);
}

std::vector<unsigned char> bTree::encodeNode(uint32_t sub, const Node& n) const {
  uint32_t size = BT_NODE_HDR;
  for (const Datum& x : n.d) size += datumLength(x.key.size(), dataSize_);
  std::vector<unsigned char> img(size, 0);
  put32(&img[BT_NOFF_SIZE], size);
  put32(&img[BT_NOFF_SLOT_LEN], index_[sub].slotLen);
  put32(&img[BT_NOFF_STATE], BT_SLOT_USED);
  put32(&img[BT_NOFF_DISKLOC], sub);
  put16(&img[BT_NOFF_COUNT], static_cast<uint16_t>(n.count()));
  for (unsigned i = 0; i <= BT_MAX_KEYS; ++i) put32(&img[BT_NOFF_BRANCHES + 4 * i], n.br[i]);
  unsigned char* p = img.data() + BT_NODE_HDR;
  for (const Datum& x : n.d) {
    const uint32_t len = datumLength(x.key.size(), dataSize_);
    put16(p, static_cast<uint16_t>(len));
    put16(p + 2, static_cast<uint16_t>(x.key.size() + 4));
    memcpy(p + 4, x.key.data(), x.key.size());
    memcpy(p + x.key.size() + 6, x.data.data(), dataSize_);
    p += len;
  }
  return img;
}

uint32_t bTree::addIndexEntry() {
  if (!spare_.empty()) {
    const uint32_t s = spare_.back();
    spare_.pop_back();
    return s;
  }
  if (ixCount_ == 0) ixCount_ = 1;  // subscript 0 names no node
  if (ixCount_ >= index_.size()) {
    try {
      index_.resize(index_.size() + BT_INDEX_GROWTH);
    } catch (const std::bad_alloc&) {
      TRLOG(TR_BTREEDB, "addIndexEntry(): dsReAlloc() returned NULL.\n");
      dbErrno = BT_ERR_NOMEM;
      return 0;
    }
  }
  return ixCount_++;
}

// Puts the node into the file: a new node goes into the first free slot it
// fits or behind the last slot; the last slot grows in place; any other node
// that outgrew its slot moves and leaves a free slot behind.
int bTree::realWrite(uint32_t sub) {
  Entry& e = index_[sub];
  const uint32_t size = [&] {
    uint32_t s = BT_NODE_HDR;
    for (const Datum& x : e.node->d) s += datumLength(x.key.size(), dataSize_);
    return s;
  }();
  auto takeFit = [&]() -> uint32_t {
    for (auto it = avlList_.begin(); it != avlList_.end(); ++it) {
      if (index_[*it].slotLen >= size) {
        uint32_t f = *it;
        avlList_.erase(it);
        return f;
      }
    }
    return 0;
  };
  // Looks the entry up itself: a move may have grown the index array since e
  // was taken.
  auto placeAtEnd = [&]() {
    Entry& p = index_[sub];
    p.pos = newNDLast_;
    p.slotLen = size;
    lastIndex_ = sub;
    lastNDRec_ = p.pos;
    newNDLast_ = p.pos + size;
  };
  if (e.pos == 0) {
    if (uint32_t f = takeFit()) {
      e.pos = index_[f].pos;
      e.slotLen = index_[f].slotLen;
      if (lastIndex_ == f) lastIndex_ = sub;
      index_[f] = Entry{};
      spare_.push_back(f);
    } else {
      placeAtEnd();
    }
  } else if (sub == lastIndex_) {
    if (e.slotLen < size) e.slotLen = size;
    if (newNDLast_ < e.pos + e.slotLen) newNDLast_ = e.pos + e.slotLen;
  } else if (size > e.slotLen) {
    uint32_t f = takeFit();
    if (f) {
      std::swap(e.pos, index_[f].pos);
      std::swap(e.slotLen, index_[f].slotLen);
      if (lastIndex_ == f) lastIndex_ = sub;
    } else {
      f = addIndexEntry();
      if (f == 0) {
        TRLOG(TR_BTREEDB, "RealWrite() findFit() failed.\n");
        return BT_RC_NO_MEMORY;
      }
      Entry& e2 = index_[sub];  // addIndexEntry may have moved the array
      index_[f].pos = e2.pos;
      index_[f].slotLen = e2.slotLen;
      e2.pos = 0;
    }
    index_[f].state = kFree;
    index_[f].size = index_[f].slotLen;
    avlList_.push_front(f);
    if (int rc = writeFreeHeader(f)) return rc;
    if (index_[sub].pos == 0) placeAtEnd();
  }
  Entry& w = index_[sub];
  w.size = size;
  std::vector<unsigned char> img = encodeNode(sub, *w.node);
  if (int rc = writeAt(img.data(), img.size(), w.pos)) {
    TRLOG(TR_BTREEDB, "writePage(): RealWrite() returned %d: errno %d: \"%s\".\n", rc, dbErrno,
          strerror(dbErrno));
    return rc;
  }
  w.node->dirty = false;
  return 0;
}

// ---- The node cache ----

void bTree::dropNode(uint32_t sub) {
  Entry& e = index_[sub];
  if (e.node) actList_.erase(e.act);
  e.node.reset();
  if (e.state == kMem) e.state = kDisk;
}

// Evicts at most one released node other than the root: the earliest
// loaded clean one, else the earliest changed one after writing it. A small
// working set stays: the upper levels of the tree are read by every operation.
void bTree::purgeCache() {
  if (actList_.size() <= kWorkingSet) return;
  uint32_t dirtyVictim = 0;
  for (auto it = actList_.rbegin(); it != actList_.rend(); ++it) {
    const uint32_t s = *it;
    const Node* n = index_[s].node.get();
    if (s == root_ || !n || n->held) continue;
    if (!n->dirty) {
      dropNode(s);
      return;
    }
    if (!dirtyVictim) dirtyVictim = s;
  }
  if (dirtyVictim && realWrite(dirtyVictim) == 0) dropNode(dirtyVictim);
}

void bTree::markCorrupt(const char* why, uint32_t sub) {
  if (!corrupt_)
    TRLOG(TR_BTREEDB, "fetchPage(): node %u of '%s' is corrupt (%s); db will be reset.\n", sub,
          name_.c_str(), why);
  corrupt_ = true;
  dbErrno = BT_ERR_RESET;
}

// Every count, length and subscript of the image is checked before it is
// used: the file is data a crash or another program may have damaged.
bool bTree::decodeNode(uint32_t sub, const unsigned char* img, uint32_t len, Node* out) {
  const char* why = nullptr;
  const uint32_t count = len >= BT_NODE_HDR ? get16(img + BT_NOFF_COUNT) : 0;
  if (len < BT_NODE_HDR || get32(img + BT_NOFF_SIZE) != len)
    why = "size";
  else if (get32(img + BT_NOFF_STATE) != BT_SLOT_USED || get32(img + BT_NOFF_DISKLOC) != sub)
    why = "slot header";
  else if (count > BT_MAX_KEYS)
    why = "key count";
  if (!why) {
    for (unsigned i = 0; i <= BT_MAX_KEYS; ++i) out->br[i] = get32(img + BT_NOFF_BRANCHES + 4 * i);
    const bool leaf = out->br[0] == 0;
    for (unsigned i = 0; i <= BT_MAX_KEYS && !why; ++i) {
      const uint32_t b = out->br[i];
      const bool wanted = !leaf && i <= count;
      if (wanted ? (b == 0 || b >= ixCount_ || b == sub) : b != 0) why = "branch";
    }
    if (!leaf && count == 0) why = "branch";
  }
  uint32_t p = BT_NODE_HDR;
  if (!why) out->d.reserve(count + 1);  // room for one insert without moving
  for (uint32_t i = 0; i < count && !why; ++i) {
    if (len - p < 4) {
      why = "datum header";
      break;
    }
    const uint32_t dl = get16(img + p);
    const uint32_t keyEnd = get16(img + p + 2);
    if (keyEnd < 5 || dl != datumLength(keyEnd - 4, dataSize_) || dl > len - p) {
      why = "datum length";
      break;
    }
    const uint32_t keyLen = keyEnd - 4;
    const char* key = reinterpret_cast<const char*>(img + p + 4);
    if (memchr(key, 0, keyLen) != nullptr || key[keyLen] != 0) {
      why = "key";
      break;
    }
    Datum x;
    x.key.assign(key, keyLen);
    if (!out->d.empty() && !(out->d.back().key < x.key)) {
      why = "key order";
      break;
    }
    x.data.assign(reinterpret_cast<const char*>(img + p + keyLen + 6), dataSize_);
    out->d.push_back(std::move(x));
    p += dl;
  }
  if (!why && p != len) why = "datum lengths";
  if (why) {
    markCorrupt(why, sub);
    return false;
  }
  return true;
}

// The node of a subscript, held for the running operation; null on failure
// (dbErrno tells; a damaged node marks the tree for reset).
bTree::Node* bTree::fetchPage(uint32_t sub) {
  if (sub == 0 || sub >= ixCount_ || sub >= index_.size()) {
    dbErrno = BT_ERR_INVALID;
    markCorrupt("subscript", sub);
    return nullptr;
  }
  Entry& e = index_[sub];
  if (e.state == kMem) {
    if (!e.node->held) {
      e.node->held = true;
      held_.push_back(sub);
    }
    return e.node.get();
  }
  if (e.state != kDisk) {
    markCorrupt("entry state", sub);
    return nullptr;
  }
  std::vector<unsigned char> img;
  auto node = std::make_unique<Node>();
  try {
    img.resize(e.size);
  } catch (const std::bad_alloc&) {
    dbErrno = BT_ERR_NOMEM;
    return nullptr;
  }
  size_t got = 0;
  if (int rc = readAt(fd_, img.data(), img.size(), e.pos, &got)) {
    dbErrno = rc;
    return nullptr;
  }
  if (got != img.size() || !decodeNode(sub, img.data(), e.size, node.get())) {
    markCorrupt("short read", sub);
    return nullptr;
  }
  node->held = true;
  e.node = std::move(node);
  e.state = kMem;
  held_.push_back(sub);
  actList_.push_front(sub);
  e.act = actList_.begin();
  purgeCache();
  return index_[sub].node.get();
}

uint32_t bTree::newNode(Node** out) {
  const uint32_t sub = addIndexEntry();
  if (sub == 0) {
    TRLOG(TR_BTREEDB, "findFit(): addIndexEntry() failed on memory allocation.\n");
    return 0;
  }
  Entry& e = index_[sub];
  e.node = std::make_unique<Node>();
  e.node->dirty = true;
  e.node->held = true;
  e.state = kMem;
  e.pos = 0;
  e.slotLen = 0;
  held_.push_back(sub);
  actList_.push_front(sub);
  e.act = actList_.begin();
  *out = e.node.get();
  purgeCache();
  return sub;
}

// A node that leaves the tree frees its slot for reuse.
void bTree::deleteNode(uint32_t sub) {
  Entry& e = index_[sub];
  const bool placed = e.pos != 0;
  dropNode(sub);
  if (placed) {
    e.state = kFree;
    e.size = e.slotLen;
    avlList_.push_front(sub);
    writeFreeHeader(sub);
  } else {
    e = Entry{};
    spare_.push_back(sub);
  }
}

void bTree::exitCleanup() {
  path_.clear();
  for (uint32_t s : held_)
    if (s < index_.size() && index_[s].node) index_[s].node->held = false;
  held_.clear();
  if (corrupt_) {
    corrupt_ = false;
    makeEmpty();
    dbErrno = BT_ERR_RESET;
  }
}

int bTree::FlushMemNodes() {
  int rc = 0;
  for (uint32_t s : std::vector<uint32_t>(actList_.begin(), actList_.end())) {
    // No reference into index_ is kept across realWrite: a node that moves
    // may take a new subscript, and growing the array moves its entries.
    if (index_[s].node && index_[s].node->dirty && fd_ >= 0)
      if (int w = realWrite(s)) rc = w;
    const Node* n = index_[s].node.get();
    if (s != root_ && n && !n->held && !n->dirty) dropNode(s);
  }
  if (fd_ >= 0 && WriteCtrlRec() != 0 && rc == 0) rc = -1;
  return rc;
}

// ---- Opening and emptying ----

void bTree::resetState() {
  index_.clear();
  actList_.clear();
  avlList_.clear();
  held_.clear();
  spare_.clear();
  ixCount_ = 0;
  root_ = 0;
  lastIndex_ = 0;
  lastNDRec_ = BT_CTRL_SIZE;
  newNDLast_ = BT_CTRL_SIZE;
  corrupt_ = false;
}

int bTree::makeFreshRoot() {
  Node* n = nullptr;
  const uint32_t sub = newNode(&n);
  if (sub == 0) {
    TRLOG(TR_BTREEDB, "makeEmpty(): addIndexEntry() failed on memory allocation.\n");
    return BT_RC_NO_MEMORY;
  }
  root_ = sub;
  n->held = false;
  held_.clear();
  return realWrite(sub);
}

bool bTree::makeEmpty() {
  errno = 0;
  dbErrno = 0;
  if (fd_ < 0) {
    dbErrno = BT_ERR_INVALID;
    return false;
  }
  resetState();
  if (psFtruncate(fd_, BT_CTRL_SIZE) != 0) {
    dbErrno = errnoOr(BT_ERR_SHORT);
    TRLOG(TR_BTREEDB, "makeEmpty(): freopen: errno %d: \"%s\".\n", dbErrno, strerror(dbErrno));
    return false;
  }
  if (makeFreshRoot() != 0) return false;
  WriteCtrlRec();
  return dbErrno == 0;
}

void bTree::closeFd() {
  if (fd_ >= 0) psClose(fd_);
  fd_ = -1;
}

int bTree::createFile() {
  fd_ = psOpen(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    dbErrno = errnoOr(BT_ERR_SHORT);
    TRLOG(TR_BTREEDB, "openBtDb(): fopen: errno %d: \"%s\".\n", dbErrno, strerror(dbErrno));
    return BT_RC_OPEN_FAILED;
  }
  struct stat st;
  if (psFstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    dbErrno = BT_ERR_INVALID;
    closeFd();
    return BT_RC_OPEN_FAILED;
  }
  // A file that was hard-linked or left by another owner keeps its mode;
  // the database is only ever the owner's.
  psFchmod(fd_, 0600);
  resetState();
  memset(ctrl_.bytes + BT_OFF_USER, 0, BT_USER_SIZE);
  put16(ctrl_.bytes + BT_OFF_MAGIC, BT_MAGIC);
  ctrl_.bytes[BT_OFF_VERSION_A] = BT_VERSION_A;
  ctrl_.bytes[BT_OFF_VERSION_B] = BT_VERSION_B;
  if (WriteCtrlRec() != 0 || makeFreshRoot() != 0 || WriteCtrlRec() != 0) {
    closeFd();
    return BT_RC_OPEN_FAILED;
  }
  return 0;
}

// Rebuilds the index array from the slot headers behind the control record.
int bTree::scanSlots(uint64_t fileSize) {
  uint64_t pos = BT_CTRL_SIZE;
  std::vector<unsigned char> buf;
  uint64_t bufPos = 0;
  while (fileSize - pos >= BT_SLOT_HDR) {
    // Headers are read through a window of the file: one read per slot
    // would dominate the open of a large tree.
    if (pos < bufPos || pos + BT_SLOT_HDR > bufPos + buf.size()) {
      buf.resize(static_cast<size_t>(std::min<uint64_t>(1 << 20, fileSize - pos)));
      size_t got = 0;
      if (int rc = readAt(fd_, buf.data(), buf.size(), pos, &got)) {
        dbErrno = rc;
        TRLOG(TR_BTREEDB, "openBtDb(): ferror: errno %d: \"%s\".\n", rc, strerror(rc));
        return BT_RC_OPEN_FAILED;
      }
      buf.resize(got);
      bufPos = pos;
      if (got < BT_SLOT_HDR) break;
    }
    const unsigned char* h = buf.data() + (pos - bufPos);
    const uint32_t size = get32(h + BT_NOFF_SIZE);
    const uint32_t slotLen = get32(h + BT_NOFF_SLOT_LEN);
    const uint32_t state = get32(h + BT_NOFF_STATE);
    const uint32_t sub = get32(h + BT_NOFF_DISKLOC);
    // A slot lies wholly inside the file: its node is read back by its
    // length, so a longer claim would be allocated before the read finds
    // the file short.
    const bool ok = slotLen >= BT_SLOT_HDR && slotLen <= fileSize - pos && sub != 0 &&
                    sub < ixCount_ && sub < index_.size() && index_[sub].state == kUnused &&
                    (state == BT_SLOT_FREE ||
                     (state == BT_SLOT_USED && size >= BT_NODE_HDR && size <= slotLen));
    if (!ok) {
      markCorrupt("slot header", sub);
      return 0;
    }
    Entry& e = index_[sub];
    e.pos = pos;
    e.slotLen = slotLen;
    e.size = state == BT_SLOT_FREE ? slotLen : size;
    e.state = state == BT_SLOT_FREE ? kFree : kDisk;
    if (e.state == kFree) avlList_.push_front(sub);
    lastIndex_ = sub;
    lastNDRec_ = pos;
    pos += slotLen;
    newNDLast_ = pos;
  }
  // Subscripts without a slot are handed out again before new ones.
  for (uint32_t s = ixCount_; s-- > 1;)
    if (index_[s].state == kUnused) spare_.push_back(s);
  return 0;
}

// 0 opened; 1 the file is to be created (missing, foreign or corrupt:
// *reset tells); BT_RC_OPEN_FAILED.
int bTree::openExisting(bool* reset) {
  fd_ = psOpen(name_.c_str(), O_RDWR | O_NOFOLLOW);
  if (fd_ < 0) {
    if (errno == ELOOP) {
      dbErrno = errno;
      TRLOG(TR_BTREEDB, "openBtDb(): fopen: errno %d: \"%s\".\n", dbErrno, strerror(dbErrno));
      return BT_RC_OPEN_FAILED;
    }
    TRACE(TR_BTREEDB, "openBtDb(): '%s' cannot be opened (errno %d); creating it.\n", name_.c_str(),
          errno);
    return 1;
  }
  struct stat st;
  if (psFstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    dbErrno = BT_ERR_INVALID;
    closeFd();
    return BT_RC_OPEN_FAILED;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  size_t got = 0;
  if (int rc = readAt(fd_, ctrl_.bytes, BT_CTRL_SIZE, 0, &got)) {
    dbErrno = rc;
    TRLOG(TR_BTREEDB, "openBtDb(): fread: errno %d: \"%s\". \n", rc, strerror(rc));
    closeFd();
    return BT_RC_OPEN_FAILED;
  }
  if (got < BT_CTRL_SIZE || get16(ctrl_.bytes + BT_OFF_MAGIC) != BT_MAGIC ||
      get16(ctrl_.bytes + BT_OFF_DATA_SIZE) != dataSize_) {
    TRACE(TR_BTREEDB, "openBtDb(): Downlevel or corrupt db, db will be reset.\n");
    closeFd();
    *reset = true;
    return 1;
  }
  resetState();
  const uint32_t ixSize = ctrl32(BT_OFF_INDEX_SIZE);
  const uint32_t ixCount = ctrl32(BT_OFF_IX_COUNT);
  const uint32_t root = ctrl32(BT_OFF_ROOT);
  if (fileSize == BT_CTRL_SIZE || (ixSize == 0 && ixCount == 0)) {
    if (makeFreshRoot() != 0) return BT_RC_OPEN_FAILED;
  } else {
    // Every subscript in use owns a slot of at least a header, so the counts
    // are bounded by the file's size; a larger claim is damage, not a reason
    // to allocate it.
    const uint64_t slots = (fileSize - BT_CTRL_SIZE) / BT_SLOT_HDR;
    if (ixCount > ixSize || ixCount < 2 || root == 0 || root >= ixCount ||
        ixCount > 2 * slots + 2 * BT_INDEX_GROWTH || ixSize > ixCount + BT_INDEX_GROWTH) {
      markCorrupt("control record counts", root);
    } else {
      try {
        index_.resize(ixSize);
      } catch (const std::bad_alloc&) {
        dbErrno = BT_ERR_NOMEM;
        TRLOG(TR_BTREEDB, "openBtDb(): myCalloc() returned NULL:  %s .\n", "Memory Allocation");
        closeFd();
        return -1;
      }
      ixCount_ = ixCount;
      if (int rc = scanSlots(fileSize)) {
        closeFd();
        return rc;
      }
      root_ = root;
      if (!corrupt_) {
        if (index_[root].state == kFree) {
          if (makeFreshRoot() != 0) corrupt_ = true;
        } else if (!fetchPage(root)) {
          TRLOG(TR_BTREEDB, "openBtDb(): unable to load root page.\n");
          if (!corrupt_) {
            closeFd();
            return BT_RC_OPEN_FAILED;
          }
        }
      }
    }
  }
  exitCleanup();  // a damaged file is emptied here, dbErrno BT_ERR_RESET
  if (dbErrno == BT_ERR_RESET) *reset = true;
  return 0;
}

int bTree::openBtDb(const char* name, int create) {
  if (fd_ >= 0) closeBtDb();
  dbErrno = 0;
  resetState();
  name_ = name ? name : "";
  bool reset = false;
  int rc = 1;
  if (!create) rc = openExisting(&reset);
  if (rc == 1) rc = createFile();
  if (rc != 0) {
    closeFd();
    resetState();
    TRLOG(TR_BTREEDB, "openBtDb(): Unable to open db file '%s'.\n", name_.c_str());
    return BT_RC_OPEN_FAILED;
  }
  const int flush = FlushMemNodes();
  dbErrno = reset ? BT_ERR_RESET : (flush ? dbErrno : 0);
  if (flush) {
    closeFd();
    resetState();
    return BT_RC_OPEN_FAILED;
  }
  TRACE(TR_BTREEDB, "openBtDb(): '%s' open, %u subscripts.\n", name_.c_str(), ixCount_);
  return 0;
}

int bTree::closeBtDb() {
  if (fd_ < 0) return 0;
  int rc = FlushMemNodes();
  if (psClose(fd_) != 0 && rc == 0) {
    dbErrno = errnoOr(BT_ERR_SHORT);
    rc = BT_RC_WRITE_FAILED;
  }
  fd_ = -1;
  resetState();
  return rc;
}

uint64_t bTree::dbSize() {
  if (name_.empty()) return 0;
  struct stat st;
  if (psStat(name_.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// ---- Search and insert ----

// A branch that leads back to a node on the path of the running descent
// makes the tree a graph: stop there, before a node is changed or freed
// while a caller further up still works on it.
bool bTree::enterPath(uint32_t sub) {
  for (uint32_t s : path_)
    if (s == sub) {
      markCorrupt("branch loop", sub);
      return false;
    }
  if (path_.size() > kMaxDepth) {
    markCorrupt("depth", sub);
    return false;
  }
  path_.push_back(sub);
  return true;
}

namespace {
// Position of key in n: *k keys are below or equal; true when key k-1 equals it.
template <class N>
bool locate(const N* n, const char* key, unsigned* k) {
  unsigned i = n->count();
  while (i > 0 && strcmp(key, n->d[i - 1].key.c_str()) < 0) --i;
  *k = i;
  return i > 0 && n->d[i - 1].key == key;
}
}  // namespace

void* bTree::Search(const char* key) {
  if (!key || !*key || fd_ < 0) return nullptr;
  void* found = nullptr;
  uint32_t sub = root_;
  for (unsigned depth = 0; sub != 0; ++depth) {
    if (depth > kMaxDepth) {
      markCorrupt("depth", sub);
      break;
    }
    Node* n = fetchPage(sub);
    if (!n) break;
    unsigned k;
    if (locate(n, key, &k)) {
      memcpy(result_.data(), n->d[k - 1].data.data(), dataSize_);
      found = result_.data();
      break;
    }
    sub = n->br[k];
  }
  exitCleanup();
  return found;
}

int bTree::pushDown(uint32_t sub, Datum& x, uint32_t& xr, bool& up, unsigned depth) {
  if (sub == 0) {
    xr = 0;
    up = true;
    return 0;
  }
  (void)depth;
  if (!enterPath(sub)) return -1;
  PathStep step(path_);
  Node* n = fetchPage(sub);
  if (!n) return -1;
  unsigned k;
  if (locate(n, x.key.c_str(), &k)) {
    n->d[k - 1].data = x.data;
    n->dirty = true;
    up = false;
    return 0;
  }
  if (int rc = pushDown(n->br[k], x, xr, up, depth + 1)) return rc;
  if (!up) return 0;
  if (n->count() < BT_MAX_KEYS) {
    n->d.insert(n->d.begin() + k, std::move(x));
    for (unsigned i = BT_MAX_KEYS; i > k + 1; --i) n->br[i] = n->br[i - 1];
    n->br[k + 1] = xr;
    n->dirty = true;
    up = false;
    return 0;
  }
  // Split the eleven keys around the sixth: five stay, five go right, the
  // middle one goes up with the new right node.
  std::vector<Datum> all = std::move(n->d);
  all.insert(all.begin() + k, std::move(x));
  std::array<uint32_t, BT_MAX_KEYS + 2> br{};
  for (unsigned i = 0, j = 0; i < br.size(); ++i) br[i] = i == k + 1 ? xr : n->br[j++];
  Node* r = nullptr;
  const uint32_t rsub = newNode(&r);
  if (rsub == 0) {
    n->d = std::move(all);  // leave the node as it was, the new key dropped
    n->d.erase(n->d.begin() + k);
    TRLOG(TR_BTREEDB, "Split(): myCalloc() returned NULL - Memory allocation.\n");
    return -1;
  }
  n = index_[sub].node.get();
  n->d.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(all.begin() + 5));
  r->d.assign(std::make_move_iterator(all.begin() + 6), std::make_move_iterator(all.end()));
  n->br.fill(0);
  for (unsigned i = 0; i <= 5; ++i) n->br[i] = br[i];
  for (unsigned i = 0; i <= 5; ++i) r->br[i] = br[6 + i];
  n->dirty = r->dirty = true;
  x = std::move(all[5]);
  xr = rsub;
  up = true;
  return 0;
}

int bTree::Insert(const char* key, const void* data) {
  if (!key || !*key || fd_ < 0) {
    dbErrno = BT_ERR_INVALID;
    return -1;
  }
  const size_t keyLen = strlen(key);
  if (keyLen + dataSize_ > kMaxKeyAndData) {
    dbErrno = BT_ERR_INVALID;
    return -1;
  }
  dbErrno = 0;
  Datum x;
  x.key.assign(key, keyLen);
  x.data.assign(static_cast<const char*>(data), dataSize_);
  uint32_t xr = 0;
  bool up = false;
  int rc = pushDown(root_, x, xr, up, 0);
  if (rc == 0 && up) {
    Node* r = nullptr;
    const uint32_t sub = newNode(&r);
    if (sub == 0) {
      rc = -1;
    } else {
      r->d.push_back(std::move(x));
      r->br[0] = root_;
      r->br[1] = xr;
      root_ = sub;
      if (WriteCtrlRec() != 0) rc = -1;
    }
  }
  exitCleanup();
  return rc == 0 && dbErrno == 0 ? 0 : -1;
}

// ---- Delete ----

// Mends the child of n that fell below the minimum, using its neighbour:
// left = branch i, right = branch i+1.
bool bTree::restore(Node* n, unsigned i) {
  const uint32_t lsub = n->br[i], rsub = n->br[i + 1];
  for (uint32_t s : path_)
    if (s == lsub || s == rsub || lsub == rsub) {
      markCorrupt("branch loop", s);
      return false;
    }
  Node* l = fetchPage(lsub);
  if (!l) return false;
  Node* r = fetchPage(rsub);
  if (!r) return false;
  const unsigned L = l->count(), R = r->count();
  if (L <= BT_MIN_KEYS && R <= BT_MIN_KEYS) {
    // Combine: key i and the whole right node join the left one.
    l->d.push_back(std::move(n->d[i]));
    for (unsigned j = 0; j <= R; ++j) l->br[L + 1 + j] = r->br[j];
    for (Datum& x : r->d) l->d.push_back(std::move(x));
    n->d.erase(n->d.begin() + i);
    for (unsigned j = i + 1; j < BT_MAX_KEYS; ++j) n->br[j] = n->br[j + 1];
    n->br[BT_MAX_KEYS] = 0;
    deleteNode(rsub);
  } else if (L < BT_MIN_KEYS) {
    // Move left: key i ends the left node, the right node's first replaces it.
    l->d.push_back(std::move(n->d[i]));
    l->br[L + 1] = r->br[0];
    n->d[i] = std::move(r->d.front());
    r->d.erase(r->d.begin());
    for (unsigned j = 0; j < BT_MAX_KEYS; ++j) r->br[j] = r->br[j + 1];
    r->br[BT_MAX_KEYS] = 0;
    r->dirty = true;
  } else if (R < BT_MIN_KEYS) {
    // Move right: key i starts the right node, the left node's last replaces it.
    r->d.insert(r->d.begin(), std::move(n->d[i]));
    for (unsigned j = BT_MAX_KEYS; j > 0; --j) r->br[j] = r->br[j - 1];
    r->br[0] = l->br[L];
    l->br[L] = 0;
    n->d[i] = std::move(l->d.back());
    l->d.pop_back();
    r->dirty = true;
  } else {
    return true;
  }
  l->dirty = n->dirty = true;
  return true;
}

bool bTree::recDelete(const char* key, uint32_t sub, unsigned depth) {
  if (sub == 0) return false;
  if (!enterPath(sub)) return false;
  PathStep step(path_);
  Node* n = fetchPage(sub);
  if (!n) return false;
  unsigned k;
  const bool here = locate(n, key, &k);
  if (here && n->leaf()) {
    n->d.erase(n->d.begin() + (k - 1));
    n->dirty = true;
    return true;
  }
  unsigned child, pair;
  if (here) {
    // Replace the key by its successor, the first key of the leftmost leaf
    // right of it, then delete the successor from that subtree.
    const unsigned pos = k - 1;
    Node* c = fetchPage(n->br[pos + 1]);
    for (unsigned d = depth + 1; c && !c->leaf(); ++d) {
      if (d > kMaxDepth) {
        markCorrupt("depth", sub);
        return false;
      }
      c = fetchPage(c->br[0]);
    }
    if (!c || c->d.empty()) {
      if (c) markCorrupt("empty leaf", sub);
      return false;
    }
    n->d[pos] = c->d.front();
    n->dirty = true;
    const std::string succ = n->d[pos].key;
    child = pos + 1;
    pair = pos;
    if (!recDelete(succ.c_str(), n->br[child], depth + 1)) return false;
  } else {
    if (n->br[k] == 0) return false;
    child = k;
    pair = k == 0 ? 0 : k - 1;
    if (!recDelete(key, n->br[child], depth + 1)) return false;
  }
  Node* c = fetchPage(n->br[child]);
  if (!c) return false;
  if (c->count() < BT_MIN_KEYS && !restore(n, pair)) return false;
  return true;
}

int bTree::Delete(const char* key) {
  if (!key || !*key || fd_ < 0) return 1;
  dbErrno = 0;
  const bool deleted = recDelete(key, root_, 0);
  if (deleted && !corrupt_) {
    Node* root = index_[root_].node.get();
    if (root && root->count() == 0) {
      const uint32_t child = root->br[0];
      if (child != 0 && fetchPage(child)) {
        const uint32_t old = root_;
        root_ = child;
        deleteNode(old);
        WriteCtrlRec();
      } else if (child == 0) {
        held_.clear();
        makeEmpty();
      }
    }
  }
  exitCleanup();
  if (!deleted) return dbErrno ? -1 : 1;
  return dbErrno ? -1 : 0;
}

// ---- Walks ----

int bTree::walkEntry(Node* n, unsigned i) {
  char* key = n->d[i].key.data();
  if (subtree_ && !subtreeStarted_) {
    if (strcmp(startKey_.c_str(), key) > 0) return 0;
    subtreeStarted_ = true;
  }
  return walkCallback(key, n->d[i].data.data());
}

int bTree::walkNode(uint32_t sub, unsigned depth) {
  (void)depth;
  if (!enterPath(sub)) return BT_RC_READ_FAILED;
  PathStep step(path_);
  Node* n = fetchPage(sub);
  if (!n) {
    TRLOG(TR_BTREEDB, "walkTree(): fetchPage() returned -1, dbErrno: %d, \"%s\".\n", dbErrno,
          strerror(dbErrno));
    return dbErrno == BT_ERR_NOMEM ? BT_RC_NO_MEMORY : BT_RC_READ_FAILED;
  }
  // While walking, a released clean node leaves memory at once, so a full
  // walk holds only the path it is on.
  auto release = [&](uint32_t s) {
    Entry& e = index_[s];
    if (!e.node) return;
    e.node->held = false;
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (*it == s) {
        held_.erase(it);
        break;
      }
    if (s != root_ && !e.node->dirty) dropNode(s);
  };
  int rc = 0;
  if (n->leaf()) {
    for (unsigned i = 0; i < n->count() && rc == 0; ++i) rc = walkEntry(n, i);
    return rc;
  }
  rc = walkNode(n->br[0], depth + 1);
  release(n->br[0]);
  for (unsigned i = 0; i < n->count() && rc == 0; ++i) {
    rc = walkEntry(n, i);
    if (rc) break;
    rc = walkNode(n->br[i + 1], depth + 1);
    release(n->br[i + 1]);
  }
  return rc;
}

int bTree::WalkTree() { return WalkSubtree(nullptr); }

int bTree::WalkSubtree(const char* startKey) {
  if (fd_ < 0) {
    dbErrno = BT_ERR_INVALID;
    return BT_RC_NULL_BRANCH;
  }
  walking_ = true;
  subtree_ = startKey != nullptr;
  subtreeStarted_ = false;
  startKey_ = startKey ? startKey : "";
  int rc = FlushMemNodes();
  if (rc == 0) rc = walkNode(root_, 0);
  exitCleanup();
  walking_ = false;
  subtree_ = false;
  return rc;
}
