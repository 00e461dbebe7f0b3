// The stored-password file "KVR.PWD": its location, its format, finding,
// replacing and deleting records, the run-time record keys, and mailing a new
// password. Called by the password access layer (common/ut/pswdf.h) and the
// trusted agent. Each record operation holds the process-wide file lock for its
// whole run; key making holds the key lock (the system's crypt is not reentrant).
#pragma once

#include <cstddef>

struct Sess_o;

// File layout. Lengths are unsigned 32-bit big-endian (SetFour/GetFour).
//
// | offset | size | content                                                    |
// |--------|------|------------------------------------------------------------|
// | 0      | 71   | header: catalogue message 11342, cut or zero-filled; never |
// |        |      | checked when read                                          |
// | 71     | ...  | records, one after another, up to the end of the file      |
//
// Record: a 23-byte record header, then five fields without terminators.
//
// | offset | size | content                                                    |
// |--------|------|------------------------------------------------------------|
// | 0      | 1    | record type (PSWD_TYPE_*)                                  |
// | 1      | 1    | magic 0xEF; a record whose magic differs ends the file     |
// | 2      | 1    | record version: 3 now, 1 for records still to convert      |
// | 3      | 4    | length of field 1                                          |
// | 7      | 4    | length of field 2                                          |
// | 11     | 4    | length of field 3                                          |
// | 15     | 4    | length of field 4                                          |
// | 19     | 4    | length of field 5                                          |
// | 23     | len1 | field 1: user id; version 3 holds "NULL"                   |
// |        | len2 | field 2: server name                                       |
// |        | len3 | field 3: node name                                         |
// |        | len4 | field 4: the node name enciphered with the record key      |
// |        | len5 | field 5: the password enciphered with the record key       |
//
// Saved copies of an older encryption-key password (type 1) carry one prefix
// byte before the server and node names: PSWD_PREFIX_V1KEY for the copy
// enciphered with the version-1 key, PSWD_PREFIX_CURKEY for the copy under the
// current key; readers ignore their version byte.
constexpr unsigned PSWD_HEADER_SIZE = 71;
constexpr unsigned PSWD_REC_TYPE = 0;
constexpr unsigned PSWD_REC_MAGIC = 1;
constexpr unsigned PSWD_REC_VERSION = 2;
constexpr unsigned PSWD_REC_LEN1 = 3;  // field n's length at PSWD_REC_LEN1 + 4 * (n - 1)
constexpr unsigned PSWD_REC_HEADER_SIZE = 23;
constexpr unsigned PSWD_FIELD_COUNT = 5;
constexpr unsigned char PSWD_MAGIC = 0xEF;
constexpr unsigned char PSWD_VERSION_1 = 1;
constexpr unsigned char PSWD_VERSION_3 = 3;
constexpr unsigned char PSWD_PREFIX_V1KEY = 1;
constexpr unsigned char PSWD_PREFIX_CURKEY = 2;
constexpr unsigned PSWD_HEADER_MSG = 11342;

// Record types.
constexpr unsigned char PSWD_TYPE_SERVER = 0;
constexpr unsigned char PSWD_TYPE_ENCRYPT = 1;
constexpr unsigned char PSWD_TYPE_TSA = 2;  // labelled only; never stored here

// What a reader takes of a field: fields 1 to 4 up to PSWD_FIELD_MAX bytes,
// the password up to PSWD_PSWD_MAX. A record with a longer field is never a
// match; it is kept as it is when the file is rewritten.
constexpr unsigned PSWD_FIELD_MAX = 67;
constexpr unsigned PSWD_PSWD_MAX = 64;
// Password output of a type 0 read: the password and its terminator.
constexpr unsigned PSWD_PSWD_OUT_SIZE = PSWD_PSWD_MAX + 1;
// Encryption-key output of a type 1 read: three slots, the current password
// then the saved copies; each holds at most PSWD_KEY_SLOT_SIZE - 1 characters.
constexpr unsigned PSWD_KEY_SLOT_SIZE = 64;
constexpr unsigned PSWD_KEY_OUT_SIZE = 3 * PSWD_KEY_SLOT_SIZE;

constexpr unsigned PSWD_KEY_SIZE = 16;  // record key; DES uses its first 8 bytes
constexpr const char PSWD_FILE_NAME[] = "KVR.PWD";
constexpr const char PSWD_DEFAULT_DIR[] = "/etc/xolt/";

// Catalogue messages of this unit.
constexpr unsigned PSWD_MSG_NO_AUTH_GENERATE = 1106;
constexpr unsigned PSWD_MSG_MAIL_NOT_STARTED = 1832;
constexpr unsigned PSWD_MSG_CANNOT_WRITE = 1834;
constexpr unsigned PSWD_MSG_MAIL_STATUS = 1836;
constexpr unsigned PSWD_MSG_CONVERTED = 2218;
constexpr unsigned PSWD_MSG_WRONG_NODE = 9180;
constexpr unsigned PSWD_MSG_MAIL_TEXT = 11332;

