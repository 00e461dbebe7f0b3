// The in-process virtual server's verb builders and parsers: the server side
// of an object-set session (requests read, storage-server answers built, the
// Confirm and volume-information exchanges, the backup-set record parsers) and
// the LAN-free proxy's builders, readers and parsers. Called by the object-set
// session manager, the volume reader and the LAN-free proxy; takes no lock (the
// caller's thread owns the session).
//
// Codes: 0 success; 136 a verb of another code, a field that does not fit its
// destination or a declared length below the header; -72 no send buffer where
// the member says so; 113 ProxyNodeOpResp missing or not a ProxyNodeOpResp.
#pragma once

#include <cstdint>

#include "common/cu/cucommon.h"
#include "common/string/dstring.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/nfdate.h"

class DccVirtualServerSession;
struct policyObject_t;

// Whether a reader receives its verb itself; only 1 is used.
enum receiveVerb_t { vsDontReceive = 0, vsReceiveVerb = 1 };

// The virtual server's fixed answers.
constexpr unsigned char VS_IDENTIFY_VERSION = 102;
constexpr unsigned char VS_SERVER_CHAR_SET = 21;  // ASCII
constexpr unsigned VS_COMM_TIMEOUT = 60000;
constexpr unsigned VS_USERID_AUTHS = 0xFFFF;
constexpr unsigned VS_TXN_GROUP_LIMIT = 40;
constexpr unsigned VS_DEV_SPECS_LEN = 16;          // device specifications of GetVolumeInfoResp
constexpr unsigned VS_FS_INFO_MAX = 524;           // fsInfo of FSQryRespEnhanced
constexpr unsigned VS_FS_TYPE_MAX = 36;            // fsType of FSQryRespEnhanced
constexpr unsigned VS_QUERY_CONFIG_AREA = 72;      // work area of each QueryConfigResp text
constexpr unsigned VS_PS_DATA_MAX = 32736;         // the proxy's PSQryResp buffer
constexpr unsigned VS_SA_IDENTIFY_LEN = 141;       // longest IdentifyResp kept for the agent
constexpr unsigned char VS_DEV_CLASS_FILE = 1;
constexpr unsigned char VS_DEV_CLASS_TAPE = 2;

// Records of the backup-set stream as the parsers fill them; texts are
// released by the DString destructors. Fields in catalogue order.
struct ObjectSetInsNormData {
  unsigned version = 0;
  DString nodeName;
  DString descr;
  unsigned protocol = 0;
  unsigned dataType = 0;  // 0 file, 1 image, else application data
};

struct ObjectInsNormData {
  unsigned version = 0;
  unsigned codepage = 0;
  unsigned objType = 0;  // 8: a file-space entry
  DString nodeName;
  DString fsName;
  DString hl;  // not read for objType 8
  DString ll;
  DString fsType;
  unsigned dirDelim = 0;
  unsigned char objInfo[VS_FS_INFO_MAX] = {};
  unsigned objInfoLen = 0;  // objInfo[0, objInfoLen) is valid
  int unicode = 0;          // texts travelled as UCS-2
};

struct FramedDataData {
  uint32_t objIdHi = 0;
  uint32_t objIdLo = 0;
};

struct EndFramedDataData {
  uint32_t objIdHi = 0;
  uint32_t objIdLo = 0;
};

struct ObjectSetTOCData {
  unsigned entryType = 0;
  DString nodeName;
  DString platform;
  DString domainName;
  DString fsType;
  DString fsName;
  unsigned volumeID = 0;
  unsigned dirDelim = 0;
  unsigned objType = 0;
  DString hl;
  DString ll;
  nfDate backStartDate{};
  nfDate backCompleteDate{};
  uint32_t occupancyHi = 0, occupancyLo = 0;
  uint32_t capacityHi = 0, capacityLo = 0;
  nfDate insertDate{};
  uint32_t objIdHi = 0, objIdLo = 0;
  uint32_t seqNoHi = 0, seqNoLo = 0;
  uint32_t offsetHi = 0, offsetLo = 0;
  unsigned groupType = 0;
  uint32_t groupObjIdHi = 0, groupObjIdLo = 0;
  DString copyGroupName;
  DString mgmtClassName;
  uint32_t sizeEstimateHi = 0, sizeEstimateLo = 0;
  int unicode = 0;
};

