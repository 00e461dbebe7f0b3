// The verb CRC: CRC-32 over polynomial 0x04C11DB7, most significant bit first,
// no reflection and no final exclusive-or; the caller carries the running value.
//
// Three ways compute the same value: one byte a step (the reference), eight
// bytes a step through eight tables (slicing), and, where the processor has
// carry-less multiplication, sixteen-byte blocks folded four at a time with
// the table finishing the last block and the tail. The running value enters
// every way the same: it is added to the first four bytes of the data.
#include "shared/util/crc32.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Entry i is the remainder of i * 2^24; kept as data so every build agrees.
const unsigned int kvr_crctab[256] = {
    0x00000000U, 0x04C11DB7U, 0x09823B6EU, 0x0D4326D9U, 0x130476DCU, 0x17C56B6BU, 0x1A864DB2U,
    0x1E475005U, 0x2608EDB8U, 0x22C9F00FU, 0x2F8AD6D6U, 0x2B4BCB61U, 0x350C9B64U, 0x31CD86D3U,
    0x3C8EA00AU, 0x384FBDBDU, 0x4C11DB70U, 0x48D0C6C7U, 0x4593E01EU, 0x4152FDA9U, 0x5F15ADACU,
    0x5BD4B01BU, 0x569796C2U, 0x52568B75U, 0x6A1936C8U, 0x6ED82B7FU, 0x639B0DA6U, 0x675A1011U,
    0x791D4014U, 0x7DDC5DA3U, 0x709F7B7AU, 0x745E66CDU, 0x9823B6E0U, 0x9CE2AB57U, 0x91A18D8EU,
    0x95609039U, 0x8B27C03CU, 0x8FE6DD8BU, 0x82A5FB52U, 0x8664E6E5U, 0xBE2B5B58U, 0xBAEA46EFU,
    0xB7A96036U, 0xB3687D81U, 0xAD2F2D84U, 0xA9EE3033U, 0xA4AD16EAU, 0xA06C0B5DU, 0xD4326D90U,
    0xD0F37027U, 0xDDB056FEU, 0xD9714B49U, 0xC7361B4CU, 0xC3F706FBU, 0xCEB42022U, 0xCA753D95U,
    0xF23A8028U, 0xF6FB9D9FU, 0xFBB8BB46U, 0xFF79A6F1U, 0xE13EF6F4U, 0xE5FFEB43U, 0xE8BCCD9AU,
    0xEC7DD02DU, 0x34867077U, 0x30476DC0U, 0x3D044B19U, 0x39C556AEU, 0x278206ABU, 0x23431B1CU,
    0x2E003DC5U, 0x2AC12072U, 0x128E9DCFU, 0x164F8078U, 0x1B0CA6A1U, 0x1FCDBB16U, 0x018AEB13U,
    0x054BF6A4U, 0x0808D07DU, 0x0CC9CDCAU, 0x7897AB07U, 0x7C56B6B0U, 0x71159069U, 0x75D48DDEU,
    0x6B93DDDBU, 0x6F52C06CU, 0x6211E6B5U, 0x66D0FB02U, 0x5E9F46BFU, 0x5A5E5B08U, 0x571D7DD1U,
    0x53DC6066U, 0x4D9B3063U, 0x495A2DD4U, 0x44190B0DU, 0x40D816BAU, 0xACA5C697U, 0xA864DB20U,
    0xA527FDF9U, 0xA1E6E04EU, 0xBFA1B04BU, 0xBB60ADFCU, 0xB6238B25U, 0xB2E29692U, 0x8AAD2B2FU,
    0x8E6C3698U, 0x832F1041U, 0x87EE0DF6U, 0x99A95DF3U, 0x9D684044U, 0x902B669DU, 0x94EA7B2AU,
    0xE0B41DE7U, 0xE4750050U, 0xE9362689U, 0xEDF73B3EU, 0xF3B06B3BU, 0xF771768CU, 0xFA325055U,
    0xFEF34DE2U, 0xC6BCF05FU, 0xC27DEDE8U, 0xCF3ECB31U, 0xCBFFD686U, 0xD5B88683U, 0xD1799B34U,
    0xDC3ABDEDU, 0xD8FBA05AU, 0x690CE0EEU, 0x6DCDFD59U, 0x608EDB80U, 0x644FC637U, 0x7A089632U,
    0x7EC98B85U, 0x738AAD5CU, 0x774BB0EBU, 0x4F040D56U, 0x4BC510E1U, 0x46863638U, 0x42472B8FU,
    0x5C007B8AU, 0x58C1663DU, 0x558240E4U, 0x51435D53U, 0x251D3B9EU, 0x21DC2629U, 0x2C9F00F0U,
    0x285E1D47U, 0x36194D42U, 0x32D850F5U, 0x3F9B762CU, 0x3B5A6B9BU, 0x0315D626U, 0x07D4CB91U,
    0x0A97ED48U, 0x0E56F0FFU, 0x1011A0FAU, 0x14D0BD4DU, 0x19939B94U, 0x1D528623U, 0xF12F560EU,
    0xF5EE4BB9U, 0xF8AD6D60U, 0xFC6C70D7U, 0xE22B20D2U, 0xE6EA3D65U, 0xEBA91BBCU, 0xEF68060BU,
    0xD727BBB6U, 0xD3E6A601U, 0xDEA580D8U, 0xDA649D6FU, 0xC423CD6AU, 0xC0E2D0DDU, 0xCDA1F604U,
    0xC960EBB3U, 0xBD3E8D7EU, 0xB9FF90C9U, 0xB4BCB610U, 0xB07DABA7U, 0xAE3AFBA2U, 0xAAFBE615U,
    0xA7B8C0CCU, 0xA379DD7BU, 0x9B3660C6U, 0x9FF77D71U, 0x92B45BA8U, 0x9675461FU, 0x8832161AU,
    0x8CF30BADU, 0x81B02D74U, 0x857130C3U, 0x5D8A9099U, 0x594B8D2EU, 0x5408ABF7U, 0x50C9B640U,
    0x4E8EE645U, 0x4A4FFBF2U, 0x470CDD2BU, 0x43CDC09CU, 0x7B827D21U, 0x7F436096U, 0x7200464FU,
    0x76C15BF8U, 0x68860BFDU, 0x6C47164AU, 0x61043093U, 0x65C52D24U, 0x119B4BE9U, 0x155A565EU,
    0x18197087U, 0x1CD86D30U, 0x029F3D35U, 0x065E2082U, 0x0B1D065BU, 0x0FDC1BECU, 0x3793A651U,
    0x3352BBE6U, 0x3E119D3FU, 0x3AD08088U, 0x2497D08DU, 0x2056CD3AU, 0x2D15EBE3U, 0x29D4F654U,
    0xC5A92679U, 0xC1683BCEU, 0xCC2B1D17U, 0xC8EA00A0U, 0xD6AD50A5U, 0xD26C4D12U, 0xDF2F6BCBU,
    0xDBEE767CU, 0xE3A1CBC1U, 0xE760D676U, 0xEA23F0AFU, 0xEEE2ED18U, 0xF0A5BD1DU, 0xF464A0AAU,
    0xF9278673U, 0xFDE69BC4U, 0x89B8FD09U, 0x8D79E0BEU, 0x803AC667U, 0x84FBDBD0U, 0x9ABC8BD5U,
    0x9E7D9662U, 0x933EB0BBU, 0x97FFAD0CU, 0xAFB010B1U, 0xAB710D06U, 0xA6322BDFU, 0xA2F33668U,
    0xBCB4666DU, 0xB8757BDAU, 0xB5365D03U, 0xB1F740B4U,
};

