// DccVirtualServerSession: a virtual-server session with verb framing, the
// typed attributes selected by vsSessSetType_t, the server's and the client's
// capability maps and the filter list of a backup-set restore. One session
// thread owns it; no lock beyond the base class's.
#pragma once

#include <string>

#include "common/vs/dfccsession.h"

class DccPvrSession;

// Attribute ids; values are fixed.
enum vsSessSetType_t : int {
  VS_SESS_NODE_NAME = 0,  // reads give VS_SESS_PROXY_NODE_NAME while VS_SESS_USE_PROXY_NODE
  VS_SESS_OWNER = 1,
  VS_SESS_USER_ID = 2,
  VS_SESS_VERIFIER = 3,  // cleared first when the session goes
  VS_SESS_PLATFORM = 4,
  VS_SESS_SESSION_TYPE = 5,
  VS_SESS_ID_TYPE = 6,
  VS_SESS_MATCH_METHOD = 7,
  VS_SESS_LANGUAGE = 8,
  VS_SESS_ANYMATCH_CHAR = 9,
  VS_SESS_EXACTMATCH_CHAR = 10,
  VS_SESS_CLIENT_FUNCMAP = 11,
  VS_SESS_SERVER_FUNCMAP = 12,
  VS_SESS_CHAR_SET = 13,
  VS_SESS_APPL_TYPE = 14,
  VS_SESS_REQ_USERID_AUTHS = 15,
  VS_SESS_FILTER_LIST = 16,  // head of the filterItem_t list
  VS_SESS_PVR_SESSION = 17,  // owned: freed with the session
  VS_SESS_LARGE_BUFFERS = 18,
  VS_SESS_PROXY_NODE_SET = 19,  // set when id 21 is stored
  VS_SESS_USE_PROXY_NODE = 20,
  VS_SESS_PROXY_NODE_NAME = 21,
  VS_SESS_PROXY_OP_VALUE = 22,
};
constexpr int VS_SESS_ATTR_COUNT = 23;

// Verb limits of sessRecvVerb.
constexpr unsigned VS_VERB_LIMIT = 32768;
constexpr unsigned VS_VERB_LIMIT_LARGE = 0x100000;
constexpr unsigned VS_COMPILED_PATTERN_MAX = 2048;

// One compiled pattern of a backup-set restore. Items and rawForm are
// allocated with rvqMalloc; sessCleanFilterList frees both.
struct filterItem_t {
  filterItem_t* next;    // null ends the list; the newest item stands first
  int modeInclExcl;      // 2 exclude; any other value includes
  unsigned char source;  // always 0
  char* rawForm;         // the pattern in narrow characters; owned
  unsigned char compiled[VS_COMPILED_PATTERN_MAX];  // mxCompile's bytes
};

// The object that frees a VS_SESS_PVR_SESSION; the volume reader's unit sets
// it. While null the session leaves the pointer alone.
using vsFreePvrSession_t = void (*)(DccPvrSession*);
extern vsFreePvrSession_t vsFreePvrSession;

class DccVirtualServerSession : public DFccSession {
 public:
  DccVirtualServerSession(Comm_p* comm, unsigned size);
  ~DccVirtualServerSession() override;

  // Typed attributes: each accepts only the ids of its type and stops the
  // program (assertion) on any other. Strings are copied; the getters return
  // pointers into the session.
  virtual void sessSetString(vsSessSetType_t id, const char* value);
  virtual const char* sessGetString(vsSessSetType_t id);
  virtual void sessSetPointer(vsSessSetType_t id, void* value);
  virtual void* sessGetPointer(vsSessSetType_t id);
  virtual void sessSetUint8(vsSessSetType_t id, unsigned char value);
  virtual unsigned char sessGetUint8(vsSessSetType_t id);
  virtual void sessSetUint16(vsSessSetType_t id, unsigned short value);
  virtual unsigned short sessGetUint16(vsSessSetType_t id);
  virtual void sessSetChar(vsSessSetType_t id, char value);
  virtual char sessGetChar(vsSessSetType_t id);
  virtual void sessSetBool(vsSessSetType_t id, bool value);
  virtual bool sessGetBool(vsSessSetType_t id);
  virtual void sessSetFuncMap(vsSessSetType_t id, const unsigned char* map);  // 16 bytes
  virtual unsigned char* sessGetFuncMap(vsSessSetType_t id);
  // One whole verb into *verb: 0; 136 for a null verb, a bad magic byte, a
  // verb over the limit or a declared length below its header; else the
  // receive's code. With an in-process link *verb is the current receive
  // buffer; without one it is a buffer of the free-buffer queue.
  virtual int sessRecvVerb(unsigned char** verb);
  // Sends a built verb; its length is the header's total length.
  virtual int sessSendVerb(unsigned char* verb);
  virtual void sessCleanFilterList();
  // 1 when bit is set in map 11 or 12; 0 otherwise and for any other id.
  virtual int sessTestFuncMap(vsSessSetType_t id, unsigned bit);

  // The capability map the virtual server claims in its IdentifyResp.
  const unsigned char* serverCapabilityMap() const { return vsFuncMap; }

 private:
  unsigned char vsFuncMap[SESS_FUNCMAP_SIZE] = {};
  // The attribute store.
  std::string nodeName;
  std::string owner;
  std::string userId;
  std::string verifier;  // wiped before it is released
  std::string platform;
  std::string language;
  std::string proxyNodeName;
  unsigned char sessionType = 0;
  unsigned char idType = 0;
  unsigned char matchMethod = 0;
  unsigned char charSet = 0;
  unsigned char applType = 0;
  char anyMatchChar = 0;
  char exactMatchChar = 0;
  unsigned char clientFuncMap[SESS_FUNCMAP_SIZE] = {};
  unsigned char serverFuncMap[SESS_FUNCMAP_SIZE] = {};
  unsigned short reqUseridAuths = 0;
  unsigned short proxyOpValue = 0;
  filterItem_t* filterList = nullptr;
  DccPvrSession* pvrSession = nullptr;
  bool largeBuffers = false;
  bool proxyNodeSet = false;
  bool useProxyNode = false;

  std::string* stringSlot(vsSessSetType_t id);
};

// The bits of the server capability map, in the order they are set.
extern const unsigned char virtualServerCapabilityTable[14];
