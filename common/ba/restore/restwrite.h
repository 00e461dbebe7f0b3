// The restored-object writer: per-object restore state and the calls the
// restore verb loops make for every data verb. A new regular file is made in
// its directory without a name and given its name only when complete; every
// other object but a directory (and a new file where the file system cannot
// make one without a name) is written beside its destination under a
// temporary name and renamed to it when complete. A failed, skipped, aborted
// or killed restore so leaves nothing under the name but the old object or a
// whole new one; a later restore removes the temporaries that writers no
// longer running left. One RestoreData_t per verb loop and thread; no lock
// of its own.
#pragma once

#include <cstdint>

#include "common/enc/keyring.h"
#include "common/fio/fioattrib.h"
#include "common/fio/hlopen.h"

struct fileSpec_t;
struct RestoreSpec_t;
struct dcListItem_t;
class Crypto;

// Data verb codes the writer takes.
constexpr uint32_t RW_VERB_DATA = 7;
constexpr uint32_t RW_VERB_EXT_DATA = 0x100;
constexpr uint32_t RW_VERB_FRAMED_DATA = 0x200;
constexpr uint32_t RW_VERB_BEGIN_OBJ_DATA = 0x50;
constexpr uint32_t RW_VERB_END_OBJ_DATA = 0x51;
constexpr uint32_t RW_VERB_PARTIAL_OBJ_DATA = 0x52;
constexpr uint32_t RW_VERB_END_FRAMED_DATA = 0x300;
// Header lengths in front of a data verb's bytes.
constexpr uint32_t RW_SHORT_HDR_LEN = 4;
constexpr uint32_t RW_EXT_HDR_LEN = 12;
constexpr uint32_t RW_FRAMED_HDR_LEN = 51;

// The object data header as held in memory (the wire prefix is read by
// rcInitDataTransformer, resttransform.h).
struct FdbHdr {
  uint8_t version;
  uint8_t compression;
  uint8_t encryption;  // bit 7: a key-check value is present
  uint8_t build;
  uint8_t mod;
  uint32_t keyCheck;
};

// Key modes.
constexpr uint32_t RW_KEY_RING = 0;
constexpr uint32_t RW_KEY_TRANSPARENT = 1;
// Longest transparent key field the server may send, and longest key text.
constexpr uint32_t RW_KEY_FIELD_MAX = 80;
constexpr uint32_t RW_KEY_TEXT_MAX = KEY_TEXT_MAX;

struct RestoreData_t {
  uint32_t verbCode;
  uint8_t* verbP;  // the received verb, set by the verb loop
  uint32_t verbLen;
  int32_t bExtVerb;
  uint32_t verbHdrLen;  // 4 or 12
  uint32_t expandOutLen;
  uint8_t dataHdrLen;  // prefix bytes still to skip in this verb; 0 once written
  uint8_t* dataP;      // data of the current verb, after its header
  uint32_t dataLen;
  uint32_t expandState;
  uint32_t bytesWritten;
  int32_t bCompressed;
  Attrib objAttrib;
  void* ioHandle;  // the open object, not yet under its name; null when closed
  fileSpec_t* destSpec;
  fileSpec_t* tempSpec;  // the temporary name while ioHandle is open; null when in place
  int32_t bReplacing;    // an existing object is to be replaced at close
  // ioHandle is a new file without a name (tempSpec null), which the close
  // gives destSpec's name through unnamed.
  int32_t bUnnamed;
  HlUnnamed unnamed;
  // The owner, permissions and times the close set on the open descriptor,
  // reported by rcChgRestoredAttrib.
  HlAttribOnClose attribOnClose;
  int32_t bNeedOpen;
  int32_t bWriteData;
  int32_t bRestart;
  int32_t bSkipped;
  int32_t bReportStatus;
  int32_t bNoQuery;
  int32_t bSkipRest;
  int32_t bExpandPending;
  int32_t bKeyChecked;       // the key check ran (or could not) for this object
  int32_t bKeyNotChecked;    // too little data in the first verb for the check
  // This object's open: RR_MODE_* (restreplace.h), taken from the shared
  // setting before each open (rcSetOverWrite); a question's answer may
  // change it for this object alone.
  uint8_t replaceMode;
  FdbHdr* fdb;               // header of the current object; points into fdbStore
  FdbHdr fdbStore;
  uint8_t fdbRaw[12];        // fdbRaw[0, fdbHave) of a header split across verbs
  uint8_t fdbHave;
  int32_t bFdbPending;
  uint32_t keyMode;          // RW_KEY_*
  char transparentKey[RW_KEY_TEXT_MAX + 1];  // wiped by rcSetupRestData and rcDestroyRestData
  Crypto* cipher;            // decrypting cipher of the current object, owned
  int32_t bFirstBlock;       // no block of this object was decrypted yet
  // The directory written into: its times as they were before, put back
  // once the restore leaves it. parentKey is its full name.
  fileSpec_t* parentSpec;
  Attrib parentAttrib;
  char* parentKey;
  void* parentObj;           // restore object whose shared entry is held; null on the classic road
  // A component of a sub-file pair: the deciding one asks, the other follows.
  int32_t bSubFile;
  int32_t bSubFileDecides;
  dcListItem_t* subFileEntry;
  // Steady-clock microseconds when the object was set up or its last data
  // verb was reported: each data verb reports the time since, the time its
  // data took to arrive and the previous verb's to be written.
  int64_t dataMarkUsec;
  // A large object's data gathered for one write of up to 256 KiB (each
  // write costs the file system about as much per call as per byte):
  // pendBuf[0, pendLen) follows what the file holds. Written before the
  // object closes (rcFlushRestoreData), dropped with an abandoned object;
  // the buffer itself lives as long as the restore data.
  uint8_t* pendBuf;
  uint32_t pendLen;
  // A directory object is not opened for writing: its stream (its access
  // lists) is gathered whole into dirStream[0, dirStreamLen) while
  // bDirGather is set, for the verb loop to keep with the directory
  // (restdirs.h) until everything below it is written. A stream longer than
  // two access-list blocks of a buffered block's size fails with 150.
  int32_t bDirGather;
  uint8_t* dirStream;  // dirStreamCap bytes allocated
  uint32_t dirStreamLen;
  uint32_t dirStreamCap;
  // The directory last cleared of killed writers' temporaries (its full
  // name, up to and with the last delimiter), and when the verb loop began
  // (wall-clock nanoseconds): both outlive the object.
  char* sweptDir;
  int64_t restoreStartNsec;
  // sweptDir was made after the verb loop began: a name in it that the
  // no-query stream has not written yet is free unless someone else took it
  // since, which the link or rename that names the object finds.
  int32_t bSweptDirFresh;
  // The object's name was found free just before by the thread that hands
  // it over (rcHandNameFree): the open neither looks at the name nor
  // clears the directory again. The link that names the file still finds a
  // name taken since.
  int32_t bNameFree;
  // Asked by the close just before it names the object (links the file
  // without a name, or renames the temporary), on the closing thread: a
  // nonzero answer leaves the object unnamed, so that nothing of it stays,
  // and is the close's result. Null: named at once.
  int (*beforeName)(void* arg);
  void* beforeNameArg;
};