struct ObjectSetTOCIndexData {
  uint32_t tocIndexHi = 0;
  uint32_t tocIndexLo = 0;
};

struct ObjectSetMTOCData {
  DString nodeName;
  unsigned dataType = 0;
  unsigned objectSetVolIdx = 0;
  unsigned objSetTocVolIdx = 0;
};

struct ObjectSetMTOCIndexData {
  uint32_t mtocIndexHi = 0;
  uint32_t mtocIndexLo = 0;
};

struct ObjectSetVolData {};

// What a no-query restore request names.
struct ObjectNoQueryRestoreData {
  DString objectSetName;
  DString node;
  DString owner;
  unsigned objType = 0;  // 5 is stored as 255
  DString fsName;
  DString hl;
  DString ll;
  unsigned lastRequested = 0;
  unsigned dataType = 0;
  int tag = 0;  // always 0
};

class DccVirtualServerCU {
 public:
  DccVirtualServerCU() = default;
  ~DccVirtualServerCU() = default;
  DccVirtualServerCU(const DccVirtualServerCU&) = delete;
  DccVirtualServerCU& operator=(const DccVirtualServerCU&) = delete;

  // ---- Object-set mode: requests read from the current verb.
  int vscuGetIdentifyRequest(DccVirtualServerSession* sess);
  int vscuGetPingRequest(DccVirtualServerSession* sess);
  int vscuGetBeginTxnRequest(DccVirtualServerSession* sess);
  int vscuGetObjectDescQryRequest(DccVirtualServerSession* sess, DString* node,
                                  unsigned* objectSetType);
  int vscuGetObjectSetQueryRequest(DccVirtualServerSession* sess, DString* node, DString* owner,
                                   DString* objectSetName, DString* descr,
                                   unsigned* objectSetType, unsigned* objectSetDataType,
                                   unsigned* tocReqd);
  int vscuGetObjectSetContentsQueryRequest(DccVirtualServerSession* sess, DString* setNode,
                                           DString* setOwner, DString* objectSetName,
                                           DString* node, DString* owner, DString* fsName,
                                           DString* hl, DString* ll, unsigned* objectSetType,
                                           unsigned* objType);
  int vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* sess, DString* node,
                                     DString* fsName, DString* objSetName, unsigned* volType,
                                     unsigned* dataType, int* tag);
  int vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* sess,
                                         ObjectNoQueryRestoreData* data);

  // ---- Object-set mode: answers built in the current verb and sent.
  int vscuSendIdentifyResp(DccVirtualServerSession* sess);
  int vscuSendSignOnEnhancedResp(DccVirtualServerSession* sess);
  int vscuSendSignOnResp(DccVirtualServerSession* sess);
  int vscuSendAuthResult(DccVirtualServerSession* sess);
  int vscuSendAuthResultEx(DccVirtualServerSession* sess);
  int vscuSendPingResp(DccVirtualServerSession* sess);
  // rc 0: commit; else abort with the low byte of rc as the reason.
  int vscuSendEndTxnResp(DccVirtualServerSession* sess, int rc);
  int vscuSendObjectDescQryResp(DccVirtualServerSession* sess, DString* description,
                                unsigned length);
  int vscuSendObjectSetQueryResp(DccVirtualServerSession* sess);
  int vscuSendObjectSetTOCResp(DccVirtualServerSession* sess, DString* fsName, DString* hl,
                               DString* ll, int unicode);
  // fsInfo over 524 bytes, fsType over 36 or a name that cannot fit: 136,
  // nothing sent.
  int vscuSendObjectSetFsQueryResp(DccVirtualServerSession* sess, DString* fsName,
                                   unsigned* fsID, DString* fsType, unsigned char* fsInfo,
                                   unsigned fsInfoLen, unsigned* dirDelimiter,
                                   unsigned* codePage, nfDate* backStartDate,
                                   nfDate* backCompleteDate, nfDate* incrImageDate,
                                   unsigned* fsRenameState, int unicode);
  int vscuSendEndObjectNoQueryResp(DccVirtualServerSession* sess, unsigned reason);

  // ---- Object-set mode: exchanges with the client in the middle of a request.
  int vscuSendConfirmRequest(DccVirtualServerSession* sess);
  int vscuGetConfirmNumResponse(DccVirtualServerSession* sess, int* goOn);
  int vscuSendGetVolumeInfoRequest(DccVirtualServerSession* sess, unsigned volumeOrder,
                                   unsigned volumeNumber);
  // devSpecs receives VS_DEV_SPECS_LEN bytes; a longer recSpecs gives 136.
  int vscuGetGetVolumeInfoResp(DccVirtualServerSession* sess, unsigned char* devClass,
                               unsigned char* devSpecs, DString* volumeName);

  // ---- Backup-set record parsers (a record of the stream, not a session).
  int vscuGetObjectSetInsNorm(unsigned char* rec, ObjectSetInsNormData* d);
  int vscuGetObjectInsNorm(unsigned char* rec, ObjectInsNormData* d);
  int vscuGetObjectSetTOC(unsigned char* rec, ObjectSetTOCData* d);
  int vscuGetObjectSetTOCIndex(unsigned char* rec, ObjectSetTOCIndexData* d);
  int vscuGetObjectSetMTOC(unsigned char* rec, ObjectSetMTOCData* d);
  int vscuGetObjectSetMTOCIndex(unsigned char* rec, ObjectSetMTOCIndexData* d);
  int vscuGetFramedData(unsigned char* rec, FramedDataData* d);
  int vscuGetEndFramedData(unsigned char* rec, EndFramedDataData* d);
  int vscuGetObjectSetVol(unsigned char* rec, ObjectSetVolData* d);

  // Catalogue name of a record verb for trace lines; "Unknown" otherwise.
  static const char* GetVerbName(unsigned code);
  // Local code-set conversion hooks; this build converts nothing.
  void ConvertToLocalCS(DString* text) { (void)text; }
  void ConvertFromLocalCS(DString* text) { (void)text; }

  // ---- LAN-free proxy: builders.
  int vscuSendIdentify(DccVirtualServerSession* sess);
  int vscuSendPing(DccVirtualServerSession* sess);
  int vscuSendSignOff(DccVirtualServerSession* sess);
  int vscuSendSignOffEnhanced(DccVirtualServerSession* sess);
  int vscuSendQueryConfig(DccVirtualServerSession* sess);
  int vscuSendGetClientInfo(DccVirtualServerSession* sess);
  int vscuSendProxyNodeEnd(DccVirtualServerSession* sess);
  int vscuSendSAIdentifyResponse(DccVirtualServerSession* sess, unsigned char* area);
  int vscuGetStatsResp(DccVirtualServerSession* sess, uint64_t bytesSent, uint64_t bytesRecv,
                       uint64_t dataBytesSent, uint64_t dataBytesRecv);
  int vscuSendSignOn(DccVirtualServerSession* sess, uint8_t charSet, uint8_t version,
                     DString* platform, uint8_t sessType, uint8_t idType, DString* id,
                     DString* owner, uint8_t matchMethod, DString* language, char anyMatch,
                     char exactMatch, unsigned char* funcMap);
  // The send's code.
  int vscuSendSignOnEnhanced(DccVirtualServerSession* sess, uint8_t charSet, uint16_t version,
                             uint16_t release, uint16_t level, uint16_t subLevel,
                             DString* osLevel, uint8_t applType, DString* userId,
                             uint16_t reqUseridAuths, uint16_t serverAffinityID);
  int vscuSendSignOnAuth(DccVirtualServerSession* sess, DFccBuffer* msg);
  int vscuSendSignOnAuthEx(DccVirtualServerSession* sess, DFccBuffer* authMsgNode,
                           DFccBuffer* authMsgUserid);
  int vscuSendPSQryEnhanced(DccVirtualServerSession* sess, uint8_t charSet, DString* node,
                            DString* ssName);
  int vscuSendCSQryPending(DccVirtualServerSession* sess, uint8_t charSet, DString node,
                           unsigned addressType, DString hlAddress, DString llAddress);
  int vscuSendProxyNodeBegin(DccVirtualServerSession* sess, DString* targetNode,
                             uint16_t serverAffinityID);

  // ---- LAN-free proxy: readers that receive. A text longer than its work
  // area, or a field longer than its destination, gives 136.
  int vscuGetQueryConfigResp(DccVirtualServerSession* sess, uint8_t charSet,
                             DString* hlAddress, DString* llAddress, DString* ssName);
  int vscuGetGetClientInfoResp(DccVirtualServerSession* sess, unsigned char* verb,
                               uint8_t charSet, DString* verifier, lanFreeOptions* options);
  // These three zero their outputs first; a verb of another code gives 136.
  int vscuGetIdentifyResp(DccVirtualServerSession* sess, unsigned char* verb, uint8_t* version,
                          uint8_t* charSet, nfDate* serverDateTime, DString* serverName,
                          DString* serverType, uint16_t* ver, uint16_t* rel, uint16_t* lev,
                          uint16_t* subLev, unsigned char* funcMap, unsigned char* area);
  int vscuGetSignOnResp(DccVirtualServerSession* sess, receiveVerb_t recv, uint8_t charSet,
                        DString* platform, int* result, uint8_t* regMethod,
                        uint8_t* compression, uint8_t* encryption, uint8_t* archDel,
                        uint8_t* backDel, uint8_t* disasterBackDel, uint8_t* authentication,
                        uint16_t* txnGroupLimit);
  int vscuGetSignOnEnhancedResp(DccVirtualServerSession* sess, receiveVerb_t recv,
                                uint8_t charSet, int* result, uint8_t* eventVector,
                                uint16_t* eventVectorLength, unsigned* commTimeout,
                                uint16_t* useridAuths, uint16_t* serverAffinityID,
                                uint8_t* subfileBackup);
  int vscuGetSignOnAuth(DccVirtualServerSession* sess, receiveVerb_t recv, DFccBuffer* msg);
  int vscuGetSignOnAuthEx(DccVirtualServerSession* sess, receiveVerb_t recv,
                          DFccBuffer* authMsgNode, DFccBuffer* authMsgUserid);
  int vscuGetAuthResult(DccVirtualServerSession* sess, receiveVerb_t recv, nfDate* lastAccess,
                        int* result);
  int vscuGetAuthResultEx(DccVirtualServerSession* sess, receiveVerb_t recv,
                          nfDate* lastAccessNode, nfDate* lastAccessUserid, int* resultNode,
                          int* resultUserid, DFccBuffer* remoteKey);

  // ---- LAN-free proxy: parsers of a verb already received.
  int vscuGetSignOn(DccVirtualServerSession* sess, unsigned char* verb, uint8_t charSet,
                    uint8_t* version, DString* platform, uint8_t* sessType, uint8_t* idType,
                    DString* id, DString* owner, uint8_t* matchMethod, DString* language,
                    char* anyMatch, char* exactMatch, unsigned char* funcMap);
  int vscuGetSignOnEnhanced(DccVirtualServerSession* sess, unsigned char* verb, uint8_t charSet,
                            uint16_t* version, uint16_t* release, uint16_t* level,
                            uint16_t* subLevel, DString* osLevel, uint8_t* applType,
                            DString* userId, uint16_t* reqUseridAuths,
                            uint16_t* serverAffinityID);
  int vscuGetSignOnEnhanced2(DccVirtualServerSession* sess, unsigned char* verb,
                             uint8_t charSet, uint16_t* version, uint16_t* release,
                             uint16_t* level, uint16_t* subLevel, DString* osLevel,
                             uint8_t* applType, DString* userId, uint16_t* reqUseridAuths,
                             uint16_t* serverAffinityID, DString* tcpipName);
  int vscuGetPSQry(DccVirtualServerSession* sess, uint8_t charSet, unsigned char* verb,
                   DString* node);
  // data must have room for psData; a longer field gives 136.
  int vscuGetPSQryResp(DccVirtualServerSession* sess, unsigned char* verb, DFccBuffer* data);
  int vscuGetCSQryPending(DccVirtualServerSession* sess, uint8_t charSet, unsigned char* verb,
                          DString* node, unsigned* addressType, DString* hlAddress,
                          DString* llAddress, int* hasAddress);
  int vscuGetProxyNodeOpResp(DccVirtualServerSession* sess, unsigned char* verb,
                             uint8_t charSet, uint16_t* opRc);

  // ---- Helpers on insert and restore verbs, read or changed where they lie.
  int vscuReadMCFromVerb(unsigned char* verb, uint8_t charSet, policyObject_t* policy,
                         unsigned* mc, unsigned* cg, int* isArchive);
  int vscuReadRestInfoFromVerb(unsigned char* verb, uint8_t* processLAN, uint8_t* restart,
                               nfDate* timeStamp);
  int vscuInsertRestInfoIntoVerb(unsigned char* verb, uint8_t charSet,
                                 unsigned char* processLAN, DString* agentName);
};
