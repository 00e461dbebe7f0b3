// The producer's item operations: the walk calls one per object it acts on,
// on the producer thread; each turns the object into an item of the open
// transaction, closing and queuing the transaction first when the object
// would not fit, or rejects it through the status callback (code 66). No lock
// of its own: the producer object belongs to its thread.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/sparsetree.h"

struct Attrib;
struct ServerAttrib;
struct fileSpec_t;
struct txnProducerObject_t;

constexpr int TXN_STATUS_REJECTED = 66;       // status callback: a rejected object (item carries rc)
constexpr int TXN_STATUS_PRODUCER_FAILED = 71;  // status callback: the producer's errReport
constexpr int TXN_STATUS_ITEM_REMOVED = 101;    // status callback: an item dropped from the transaction

int tlBackObj(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib);
int tlBackUpdAttr(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib,
                  int itemValue);
int tlArchFile(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib,
               ServerAttrib* srvAttrib, char* description);
int tlArchDel(txnProducerObject_t* p, fileSpec_t* spec, Attrib* attrib, uint64_t objId);
int tlBackRebind(txnProducerObject_t* p, fileSpec_t* spec, Attrib* attrib, unsigned newMcNum);
int tlMigrObj(txnProducerObject_t* p, int kind, fileSpec_t* spec, Attrib* attrib, int itemValue,
              int* itemRc);
int tlMigrDel(txnProducerObject_t* p, fileSpec_t* spec, Attrib* attrib);
int tlBackImage(txnProducerObject_t* p, int kind);
int tlMonitorProcess(txnProducerObject_t* p);
int tlBackMvx(txnProducerObject_t* p, int kind);
int tlBackQd9(txnProducerObject_t* p, int kind);
int tlFlush(txnProducerObject_t* p);
int tlEnd(txnProducerObject_t* p);
void tlAbort(txnProducerObject_t* p);
int tlMakeListUnique(txnProducerObject_t* p);
int tlRemoveDirEntries(txnProducerObject_t* p);
int tlInsertObjId(txnProducerObject_t* p, uint64_t objId, uint64_t groupId);

// The sparse tree's slots the producer fills itself (addDir, insertObjId,
// status, openTxnEmpty over prod), with walk slots that leave every parent to
// the server until tlSetSparseTreeOps puts the walk's in place.
spTreeOps_t tlProducerSparseOps(txnProducerObject_t* p);