// One entry of the shared parent-directory list of a no-query restore:
// count is the number of other consumers writing into the directory.
struct RestParentAttr_t {
  char* key;
  fileSpec_t* spec;
  Attrib attr;
  uint32_t count;
};
// The list's item destructor (dsItemDestructor_t): the list owns its entries
// and must be made with it.
void rcFreeParentAttr(void* entry);

// Clears every per-object field (wiping the key), sets bReportStatus, copies
// the request's restart and no-query marks (spec may be null) and resets the
// status record's in-use marks and names. The directory being written into
// (parentSpec and its times) is kept for the next object.
void rcSetupRestData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
// Abandons an open object, frees what rcSetupRestData's fields hold, wipes the
// key, and leaves the directory being written into (its times go back).
void rcDestroyRestData(RestoreData_t* rd);

// The destination names a server supplied, refused unless every path part is
// a plain name below the file space and the file name is one part: 0 or 136.
int rcCheckDestName(const fileSpec_t* dest);
// Whether anything (a link included, never followed) holds the
// destination's name.
bool rcDestinationExists(fileSpec_t* dest);

// Opens destSpec for writing: a new regular file without a name in its
// directory where the name is free and the file system makes such files,
// else a new temporary beside it, created exclusively; 108 when the name is
// held and the replace mode is ask; 136 for a refused name; the file layer's
// code. The first object opened in a
// directory removes the temporaries there whose writers no longer run. A
// directory object is made (or taken as it is) and held
// (rcHoldRestoredDir), and its stream is gathered rather than written.
int rcOpenForRestore(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);
// Whether the object's data is going somewhere: a file open, or a
// directory's stream being gathered.
bool rcObjectOpen(const RestoreData_t* rd);
// While the objects below it are written, a restored directory (destSpec)
// stays closed to everyone but its owner: its recorded owner and times, of
// its recorded permissions the owner's alone (all of them for a restorer
// that is not the superuser, who must write into it), and no lists of its
// own. Its
// recorded group and other bits would open it before its access lists stand
// (the group bits then stand for the lists' mask), and a default list would
// pass its entries to what is restored into it. FIOChgAttrib's codes, 959,
// or the list removal's failure.
int rcHoldRestoredDir(RestoreData_t* rd);

// Consumes one data verb (also the end verb that flushes cipher and
// expander); cipher is the object's decrypting cipher or null.
int rcWriteFile(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* cipher,
                keyRingObject* keyRing);

