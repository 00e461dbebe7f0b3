// The encryption key ring: the process-wide list of the key texts known so
// far, and the key ring object through which one backup, restore or migration
// run takes keys from it, reads them from and saves them to the stored-password
// file. Called by the backup and restore engines and the session opening; every
// operation on the list holds the ring's nested mutex.
#pragma once

#include "common/unxsvc/pspswd.h"

struct Sess_o;
class clientOptions;

// A key text: up to 64 characters and the terminator.
constexpr unsigned KEY_TEXT_SIZE = 65;
constexpr unsigned KEY_TEXT_MAX = KEY_TEXT_SIZE - 1;

// ENCRYPTKEY values.
constexpr int KEY_ENCRYPTKEY_PROMPT = 0;
constexpr int KEY_ENCRYPTKEY_SAVE = 1;
constexpr int KEY_ENCRYPTKEY_GENERATE = 2;
// PASSWORDACCESS values.
constexpr unsigned KEY_PASSWORDACCESS_GENERATE = 1;

// Session text attributes the ring reads.
constexpr unsigned char KEY_SESS_SERVER_NAME = 34;
constexpr unsigned char KEY_SESS_HOST_NAME = 76;  // the record key is derived from it

// What the ring needs of the session layer. The session layer installs it; a
// slot left null (or no seam at all) answers the sound way: the thread's
// options object, no password-file context (nothing is read or stored), empty
// texts, and no answer from the trusted agent (RC_NOT_AVAILABLE).
struct keySessSeam_t {
  clientOptions* (*getOptions)(Sess_o* sess);
  pswdFileInfo* (*getPswdFileInfo)(Sess_o* sess);
  const char* (*getString)(Sess_o* sess, unsigned char id);
  // The session's password-encryption operation in the form that reaches the
  // trusted agent: with no input, flag 1 and the 16-byte record key it puts
  // the stored key texts (PSWD_KEY_OUT_SIZE bytes at most) into out and their
  // length into *outLen. 0 or an error code.
  int (*pswdEncrypt)(Sess_o* sess, const unsigned char* in, unsigned inLen, int flag,
                     const unsigned char* recordKey, unsigned char* out, unsigned* outLen);
};
// Installs seam (copied); null removes it. Called before other threads run.
void keySetSessSeam(const keySessSeam_t* seam);

struct keyRingPriv;

// One user's view of the ring, called as obj->operation(obj). The texts the
// operations return are the ring's own copies: the caller reads them at once
// and never frees them.
struct keyRingObject {
  // Adds the text in keyBuffer (which is then zeroed) to the ring and, in SAVE
  // and GENERATE mode, to the stored-password file; the ring's copy, or null.
  char* (*keyAddKeyToRing)(keyRingObject* obj);
  // The next key text to try, or null when there is none.
  char* (*keyGetKeyFromRing)(keyRingObject* obj);
  // Starts the walk over again and drops keys that never proved right (the
  // ring's last key stays).
  void (*keyResetKeyRing)(keyRingObject* obj);
  // Marks the key last handed out or added as proved right.
  void (*keySetKeyValid)(keyRingObject* obj);
  // A new object for another session with the same save and prompt flags.
  keyRingObject* (*keyDupKeyObject)(keyRingObject* obj, Sess_o* sess);

  int promptAllowed;  // 1 unless the creator said no prompting
  int save;           // 1 when ENCRYPTKEY is not PROMPT
  char* keyBuffer;    // KEY_TEXT_SIZE bytes: a typed key before keyAddKeyToRing
  int migrate;        // stored keys are read with conversion of old records
  keyRingPriv* priv;
};

// Makes the ring once (its mutex and an empty list); 0. Without a mutex there
// is no ring, and the objects then find and keep no keys.
int keyInitGlobalKeyRing();
// Zeroes and frees every key text and entry, destroys the mutex; harmless
// without a ring.
void keyDestroyGlobalKeyRing();
// 1 between keyInitGlobalKeyRing and keyDestroyGlobalKeyRing.
int keyGlobalKeyRingExists();

// encryptKey is the ENCRYPTKEY option, noPrompt the RUNASSERVICE option. Null
// with *rc 102 without memory; else *rc 0.
keyRingObject* new_keyRingObject(Sess_o* sess, int encryptKey, int noPrompt, int* rc);
// Zeroes and frees the object's buffers; the ring keeps its keys. Null is ignored.
void delete_keyRingObject(keyRingObject* obj);

// Once per process, at a session opening: reads the stored keys with
// conversion of old records. A failure to make the object leaves the process
// unmarked, so that the next opening tries again.
void migrateEncryptKey(Sess_o* sess);