namespace {

constexpr uint32_t kPoly = 0x04C11DB7U;

// Table k holds the remainder of a byte followed by k zero bytes.
struct SliceTables {
  uint32_t t[8][256];
};

constexpr SliceTables makeSliceTables() {
  SliceTables s{};
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPoly : r << 1;
    s.t[0][i] = r;
  }
  for (int k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i)
      s.t[k][i] = (s.t[k - 1][i] << 8) ^ s.t[0][s.t[k - 1][i] >> 24];
  return s;
}

constexpr SliceTables kSlice = makeSliceTables();

uint32_t bytewise(uint32_t v, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) v = kvr_crctab[((v >> 24) ^ p[i]) & 0xFF] ^ (v << 8);
  return v;
}

uint32_t sliced(uint32_t v, const unsigned char* p, size_t n) {
  const auto& t = kSlice.t;
  while (n >= 8) {
    const uint32_t a = v ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    v = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  return bytewise(v, p, n);
}

#if defined(__x86_64__)

// x^n modulo the polynomial, for the folding distances.
constexpr uint32_t xPowMod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000U) != 0 ? (r << 1) ^ kPoly : r << 1;
  return r;
}

// A 128-bit block X = H*x^64 + L moved n bits on: H*(x^(n+64) mod P) +
// L*(x^n mod P), congruent to X*x^n and no wider than 96 bits.
constexpr uint32_t kFold512Hi = xPowMod(576), kFold512Lo = xPowMod(512);
constexpr uint32_t kFold128Hi = xPowMod(192), kFold128Lo = xPowMod(128);

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Sixteen bytes in stream order as a 128-bit polynomial, first byte highest.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBlock(const unsigned char* p,
                                                                  __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// Needs n >= 64.
__attribute__((target("pclmul,ssse3"))) uint32_t folded(uint32_t v, const unsigned char* p,
                                                         size_t n) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i x0 = loadBlock(p, swap);
  __m128i x1 = loadBlock(p + 16, swap);
  __m128i x2 = loadBlock(p + 32, swap);
  __m128i x3 = loadBlock(p + 48, swap);
  // The running value is added to the first four bytes.
  x0 = _mm_xor_si128(x0, _mm_set_epi32(static_cast<int>(v), 0, 0, 0));
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), loadBlock(p, swap));
    x1 = _mm_xor_si128(fold(x1, k512), loadBlock(p + 16, swap));
    x2 = _mm_xor_si128(fold(x2, k512), loadBlock(p + 32, swap));
    x3 = _mm_xor_si128(fold(x3, k512), loadBlock(p + 48, swap));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (n >= 16) {
    x = _mm_xor_si128(fold(x, k128), loadBlock(p, swap));
    p += 16;
    n -= 16;
  }
  // What is left is congruent to the remainder: the last block as sixteen
  // message bytes, then the tail, through the tables from zero.
  unsigned char last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(x, swap));
  return sliced(sliced(0, last, sizeof last), p, n);
}

bool haveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return have;
}

#endif

}  // namespace

namespace kvr_crc_detail {

uint32_t crcBytewise(uint32_t v, const unsigned char* p, size_t n) { return bytewise(v, p, n); }
uint32_t crcSliced(uint32_t v, const unsigned char* p, size_t n) { return sliced(v, p, n); }

bool crcFoldedAvailable() {
#if defined(__x86_64__)
  return haveClmul();
#else
  return false;
#endif
}

uint32_t crcFolded(uint32_t v, const unsigned char* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 64 && haveClmul()) return folded(v, p, n);
#endif
  return sliced(v, p, n);
}

}  // namespace kvr_crc_detail

int kvr_crc_32(const unsigned char* data, int len, unsigned int* value) {
  if (data == nullptr) return 1;
  if (len < 1) return 2;
  if (value == nullptr) return 3;
  *value = kvr_crc_detail::crcFolded(*value, data, static_cast<size_t>(len));
  return 0;
}
