// The restore engine's operations that change what the server keeps: archive
// delete, backup delete, backup expire, group delete and the retention event.
// A restore consumer runs one on its own session and restore object after the
// request's list is built; every object is reported through the restore
// object's status callback. Takes no lock.
#pragma once

#include <cstdint>

struct Attrib;
struct RestoreSpec_t;

// What these operations read of one stored object version of the list.
struct rpDelEntry_t {
  uint64_t objId;
  int32_t skip;            // 1: a duplicate or not picked; neither sent nor reported
  rpDelEntry_t* nextLink;  // hard-link chain behind its head
  uint8_t objType;         // server object type: 1 file, 2 directory, else an aggregate
  int32_t isActive;
  uint32_t fsID;
  const char* hl;
  const char* ll;
  const Attrib* attrP;  // modification time, kind and copy group
  RestoreSpec_t* spec;  // the request that listed it
};

// The list: one head per slot, in slot order. The caller owns it and
// discards it once the operation returns.
struct rpDelList_t {
  rpDelEntry_t** slots;
  uint32_t count;
};

// The retention signal names at most this many ids in one verb.
constexpr uint16_t RP_SIGNAL_MAX_IDS = 8187;
// The repository the deletes of backup versions name.
constexpr uint8_t RP_REPOSITORY_BACKUP = 11;

// Each returns 0 or a code: 113 while the restore object is busy, 102 when
// memory is short, 101 when the status callback answered the user's abort,
// another answer of the callback, or a verb's failure. An empty list gives 0;
// expire and group delete give 2 for it unless the request's specification
// came from a file list.
//
// Batched (up to the session's transaction limit; the retention event at
// most RP_SIGNAL_MAX_IDS): a batch whose transaction does not commit is
// tried again one object per transaction, and an object still refused is
// reported with type 4 and the server's reason.
int rpDoArDel(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list);
int rpDoBackDel(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list);
int rpDoRetentionEvent(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list);
// One transaction per head entry, each confirmed through the callback first
// (an answer 0 passes the object over); they go on after an aborted object
// and return the last abort reason.
int rpDoBackExpire(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list);
int rpDoDeleteGroup(void* rObj, RestoreSpec_t* spec, const rpDelList_t* list);

// ---- The forms the restore consumer runs for a request ----
// Each takes the restore object's classic list (restlist.h) as the list: a
// done entry is passed over, a hard-link chain stays behind its head. A
// null restore object answers RC_INVALID_PARM (there is nothing to delete
// from). The results are those of the operations above.
int rpArDelRequest(void* rObj, RestoreSpec_t* spec);
int rpBackDelRequest(void* rObj, RestoreSpec_t* spec);
int rpBackExpireRequest(void* rObj, RestoreSpec_t* spec);
int rpDeleteGroupRequest(void* rObj, RestoreSpec_t* spec);
int rpRetentionEventRequest(void* rObj, RestoreSpec_t* spec);