// A session's password-file context, built by pswdFIconstructor
// (common/ut/pswdf.h); this unit reads the file name, the mail program, the
// current key and its flag, and sets the key.
struct pswdFileInfo {
  char* fileName;     // room for 12 more characters (a per-server file name)
  char* mailProgram;  // null when no mail program is configured
  unsigned char currentKey[PSWD_KEY_SIZE];
  int (*getPassword)(Sess_o*);  // the session's own prompting routine
  long ownerUid;                // owner of the program file
  long ownerGid;
  int setUid;     // the program file carries the set-user-id bit
  int needTA;     // the file must be reached through the trusted agent
  int writePswd;  // write the session's password after sign-on
  int mailPswd;   // mail the new password after writing it
  int keyReady;   // currentKey has been made
};

// What this unit and the password access layer need of the layers above: the
// cipher of type 1, random bytes and the message catalogue. The start-up installs them
// (dsInstallPswdServices); until then records cannot be enciphered and messages go nowhere.
struct PsPswdServices {
  // Enciphers (direction 1) or deciphers (0) in[0, len) into out (len bytes)
  // with the 8-byte key: 0, or the cipher object's creation code.
  int (*cipher)(unsigned char direction, const unsigned char* key, const unsigned char* in,
                unsigned len, unsigned char* out);
  // Catalogue message msgNum with its inserts into out (size bytes,
  // terminated); 0 when the message cannot be had (out is then empty).
  int (*format)(char* out, size_t size, unsigned msgNum, ...);
  // Writes catalogue message msgNum to the error log, raising the global
  // return code to its level.
  void (*log)(unsigned msgNum, ...);
  // Shows catalogue message msgNum to the user.
  void (*show)(unsigned msgNum, ...);
  // len random bytes from a cipher object of the best usable type, whose
  // type goes to *cryptType: 0, or the cipher object's creation code.
  int (*random)(unsigned char* buf, unsigned len, unsigned char* cryptType);
};
// The installed services; null until the start-up installs them.
const PsPswdServices* psGetPswdServices();
void psSetPswdServices(const PsPswdServices* services);

// dir (PSWD_DEFAULT_DIR when null or empty), a '/' when it has none at its
// end, then PSWD_FILE_NAME, into out (size bytes). 0; 119 when it does not fit.
// fileOption is not used on this platform.
int psSetPswdFileOption(char* out, size_t size, const char* dir, const char* fileOption);

// The 16-byte record key made from text: two halves of eight characters of
// the system's DES-based crypt over a running product of the text's
// characters. 1; 0 (key zeroed) when the crypt fails or answers a result of
// the wrong length.
int psCreateCryptoKey(unsigned char* key, const char* text);
// The current key into fi from the node name; the key maker's result.
int psSetUpCryptoKey(pswdFileInfo* fi, const char* node);
// The version-1 key, from the cluster name on a cluster node, else from the
// host name: 1, or 0 when no name can be had.
int psGetCryptoKeyV1(unsigned char* key);

// Reads the password of a record type, server and node. Type 0 and 2: the
// password into pswdOut (PSWD_PSWD_OUT_SIZE bytes). Type 1: keyOut
// (PSWD_KEY_OUT_SIZE bytes, cleared first) gets the current password in its
// first slot and the saved copies behind it. A version-1 record is converted
// to version 3 on the spot, for type 1 only when convert is set. 0; 168 with
// an empty output when no usable record exists, without a context, or when
// the record was written under another node name (message 9180).
int psReadPswdFile(unsigned char type, unsigned char* keyOut, char* pswdOut, const char* node,
                   const char* server, pswdFileInfo* fi, const char* path, int convert);
// Replaces the record of a type, server and node with a version-3 record of
// the password (type 0: pswd, or keyPswd when pswd is empty; else keyPswd).
// The first change of a type 1 password keeps two saved copies of the old one.
// The new file is written beside the old one, synced and renamed over it, mode
// 0600 from its creation. 0; -1 without a context or when the directory or
// file cannot be made (message 1834); 165 when a write fails; 102 without
// memory; the cipher's code.
int psWritePswdFile(unsigned char type, const char* keyPswd, const char* pswd, const char* node,
                    const char* server, pswdFileInfo* fi, const char* path);
// Removes every record of a type, server and node; a file left without any
// record is removed. Nothing happens when the file cannot be read.
void psDeletePasswordRecord(unsigned char type, const char* node, const char* server,
                            const char* path);

// Mails catalogue message 11332 (server name and new password) through the
// context's mail program, from a child that takes the real group and user ids
// (each change checked; the mail is not sent when one fails) and is reaped.
// Failures of the mail program are logged (1832, 1836) by that child.
void psMailPswd(pswdFileInfo* fi, const char* newPswd, const char* server);

// Whether the encryption-key password may be kept without asking (see the
// password access layer); logs message 1106 when an authorised process lacks
// the generate mode.
int psCanUseEncryption(int pswdAuthorized, int passwordAccessGenerate, int encryptKeyNotPrompt);
int psEncryptionSupported();
