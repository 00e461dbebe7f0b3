// TxnBlock: one item of a backup transaction, made by the producer
// transaction object (txnproducer.h) in the transaction's memory pool, sent
// by a consumer, and the record the backup pipeline hands to the backup
// status callback (DccTaskletStatus::ccBackStatusCallbackRoutine),
// with the records of their own layout that three callback codes pass in its
// place, and the group record whose failure count the Failed handler raises.
// No lock of its own: an item belongs to the thread that reports it; a group
// record is shared by the consumers of a group and guarded by its own mutex.
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/ut/nfdate.h"

struct fileSpec_t;
struct MutexDesc;
struct ServerAttrib;

// Item kinds the status handlers tell apart.
constexpr uint32_t TXN_ITEM_FILE = 1;
constexpr uint32_t TXN_ITEM_DIR = 2;
constexpr uint32_t TXN_ITEM_LINK = 4;
constexpr uint32_t TXN_ITEM_EXPIRE = 5;
constexpr uint32_t TXN_ITEM_ARCHIVE = 6;
constexpr uint32_t TXN_ITEM_DELETE = 7;
constexpr uint32_t TXN_ITEM_REBIND = 8;
constexpr uint32_t TXN_ITEM_UPDATE = 9;
constexpr uint32_t TXN_ITEM_ARCHIVE_DEL = 25;  // archive with delete
constexpr uint32_t TXN_ITEM_UPDATE2 = 27;
constexpr uint32_t TXN_ITEM_ARCHIVE_DEL2 = 28;   // archive with delete
constexpr uint32_t TXN_ITEM_MOUNT_LINK = 30;     // a mount point sent as a link
constexpr uint32_t TXN_ITEM_ARCHIVE_DEL3 = 32;   // archive with delete
constexpr uint32_t TXN_ITEM_DELETED_LOCAL = 35;  // the Sent message of a local delete
constexpr uint32_t TXN_ITEM_DELETE2 = 38;
constexpr uint32_t TXN_ITEM_EXAMINED = 49;       // itemRetries counts examined objects
constexpr uint32_t TXN_ITEM_SUBFILE_DELTA = 48;  // objKind of a sub-file delta's Sent message

// Shared by the consumers of one group.
struct TxnGroupRec {
  MutexDesc* mutex;    // guards failCount; null: not locked
  uint32_t failCount;  // members that failed
};

struct TxnBlock {
  uint32_t itemKind;     // TXN_ITEM_*
  uint32_t itemRetries;  // send attempts; for TXN_ITEM_EXAMINED a count of examined objects
  fileSpec_t* fileSpec;  // the object's name, or null
  Attrib attr;           // the object's attributes as sent: size, type word, inode, mtime
  int32_t auditLevel;    // copied from the options when the item is made
  int32_t itemValue;     // the extra argument of tlBackUpdAttr and tlMigrObj, else 0
  int32_t reserved1;     // not set by the producer
  uint32_t newMcNum;     // new management-class number of a rebind item
  int32_t itemRc;        // the producer sets it only for items it rejects
  // for callback code 102 a count of examined objects; while the producer
  // reports a rejected item it carries the item's funcSpecInfo_t
  uint64_t postCompressBytes;
  uint64_t preCompressBytes;
  uint64_t vsAgntBytesSent;  // LAN-free totals
  uint64_t vsAgntBytesRecv;
  uint64_t vsAgntDataBytesSent;
  uint64_t vsAgntDataBytesRecv;
  uint32_t itemRetries2;  // the second retry counter
  void* keyRecord;        // filled by an encryption key prompt (code 84); the item's key
  char* description;      // pool copy of the archive description, or null
  uint64_t objId;         // server object id of an archive-delete item
  uint8_t compress;       // 1: compress this object's data
  uint8_t encryptType;    // ENC_TYPE_* (common/ba/pipeline/encneeds.h); 0 not encrypted
  int32_t state;          // item state bits; 1 when made
  int32_t mediaWait;      // 1 or 2
  int32_t changeCount;
  uint8_t serialization;  // copy serialization of the bound copy group; 0 without binding
  int32_t sizeExceeded;
  ServerAttrib* srvAttrib;  // pool copy of an archive item's server attributes, or null
  int32_t reserved2[2];
  TxnGroupRec* groupRec;  // code 66: the group whose failure count is raised, or null
  char* reopenText;       // code 73: the text of the reopen, or null
};

// Timer kinds of TxnTimerRec.
constexpr uint32_t TXN_TIMER_DATA = 16;
constexpr uint32_t TXN_TIMER_PROGRESS = 18;
constexpr uint32_t TXN_TIMER_PERCENT = 34;

// Code 67's record, passed in place of the TxnBlock.
struct TxnTimerRec {
  uint32_t timerKind;  // TXN_TIMER_*
  uint64_t bytes;
  double elapsedUsec;     // not for TXN_TIMER_PERCENT
  uint8_t currentObject;  // 1: the bytes belong to the current object
  uint64_t srvfreeBytes;
  uint8_t percent;  // TXN_TIMER_PERCENT only
};

// Code 83's record, passed in place of the TxnBlock.
// The kind whose text3 the status display shows as it is.
constexpr uint32_t TXN_STATUS_TEXT = 11;
struct TxnStatusRec {
  uint32_t statusKind;
  uint32_t value;
  uint32_t value2;
  uint32_t number;
  char* text1;
  char* text2;
  uint32_t subCode;
  fileSpec_t* fileSpec;  // or null
  uint32_t flag1;
  uint32_t flag2;
  char* text3;
};

// Code 87's record, passed in place of the TxnBlock: a remote operation of
// the image and NAS callbacks.
struct TxnRemoteOpRec {
  uint32_t opNumber;
  nfDate opStart;
  uint8_t opKind;
  uint8_t opState;
  uint8_t opIdBlock[32];
  char* srcFsName;
  char* srcHlName;
  char* srcLlName;
  char* dstFsName;
  char* dstHlName;
  char* dstLlName;
  uint64_t opBytes;
  char* opText1;
  char* opText2;
  uint8_t opFlag1;
  uint8_t opFlag2;
  uint8_t opFlags;
};
