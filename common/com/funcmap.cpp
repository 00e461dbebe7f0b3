// The capability maps' bit rule and bit names.
#include "common/com/funcmap.h"

#include <cstring>

namespace {

// Turns a capability bit's number into a yes-or-no answer or a printable name. The map tests read
// 16-byte maps owned by the caller; the server test takes the server's bit, adds the agent's bit
// when lanFree is set and the bit is not in kServerOnlyBits, and derives both the reason and the
// result from them. Names come from two constant tables, checked at compile time, through one
// linear search that falls back to this text, so the copying functions have a string for any
// number.
constexpr const char kUnknown[] = "<unknown>";

struct BitName {
  unsigned char bit;
  const char* name;
};

// Server bits; a bit not listed has no name.
constexpr BitName kServerNames[] = {
    {0, "dynamic node types"},
    {1, "enhanced restore order"},
    {2, "space management"},
    {3, "partial retrieve"},
    {4, "unicode enabled"},
    {5, "extended data"},
    {6, "server version 3, no query restore, enhanced signon, enhanced begin txn"},
    {7, "server version 3.2"},
    {8, "THIS FLAG IS NOT SUPPOSED TO BE USED"},
    {9, "archive expiration"},
    {10, "server version 3.5"},
    {11, "NRV client filename conversion"},
    {12, "backup rename"},
    {13, "delta compression, first form"},
    {14, "delta compression"},
    {15, "server version 3.7.3, logical file grouping"},
    {16, "server db server"},
    {17, "server big endian"},
    {18, "server version 3.7.4.0"},
    {19, "unicode enabled, utf8 tagged fields"},
    {20, "new HSM migration query"},
    {21, "server version 4.2"},
    {22, "NAS support"},
    {23, "server version 5.1"},
    {24, "server free test"},
    {25, "force rename merge"},
    {26, "enhanced2 signon"},
    {27, "server free"},
    {28, "long ll"},
    {29, "server version 5.2, Event based Policy"},
    {30, "server version 5.2.2"},
    {31, "Archive Retention Protection "},
    {32, "server can encode admin instrative stream to XML"},
    {33, "server version 5.3, multi-node support(proxy node), client encrypt key"},
    {34, "AES encryption enabled"},
    {35, "server version 5.3.2, querynodeverb"},
    {37, "server version 5.3.7 supports Enhanced object Set"},
    {38, "server version 5.4.0, supports Enhanced object Set in Enterprise server"},
    {40, "server version 5.5.0 support B/A transparent encryption"},
    {126, "proxy enable"},
    {127, "rbs"},
};

// Client bits; a bit not listed has no name.
constexpr BitName kClientNames[] = {
    {0, "dynamic node types"},
    {1, "enhanced restore order"},
    {3, "client version 2"},
    {4, "confirm on restore"},
    {5, "XOLT version 1 compression fix"},
    {6, "unicode enabled"},
    {7, "extended data"},
    {8, "enhanced signon, point in time restore"},
    {9, "20 byte restore order"},
    {10, "client version 3.5, image backup"},
    {11, "NRV client filename conversion"},
    {12, "delta compression, first form"},
    {13, "delta compression, multiple policy query responses"},
    {14, "unicode enabled, utf8 tagged fields"},
    {15,
     "lanfree support, journal based backup, filelist backup/restore, cad controlled "
     "scheduler"},
    {16, "NAS support"},
    {17, "client version 5.1"},
    {18, "long ll"},
    {19, "client version 5.2"},
    {20, "client version 5.22"},
    {21, "Archive retention protection"},
    {22, "Event Based policy, Legal Hold"},
    {24, "client version 5.3, multi-node support, client encrypt key, admin on client"},
    {25, "AES encryption support"},
    {28, "client supports Enhanced Object Set"},
    {29, "client version 5.4 4Q, TOC support in Enterprise."},
    {30, "client version 5.5.0 supports B/A trnsparent encryption."},
    {31, "client supports long name"},
};

// Counts by hand so that namesFit can run it inside a static_assert; strlen is not promised to
// work in a constant expression.
constexpr size_t textLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The comparison with >= keeps a byte for the terminator: a name of 127 characters passes, one of
// 128 stops the build. The highest bit accepted is 127.
template <size_t N>
constexpr bool namesFit(const BitName (&table)[N]) {
  for (const BitName& n : table)
    if (textLength(n.name) >= FUNCMAP_NAME_SIZE || n.bit >= FUNCMAP_BITS) return false;
  return true;
}
static_assert(namesFit(kServerNames) && namesFit(kClientNames),
              "every name fits FUNCMAP_NAME_SIZE and names a bit of the map");

// A gap in the table, such as server bit 36, and a number past the map both end at kUnknown, so
// the result is never null.
template <size_t N>
const char* lookUp(const BitName (&table)[N], unsigned bit) {
  for (const BitName& n : table)
    if (n.bit == bit) return n.name;
  return kUnknown;
}

void copyName(const char* name, char* out, size_t size) {
  // Must come before the strnlen below: with size 0, size - 1 would wrap to the largest size_t and
  // nothing would be cut.
  if (out == nullptr || size == 0) return;
  // Keeps one byte for the terminator. With size 5, "NAS support" becomes "NAS " and the
  // terminator.
  const size_t n = strnlen(name, size - 1);
  memcpy(out, name, n);
  out[n] = '\0';
}

// Bits the server serves alone, even for a session behind the LAN-free proxy:
// NRV file-name conversion, server-free data movement, archive retention.
constexpr unsigned kServerOnlyBits[] = {11, 27, 31};

bool serverOnly(unsigned bit) {
  for (unsigned b : kServerOnlyBits)
    if (b == bit) return true;
  return false;
}

}  // namespace

int fmTestBit(const unsigned char* map, unsigned bit) {
  // The range is tested before the map is read, so a number past the map gives 0 without touching
  // memory. Bit 11 is byte 1 with mask 0x10.
  return map != nullptr && bit < FUNCMAP_BITS && (map[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

int fmTestServerBit(const unsigned char* serverMap, const unsigned char* agentMap, int lanFree,
                    unsigned bit, fmReason_t* reason) {
  const bool server = fmTestBit(serverMap, bit) != 0;
  fmReason_t r;
  // In this branch the agent's map is not read at all, so it may be null. With lanFree set, server
  // has and agent lacks, bit 5 gives FM_REASON_AGENT_LACKS and 0, while bit 11 gives
  // FM_REASON_SERVER_HAS and 1.
  if (!lanFree || serverOnly(bit)) {
    r = server ? FM_REASON_SERVER_HAS : FM_REASON_SERVER_LACKS;
  } else {
    const bool agent = fmTestBit(agentMap, bit) != 0;
    if (server)
      r = agent ? FM_REASON_BOTH_HAVE : FM_REASON_AGENT_LACKS;
    else
      r = agent ? FM_REASON_SERVER_LACKS : FM_REASON_BOTH_LACK;
  }
  if (reason != nullptr) *reason = r;
  return r == FM_REASON_SERVER_HAS || r == FM_REASON_BOTH_HAVE;
}

const char* fmServerBitName(unsigned bit) { return lookUp(kServerNames, bit); }
const char* fmClientBitName(unsigned bit) { return lookUp(kClientNames, bit); }

void ServerBitMapToString(unsigned bit, char* out, size_t size) {
  copyName(fmServerBitName(bit), out, size);
}
void ClientBitMapToString(unsigned bit, char* out, size_t size) {
  copyName(fmClientBitName(bit), out, size);
}
