// The two decisions the producer takes for an object as it becomes a
// transaction item: whether and how its data is encrypted and with which key
// (prompting for the key when none is known), and whether a session acting
// for a named owner may back it up. Called on a producer thread; no lock of
// its own (the key ring takes its own).
#pragma once

#include <cstdint>

struct Attrib;
struct Sess_o;
struct TxnBlock;
struct fileSpec_t;
struct keyRingObject;

// TxnBlock::encryptType values.
constexpr uint8_t ENC_TYPE_NONE = 0;
constexpr uint8_t ENC_TYPE_DES56_CLIENT = 0x81;
constexpr uint8_t ENC_TYPE_AES128_CLIENT = 0x82;
constexpr uint8_t ENC_TYPE_DES56_SERVER = 0xc1;
constexpr uint8_t ENC_TYPE_AES128_SERVER = 0xc2;

// ENCRYPTIONTYPE values.
constexpr int ENC_ENCRYPTIONTYPE_DES56 = 0;
constexpr int ENC_ENCRYPTIONTYPE_AES128 = 1;

// Include/exclude answers of the encryption statements.
constexpr int ENC_IE_INCLUDE = 1;
constexpr int ENC_IE_EXCLUDE = 2;

constexpr int ENC_STATUS_KEY_PROMPT = 84;  // status callback code: prompt for the key
constexpr int ENC_FUNCMAP_SERVER_KEY = 40;  // function-map entry: server-generated keys
constexpr int ENC_FUNCMAP_KEY_KEPT = 33;    // function-map entry: inserts that keep the key
constexpr unsigned char ENC_SESS_CLIENT_KEY = 93;  // session text: the server-generated key text
constexpr unsigned char ENC_SESS_OWNER = 8;        // session text: the owner the session acts for

// What the decisions read of the producer and its session. The producer fills
// one per operation; a null function answers the sound way (no include
// statement matches, no function-map entry, empty texts, callback answer 140).
struct encNeedsCtx_t {
  int encryptKey;       // ENCRYPTKEY: KEY_ENCRYPTKEY_*
  int encryptionType;   // ENCRYPTIONTYPE: ENC_ENCRYPTIONTYPE_*
  int passwordAccess;   // PASSWORDACCESS: 0 prompt, 1 generate
  int runAsService;     // RUNASSERVICE
  int pswdAuthorized;   // the process may read and keep stored passwords
  uint32_t realUid;     // the process's real user id
  // The include/exclude answer for the encryption statements.
  int (*ieCheck)(void* ctx, const char* fullName, int isDir, int caseSensitive);
  int (*serverSupports)(void* ctx, Sess_o* sess, int funcMapEntry);  // 1 or 0
  const char* (*sessString)(void* ctx, Sess_o* sess, unsigned char id);
  // The backup status callback: 140 (or 0) goes on.
  int (*statusCallback)(void* ctx, int code, TxnBlock* item);
  void* ctx;
};

// Settles item->encryptType and item->keyRecord for the object. opName is
// "Backup" or "Archive" (trace lines only). 0: the item goes on, encrypted or
// not; else the code that rejects it. A key ring made here is returned in
// *ring; the caller deletes it once the item is accepted. A key typed at the
// prompt is never traced, and its buffer holds nothing once this returns.
int FulfillKeyPasswordNeeds(const encNeedsCtx_t* env, Sess_o* sess, keyRingObject** ring,
                            fileSpec_t* spec, TxnBlock* item, Attrib* attrib,
                            const char* opName);

// 1 when a session acting for an owner may back up the object: no owner,
// the object is the real user's, or its owner's name is the session's owner.
int AuthToBackup(const encNeedsCtx_t* env, Sess_o* sess, TxnBlock* item);
