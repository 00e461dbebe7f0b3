// The stand-alone cipher and key calls: encipher a short text under a key,
// encipher or decipher a caller's buffer with a cipher of its choice, and
// derive 8- or 16-character key texts from a text. They need no session; a
// cipher call sets the library up for itself only when nothing has set it up.
#include <cstdio>
#include <cstring>

#include "api/common/apicall.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "apicipher.cpp";

namespace {

// The protected-text block of rvqEncryptEx and rvqDecryptEx.
constexpr uint32_t kTextBlock = 64;
// The modulus of the key derivation. Stored objects depend on the keys it
// gives: it never changes.
constexpr int32_t kKeyModulus = 99999989;
constexpr size_t kKeyText = 8;

// Wipes what the cipher calls held of a caller's text, past what the
// optimiser sees used.
void wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *b++ = 0;
}

// Sets the library up for one cipher call when nothing has: neither the
// caller (kvrSetUp) nor a session start. A session's implicit set-up serves
// the call as it is: a second set-up would only be refused.
class OwnSetUp {
 public:
  OwnSetUp() {
    if (globalSetup || optionsP != nullptr) return;
    rc_ = rvqSetUp(1, nullptr);
    own_ = rc_ == 0;
  }
  ~OwnSetUp() {
    if (own_) (void)rvqCleanUp(1);
  }
  OwnSetUp(const OwnSetUp&) = delete;
  OwnSetUp& operator=(const OwnSetUp&) = delete;
  int rc() const { return rc_; }

 private:
  int rc_ = 0;
  bool own_ = false;
};

// One cipherData call with a cipher of type; the first failing code.
int cipherOnce(uint8_t type, uint8_t direction, uint8_t* key, uint8_t* in, uint32_t inLen,
               uint8_t* out, uint32_t* outLen) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  if (c == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  rc = c->cipherData(direction, key, in, inLen, out, outLen);
  delete_Crypto(c);
  return rc;
}

// One pass of the key derivation over text, from h: each character, a signed
// byte, multiplies h in wrapping 32-bit arithmetic, and the product's signed
// remainder by the modulus is the new h.
int32_t keyPass(int32_t h, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const int32_t c = static_cast<int8_t>(*p);
    const int32_t product =
        static_cast<int32_t>(static_cast<uint32_t>(h) * static_cast<uint32_t>(c));
    h = product % kKeyModulus;
  }
  return h;
}

// The 8-character key text of h: "%8d", cut to 8 characters.
void keyText(int32_t h, uint8_t* out) {
  char buf[16];
  snprintf(buf, sizeof buf, "%8d", static_cast<int>(h));
  memcpy(out, buf, kKeyText);
  wipe(buf, sizeof buf);
}

int encryptWork(uint8_t* key, const char* clearText, uint8_t* out) {
  OwnSetUp setUp;
  if (setUp.rc() != 0) return setUp.rc();
  TRACE(TR_API, "Entered rvqEncryptEx\n");
  if (key == nullptr || clearText == nullptr || out == nullptr) return RC_INVALID_PARM;
  const size_t len = strnlen(clearText, kTextBlock + 1);
  // Only 1 to 64 characters fit the block and come back as they were.
  if (len == 0 || len > kTextBlock) return RC_INVALID_PARM;
  uint8_t work[kTextBlock + 1] = {};
  memcpy(work, clearText, len);
  memset(out, 0, kTextBlock + 1);
  uint32_t outLen = 0;
  const int rc = cipherOnce(CRYPT_TYPE_DES, CRYPT_ENCRYPT, key, work, kTextBlock, out, &outLen);
  wipe(work, sizeof work);
  TRACE(TR_API, "rvqEncryptEx Exit\n");
  return rc;
}

int decryptWork(uint8_t* key, uint8_t* in, uint8_t* out) {
  OwnSetUp setUp;
  if (setUp.rc() != 0) return setUp.rc();
  TRACE(TR_API, "Entered rvqDecryptEx\n");
  if (key == nullptr || in == nullptr || out == nullptr) return RC_INVALID_PARM;
  uint32_t outLen = 0;
  const int rc = cipherOnce(CRYPT_TYPE_DES, CRYPT_DECRYPT, key, in, kTextBlock, out, &outLen);
  // The block reads as the clear text: its padding zeros, then a terminator.
  out[rc == 0 && outLen <= kTextBlock ? outLen : 0] = '\0';
  TRACE(TR_API, "rvqDecryptEx Exit\n");
  return rc;
}

int cipherWork(uint8_t cryptoType, uint8_t direction, uint8_t* key, uint8_t* in, uint32_t inLen,
               uint8_t* out, uint32_t* outLen) {
  if (outLen != nullptr) *outLen = 0;
  TRACE(TR_API, "Entered rvqCipherEx\n");
  OwnSetUp setUp;
  if (setUp.rc() != 0) return setUp.rc();
  const int rc = cipherOnce(cryptoType, direction, key, in, inLen, out, outLen);
  TRACE(TR_API, "rvqCipherEx Exit\n");
  return rc;
}

}  // namespace

extern "C" {

kvrRC rvqEncryptEx(uint8_t* key, const char* clearText, uint8_t* out) {
  return apiCall("rvqEncryptEx", [&] { return encryptWork(key, clearText, out); },
                 apicall::Entry::own);
}

kvrRC rvqDecryptEx(uint8_t* key, uint8_t* in, uint8_t* out) {
  return apiCall("rvqDecryptEx", [&] { return decryptWork(key, in, out); }, apicall::Entry::own);
}

kvrRC rvqCipherEx(uint8_t cryptoType, uint8_t direction, uint8_t* key, uint8_t* in,
                  uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return apiCall(
      "rvqCipherEx",
      [&] { return cipherWork(cryptoType, direction, key, in, inLen, out, outLen); },
      apicall::Entry::own);
}

kvrRC rvqCreateDesKeyEx(uint8_t* out, const char* text) {
  return apiCall("rvqCreateDesKeyEx", [&]() -> int {
    if (out == nullptr) return RC_INVALID_PARM;
    keyText(keyPass(1, text != nullptr ? text : ""), out);
    return 0;
  });
}

kvrRC rvqCreateCryptoKeyEx(uint8_t* out, const char* text) {
  return apiCall("rvqCreateCryptoKeyEx", [&]() -> int {
    if (out == nullptr) return RC_INVALID_PARM;
    const char* t = text != nullptr ? text : "";
    int32_t h = keyPass(1, t);
    keyText(h, out);
    h = keyPass(h, t);
    keyText(h, out + kKeyText);
    return 0;
  });
}

}  // extern "C"
