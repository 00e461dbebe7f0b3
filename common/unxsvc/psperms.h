// Process privileges and user identity: the running program's path, the
// process privilege record with the effective-user switch around privileged
// work, user and group id-to-name caches, and the local password check.
// The platform start-up builds the record; sign-on, the password file and the
// trusted-agent client read it. Locks: each id cache its own MutexDesc; the
// switch its own lock (the effective user id is one per process).
#pragma once

#include <sys/types.h>

// The process privilege record, all fields 32-bit, in this order.
struct extPerms {
  uid_t realUid;       // getuid
  gid_t realGid;       // getgid
  uid_t effUid;        // geteuid at start-up
  gid_t effGid;        // getegid at start-up
  uid_t fileUid;       // the privileged owner: the saved set-user-id at start-up
  gid_t fileGid;       // the saved set-group-id at start-up
  int switchCount;     // depth of psExtPEnable calls not yet undone
  int setUidOn;        // the program file has the set-user-id bit
  int needSwitch;      // the effective user id moves between real user and owner
  int pswdAuthorized;  // the process may read and write the password file itself
  int dropped;         // the effective user id was set to the real one at start-up
};
static_assert(sizeof(extPerms) == 44, "extPerms is eleven 32-bit fields");

// The full path of the running program, newly allocated (dsFree) into *out,
// taken from the kernel's record of the executed file, never from the name or
// PATH, which the caller controls. 0 and nothing written when name is null or
// empty; -1 when the path is not an executable regular file or cannot be read.
int psWhoAmI(const char* name, char** out);

// A new privilege record (dsFree) from the current ids and the program file at
// path; the path is cut at its last "/" so that it names the program's
// directory. The record becomes the process record that the functions below
// read. Null when memory runs out. Whoever frees the published record first
// withdraws it with psSetExtPerms(nullptr).
extPerms* psExtPConstructor(char* path);
// Publishes rec (not owned, may be null) as the process record; returns the
// previous one.
extPerms* psSetExtPerms(extPerms* rec);
extPerms* psGetExtPerms();

// With need-switch and a nesting count of 0: the effective user id becomes
// the owner's (errno kept) and the result is 1. Otherwise 0. With need-switch
// the count goes up by one.
int psExtPEnable();
// With need-switch and a nesting count of 1: the effective user id returns to
// the real user (errno kept) and the result is 1. Otherwise 0. With
// need-switch the count goes down by one (never below 0).
int psExtPDisable();
// The password-authorised field; 0 without a record.
int psGetpswdA();
// Sets the password-authorised field (the administrative client does at start).
void psSetpswdA();

// ---- Id-to-name caches ----
// A name buffer holds PS_ID_NAME_MAX + 1 characters (common/unx/idnames.h).
constexpr int ID_KIND_USER = 0;
constexpr int ID_KIND_GROUP = 1;
constexpr int ID_CACHE_MAX = 128;  // names kept per kind

struct idObjPriv_t;
struct idObject_t {
  // 0 and the name in out; 109 for a null object or buffer or another kind;
  // 102 when the name cannot be cached. Cached in most-recently-used order.
  int (*idObjGetName)(idObject_t* obj, unsigned id, char* out, int kind);
  idObjPriv_t* priv;
};

// Null when memory or the mutex cannot be had.
idObject_t* new_idObject();
// Frees every cached name; a null object is ignored.
void delete_idObject(idObject_t* obj);
int idObjGetName(idObject_t* obj, unsigned id, char* out, int kind);
// One lookup without a cache: 0; 109 for a null buffer or a kind other than 0, 1.
int GetSingleIDName(unsigned id, char* out, int kind);

// 0 when the check passes; 109 for a null name. With a password: 928 when the
// real user is not the superuser or the password does not match, 212 for an
// unknown user. Without one: 0 for a known user, 212 otherwise.
int psVerifyLocalUsernamePassword(const char* user, const char* password);

// Copies the interface library's default directory, cut to size - 1.
void psGetApiPath(char* buf, int size);
// Returns the server name unchanged.
char* psGetServerName(char* serverOption, char* serverName);

// Common shut-down: retires the stat-with-time-out thread, then undoes the
// platform start-up (psUnInitialization).
void psCleanUpatExit();
