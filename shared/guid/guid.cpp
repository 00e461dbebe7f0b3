// Identifier generator: clock in 100-nanosecond intervals since 15 October 1582,
// a 14-bit clock sequence, and the node from the first IPv4 interface that is
// up and not a loopback interface.
#include "shared/guid/guid.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "shared/util/md5.h"

namespace {

// 100-nanosecond intervals from 15 October 1582 to 1 January 1970.
constexpr uint64_t kGregorianOffset = 122192928000000000ULL;
// The clock moves in microseconds, ten intervals at a time: at most nine
// adjustments fit before the next tick's time, so more would repeat a time
// that the next tick hands out again.
constexpr uint16_t kMaxAdjust = 9;

pthread_mutex_t s_lock_init = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_lock_guid_create = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_lock_true_random_init = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_lock_true_random = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_lock_guid_get_address = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> uuid_init_done{false};
uint64_t s_time_last = 0;
uint16_t s_time_adjust = 0;
uint16_t s_clock_seq = 0;

bool s_got_address = false;
uint8_t s_saved_addr[6];
guidAddressSource_t s_address_source = nullptr;

uint32_t s_rand_m, s_rand_ia, s_rand_ib, s_rand_irand;

uint64_t uuid__get_os_time() {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    perror("uuid__get_os_time");
    exit(-1);
  }
  return uint64_t(tv.tv_sec) * 10000000ULL + uint64_t(tv.tv_usec) * 10ULL + kGregorianOffset;
}

void true_random_init() {
  pkMutexGuard g(&s_lock_true_random_init);
  s_rand_m = 971;
  s_rand_ia = 11113;
  s_rand_ib = 104322;
  s_rand_irand = 4181;
  uint64_t t = uuid__get_os_time();
  uint16_t x = uint16_t(t) ^ uint16_t(t >> 16) ^ uint16_t(t >> 32) ^ uint16_t(t >> 48);
  s_rand_irand += uint32_t(getpid()) + x;
}

uint16_t true_random() {
  pkMutexGuard g(&s_lock_true_random);
  s_rand_m += 7;
  s_rand_ia += 1907;
  s_rand_ib += 73939;
  if (s_rand_m >= 9973) s_rand_m -= 9871;
  if (s_rand_ia >= 99991) s_rand_ia -= 89989;
  if (s_rand_ib >= 224729) s_rand_ib -= 96233;
  s_rand_irand = s_rand_irand * s_rand_m + s_rand_ia + s_rand_ib;
  return uint16_t((s_rand_irand & 0x3FFF) ^ (s_rand_irand >> 16));
}

void init() {
  true_random_init();
  pkMutexGuard g(&s_lock_init);
  if (uuid_init_done) return;
  s_time_last = uuid__get_os_time();
  s_clock_seq = true_random();
  uuid_init_done = true;
}

void ensureInit() {
  if (!uuid_init_done) init();
}

uint16_t new_clock_seq(uint16_t seq) {
  if (seq == 0) seq = true_random();
  seq = uint16_t((seq + 1) & 0x3FFF);
  return seq == 0 ? 1 : seq;
}

// First interface that is up, not loopback, with an IPv4 address: its four
// address bytes, then 0xAA 0x77.
unsigned uuid__get_os_address(uint8_t node[6]) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return guid_s_no_address;
  unsigned st = guid_s_no_address;
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
    memcpy(node, &sin->sin_addr.s_addr, 4);  // network order: the address bytes as written
    node[4] = 0xAA;
    node[5] = 0x77;
    st = guid_s_ok;
    break;
  }
  freeifaddrs(list);
  return st;
}

unsigned guid_get_address(uint8_t node[6]) {
  pkMutexGuard g(&s_lock_guid_get_address);
  if (!s_got_address) {
    unsigned st = (s_address_source ? s_address_source : uuid__get_os_address)(s_saved_addr);
    if (st != guid_s_ok) return st;
    s_got_address = true;
  }
  memcpy(node, s_saved_addr, 6);
  return guid_s_ok;
}

// A clock_seq_hi_and_reserved byte with its top three bits 111 is reserved.
bool variantOk(const rvqUuid_t* id) { return (id->clock_seq_hi_and_reserved & 0xE0) != 0xE0; }

