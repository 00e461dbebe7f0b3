// The password access layer: a session's password-file context, the
// per-server file name, and generated passwords. Called by the session layer's
// sign-on; pswdFMutex serialises building a context and reading the file
// through it against the process's other sessions.
#pragma once

#include "common/unxsvc/pspswd.h"

struct MutexDesc;

// Length and alphabet of a generated password.
constexpr unsigned PSWD_GEN_LENGTH = 63;
constexpr unsigned PSWD_GEN_MIN_LENGTH = 8;  // the least TEST_MINPWLENGTH may set
constexpr const char PSWD_GEN_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
constexpr unsigned PSWD_GEN_CHAR_COUNT = sizeof PSWD_GEN_CHARS - 1;
static_assert(PSWD_GEN_CHAR_COUNT == 41);
// Room a per-server file name needs behind a directory: eight digits, ".PWD".
constexpr unsigned PSWD_SERVER_NAME_ROOM = 12;

// Makes the mutex and installs it as the one the trusted agent's exchanges
// hold (taSetPswdFMutex); destroying withdraws it first.
void pswdFMutexInit();
void pswdFMutexDestroy();
MutexDesc* pswdFGetMutex();  // null before pswdFMutexInit

// A context in memory pool pool, cleared, then filled from the arguments: the
// file name copied with PSWD_SERVER_NAME_ROOM bytes to spare, the mail program
// only when not empty, the 16-byte current key. Null without memory. sess is
// not looked at.
pswdFileInfo* pswdFIconstructor(Sess_o* sess, int pool, const char* fileName,
                                const char* mailProgram, const unsigned char* key, int needTA,
                                int setUid, long ownerUid, long ownerGid, int keyReady);
int pswdFIgetneedTA(pswdFileInfo* fi);  // 0 for a null context
void pswdFIsetWritePswd(pswdFileInfo* fi);
void pswdFIsetMailPswd(pswdFileInfo* fi);
void pswdFIresetMailPswd(pswdFileInfo* fi);
void pswdFISetGetVer(pswdFileInfo* fi, int (*getPassword)(Sess_o*));

// When the context's file name is a directory (ends with '/'), appends the
// eight-digit hash of the server name (its first 64 bytes) and ".PWD", so
// that each server has a file of its own there; any other name is left alone.
void pswdFAddserverName(pswdFileInfo* fi, const char* serverName);

// A new password of PSWD_GEN_LENGTH characters of PSWD_GEN_CHARS (or the
// TEST_MINPWLENGTH value when that flag is on and the value lies from 8 to
// 63), terminated, into out (at least 64 bytes). 0, or the cipher object's
// creation code (out then empty).
int pswdFGeneratePswd(char* out);
