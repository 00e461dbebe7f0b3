// The NAS object: the client's handle on one conversation with the NAS
// plug-in, which signs on to the server through its own interface session
// and has the server drive the network-attached file server. Queries,
// listings, deletion, table-of-contents loads, and the backup and restore
// that start a server-side operation and follow it (remmon.h). Used by the
// NAS commands on the main thread, by a backup consumer and by a restore
// worker, one thread per object; no lock of its own.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"
#include "common/ut/pinasblk.h"

struct Sess_o;
struct fileSpec_t;
struct LinkedList_t;
struct TxnBlock;
struct rCallBackData;
struct Plugin_t;
struct nasObject_t;

// Results of the object besides the plug-in's own codes.
constexpr int RC_NAS_NO_SERVER_SUPPORT = 58;  // the server lacks function 22
constexpr int RC_NAS_NO_PLUGIN = 4004;        // no plug-in of type 8
constexpr int RC_NAS_UNKNOWN_FS = 124;        // the file system is not listed
constexpr int RC_NAS_DEST_TOO_SMALL = 4184;   // the destination cannot hold the image
constexpr int RC_NAS_EMPTY_OPERAND = 935;     // an empty file-space operand
constexpr unsigned NAS_FUNC_SUPPORT = 22;     // the server's NAS function

constexpr const char* NAS_IMAGE_HL = "/NAS";
constexpr const char* NAS_IMAGE_LL = "/IMAGE";
constexpr const char* NAS_APPL_TYPE = "KVRNAS";

// The sign-on exchange of the web client agent's administrator relay: made and
// filled by the agent, wiped and freed with the NAS object.
struct nasSignOnExch_t {
  Sess_o* exchSess;  // the agent's session whose authentication is relayed
  uint8_t token1[PI_NAS_TOKEN_LEN];
  uint32_t token1Len;
  uint8_t token2[PI_NAS_TOKEN_LEN];
  uint32_t token2Len;
  uint8_t rtoken1[PI_NAS_TOKEN_LEN];
  uint32_t rtoken1Len;
  uint8_t rtoken2[PI_NAS_TOKEN_LEN];
  uint32_t rtoken2Len;
  uint16_t result1, result2;
  nfDate date1, date2;
  uint8_t verifier1[66];
  uint32_t verifier1Len;
  uint8_t verifier2[64];
  uint32_t verifier2Len;
  uint32_t singleToken;  // nonzero: only token 1 is used
};

// The restore engine reaches a NAS object through these; a null slot answers 906.
struct nasObjectOps_t {
  int (*restorePick)(nasObject_t* nas);
  int (*close)(nasObject_t* nas);
  void (*destroy)(nasObject_t* nas);
};

typedef int (*nasBackCallback_t)(int code, TxnBlock* item, void* data);

struct nasObject_t {
  const nasObjectOps_t* ops;  // the plug-in's, or a test's
  Sess_o* sessP;
  Plugin_t* plugin;          // owned; its NAS function table serves every call
  fileSpec_t* srcFileSpec;   // owned: file space = file-system name, "/NAS", "/IMAGE"
  fileSpec_t* destFileSpec;  // owned: the file space of a restore's destination
  uint32_t handle;           // of piNasOpen
  piNasGetQueryRespOut curResp;  // the last response nasGetNasInfo kept, or the picked image
  uint32_t queryType;            // piNasQueryType_t of the next query
  uint32_t deleteType;
  char queryString[PI_NAS_NAME_LEN];  // the option name of an option query
  uint8_t repository;
  uint32_t objTypeSel;  // nonzero: queries carry objTypeByte as object type
  uint8_t objTypeByte;
  void* fileList;  // single objects to take from an image; null: the whole image
  char errorLogName[PI_NAS_PATH_LEN];
  char instDir[PI_NAS_PATH_LEN];
  char optFileName[PI_NAS_PATH_LEN];
  char logDir[PI_NAS_PATH_LEN];
  nfDate pitDate;     // plus infinite unless a point in time was asked
  uint8_t tocValue;   // 0 no, 1 yes, 2 preferred
  uint32_t tocGiven;  // nonzero: the command named a TOC value
  uint32_t inactive;  // nonzero: inactive versions too
  void* backCbData;
  nasBackCallback_t backCallback;
  TxnBlock* txnItem;
  funcSpecInfo_t* bkupSpec;  // nasOpType 1 full, 2 differential; its specBlock and
                             // specByte take the handle and mover of the operation
  rmCallback_t callback;     // the restore status callback
  void* cbUserData;
  rCallBackData* cbDataP;  // the restore status record
  uint32_t monitor;        // nonzero: wait for the server-side operation
  uint8_t remoteHandle[PI_NAS_HANDLE_LEN];
  char adminUser[PI_NAS_NODE_LEN];
  char adminPassword[PI_NAS_NODE_LEN];  // wiped when the object is deleted
  char nodeName[PI_NAS_NODE_LEN];
  nasSignOnExch_t* exch;  // wiped and freed with the object
  // Set by the restore engine for the request.
  int32_t bLatest;
  int32_t bRestore;
  void** imageList;  // images a test stub leaves for the restore to free
  uint32_t imageCount;
  void* pluginData;
  // A file restore from a table of contents: its set and the objects' kind
  // (fileList holds the nasFileListEntry_t chain, freed with the object).
  uint32_t tocSetToken;
  uint8_t objKind;
};

// One file of a NAS file restore, in the chain that fileList points to.
struct nasFileListEntry_t {
  uint32_t fsID;
  uint8_t kind;  // 1 a file, 2 a directory, else 0
  char path[PI_NAS_NAME_LEN];
  char name[PI_NAS_LL_LEN + 1];
  uint32_t objIdHi, objIdLo;
  uint8_t objState;
  uint32_t tocSetToken;
  nasFileListEntry_t* next;
};
// Frees the chain of fileList; null is accepted.
void nasFreeFileList(nasObject_t* nas);

