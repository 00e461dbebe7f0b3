#include "common/enc/vyrcrypt.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "common/enc/cryptconst.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "vyr/vyrglobal.h"

static const char trSrcFile[] = "vyrcrypt.cpp";

namespace {

constexpr char kCipherName[] = "AES-128-CBC";
constexpr uint8_t kAesKeySize = 16;
// Beyond the input of one call: up to 15 bytes held over from earlier calls
// complete a block, and the last call adds a whole padding block.
constexpr uint32_t kMaxResidual = 15 + 16;

// The code of a failed library call: its mapped status, and a failure even
// when the library left the status at success.
int failed(const char* function) {
  int rc = vyrMapStatus(ctxP, function);
  return rc != 0 ? rc : RC_VYR_CALL_FAILED;
}

class VYRCrypt final : public Crypto {
 public:
  explicit VYRCrypt(int* rc) : Crypto(CRYPT_TYPE_AES, kAesKeySize, CRYPT_ENCR_AES) {
    *rc = construct();
    TRACE(TR_ENCRYPT, "VYRCrypt(): exiting with retcode %d\n", *rc);
  }
  ~VYRCrypt() override {
    cryptoCleanUp();
    memset(workKey_, 0, sizeof workKey_);
  }

  int cipherData(uint8_t direction, uint8_t* key, uint8_t* in, uint32_t inLen, uint8_t* out,
                 uint32_t* outLen) override {
    if (out == nullptr || outLen == nullptr) {
      TRACE(TR_ENCRYPT, "cipherData(): outBuff or outLenP is NULL! Returning RC_INVALID_PARM...\n");
      return RC_INVALID_PARM;
    }
    *outLen = 0;
    if (inLen == 0) return 0;
    // The library counts in int: a longer buffer would be cut short.
    if (key == nullptr || in == nullptr || inLen > INT_MAX - 2 * kAesKeySize)
      return RC_INVALID_PARM;
    int n1 = 0, n2 = 0;
    if (direction & 1) {
      if (VYRC_EVP_EncryptInit(ctxP, cipherCtx_, cipher_, key, CRYPT_AES_IV) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_EncryptInit failed\n");
        return failed("VYR_EVP_EncryptInit");
      }
      if (VYRC_EVP_CIPHER_CTX_set_padding(ctxP, cipherCtx_, 1) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_CIPHER_CTX_set_padding failed\n");
        return failed("VYR_EVP_CIPHER_CTX_set_padding");
      }
      if (VYRC_EVP_EncryptUpdate(ctxP, cipherCtx_, out, &n1, in, static_cast<int>(inLen)) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_EncryptUpdate failed\n");
        return failed("VYR_EVP_EncryptUpdate");
      }
      if (VYRC_EVP_EncryptFinal(ctxP, cipherCtx_, out + n1, &n2) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_EncryptFinal failed\n");
        return failed("VYR_EVP_EncryptFinal");
      }
    } else {
      if (VYRC_EVP_DecryptInit(ctxP, cipherCtx_, cipher_, key, CRYPT_AES_IV) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_DecryptInit failed\n");
        return failed("VYR_EVP_DecryptInit");
      }
      if (VYRC_EVP_DecryptUpdate(ctxP, cipherCtx_, out, &n1, in, static_cast<int>(inLen)) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_DecryptUpdate failed\n");
        return failed("VYR_EVP_DecryptUpdate");
      }
      if (VYRC_EVP_DecryptFinal(ctxP, cipherCtx_, out + n1, &n2) != 1) {
        TRACE(TR_ENCRYPT, "cipherData(): VYR_EVP_DecryptFinal failed\n");
        return failed("VYR_EVP_DecryptFinal");
      }
    }
    *outLen = static_cast<uint32_t>(n1 + n2);
    return 0;
  }

