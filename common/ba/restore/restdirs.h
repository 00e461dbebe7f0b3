// The directories a restore list or a no-query stream restored and then
// writes into: each keeps its recorded owner, permissions, times and access
// control lists (its object byte stream) until everything below it is
// written, and gets them then, the deepest first. Applied before, a
// directory's default list would pass to the objects restored into it, and
// its recorded permissions could shut the restore out. Used by the verb
// loops of both restore roads; one list per loop and thread, no lock.
#pragma once

#include <cstdint>

struct Attrib;
struct RestoreData_t;
struct fileSpec_t;

struct RestDirList;

// Null when memory is short.
RestDirList* rcNewDirList();
// Frees the list without applying what it holds.
void rcDeleteDirList(RestDirList* dirs);

// Keeps the directory dest with its recorded attributes and its object byte
// stream stream[0, len) (len 0: it has no access lists). With dirs null the
// attributes go on at once (rcPutBackDir). 0, 102, or that outcome.
int rcKeepDir(RestDirList* dirs, const fileSpec_t* dest, const Attrib* attr, const uint8_t* stream,
              uint32_t len);
// The directory object rd restored: its destination, attributes and the
// stream the writer gathered for it, which rd gives up.
int rcKeepRestoredDir(RestDirList* dirs, RestoreData_t* rd);

// The recorded attributes on the directory dest: its stream first through
// the stream layer (owner, permissions and times, then the access and
// default lists), then owner, permissions and times again inside its
// directory as reached for the write. 0, or the first failure.
int rcPutBackDir(fileSpec_t* dest, Attrib* attr, const uint8_t* stream, uint32_t len);
// Puts back every kept directory, the deepest first (a directory after
// everything below it), and empties the list: 0, or the first failure (the
// others are still put back).
int rcPutBackDirs(RestDirList* dirs);
