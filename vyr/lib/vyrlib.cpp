// The crypto library libvyrlib.so over OpenSSL 3: every entry point of
// vyr/vyrentries.def, exported as METAC_<name> and called by the loader stub
// with the library context first. Built as a separate module, never linked
// into the programs. Each thread keeps its own last status (GetStatus).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "vyr/vyrabi.h"

// Declares the entry points from the list first. A definition below whose parameters differ from
// its list entry then conflicts with the declaration and does not compile, so list and code have
// to be changed together.
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) \
  extern "C" RET METAC_##NAME(void* lib VYR_TAIL PARAMS);
#include "vyr/vyrentries.def"
#undef VYR_ENTRY

namespace {

// Every entry point, so that the module cannot link while one is missing.
[[gnu::used]] void* const kEveryEntry[] = {
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) reinterpret_cast<void*>(&METAC_##NAME),
#include "vyr/vyrentries.def"
#undef VYR_ENTRY
};

constexpr char kVersion[] = "vyrlib 1.0";
// Minor codes for failures this library finds itself. Failures recorded by track carry OpenSSL's
// reason number in the same field, so a minor value means something only together with the major
// code and the text.
constexpr int kMinorUnknownValue = 1;
constexpr int kMinorNoFipsProvider = 2;
constexpr int kMinorNoMemory = 15;
constexpr int kMinorSelfTest = 20;

// The context behind the first argument of the entry points, created by lib_init and deleted by
// lib_cleanup. Most entry points ignore it. The fips member records what was set through this
// context, while the OpenSSL setting behind it applies to the default library context that the
// whole process shares.
struct LibCtx {
  char directory[VYR_PATH_MAX + 1];  // where the library was found
  bool fips;                         // FIPS approved mode is on
};

// Begins as OK, so a thread that has not called anything yet reads a valid status.
thread_local VYR_STATUS_t lastStatus = {VYR_MAJOR_OK, 0, "OK", 0};

void setStatus(int major, int minor, const char* desc) {
  lastStatus.major = major;
  lastStatus.minor = minor;
  lastStatus.mode = 0;
  // Longer texts are cut to the size of desc and still end with a zero byte.
  snprintf(lastStatus.desc, sizeof lastStatus.desc, "%s", desc);
}

void setOk() { setStatus(VYR_MAJOR_OK, 0, "OK"); }

// The status of an OpenSSL call that returns 1 on success: the error queue's
// latest entry describes a failure.
int track(int r, const char* what) {
  // Only exactly 1 is success; 0 and negative results are both recorded as failures but handed
  // back unchanged, so a caller can still tell them apart.
  if (r == 1) {
    setOk();
    return r;
  }
  // With an empty queue e is 0, the text has no reason part and the minor code becomes 0.
  unsigned long e = ERR_peek_last_error();
  char text[VYR_DESC_SIZE];
  if (e != 0) {
    char reason[200];
    ERR_error_string_n(e, reason, sizeof reason);
    snprintf(text, sizeof text, "%s failed: %s", what, reason);
  } else {
    snprintf(text, sizeof text, "%s failed", what);
  }
  // Empties the whole queue, so an old entry cannot explain a later failure. The price is that the
  // ERR entry points find nothing after a failure recorded here; its text is in the status
  // instead.
  ERR_clear_error();
  setStatus(VYR_MAJOR_BAD_CALL, static_cast<int>(ERR_GET_REASON(e)), text);
  return r;
}

// Records a status for calls that report failure by a null pointer, and passes the pointer
// through.
void* nonNull(void* p, const char* what) {
  track(p != nullptr ? 1 : 0, what);
  return p;
}

// These helpers give the untyped handles of the interface their OpenSSL types back. They check
// nothing and take no ownership: a handle of the wrong kind is not noticed here.
EVP_CIPHER_CTX* cctx(void* c) { return static_cast<EVP_CIPHER_CTX*>(c); }
EVP_MD_CTX* mctx(void* c) { return static_cast<EVP_MD_CTX*>(c); }
const EVP_CIPHER* ciph(const void* c) { return static_cast<const EVP_CIPHER*>(c); }
const EVP_MD* md(const void* m) { return static_cast<const EVP_MD*>(m); }
EVP_PKEY* pk(void* k) { return static_cast<EVP_PKEY*>(k); }
RSA* rsa(void* r) { return static_cast<RSA*>(r); }
DH* dh(void* d) { return static_cast<DH*>(d); }
DSA* dsa(void* d) { return static_cast<DSA*>(d); }
BIGNUM* bn(void* b) { return static_cast<BIGNUM*>(b); }
const BIGNUM* cbn(const void* b) { return static_cast<const BIGNUM*>(b); }

// Makes the number of one bits in each of the 8 key bytes odd by choosing the lowest bit, which
// DES does not use as key material. For 0x06 the upper bits hold two ones, so the low bit is set
// and the byte becomes 0x07; for 0x03 they hold one, so it becomes 0x02.
void oddParity(unsigned char* key) {
  for (int i = 0; i < 8; ++i) {
    unsigned char b = key[i] & 0xFE;
    key[i] = static_cast<unsigned char>(b | (__builtin_parity(b) ^ 1));
  }
}

// FIPS 197's AES-128 example block.
bool aesKnownAnswer() {
  static const unsigned char key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                        0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  static const unsigned char plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  static const unsigned char want[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                         0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return false;
  unsigned char out[32];
  int n = 0;
  // The chain stops at the first call that fails, and the context is freed either way. One full
  // block in ECB mode comes out of the update at once, so no final call is needed.
  bool good = EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
              EVP_EncryptUpdate(c, out, &n, plain, sizeof plain) == 1 && n == 16 &&
              memcmp(out, want, 16) == 0;
  EVP_CIPHER_CTX_free(c);
  return good;
}

}  // namespace

// ---- library control ----

extern "C" int METAC_GetStatus(void*, VYR_STATUS_t* status) {
  // A null pointer gives 0 and leaves the stored status alone. Reading does not reset it, so
  // asking twice gives the same answer.
  if (status == nullptr) return 0;
  *status = lastStatus;
  return 1;
}

// The two key texts are accepted and not used: this library has no keys of
// its own to unlock.
extern "C" void* METAC_lib_init(void*, VYR_STATUS_t* status, const char* directory, const char*,
                                const char*) {
  // The non-throwing form is used because an exception must not leave through the C interface; the
  // braces zero the members, so FIPS mode starts off.
  LibCtx* ctx = new (std::nothrow) LibCtx{};
  if (ctx == nullptr) {
    setStatus(VYR_MAJOR_RESOURCE, kMinorNoMemory, "Malloc failed");
  } else {
    // A null directory is stored as an empty string, and a path longer than VYR_PATH_MAX is cut.
    snprintf(ctx->directory, sizeof ctx->directory, "%s", directory != nullptr ? directory : "");
    setOk();
  }
  // Filled on both outcomes, so a caller that got null can read the reason from its own structure.
  if (status != nullptr) *status = lastStatus;
  return ctx;
}

// FIPS approved mode needs a FIPS provider; where none is installed the
// request is answered with a warning and the default provider stays in use.
extern "C" int METAC_SetValue(void* lib, int id, const char* value) {
  LibCtx* ctx = static_cast<LibCtx*>(lib);
  // The approved mode is the only value that can be set; the version can only be read.
  if (ctx == nullptr || id != VYR_FIPS_APPROVED_MODE || value == nullptr) {
    setStatus(VYR_MAJOR_BAD_CALL, kMinorUnknownValue, "Unknown value or no context");
    return 0;
  }
  // Anything but the exact text "on" switches the mode off, "ON" included. OpenSSL's setting is
  // touched only when this context had switched it on.
  if (strcmp(value, "on") != 0) {
    if (ctx->fips) EVP_default_properties_enable_fips(nullptr, 0);
    ctx->fips = false;
    setOk();
    return 1;
  }
  // Asks first whether the provider is there already, so it is loaded only when needed.
  if (!OSSL_PROVIDER_available(nullptr, "fips") && OSSL_PROVIDER_load(nullptr, "fips") == nullptr) {
    ERR_clear_error();
    // The return value is 1 although the mode was not set. A caller has to look at the status for
    // VYR_MAJOR_WARNING, or ask METAC_GetValue, to learn the difference.
    setStatus(VYR_MAJOR_WARNING, kMinorNoFipsProvider,
              "No FIPS provider is available; FIPS approved mode is not set");
    return 1;
  }
  // If OpenSSL refuses, the flag is not changed, so METAC_GetValue does not report a mode that
  // failed to start.
  if (track(EVP_default_properties_enable_fips(nullptr, 1), "FIPS approved mode") != 1) return 0;
  ctx->fips = true;
  return 1;
}

// Writes the version or "on"/"off" as text. A buffer that is too small gets a shortened text with
// its end mark, and the call still returns 1.
extern "C" int METAC_GetValue(void* lib, int id, char* buf, int len) {
  LibCtx* ctx = static_cast<LibCtx*>(lib);
  if (ctx == nullptr || buf == nullptr || len <= 0 ||
      (id != VYR_VERSION && id != VYR_FIPS_APPROVED_MODE)) {
    setStatus(VYR_MAJOR_BAD_CALL, kMinorUnknownValue, "Unknown value or no context");
    return 0;
  }
  if (id == VYR_VERSION)
    snprintf(buf, static_cast<size_t>(len), "%s (%s)", kVersion, OpenSSL_version(OPENSSL_VERSION));
  else
    snprintf(buf, static_cast<size_t>(len), "%s", ctx->fips ? "on" : "off");
  setOk();
  return 1;
}

// A thread needs no preparation, as its status comes into being by itself on first use; the call
// only resets it to OK.
extern "C" int METAC_Attach(void*) {
  setOk();
  return 1;
}

// Accepts a null context. The context must not be used afterwards, but the status still can be,
// since it belongs to the thread.
extern "C" int METAC_lib_cleanup(void* lib, VYR_STATUS_t* status) {
  delete static_cast<LibCtx*>(lib);
  setOk();
  if (status != nullptr) *status = lastStatus;
  return 1;
}

// Runs the AES comparison afresh on each call and needs no context. OpenSSL's queue is emptied on
// failure, and the fixed text replaces its reason.
extern "C" int METAC_SelfTest(void*) {
  if (aesKnownAnswer()) {
    setOk();
    return 1;
  }
  ERR_clear_error();
  setStatus(VYR_MAJOR_BAD_CALL, kMinorSelfTest, "AES-128 known answer test failed");
  return 0;
}

// Starting and stopping the memory check do nothing here except set the status to OK.
extern "C" int METAC_MemCheck_start(void*) {
  setOk();
  return 1;
}
extern "C" int METAC_MemCheck_stop(void*) {
  setOk();
  return 1;
}

// ---- look-up and digests ----

extern "C" const char* METAC_OBJ_nid2sn(void*, int nid) { return OBJ_nid2sn(nid); }
// An unknown name gives null and a failure status. The result belongs to OpenSSL and is not freed
// by the caller; the cast only serves nonNull, which takes a plain pointer.
extern "C" const void* METAC_EVP_get_cipherbyname(void*, const char* name) {
  return nonNull(const_cast<EVP_CIPHER*>(EVP_get_cipherbyname(name)), "EVP_get_cipherbyname");
}
extern "C" const void* METAC_EVP_get_digestbyname(void*, const char* name) {
  return nonNull(const_cast<EVP_MD*>(EVP_get_digestbyname(name)), "EVP_get_digestbyname");
}
extern "C" void* METAC_EVP_MD_CTX_new(void*) { return nonNull(EVP_MD_CTX_new(), "EVP_MD_CTX_new"); }
// Leaves the last status as it was, unlike the cipher context's counterpart, which sets it to OK.
extern "C" int METAC_EVP_MD_CTX_free(void*, void* c) {
  EVP_MD_CTX_free(mctx(c));
  return 1;
}
// The target must already exist. Copying lets a caller finish a digest of the data so far while
// the original goes on collecting.
extern "C" int METAC_EVP_MD_CTX_copy(void*, void* out, const void* in) {
  return track(EVP_MD_CTX_copy_ex(mctx(out), static_cast<const EVP_MD_CTX*>(in)),
               "EVP_MD_CTX_copy");
}
// The reset releases what the context holds, so it works only on one made by METAC_EVP_MD_CTX_new,
// not on raw memory. The same goes for the cipher context's init below.
extern "C" void METAC_EVP_MD_CTX_init(void*, void* c) { EVP_MD_CTX_reset(mctx(c)); }
extern "C" int METAC_EVP_MD_CTX_cleanup(void*, void* c) { return EVP_MD_CTX_reset(mctx(c)); }
extern "C" int METAC_EVP_MD_type(void*, const void* m) { return EVP_MD_get_type(md(m)); }
extern "C" int METAC_EVP_MD_size(void*, const void* m) { return EVP_MD_get_size(md(m)); }
extern "C" int METAC_EVP_MD_block_size(void*, const void* m) {
  return EVP_MD_get_block_size(md(m));
}
// Returns a borrowed pointer that the caller must not free.
extern "C" const void* METAC_EVP_MD_CTX_md(void*, const void* c) {
  return EVP_MD_CTX_get0_md(static_cast<const EVP_MD_CTX*>(c));
}
extern "C" int METAC_EVP_DigestInit(void*, void* c, const void* m) {
  return track(EVP_DigestInit_ex(mctx(c), md(m), nullptr), "EVP_DigestInit");
}
extern "C" int METAC_EVP_DigestUpdate(void*, void* c, const void* d, size_t n) {
  return track(EVP_DigestUpdate(mctx(c), d, n), "EVP_DigestUpdate");
}
// The output needs room for the digest's size, for example 32 bytes with SHA-256. The context is
// kept and can start another digest with a new init.
extern "C" int METAC_EVP_DigestFinal(void*, void* c, unsigned char* out, unsigned int* n) {
  return track(EVP_DigestFinal_ex(mctx(c), out, n), "EVP_DigestFinal");
}

// ---- symmetric ciphers ----

extern "C" void* METAC_EVP_CIPHER_CTX_new(void*) {
  return nonNull(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new");
}
extern "C" int METAC_EVP_CIPHER_CTX_free(void*, void* c) {
  EVP_CIPHER_CTX_free(cctx(c));
  setOk();
  return 1;
}
extern "C" void METAC_EVP_CIPHER_CTX_init(void*, void* c) {
  EVP_CIPHER_CTX_reset(cctx(c));
  setOk();
}
extern "C" int METAC_EVP_CIPHER_CTX_cleanup(void*, void* c) {
  return track(EVP_CIPHER_CTX_reset(cctx(c)), "EVP_CIPHER_CTX_cleanup");
}
// Has its place between an init that names the cipher and the one that brings the key, because the
// length belongs to the chosen cipher and decides how many key bytes are read.
extern "C" int METAC_EVP_CIPHER_CTX_set_key_length(void*, void* c, int n) {
  return track(EVP_CIPHER_CTX_set_key_length(cctx(c), n), "EVP_CIPHER_CTX_set_key_length");
}
extern "C" int METAC_EVP_CIPHER_CTX_set_padding(void*, void* c, int pad) {
  return track(EVP_CIPHER_CTX_set_padding(cctx(c), pad), "EVP_CIPHER_CTX_set_padding");
}
extern "C" int METAC_EVP_CIPHER_block_size(void*, const void* c) {
  return EVP_CIPHER_get_block_size(ciph(c));
}
extern "C" int METAC_EVP_CIPHER_key_length(void*, const void* c) {
  return EVP_CIPHER_get_key_length(ciph(c));
}
extern "C" int METAC_EVP_CIPHER_iv_length(void*, const void* c) {
  return EVP_CIPHER_get_iv_length(ciph(c));
}
// Gives the numeric identifier that METAC_OBJ_nid2sn turns into a short name.
extern "C" int METAC_EVP_CIPHER_type(void*, const void* c) { return EVP_CIPHER_get_type(ciph(c)); }
extern "C" const void* METAC_EVP_CIPHER_CTX_cipher(void*, const void* c) {
  return EVP_CIPHER_CTX_get0_cipher(static_cast<const EVP_CIPHER_CTX*>(c));
}
// Writes 8 random bytes and then fixes their parity, so the result already has the form
// METAC_DES_set_odd_parity would give. On failure it returns 0, whatever value OpenSSL gave.
extern "C" int METAC_DES_random_key(void*, unsigned char* key) {
  if (track(RAND_bytes(key, 8), "DES_random_key") != 1) return 0;
  oddParity(key);
  return 1;
}
extern "C" void METAC_DES_set_odd_parity(void*, unsigned char* key) { oddParity(key); }
// A null cipher, key or iv keeps what the context already has, which allows the init in two steps
// that a changed key length needs.
extern "C" int METAC_EVP_EncryptInit(void*, void* c, const void* t, const unsigned char* key,
                                     const unsigned char* iv) {
  return track(EVP_EncryptInit_ex(cctx(c), ciph(t), nullptr, key, iv), "EVP_EncryptInit");
}
// Only whole blocks come out: 20 bytes given to AES in CBC mode write 16 and keep 4 back, which
// the final call then pads to another 16. The output therefore needs room for up to a block more
// than the input of this call.
extern "C" int METAC_EVP_EncryptUpdate(void*, void* c, unsigned char* out, int* outLen,
                                       const unsigned char* in, int inLen) {
  return track(EVP_EncryptUpdate(cctx(c), out, outLen, in, inLen), "EVP_EncryptUpdate");
}
// With padding off there is nothing to fill up an incomplete block, so the call fails if the total
// was not a multiple of the block size.
extern "C" int METAC_EVP_EncryptFinal(void*, void* c, unsigned char* out, int* outLen) {
  return track(EVP_EncryptFinal_ex(cctx(c), out, outLen), "EVP_EncryptFinal");
}
extern "C" int METAC_EVP_DecryptInit(void*, void* c, const void* t, const unsigned char* key,
                                     const unsigned char* iv) {
  return track(EVP_DecryptInit_ex(cctx(c), ciph(t), nullptr, key, iv), "EVP_DecryptInit");
}
// With padding on, the last full block is held back because it may contain the padding: of 32
// bytes of AES-CBC input 16 come out here and the rest in the final call.
extern "C" int METAC_EVP_DecryptUpdate(void*, void* c, unsigned char* out, int* outLen,
                                       const unsigned char* in, int inLen) {
  return track(EVP_DecryptUpdate(cctx(c), out, outLen, in, inLen), "EVP_DecryptUpdate");
}
// Bad padding, often the first sign of a wrong key, is noticed only here, after earlier updates
// have already delivered output. That output should count only once this call returned 1.
extern "C" int METAC_EVP_DecryptFinal(void*, void* c, unsigned char* out, int* outLen) {
  return track(EVP_DecryptFinal_ex(cctx(c), out, outLen), "EVP_DecryptFinal");
}

// ---- envelopes and signatures ----

extern "C" int METAC_EVP_OpenInit(void*, void* c, const void* t, const unsigned char* ek, int ekLen,
                                  const unsigned char* iv, void* priv) {
  return track(EVP_OpenInit(cctx(c), ciph(t), ek, ekLen, iv, pk(priv)), "EVP_OpenInit");
}
extern "C" int METAC_EVP_OpenFinal(void*, void* c, unsigned char* out, int* outLen) {
  return track(EVP_OpenFinal(cctx(c), out, outLen), "EVP_OpenFinal");
}
extern "C" int METAC_EVP_SealInit(void*, void* c, const void* t, unsigned char** ek, int* ekLen,
                                  unsigned char* iv, void** pubKeys, int nPubKeys) {
  // OpenSSL returns the number of public keys on success, which track would take for a failure if
  // it were not 1. So the result is reduced to 1 or 0 for the status and the count handed back: 3
  // keys record OK and return 3, an error returns 0.
  int r = EVP_SealInit(cctx(c), ciph(t), ek, ekLen, iv, reinterpret_cast<EVP_PKEY**>(pubKeys),
                       nPubKeys);
  return track(r > 0 ? 1 : 0, "EVP_SealInit") == 1 ? r : 0;
}
extern "C" int METAC_EVP_SealFinal(void*, void* c, unsigned char* out, int* outLen) {
  return track(EVP_SealFinal(cctx(c), out, outLen), "EVP_SealFinal");
}
// The data must have gone through the digest calls on the same context before. The signature
// buffer needs the size METAC_EVP_PKEY_size gives for the key.
extern "C" int METAC_EVP_SignFinal(void*, void* c, unsigned char* sig, unsigned int* sigLen,
                                   void* key) {
  return track(EVP_SignFinal(mctx(c), sig, sigLen, pk(key)), "EVP_SignFinal");
}
// Returns OpenSSL's result directly: 1 for a match, 0 for a signature that does not match,
// negative for an error. Callers have to compare with 1, as a negative value also counts as true.
// The last status is not changed.
extern "C" int METAC_EVP_VerifyFinal(void*, void* c, const unsigned char* sig, unsigned int sigLen,
                                     void* key) {
  return EVP_VerifyFinal(mctx(c), sig, sigLen, pk(key));
}

// ---- Base64 ----

extern "C" void* METAC_EVP_ENCODE_CTX_new(void*) { return EVP_ENCODE_CTX_new(); }
extern "C" int METAC_EVP_ENCODE_CTX_free(void*, void* c) {
  EVP_ENCODE_CTX_free(static_cast<EVP_ENCODE_CTX*>(c));
  return 1;
}
extern "C" void METAC_EVP_EncodeInit(void*, void* c) {
  EVP_EncodeInit(static_cast<EVP_ENCODE_CTX*>(c));
}
extern "C" void METAC_EVP_EncodeUpdate(void*, void* c, unsigned char* out, int* outLen,
                                       const unsigned char* in, int inLen) {
  // The interface returns nothing, so a failure shows only as an output length of 0. That is also
  // the normal result while the input does not yet fill a line: 48 bytes make one line of 64
  // characters and a newline, so of 50 bytes 2 wait for the final call.
  if (EVP_EncodeUpdate(static_cast<EVP_ENCODE_CTX*>(c), out, outLen, in, inLen) != 1) *outLen = 0;
}
// Writes the bytes still held back, padded with '=' to a group of four, and a newline; 2 waiting
// bytes give 5 characters.
extern "C" void METAC_EVP_EncodeFinal(void*, void* c, unsigned char* out, int* outLen) {
  EVP_EncodeFinal(static_cast<EVP_ENCODE_CTX*>(c), out, outLen);
}
extern "C" void METAC_EVP_DecodeInit(void*, void* c) {
  EVP_DecodeInit(static_cast<EVP_ENCODE_CTX*>(c));
}
// The result has three meanings: 1 when more input may follow, 0 when the end of the data was
// seen, and -1 for invalid input. It is therefore not put through track.
extern "C" int METAC_EVP_DecodeUpdate(void*, void* c, unsigned char* out, int* outLen,
                                      const unsigned char* in, int inLen) {
  return EVP_DecodeUpdate(static_cast<EVP_ENCODE_CTX*>(c), out, outLen, in, inLen);
}
extern "C" int METAC_EVP_DecodeFinal(void*, void* c, unsigned char* out, int* outLen) {
  return EVP_DecodeFinal(static_cast<EVP_ENCODE_CTX*>(c), out, outLen);
}

// ---- random numbers ----

extern "C" int METAC_RAND_bytes(void*, unsigned char* buf, int len) {
  return track(RAND_bytes(buf, len), "RAND_bytes");
}
// Adds to the generator's state and does not replace it, so a fixed seed does not make the output
// repeatable.
extern "C" void METAC_RAND_seed(void*, const void* buf, int len) { RAND_seed(buf, len); }
extern "C" void METAC_GenerateRandomSeed(void*) { RAND_poll(); }

// ---- public keys and RSA ----

extern "C" int METAC_EVP_PKEY_decrypt(void*, unsigned char* out, const unsigned char* in, int inLen,
                                      void* key) {
  return EVP_PKEY_decrypt_old(out, in, inLen, pk(key));
}
extern "C" int METAC_EVP_PKEY_encrypt(void*, unsigned char* out, const unsigned char* in, int inLen,
                                      void* key) {
  return EVP_PKEY_encrypt_old(out, in, inLen, pk(key));
}
// Bits here, bytes in the size call below: a 2048-bit RSA key gives 2048 and 256.
extern "C" int METAC_EVP_PKEY_bits(void*, const void* k) {
  return EVP_PKEY_get_bits(static_cast<const EVP_PKEY*>(k));
}
extern "C" int METAC_EVP_PKEY_size(void*, const void* k) {
  return EVP_PKEY_get_size(static_cast<const EVP_PKEY*>(k));
}
extern "C" void* METAC_EVP_PKEY_new(void*) { return EVP_PKEY_new(); }
extern "C" void METAC_EVP_PKEY_free(void*, void* k) { EVP_PKEY_free(pk(k)); }
// The key object takes its own reference, so the caller still has to free the RSA handle. The get1
// call likewise returns a reference the caller must release with METAC_RSA_free.
extern "C" int METAC_EVP_PKEY_set1_RSA(void*, void* k, void* r) {
  return EVP_PKEY_set1_RSA(pk(k), rsa(r));
}
extern "C" void* METAC_EVP_PKEY_get1_RSA(void*, void* k) { return EVP_PKEY_get1_RSA(pk(k)); }
// Moves *in past the bytes it used, so the caller needs a copy of the pointer to free the buffer
// later. The other d2i calls in this library behave the same, and null means the data could not be
// parsed.
extern "C" void* METAC_d2i_PrivateKey(void*, int type, void** out, const unsigned char** in,
                                      long len) {
  return d2i_PrivateKey(type, reinterpret_cast<EVP_PKEY**>(out), in, len);
}
extern "C" void* METAC_d2i_PublicKey(void*, int type, void** out, const unsigned char** in,
                                     long len) {
  return d2i_PublicKey(type, reinterpret_cast<EVP_PKEY**>(out), in, len);
}
extern "C" void* METAC_RSA_new(void*) { return RSA_new(); }
// The last two parameters, a callback and its argument in the interface, are ignored. Any failure
// frees the unfinished key and returns null; the exponent is freed in both cases because the key
// holds its own copy.
extern "C" void* METAC_RSA_generate_key(void*, int bits, unsigned long exponent, void*, void*) {
  RSA* r = RSA_new();
  BIGNUM* e = BN_new();
  if (r == nullptr || e == nullptr || BN_set_word(e, exponent) != 1 ||
      RSA_generate_key_ex(r, bits, e, nullptr) != 1) {
    RSA_free(r);
    r = nullptr;
  }
  BN_free(e);
  return r;
}
// Gives 1 for a consistent key, 0 for one that is not and -1 when the check itself failed, so only
// 1 may be taken as good.
extern "C" int METAC_RSA_check_key(void*, const void* r) {
  return RSA_check_key(static_cast<const RSA*>(r));
}
extern "C" void METAC_RSA_free(void*, void* r) { RSA_free(rsa(r)); }
extern "C" int METAC_RSA_private_encrypt(void*, int len, const unsigned char* from,
                                         unsigned char* to, void* r, int padding) {
  return RSA_private_encrypt(len, from, to, rsa(r), padding);
}
extern "C" int METAC_RSA_private_decrypt(void*, int len, const unsigned char* from,
                                         unsigned char* to, void* r, int padding) {
  return RSA_private_decrypt(len, from, to, rsa(r), padding);
}
extern "C" int METAC_RSA_public_encrypt(void*, int len, const unsigned char* from,
                                        unsigned char* to, void* r, int padding) {
  return RSA_public_encrypt(len, from, to, rsa(r), padding);
}
extern "C" int METAC_RSA_public_decrypt(void*, int len, const unsigned char* from,
                                        unsigned char* to, void* r, int padding) {
  return RSA_public_decrypt(len, from, to, rsa(r), padding);
}
// With a null out it only returns the length needed. With a buffer it writes there and moves *out
// behind the data, so the start has to be remembered separately; the other i2d calls follow the
// same pattern.
extern "C" int METAC_i2d_RSAPrivateKey(void*, const void* r, unsigned char** out) {
  return i2d_RSAPrivateKey(static_cast<const RSA*>(r), out);
}
extern "C" int METAC_i2d_RSAPublicKey(void*, const void* r, unsigned char** out) {
  return i2d_RSAPublicKey(static_cast<const RSA*>(r), out);
}

// ---- the error queue ----

extern "C" unsigned long METAC_ERR_get_error(void*) { return ERR_get_error(); }
extern "C" unsigned long METAC_ERR_peek_error(void*) { return ERR_peek_error(); }
extern "C" unsigned long METAC_ERR_peek_last_error(void*) { return ERR_peek_last_error(); }
// With a null buffer the text goes into a static one that the next such call overwrites; the
// variant with a length avoids this and cuts the text to fit.
extern "C" char* METAC_ERR_error_string(void*, unsigned long e, char* buf) {
  return ERR_error_string(e, buf);
}
extern "C" void METAC_ERR_error_string_n(void*, unsigned long e, char* buf, size_t len) {
  ERR_error_string_n(e, buf, len);
}
extern "C" const char* METAC_ERR_lib_error_string(void*, unsigned long e) {
  return ERR_lib_error_string(e);
}
// Error codes no longer name a function.
extern "C" const char* METAC_ERR_func_error_string(void*, unsigned long) { return nullptr; }
extern "C" const char* METAC_ERR_reason_error_string(void*, unsigned long e) {
  return ERR_reason_error_string(e);
}
// Empties OpenSSL's queue only; the status that METAC_GetStatus returns is kept.
extern "C" void METAC_ERR_clear_error(void*) { ERR_clear_error(); }
// A thread's error state is released when the thread ends.
extern "C" void METAC_ERR_remove_state(void*, unsigned long) {}

// ---- Diffie-Hellman ----

extern "C" int METAC_EVP_PKEY_set1_DH(void*, void* k, void* d) {
  return EVP_PKEY_set1_DH(pk(k), dh(d));
}
extern "C" void* METAC_EVP_PKEY_get1_DH(void*, void* k) { return EVP_PKEY_get1_DH(pk(k)); }
extern "C" void* METAC_DH_new(void*) { return DH_new(); }
extern "C" int METAC_DH_generate_key(void*, void* d) { return DH_generate_key(dh(d)); }
// A result of 1 just says that the check was carried out. Problems found are reported as bits in
// codes, so parameters are good only when the call returns 1 and codes is 0.
extern "C" int METAC_DH_check(void*, const void* d, int* codes) {
  return DH_check(static_cast<const DH*>(d), codes);
}
extern "C" void METAC_DH_free(void*, void* d) { DH_free(dh(d)); }
extern "C" int METAC_DH_size(void*, const void* d) { return DH_size(static_cast<const DH*>(d)); }
// The buffer needs METAC_DH_size bytes, but the result can be shorter because leading zero bytes
// of the secret are left out. Use the returned length, and take -1 as failure.
extern "C" int METAC_DH_compute_key(void*, unsigned char* key, const void* peerPub, void* d) {
  return DH_compute_key(key, cbn(peerPub), dh(d));
}
// Searches for a new prime, which can take long for large lengths. The two trailing parameters are
// ignored, and a failed search returns null with nothing left to free.
extern "C" void* METAC_DH_generate_parameters(void*, int primeLen, int generator, void*, void*) {
  DH* d = DH_new();
  if (d != nullptr && DH_generate_parameters_ex(d, primeLen, generator, nullptr) != 1) {
    DH_free(d);
    d = nullptr;
  }
  return d;
}
// Borrowed from the DH object and gone when that is freed; null as long as no key was generated or
// loaded.
extern "C" const void* METAC_DH_get_PublicKey(void*, const void* d) {
  return DH_get0_pub_key(static_cast<const DH*>(d));
}
extern "C" void* METAC_d2i_DHparams(void*, void** out, const unsigned char** in, long len) {
  return d2i_DHparams(reinterpret_cast<DH**>(out), in, len);
}
extern "C" int METAC_i2d_DHparams(void*, const void* d, unsigned char** out) {
  return i2d_DHparams(static_cast<const DH*>(d), out);
}

// ---- DSA ----

extern "C" int METAC_EVP_PKEY_set1_DSA(void*, void* k, void* d) {
  return EVP_PKEY_set1_DSA(pk(k), dsa(d));
}
extern "C" void* METAC_EVP_PKEY_get1_DSA(void*, void* k) { return EVP_PKEY_get1_DSA(pk(k)); }
// Makes a separate DH object from the DSA values, which the caller frees with METAC_DH_free.
extern "C" void* METAC_DSA_dup_DH(void*, const void* d) {
  return DSA_dup_DH(static_cast<const DSA*>(d));
}
// Expects a finished digest and does not hash anything itself. The signature's length varies from
// call to call, so the buffer needs METAC_DSA_size bytes and sigLen tells how many were used.
extern "C" int METAC_DSA_sign(void*, int type, const unsigned char* digest, int digestLen,
                              unsigned char* sig, unsigned int* sigLen, void* d) {
  return DSA_sign(type, digest, digestLen, sig, sigLen, dsa(d));
}
// As with METAC_EVP_VerifyFinal, 1 is a match, 0 a mismatch and -1 an error.
extern "C" int METAC_DSA_verify(void*, int type, const unsigned char* digest, int digestLen,
                                const unsigned char* sig, int sigLen, void* d) {
  return DSA_verify(type, digest, digestLen, sig, sigLen, dsa(d));
}
extern "C" int METAC_DSA_size(void*, const void* d) { return DSA_size(static_cast<const DSA*>(d)); }
extern "C" void* METAC_DSA_new(void*) { return DSA_new(); }
extern "C" void METAC_DSA_free(void*, void* d) { DSA_free(dsa(d)); }
// The object must already have its parameters, either generated by the call below or read by
// METAC_d2i_DSAparams.
extern "C" int METAC_DSA_generate_key(void*, void* d) { return DSA_generate_key(dsa(d)); }
// Gives an object with parameters but no key yet. The last two arguments are ignored, and on
// failure the object is freed and null returned.
extern "C" void* METAC_DSA_generate_parameters(void*, int bits, unsigned char* seed, int seedLen,
                                               int* counter, unsigned long* h, void*, void*) {
  DSA* d = DSA_new();
  if (d != nullptr &&
      DSA_generate_parameters_ex(d, bits, seed, seedLen, counter, h, nullptr) != 1) {
    DSA_free(d);
    d = nullptr;
  }
  return d;
}
extern "C" void* METAC_d2i_DSAparams(void*, void** out, const unsigned char** in, long len) {
  return d2i_DSAparams(reinterpret_cast<DSA**>(out), in, len);
}
extern "C" int METAC_i2d_DSAparams(void*, const void* d, unsigned char** out) {
  return i2d_DSAparams(static_cast<const DSA*>(d), out);
}
extern "C" void* METAC_d2i_DSAPublicKey(void*, void** out, const unsigned char** in, long len) {
  return d2i_DSAPublicKey(reinterpret_cast<DSA**>(out), in, len);
}
extern "C" int METAC_i2d_DSAPublicKey(void*, const void* d, unsigned char** out) {
  return i2d_DSAPublicKey(static_cast<const DSA*>(d), out);
}
extern "C" void* METAC_d2i_DSAPrivateKey(void*, void** out, const unsigned char** in, long len) {
  return d2i_DSAPrivateKey(reinterpret_cast<DSA**>(out), in, len);
}
extern "C" int METAC_i2d_DSAPrivateKey(void*, const void* d, unsigned char** out) {
  return i2d_DSAPrivateKey(static_cast<const DSA*>(d), out);
}
// Reads the general public key structure that names its algorithm, unlike the DSAPublicKey pair
// above; data written by one pair is not meant for the other.
extern "C" void* METAC_d2i_DSA_PUBKEY(void*, void** out, const unsigned char** in, long len) {
  return d2i_DSA_PUBKEY(reinterpret_cast<DSA**>(out), in, len);
}
extern "C" int METAC_i2d_DSA_PUBKEY(void*, const void* d, unsigned char** out) {
  return i2d_DSA_PUBKEY(static_cast<const DSA*>(d), out);
}

// ---- big numbers, HMAC, the rest ----

extern "C" int METAC_BN_bn2bin(void*, const void* b, unsigned char* out) {
  return BN_bn2bin(cbn(b), out);
}
// With a null b a new number is created, which the caller has to free; otherwise b is overwritten
// and returned.
extern "C" void* METAC_BN_bin2bn(void*, const unsigned char* in, int len, void* b) {
  return BN_bin2bn(in, len, bn(b));
}
// Counts without leading zeros: 256 needs 9 bits and zero gives 0.
extern "C" int METAC_BN_num_bits(void*, const void* b) { return BN_num_bits(cbn(b)); }
extern "C" void* METAC_BN_new(void*) { return BN_new(); }
// Wipes the value before releasing it, as numbers from private keys need.
extern "C" void METAC_BN_clear_free(void*, void* b) { BN_clear_free(bn(b)); }
extern "C" void METAC_RSA_blinding_off(void*, void* r) { RSA_blinding_off(rsa(r)); }
extern "C" int METAC_EVP_CIPHER_CTX_ctrl(void*, void* c, int type, int arg, void* ptr) {
  return EVP_CIPHER_CTX_ctrl(cctx(c), type, arg, ptr);
}
extern "C" int METAC_RSA_size(void*, const void* r) { return RSA_size(static_cast<const RSA*>(r)); }
extern "C" void* METAC_BN_CTX_new(void*) { return BN_CTX_new(); }
extern "C" void METAC_BN_CTX_free(void*, void* c) { BN_CTX_free(static_cast<BN_CTX*>(c)); }
// Computes a to the power p modulo m into r, with c as scratch space: 3, 4 and 5 give 81 mod 5 =
// 1.
extern "C" int METAC_BN_mod_exp(void*, void* r, const void* a, const void* p, const void* m,
                                void* c) {
  return BN_mod_exp(bn(r), cbn(a), cbn(p), cbn(m), static_cast<BN_CTX*>(c));
}
extern "C" void* METAC_HMAC_CTX_new(void*) { return HMAC_CTX_new(); }
extern "C" void METAC_HMAC_CTX_free(void*, void* c) { HMAC_CTX_free(static_cast<HMAC_CTX*>(c)); }
// A null key together with a null digest starts again with those set before. This call, the update
// and the final return nothing, so a failure in them is not reported to the caller.
extern "C" void METAC_HMAC_Init(void*, void* c, const void* key, int len, const void* m) {
  HMAC_Init_ex(static_cast<HMAC_CTX*>(c), key, len, md(m), nullptr);
}
extern "C" void METAC_HMAC_Update(void*, void* c, const unsigned char* data, size_t len) {
  HMAC_Update(static_cast<HMAC_CTX*>(c), data, len);
}
extern "C" void METAC_HMAC_Final(void*, void* c, unsigned char* out, unsigned int* len) {
  HMAC_Final(static_cast<HMAC_CTX*>(c), out, len);
}
// Either result may be null when it is not wanted; 17 divided by 5 gives quotient 3 and remainder
// 2.
extern "C" int METAC_BN_div(void*, void* quotient, void* rem, const void* num, const void* divisor,
                            void* c) {
  return BN_div(bn(quotient), bn(rem), cbn(num), cbn(divisor), static_cast<BN_CTX*>(c));
}
// Encodes everything in one go without newlines. Each started group of 3 bytes gives 4 characters,
// and a zero byte follows that is not counted: 10 bytes return 16 and need 17 bytes of room.
extern "C" int METAC_EVP_EncodeBlock(void*, unsigned char* out, const unsigned char* in, int len) {
  return EVP_EncodeBlock(out, in, len);
}
// The returned length is always a multiple of 3, because padding is decoded to zero bytes that are
// counted: "QQ==" returns 3 for a single byte of data. The caller has to subtract one for each '='
// at the end; -1 means invalid input.
extern "C" int METAC_EVP_DecodeBlock(void*, unsigned char* out, const unsigned char* in, int len) {
  return EVP_DecodeBlock(out, in, len);
}