// Writes the data rcWriteFile gathered for the open object, as a data
// verb's write would have (the same questions, the same outcome): 0, the
// answer that left the object, or the failure. The verb loops call it at
// the object's end, before rcCloseFileHandle.
int rcFlushRestoreData(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);

// Completes the object: fsync when it replaces one, its owner, permissions
// and times on the descriptor, then its name: a file without one is linked
// to it before the descriptor closes, a temporary renamed to it after (for a
// new object both replace nothing: 108 when something took the name since
// the open). On failure the temporary is removed, a file without a name goes
// with its descriptor, and the old object stays.
int rcCloseFileHandle(void* rObj, RestoreData_t* rd);
// The recorded owner, permissions and times on the object at destSpec, set
// inside its directory as reached for the write (no link on the way
// followed, none at the name); for an object rcCloseFileHandle completed,
// the outcome of setting them on its descriptor. FIOChgAttrib's codes, or
// 959 for a link on the way.
int rcChgRestoredAttrib(RestoreData_t* rd);
// Whether the file a sub-file pair becomes may be written at its final
// name final: 0 at once under REPLACE ALL or when nothing is there; else the
// access question for a file that cannot be written (106, 907) or is in use
// (933), whose answer to go on (143, 140) is 0; 126 is reported failed and
// kept. The pair's entry records that the check ran and whether it failed.
int rcCheckSubFileFinalPath(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd, fileSpec_t* final);
// Creates an object without data: a directory (made or taken as it is,
// and held as rcHoldRestoredDir says: its attributes go on later), or an
// empty file written beside and renamed like any other, then its
// attributes. 140 on success.
int rcCreateZeroLengthFile(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd);

// Classic road: keeps the times of destSpec's directory, putting back those
// of the directory left. 0 or 102; nothing with DISABLEDIRATTRUPDATE.
int rcSetupParentFileSpec(RestoreData_t* rd);
// No-query road: the same through the restore object's shared list, so the
// times go back only when the last consumer leaves the directory. release
// leaves the kept directory without taking another. 0, 102, or 131 for a
// missing or inconsistent list.
int rcSetupParentFileSpecNoqry(RestoreData_t* rd, void* rObj, int release);

// Reports a sub-file pair once, as the file it becomes: type 3 once it was
// rebuilt and moved to its name, type 4 with the code when not. The status
// record names finalDest (the destination before it became a working file)
// and, for a rebuilt file, the size it has there; its names, destination and
// attributes are put back afterwards. The callback's answer (140 without one).
int rcReportSubFile(void* rObj, RestoreData_t* rd, fileSpec_t* finalDest, int type, int value);

// Whether a new regular file about to be handed to another thread finds its
// name free, as rcOpenForRestore judges it: a no-query stream's
// (rd->bNoQuery) without a look in a directory made since the restore
// began, else (and always on the classic road) by one. The first object
// asked about in a directory clears it of killed writers' temporaries, as
// its open does.
bool rcHandNameFree(RestoreData_t* rd);
// Whether the object rd names goes into the directory whose times rd keeps
// (rcSetupParentFileSpec): another would put that directory's times back.
bool rcInKeptParent(const RestoreData_t* rd);

// Where rcWriteWholeFile stopped.
enum RcWholeStage : int {
  RC_WHOLE_OPEN = 0,    // nothing was made
  RC_WHOLE_WRITE = 1,   // the file without a name went with its descriptor
  RC_WHOLE_CLOSE = 2,   // nothing got the name
  RC_WHOLE_ATTRIB = 3,  // the file has its name; its attributes failed
  RC_WHOLE_DONE = 4,
};
// The file-system work of a new regular file whose data[0, len) is whole in
// memory, for a thread other than the verb loop's: rd is that thread's own
// (rcSetupRestData with no restore object, so no status record is touched),
// with destSpec, objAttrib, bNoQuery and replaceMode set, its name found
// free by rcHandNameFree. Opens as rcOpenForRestore (no second look at
// the name, bNameFree), writes as a data verb would, completes as
// rcCloseFileHandle and rcChgRestoredAttrib; asks nothing and reports
// nothing. 0, or the first failing code with *stage where it stopped.
int rcWriteWholeFile(RestoreData_t* rd, const uint8_t* data, uint32_t len, int* stage);

// The data time of the verb being reported as a data verb's report gives
// it (since the object was set up or the previous verb reported), and the
// mark for the next.
double rcDataElapsedUsec(RestoreData_t* rd);

// Closes and removes the temporary, or drops a directory's gathered
// stream; the destination is untouched.
void rcAbandonRestoreFile(RestoreData_t* rd);

// The write call rcWriteFile makes (fioWrite); tests swap it to inject
// failures. Null puts fioWrite back.
typedef int (*rcWriteFn_t)(void* handle, uint8_t* buf, uint32_t len, uint32_t* consumed);
void rcSetWriteFn(rcWriteFn_t fn);
