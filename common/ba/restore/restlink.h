// Hard and symbolic links of restored objects: making a link beside its
// destination, removing a destination before a link takes its place, and
// linking the later members of a hard-link group on both restore roads.
// Called on the restore consumer's own thread; no lock beyond the shared
// replace setting's own.
#pragma once

#include <cstdint>

struct Attrib;
struct RestEntry_t;
struct RestoreData_t;
struct RestoreSpec_t;
struct fileSpec_t;

// Creates the symbolic link linkName pointing to target, the link made
// relative to its walked parent directory. 0, or -1 with the error number of
// the failed call in errno (ENOENT when a directory of linkName is missing).
int rpCreateSymlink(const char* target, const char* linkName, unsigned mode,
                    unsigned char generation);

// The code a failed symbolic-link creation reports for its error number;
// zeroLength selects the empty link text's code for ENAMETOOLONG.
int rlSymlinkCode(int err, int zeroLength);

// Removes the object at dest (not following a link at it or on the way):
// 0, also when nothing is there; RC_SESSION_FAILURE when dest's names hold
// "." or ".." parts or a delimiter in the file name; else the errno
// translation.
int rlUnlinkDest(fileSpec_t* dest);

// Makes member a hard link of target, both reached by walks that refuse
// links below their file spaces. over 0: member must not exist; over 1: the
// link is made beside member and renamed over it, so an existing object is
// replaced only by a complete link. 0; RC_SESSION_FAILURE for refused names;
// else -1 with the error number in *err.
int rlLinkDest(fileSpec_t* target, fileSpec_t* member, int over, int* err);

// A new specification of the entry's destination (the caller frees it).
fileSpec_t* GetDestName(const RestEntry_t* entry);

// The restore of one entry with its own data (the batch driver's per-object
// restore): 0, 143 retry, 907 retry after a mount, or a code.
typedef int (*rlRestoreOne_t)(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry);

// Classic road: links the members chained behind head once head was
// restored with headRc. A member that cannot be linked is restored with its
// own data through restoreOne. The result of the last member.
int HardLinkRestore(void* rObj, RestoreSpec_t* spec, RestEntry_t* head, int headRc,
                    rlRestoreOne_t restoreOne);

// No-query road: makes rd->destSpec a hard link of firstAlias, the
// destination of its group's first member. 0 or a code.
int HandleHardLink(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, fileSpec_t* firstAlias);

// Makes the symbolic link dest with text (len bytes) and the recorded
// attributes: reports restoring, removes an existing dest, creates the link
// (making missing directories once, never for an empty text, which the
// system refuses), gives it the recorded owner when run by the superuser and
// reports the outcome. 0 or a code.
int rlMakeSymlink(void* rObj, fileSpec_t* dest, const char* text, const Attrib* attr);
