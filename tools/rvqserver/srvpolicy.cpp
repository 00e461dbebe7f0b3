/*
 * Composes the built-in policy sets as nested big-endian items, loads policy and option items from
 * files, and cuts an item sequence into areas of limited size. Composition runs from the inside
 * out: a copy group's fields are joined and wrapped, then the groups are wrapped in their class,
 * so each length is known when its header is written. File contents must pass the well-formedness
 * check before a load succeeds, and the splitting relies on that check because it follows the
 * length fields without testing them.
 */
#include "tools/rvqserver/srvpolicy.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "common/pol/policy.h"
#include "common/unx/rcodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low width bytes of v, highest first: 0x0102 gives 01 02 with width 2 and 00 00 01 02
// with width 4.
void putBE(Bytes& b, unsigned long v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The length field counts the header as well as the data, so one byte of data makes an item of
// length 5.
Bytes item(unsigned short code, const Bytes& data) {
  Bytes b;
  putBE(b, data.size() + PS_ITEM_HDR, 2);
  putBE(b, code, 2);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes text(unsigned short code, const std::string& s) { return item(code, Bytes(s.begin(), s.end())); }
Bytes num(unsigned short code, unsigned long v, int width) {
  Bytes d;
  putBE(d, v, width);
  return item(code, d);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

unsigned itemLength(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

// A file's whole contents: 0, 1 when absent, -1 when unreadable.
int readFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  // Just a missing file lets the caller go on without it; an open that fails for another reason,
  // such as a lack of permission, is an error.
  if (!in) return errno == ENOENT ? 1 : -1;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? -1 : 0;
}

int loadItems(const std::string& path, Bytes* out, bool* present, std::string* why) {
  const int r = readFile(path, out);
  *present = r == 0;
  if (r < 0) {
    *why = path + ": cannot be read";
    return RC_ACCESS_DENIED;
  }
  // An empty file is present and well formed, so it yields a set of no items, not the built-in
  // one.
  if (r == 0 && !srvItemsWellFormed(*out, why)) {
    *why = path + ": " + *why;
    return RC_INVALID_PARM;
  }
  return RC_OK;
}

}  // namespace

// Walks the top-level items only and does not enter nested ones. An empty sequence passes.
bool srvItemsWellFormed(const Bytes& items, std::string* why) {
  size_t pos = 0;
  while (pos < items.size()) {
    if (items.size() - pos < PS_ITEM_HDR) {
      *why = "an item header is cut at byte " + std::to_string(pos);
      return false;
    }
    const unsigned len = itemLength(items.data() + pos);
    // A length of 0 would leave pos where it is and loop forever. The subtraction cannot wrap,
    // since pos never passes items.size().
    if (len < PS_ITEM_HDR || len > items.size() - pos) {
      *why = "the item at byte " + std::to_string(pos) + " has a bad length";
      return false;
    }
    pos += len;
  }
  return true;
}

namespace {

// Class name, number and whether its copy groups store LAN-free. The copy
// groups are shared static, as a server's standard ones are: a file that
// changes while read is read again up to the client's retry count, then
// not sent.
Bytes mgmtClass(const std::string& name, unsigned long number, bool lanFree) {
  // When empty, this adds no bytes to the groups below.
  const Bytes viaAgent = lanFree ? num(PS_CG_FLAG_4120, 1, 1) : Bytes();
  // Copy group numbers follow from the class number and so stay distinct across classes: class 1
  // has groups 1 and 2, class 3 has 5 and 6.
  const Bytes bcg = item(PS_BCG, cat({text(PS_CG_NAME, "STANDARD"), num(PS_CG_NUM, 2 * number - 1, 4),
                                      num(PS_CG_SERIAL, 2, 1),
                                      num(PS_CG_RETAIN_ONLY, 60, 2), num(PS_CG_NAS_DEST, 0, 1),
                                      text(PS_CG_DEST, "BACKUPPOOL"), viaAgent}));
  const Bytes acg = item(PS_ACG, cat({text(PS_CG_NAME, "STANDARD"), num(PS_CG_NUM, 2 * number, 4),
                                      num(PS_CG_SERIAL, 2, 1),
                                      num(PS_CG_RETAIN_VERS, 365, 2), num(PS_CG_NAS_DEST, 0, 1),
                                      text(PS_CG_DEST, "ARCHIVEPOOL"), viaAgent}));
  return item(PS_MC, cat({text(PS_MC_NAME, name), num(PS_MC_NUM, number, 4), bcg, acg}));
}

// The grace-period class has a number of its own, which no class of the
// set takes, so that a listing names the class an object is bound to.
constexpr unsigned kGraceClassNumber = 999;

Bytes setHeader() {
  return cat({text(PS_DOMAIN_NAME, "STANDARD"), text(PS_SET_NAME, "ACTIVE"),
              text(PS_DEFAULT_MC_NAME, "STANDARD"), num(PS_DEFAULT_MC_NUM, 1, 4),
              num(PS_GRACE_MC_NUM, kGraceClassNumber, 4), num(PS_GRACE_BACK_RET, 30, 2),
              num(PS_GRACE_ARCH_RET, 365, 2)});
}

}  // namespace

Bytes srvDefaultPolicy() { return cat({setHeader(), mgmtClass("STANDARD", 1, false)}); }

Bytes srvLanFreePolicy() {
  return cat({setHeader(), mgmtClass("STANDARD", 1, false), mgmtClass("LANFREE", 2, true)});
}

int srvLoadPolicySet(const std::string& dataDir, SrvPolicySet* out, std::string* why,
                     const std::vector<std::string>& classes) {
  bool present = false;
  int rc = loadItems(dataDir + "/policyset", &out->policy, &present, why);
  // On failure *out may already be partly filled.
  if (rc != RC_OK) return rc;
  if (!present) {
    // Numbers 1 and 2 are STANDARD's and LANFREE's.
    Bytes extra;
    unsigned long number = 3;
    for (const std::string& name : classes) extra = cat({extra, mgmtClass(name, number++, false)});
    out->policy = cat({srvDefaultPolicy(), extra});
    out->lanFree = cat({srvLanFreePolicy(), extra});
  } else {
    out->lanFree = out->policy;
  }
  return loadItems(dataDir + "/optionset", &out->options, &out->hasOptions, why);
}

// Fills each area greedily: items of 40, 50 and 30 bytes with maxArea 100 give (0, 90) and (90,
// 30). An empty sequence gives no areas.
bool srvSplitItems(const Bytes& items, unsigned maxArea,
                   std::vector<std::pair<size_t, size_t>>* areas) {
  areas->clear();
  size_t start = 0, pos = 0;
  while (pos < items.size()) {
    const unsigned len = itemLength(items.data() + pos);
    if (len > maxArea) return false;
    if (pos + len - start > maxArea) {
      areas->push_back({start, pos - start});
      start = pos;
    }
    pos += len;
  }
  if (pos > start) areas->push_back({start, pos - start});
  return true;
}