const rvqUuid_t kNil = {};

void putBE32(unsigned char* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}
void putBE16(unsigned char* p, uint16_t v) {
  p[0] = v >> 8;
  p[1] = v;
}
uint32_t getBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t getBE16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

void guidSetAddressSource(guidAddressSource_t src) {
  pkMutexGuard g(&s_lock_guid_get_address);
  s_address_source = src;
  s_got_address = false;
}

void guid_create(rvqUuid_t* id, unsigned* status) {
  ensureInit();
  uint8_t node[6];
  unsigned st = guid_get_address(node);
  if (st != guid_s_ok) {
    *status = st;
    return;
  }
  uint64_t t;
  uint16_t seq;
  {
    pkMutexGuard g(&s_lock_guid_create);
    t = uuid__get_os_time();
    if (t < s_time_last) {
      s_clock_seq = new_clock_seq(s_clock_seq);
      s_time_adjust = 0;
    } else if (t > s_time_last) {
      s_time_adjust = 0;
    } else if (s_time_adjust == kMaxAdjust) {
      // This tick has given out every adjustment: wait for the clock to move.
      while ((t = uuid__get_os_time()) == s_time_last) {
      }
      if (t < s_time_last) s_clock_seq = new_clock_seq(s_clock_seq);
      s_time_adjust = 0;
    } else {
      ++s_time_adjust;
    }
    s_time_last = t;
    t += s_time_adjust;
    seq = s_clock_seq;
  }
  id->time_low = uint32_t(t);
  id->time_mid = uint16_t(t >> 32);
  id->time_hi_and_version = uint16_t(((t >> 48) & 0x0FFF) | 0x1000);
  id->clock_seq_low = uint8_t(seq & 0xFF);
  id->clock_seq_hi_and_reserved = uint8_t(((seq >> 8) & 0x3F) | 0x80);
  memcpy(id->node, node, 6);
  *status = guid_s_ok;
}

void guid_create_nil(rvqUuid_t* id, unsigned* status) {
  ensureInit();
  memset(id, 0, sizeof *id);
  *status = guid_s_ok;
}

void guid_create_from_name(rvqUuid_t* id, const rvqUuid_t* nameSpace, const unsigned char* name,
                           unsigned nameLen, unsigned* status) {
  ensureInit();
  unsigned char ns[16];
  putBE32(ns, nameSpace->time_low);
  putBE16(ns + 4, nameSpace->time_mid);
  putBE16(ns + 6, nameSpace->time_hi_and_version);
  ns[8] = nameSpace->clock_seq_hi_and_reserved;
  ns[9] = nameSpace->clock_seq_low;
  memcpy(ns + 10, nameSpace->node, 6);

  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, ns, 16);
  MD5Update(&ctx, name, nameLen);
  unsigned char d[16];
  MD5Final(d, &ctx);

  id->time_low = getBE32(d);
  id->time_mid = getBE16(d + 4);
  id->time_hi_and_version = uint16_t((getBE16(d + 6) & 0x0FFF) | 0x3000);
  id->clock_seq_hi_and_reserved = uint8_t((d[8] & 0x3F) | 0x80);
  id->clock_seq_low = d[9];
  memcpy(id->node, d + 10, 6);
  *status = guid_s_ok;
}

void guid_to_string(const rvqUuid_t* id, char** text, unsigned* status) {
  ensureInit();
  *status = guid_s_ok;
  if (text == nullptr) return;
  if (!variantOk(id)) {
    *status = guid_s_bad_version;
    return;
  }
  char* out = static_cast<char*>(dsMalloc(37));
  if (out == nullptr) {
    *status = guid_s_no_memory;
    return;
  }
  snprintf(out, 37, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           static_cast<unsigned long>(id->time_low), id->time_mid, id->time_hi_and_version,
           id->clock_seq_hi_and_reserved, id->clock_seq_low, id->node[0], id->node[1], id->node[2],
           id->node[3], id->node[4], id->node[5]);
  *text = out;
}

