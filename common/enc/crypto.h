// The cipher object: the one interface through which the system enciphers
// object data, passwords, the stored-password file and client-to-client
// buffers. new_Crypto picks the implementation by type: DES-56 in cipher block
// chaining here, AES-128 through the run-time crypto library. An object belongs
// to one thread at a time; no lock.
#pragma once

#include <cstdint>

// Cipher types (bits of an encryption-type byte) and the data-encryption codes
// that the backup side records for an enciphered object.
constexpr uint8_t CRYPT_TYPE_BEST = 0;
constexpr uint8_t CRYPT_TYPE_DES = 1;
constexpr uint8_t CRYPT_TYPE_AES = 2;
constexpr uint8_t CRYPT_ENCR_DES = 0x81;
constexpr uint8_t CRYPT_ENCR_AES = 0x82;

// Directions of cipherData, encDataInit and printBuffer.
constexpr uint8_t CRYPT_DECRYPT = 0;
constexpr uint8_t CRYPT_ENCRYPT = 1;

// Streaming states.
constexpr uint8_t ENC_STATE_INIT = 100;
constexpr uint8_t ENC_STATE_DATA = 101;
constexpr uint8_t ENC_STATE_DONE = 102;  // "encDone": the last buffer was processed
constexpr uint8_t ENC_STATE_TERM = 103;
constexpr uint8_t ENC_STATE_TERM_ERROR = 104;

class Crypto {
 public:
  virtual ~Crypto() = default;
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;

  // One-shot: enciphers (direction 1) or deciphers (0) in[0, inLen) into out
  // with a binary key of getKeySize() bytes; *outLen = inLen. 109 for a null
  // out or outLen.
  virtual int cipherData(uint8_t direction, uint8_t* key, uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLen) = 0;
  // A binary key of getKeySize() bytes derived from text[0, textLen); 109
  // for an empty text, 102 without memory.
  virtual int utEncKey(uint8_t* text, uint32_t textLen, uint8_t* keyOut) = 0;
  virtual int utRandKey(uint8_t* keyOut) = 0;
  // len random bytes from the system's generator.
  virtual int utRand(uint8_t* buf, uint32_t len) = 0;
  // Streaming: encDataInit, encData any number of times with the last call
  // flagged, encDataTerm. 109 for an empty key text; 131 out of order.
  virtual int encDataInit(uint8_t direction, char* keyText) = 0;
  int encDataInit(uint8_t direction, wchar_t* keyText);
  virtual int encData(int lastBuffer, uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLen) = 0;
  virtual int encDataTerm() = 0;
  // Bytes an output buffer needs beyond the input length of one encData call.
  virtual uint32_t encGetMaxResLen() = 0;
  virtual void cryptoCleanUp() = 0;

  uint8_t getCryptoType() const { return cryptType_; }
  uint8_t getKeySize() const { return keySize_; }
  static uint8_t getKeySize(uint8_t type);
  uint8_t encGetEncrType() const { return encrType_; }
  uint8_t encGetState() const { return encState_; }

  // The key-check value stored with enciphered data: the same in every program.
  static uint32_t encChecksum(const uint8_t* buf, uint32_t len);
  // Dumps buf under TR_ENCRYPTDETAIL; before: 1 for the input, 0 the output.
  static void printBuffer(const uint8_t* buf, uint32_t len, int before, uint8_t direction);

 protected:
  Crypto(uint8_t type, uint8_t keySize, uint8_t encrType)
      : cryptType_(type), keySize_(keySize), encrType_(encrType) {}
  uint8_t cryptType_;
  uint8_t keySize_;
  uint8_t encrType_;
  uint8_t encState_ = 0;
};

// Type 0: the best usable cipher; 1 DES-56; 2 AES-128. Null with *rc set:
// 109 for a type with neither bit, 102 without memory, the crypto library's
// code when AES-128 cannot be had.
Crypto* new_Crypto(uint8_t type, int* rc);
// cryptoCleanUp, then frees the object; null is ignored.
void delete_Crypto(Crypto* c);
// Usable ciphers: 1 (DES-56) always, plus 2 while the crypto library is loaded.
uint8_t getEncryptionSupportMap();
