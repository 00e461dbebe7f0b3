// The list queries of the high-level query module: the distinct archive
// descriptions of a node, the descriptions of its object sets, and its
// backup sets. Each runs on the caller's session and thread, reads the whole
// answer stream and appends one record per answer to the caller's list;
// records and their texts come from the caller's memory pool. No lock.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct LinkedList_t;
class DccStatusOutput;

// One distinct description. For an object-set description fsName is empty
// and fsId 1.
struct descrItem_t {
  char* descr;
  char* fsName;
  uint32_t fsId;
  char* owner;
  nfDate insDate;
  uint8_t descrVer;
  uint8_t ucs2;  // archive descriptions: 1 when the file space's code set is UCS-2
};

// One backup set of an object-set query.
struct backupSetItem_t {
  char* nodeName;
  char* platform;
  char* owner;
  char* objectSetName;
  uint8_t objectSetType;
  uint8_t tocExists;
  char* fsNameList;
  char* descr;
  char* command;
  char* langAttr;
  uint32_t retention;
  nfDate generationDate;
  uint64_t objId;
  char* serverName;
  uint8_t protocol;
  uint8_t dataType;
  uint64_t baseObjId;
  char* nodeNmList;
  uint8_t baseDataType;
};

// Capability bits the server must offer.
constexpr unsigned HL_CAP_ARCH_DESCR = 6;
constexpr unsigned HL_CAP_OBJECT_SET = 10;
// The object-set type of a backup set.
constexpr uint8_t HL_OBJSET_BACKUPSET = 7;
// The description kind of hlQryUniqueDescription that asks for backup sets.
constexpr uint8_t HL_DESCR_KIND_OBJSET = 8;
// The newest backup-set format this client reads.
constexpr uint8_t HL_BACKUPSET_MAX_PROTOCOL = 5;
// Volume type of a volume answer that names a tape.
constexpr uint8_t HL_VOLTYPE_TAPE = 2;

// The archive descriptions matching descr. On a Unicode-enabled session a
// pattern other than "*" is asked for twice, in the plain form and then in
// the Unicode form, and both answers land in the one list; force 1 asks once
// in forcedForm. confirmMode 1 answers a server's confirmation with go on.
// 0 (also when nothing matched), 906 without the capability, 907 after a
// confirmation answered with stop, 102, or a failure. Records read before a
// failure stay in the list.
int hlQryUniqueArchDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                         const char* node, const char* owner, int confirmMode, int force,
                         uint8_t forcedForm);
// The object-set descriptions. Volume questions are answered with volName
// and volType, prompting through out where a volume must be named. 0, 2
// when nothing matched, 101 when the user stopped it, 102, 906, or a failure.
int hlQryUniqueObjDescr(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                        const char* node, const char* owner, uint8_t setType, const char* volName,
                        uint8_t volType, DccStatusOutput* out);
// kind HL_DESCR_KIND_OBJSET: the backup-set descriptions; else the archive ones.
int hlQryUniqueDescription(Sess_o* sess, LinkedList_t* list, int pool, const char* descr,
                           const char* node, const char* owner, int confirmMode, uint8_t kind,
                           const char* volName, uint8_t volType, int force, uint8_t forcedForm,
                           DccStatusOutput* out);
// *unique 1 when no archive package of node and owner carries descr.
// 0, 102, 906 or the query's failure.
int hlIsDescriptionUnique(Sess_o* sess, const char* descr, const char* node, const char* owner,
                          int confirmMode, int* unique);
// The backup sets matching the names. Every insert and expiry date is
// covered: the four date buffers are set to minus, plus, minus and plus
// infinity and keep them. A backup set of a format newer than
// HL_BACKUPSET_MAX_PROTOCOL is left out. Results as hlQryUniqueObjDescr.
int hlQryBackupSet(Sess_o* sess, LinkedList_t* list, int pool, const char* node, const char* owner,
                   const char* setName, uint8_t setType, const char* descr, nfDate* insLow,
                   nfDate* insHigh, nfDate* expLow, nfDate* expHigh, const char* volName,
                   uint8_t volType, uint8_t dataType, int tocWanted, DccStatusOutput* out);