  int utEncKey(uint8_t* text, uint32_t textLen, uint8_t* keyOut) override {
    if (textLen == 0 || text == nullptr || keyOut == nullptr) return RC_INVALID_PARM;
    if (textLen > INT_MAX - 2 * kAesKeySize) return RC_INVALID_PARM;
    uint32_t size = blockSize_ + textLen;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]());
    if (!buf) return RC_NO_MEMORY;
    uint32_t n = 0;
    uint8_t deriveKey[kAesKeySize];
    memcpy(deriveKey, CRYPT_AES_DERIVE_KEY, sizeof deriveKey);
    int rc = cipherData(CRYPT_ENCRYPT, deriveKey, text, textLen, buf.get(), &n);
    if (rc == 0) {
      // The last cipher block depends on every byte of the text.
      memcpy(keyOut, buf.get() + n - kAesKeySize, kAesKeySize);
      TRACE(TR_ENCRYPT, "utEncKey(): A %d byte key enciphered into a %d byte buffer.\n",
            static_cast<int>(textLen), static_cast<int>(size));
    }
    memset(buf.get(), 0, size);
    return rc;
  }

  int utRandKey(uint8_t* keyOut) override { return utRand(keyOut, keySize_); }

  int utRand(uint8_t* buf, uint32_t len) override {
    if (buf == nullptr || len > INT_MAX) return RC_INVALID_PARM;
    if (len == 0) return 0;
    if (VYRC_RAND_bytes(ctxP, buf, static_cast<int>(len)) != 1) return failed("VYR_RAND_bytes");
    return 0;
  }

  int encDataInit(uint8_t direction, char* keyText) override {
    memset(workKey_, 0, sizeof workKey_);
    if (keyText == nullptr || keyText[0] == '\0') return RC_INVALID_PARM;
    int rc = utEncKey(reinterpret_cast<uint8_t*>(keyText), static_cast<uint32_t>(strlen(keyText)),
                      workKey_);
    if (rc != 0) return rc;
    direction_ = direction & 1;
    if (direction_ == CRYPT_DECRYPT) {
      if (VYRC_EVP_DecryptInit(ctxP, cipherCtx_, cipher_, workKey_, CRYPT_AES_IV) != 1) {
        TRACE(TR_ENCRYPT, "encDataInit(): VYR_EVP_DecryptInit failed\n");
        return failed("VYR_EVP_DecryptInit");
      }
    } else {
      if (VYRC_EVP_EncryptInit(ctxP, cipherCtx_, cipher_, workKey_, CRYPT_AES_IV) != 1) {
        TRACE(TR_ENCRYPT, "encDataInit(): VYR_EVP_EncryptInit failed\n");
        return failed("VYR_EVP_EncryptInit");
      }
      if (VYRC_EVP_CIPHER_CTX_set_padding(ctxP, cipherCtx_, 1) != 1) {
        TRACE(TR_ENCRYPT, "encDataInit(): VYR_EVP_CIPHER_CTX_set_padding failed\n");
        return failed("VYR_EVP_CIPHER_CTX_set_padding");
      }
    }
    encState_ = ENC_STATE_INIT;
    return 0;
  }

  int encData(int lastBuffer, uint8_t* in, uint32_t inLen, uint8_t* out,
              uint32_t* outLen) override {
    if (encState_ != ENC_STATE_INIT && encState_ != ENC_STATE_DATA) {
      TRACE(TR_ENCRYPT, "encData(): unexpected encState <%d>. Exiting...\n", encState_);
      return RC_UNEXPECTED;
    }
    encState_ = ENC_STATE_DATA;
    if ((in == nullptr && !lastBuffer) || out == nullptr || outLen == nullptr ||
        inLen > INT_MAX - 2 * kAesKeySize) {
      TRACE(TR_ENCRYPT, "encData(): invalid buffer\n");
      return RC_UNEXPECTED;
    }
    if (in == nullptr) inLen = 0;
    const bool enc = direction_ & 1;
    int n1 = 0, n2 = 0;
    if (inLen > 0) {
      if (TR_ENCRYPTDETAIL) printBuffer(in, inLen, 1, direction_);
      int ok =
          enc ? VYRC_EVP_EncryptUpdate(ctxP, cipherCtx_, out, &n1, in, static_cast<int>(inLen))
              : VYRC_EVP_DecryptUpdate(ctxP, cipherCtx_, out, &n1, in, static_cast<int>(inLen));
      if (ok != 1) {
        TRACE(TR_ENCRYPT, enc ? "encData(): VYR_EVP_EncryptUpdate failed\n"
                              : "encData(): VYR_EVP_DecryptUpdate failed\n");
        return failed(enc ? "VYR_EVP_EncryptUpdate" : "VYR_EVP_DecryptUpdate");
      }
    }
    if (lastBuffer) {
      int ok = enc ? VYRC_EVP_EncryptFinal(ctxP, cipherCtx_, out + n1, &n2)
                   : VYRC_EVP_DecryptFinal(ctxP, cipherCtx_, out + n1, &n2);
      if (ok != 1) {
        TRACE(TR_ENCRYPT, enc ? "encData(): VYR_EVP_EncryptFinal failed\n"
                              : "encData(): VYR_EVP_DecryptFinal failed\n");
        return failed(enc ? "VYR_EVP_EncryptFinal" : "VYR_EVP_DecryptFinal");
      }
      encState_ = ENC_STATE_DONE;
    }
    *outLen = static_cast<uint32_t>(n1 + n2);
    if (TR_ENCRYPTDETAIL && *outLen > 0) printBuffer(out, *outLen, 0, direction_);
    return 0;
  }

  int encDataTerm() override {
    if (encState_ == ENC_STATE_DONE) {
      encState_ = ENC_STATE_TERM;
      return 0;
    }
    TRACE(TR_ENCRYPT, "encDataTerm(): encrypt state is not yet encDone\n");
    encState_ = ENC_STATE_TERM_ERROR;
    return RC_UNEXPECTED;
  }

  uint32_t encGetMaxResLen() override { return kMaxResidual; }

  void cryptoCleanUp() override {
    if (cipherCtx_ == nullptr) return;
    VYRC_EVP_CIPHER_CTX_cleanup(ctxP, cipherCtx_);
    VYRC_EVP_CIPHER_CTX_free(ctxP, cipherCtx_);
    cipherCtx_ = nullptr;
  }

 private:
  int construct() {
    if (ctxP == nullptr) {
      TRACE(TR_ENCRYPT, "VYRCrypt(): the global ctxP has not been initialized! Loading VYR... \n");
      int rc = vyrGlobalInit();
      if (rc != 0) return rc;
      // Not to be used (TESTFLAGS NOAES): there is no library to call.
      if (ctxP == nullptr) return RC_VYR_LOAD_FAILED;
    }
    cipherCtx_ = VYRC_EVP_CIPHER_CTX_new(ctxP);
    if (cipherCtx_ == nullptr) return failed("VYR_EVP_CIPHER_CTX_new");
    VYRC_EVP_CIPHER_CTX_init(ctxP, cipherCtx_);
    int rc = vyrMapStatus(ctxP, "VYR_EVP_CIPHER_CTX_init");
    if (rc == 0) {
      cipher_ = VYRC_EVP_get_cipherbyname(ctxP, kCipherName);
      if (cipher_ == nullptr) rc = failed("VYR_EVP_get_cipherbyname");
    }
    if (rc != 0) {
      cryptoCleanUp();
      return rc;
    }
    keySize_ = static_cast<uint8_t>(VYRC_EVP_CIPHER_key_length(ctxP, cipher_));
    blockSize_ = static_cast<uint32_t>(VYRC_EVP_CIPHER_block_size(ctxP, cipher_));
    cipherType_ = VYRC_EVP_CIPHER_type(ctxP, cipher_);
    const char* sn = VYRC_OBJ_nid2sn(ctxP, cipherType_);
    TRACE(TR_ENCRYPT, "VYRCrypt(): cipher type %s, type %d, block_size %d\n",
          sn != nullptr ? sn : "?", cipherType_, static_cast<int>(blockSize_));
    // The cipher code relies on AES-128's sizes (keys of 16 bytes, blocks of 16).
    if (keySize_ != kAesKeySize || blockSize_ != kAesKeySize) {
      cryptoCleanUp();
      return RC_VYR_CALL_FAILED;
    }
    return 0;
  }

  uint8_t direction_ = CRYPT_DECRYPT;
  const void* cipher_ = nullptr;
  void* cipherCtx_ = nullptr;
  uint8_t workKey_[kAesKeySize] = {};
  int cipherType_ = 0;
  uint32_t blockSize_ = kAesKeySize;
};

}  // namespace

Crypto* vyrNewCrypto(uint8_t type, int* rc) {
  (void)type;
  int localRc = 0;
  if (rc == nullptr) rc = &localRc;
  VYRCrypt* c = new (std::nothrow) VYRCrypt(rc);
  if (c == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  if (*rc != 0) {
    delete c;
    return nullptr;
  }
  return c;
}