void guid_from_string(const char* text, rvqUuid_t* id, unsigned* status) {
  ensureInit();
  if (text == nullptr || *text == '\0') {
    memset(id, 0, sizeof *id);
    *status = guid_s_ok;
    return;
  }
  if (strlen(text) != 36) {
    *status = guid_s_invalid_string;
    return;
  }
  unsigned long tl = 0;
  unsigned tm = 0, th = 0, zero = 0, b[8] = {};
  int n, want;
  if (text[8] == '-') {
    want = 11;
    n = sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &tl, &tm, &th, &b[0], &b[1], &b[2],
               &b[3], &b[4], &b[5], &b[6], &b[7]);
  } else {
    // Old form: a 32-bit and a 16-bit field, a zero 16-bit field, eight bytes.
    want = 11;
    n = sscanf(text, "%8lx%4x.%2x.%2x.%2x.%2x.%2x.%2x.%2x.%2x", &tl, &tm, &b[0], &b[1], &b[2],
               &b[3], &b[4], &b[5], &b[6], &b[7]) +
        1;
    th = zero;
  }
  if (n != want) {
    *status = guid_s_invalid_string;
    return;
  }
  rvqUuid_t r;
  r.time_low = uint32_t(tl);
  r.time_mid = uint16_t(tm);
  r.time_hi_and_version = uint16_t(th);
  r.clock_seq_hi_and_reserved = uint8_t(b[0]);
  r.clock_seq_low = uint8_t(b[1]);
  for (int i = 0; i < 6; ++i) r.node[i] = uint8_t(b[2 + i]);
  if (!variantOk(&r)) {
    *status = guid_s_bad_version;
    return;
  }
  *id = r;
  *status = guid_s_ok;
}

int guid_equal(const rvqUuid_t* a, const rvqUuid_t* b, unsigned* status) {
  ensureInit();
  if (!variantOk(a) || !variantOk(b)) {
    *status = guid_s_bad_version;
    return 0;
  }
  *status = guid_s_ok;
  return a->time_low == b->time_low && a->time_mid == b->time_mid &&
         a->time_hi_and_version == b->time_hi_and_version &&
         a->clock_seq_hi_and_reserved == b->clock_seq_hi_and_reserved &&
         a->clock_seq_low == b->clock_seq_low && memcmp(a->node, b->node, 6) == 0;
}

int guid_is_nil(const rvqUuid_t* id, unsigned* status) {
  ensureInit();
  if (!variantOk(id)) {
    *status = guid_s_bad_version;
    return 0;
  }
  *status = guid_s_ok;
  return memcmp(id, &kNil, sizeof *id) == 0;
}

int guid_compare(const rvqUuid_t* a, const rvqUuid_t* b, unsigned* status) {
  ensureInit();
  if (a == nullptr) a = &kNil;
  if (b == nullptr) b = &kNil;
  if (!variantOk(a) || !variantOk(b)) {
    *status = guid_s_bad_version;
    return 0;
  }
  *status = guid_s_ok;
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a->time_low, b->time_low)) return c;
  if (int c = cmp(a->time_mid, b->time_mid)) return c;
  if (int c = cmp(a->time_hi_and_version, b->time_hi_and_version)) return c;
  if (int c = cmp(a->clock_seq_hi_and_reserved, b->clock_seq_hi_and_reserved)) return c;
  if (int c = cmp(a->clock_seq_low, b->clock_seq_low)) return c;
  for (int i = 0; i < 6; ++i)
    if (int c = cmp(a->node[i], b->node[i])) return c;
  return 0;
}

uint16_t guid_hash(const rvqUuid_t* id, unsigned* status) {
  ensureInit();
  if (!variantOk(id)) {
    *status = guid_s_bad_version;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(id);
  int c0 = 0, c1 = 0;
  for (int i = 0; i < 16; ++i) {
    c0 = (c0 + p[i]) & 0xFFFF;
    c1 = (c1 + c0) & 0xFFFF;
  }
  int x = (-c1) % 255;
  if (x < 0) x += 255;
  int y = (c1 - c0) % 255;
  if (y < 0) y += 255;
  *status = guid_s_ok;
  return uint16_t(y * 256 + x);
}