// One element of a NAS list.
struct nasListData {
  uint32_t selected;  // 0 at creation; the pick list sets it
  piNasGetQueryRespOut resp;
};

// Which text of a list element a search and the domain iterator use.
enum nasListSearchEnum_t : int {
  NAS_SEARCH_FSNAME = 0,
  NAS_SEARCH_OPTION = 1,
  NAS_SEARCH_STRINGS = 2,  // any other value: the list holds plain strings
};

// The caller's cursor over the file systems a command names.
struct nasDomainIterator_t {
  uint32_t index;
  uint32_t count;
  char** operands;
  int clientType;  // 7 and 12 take a named file space as it is; 0 reads operands
  char nasNode[PI_NAS_NODE_LEN];
  char fileSpace[PI_NAS_NAME_LEN];
  uint32_t remaining;  // list elements not yet visited
  LinkedList_t* list;
  char result[PI_NAS_NAME_LEN];
  nasListSearchEnum_t kind;
};
constexpr int NAS_ITER_END = 121;

// Creation: 58 without the server's NAS function, 102, 4004 without a NAS
// plug-in (logged), or the plug-in's start code; null then.
nasObject_t* new_NasObject(Sess_o* sess, int* rc);
// Wipes the password and the exchange block, frees the plug-in object, both
// specifications and the file list; null is accepted.
void delete_NasObject(nasObject_t* nas);

// The option string of open: "-IGNOREFAIL=YES ", every program argument
// after the first that begins with '-' and holds '=' (one blank before each),
// " -TAPEPROMPT=NO". Password arguments and values holding a blank or a
// double quote stay out (traced), so no argument reads as further options or
// hands a secret on. Into out of size bytes.
void nasBuildOptions(char** argv, char* out, unsigned size);
int nasOpen(nasObject_t* nas);
// nasOpen with the caller's block, which it fills and whose password fields
// are zero when it returns, whatever the outcome.
int nasOpenWith(nasObject_t* nas, piNasOpenIn_t* block);
int nasClose(nasObject_t* nas);

int nasBeginQuery(nasObject_t* nas);
// 4123 with *out one more response, 4122 at the end, or a code.
int nasGetNextResp(nasObject_t* nas, piNasGetQueryRespOut* out);
int nasEndQuery(nasObject_t* nas);
// The whole query into *list (made when null; elements nasListData, freed by
// nasDeleteListItem): 0, or the code that stopped it with what was read left.
int nasMakeNasList(nasObject_t* nas, LinkedList_t** list);
// A list fit for nasMakeNasList: owns its elements.
LinkedList_t* nasNewList();
int nasDeleteListItem(nasListData* item);
int nasGetNasInfo(nasObject_t* nas);
// 0 with *out the response of fsName in the list of the current query
// type, 124 when it is not listed, or the listing's code.
int nasIsFileSystemValid(nasObject_t* nas, const char* fsName, piNasGetQueryRespOut* out);
// Self-contained listings on a NAS object of their own: the values of an
// option (query type 8) and the file systems of the file server (type 7).
int nasGetOptionValue(Sess_o* sess, LinkedList_t** list, const char* optionName);
int nasGetAllLocal(Sess_o* sess, LinkedList_t** list);
// 1 when name is in the list (nasListSearchEnum_t kind), 0 otherwise.
int SearchFSInList(LinkedList_t* list, const char* name, int ignoreCase, nasListSearchEnum_t kind);
// The file space an option value names for the NAS node: the value itself
// when it begins with '/', the part from its first '/' when it begins with
// the node's name (any case); null otherwise.
const char* getNasFSName(const char* value, const char* nasNode);
// 0, -1 for invalid input, 935 for an empty operand (result holds it).
int StartNasDomainIterator(nasDomainIterator_t* it, unsigned count, int clientType,
                           char** operands, const char* nasNode, const char* fileSpace,
                           LinkedList_t* list, nasListSearchEnum_t kind);
// 0 with it->result the next file system, 935 for an empty operand, 121 at
// the end, -1 for a broken list.
int GetNextNasDomain(nasDomainIterator_t* it);

int nasDelete(nasObject_t* nas);
int nasLoadToc(nasObject_t* nas, uint8_t action, LinkedList_t* list, uint32_t* tocSetToken,
               uint8_t* status, uint16_t* abortReasonCode, uint8_t* percentComplete,
               uint16_t* statusQryDelay, int value);

// The web client agent's administrator relay through the plug-in's session.
int nasSignOnAsAdmin(nasObject_t* nas);
int nasSignOnAuthEx(nasObject_t* nas);
int nasSoAuthResult(nasObject_t* nas);
int nasBeginVerifierUpdate(nasObject_t* nas);
int nasVerifierUpdate(nasObject_t* nas);

// Backup and restore through the plug-in.
void nasSetCallback(nasObject_t* nas, nasBackCallback_t cb);
void nasSetCBData(nasObject_t* nas, void* data);
int nasSetRCallback(nasObject_t* nas, rmCallback_t callback, void* userData, rCallBackData* rec);
// Backup of the file system of the source specification; the transaction
// item and the backup specification must be set.
int nasSelective(nasObject_t* nas);
// Restore of the image held in the current response to the destination.
int nasRestorePick(nasObject_t* nas);
// Frees the images a test stub chose; the object stays usable.
void nasFreeImageList(nasObject_t* nas);
extern "C" void NasCallback(piNasCallBackIn* in, piNasCallBackOut* out);

// Puts the NAS calls of the backup consumer in place (start-up).
void nasInstallPipelineCalls();
