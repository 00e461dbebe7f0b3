// The login record: what the session layer and the password clean-up hand to
// the program's login hook (gsLoginCallback, common/unx/clhooks.h) with a login
// type. The caller zeroes the record and fills the layout of the type; the
// hook reads that layout only. Nothing here takes a lock.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

// Login types the hook is called with.
constexpr unsigned short LOGIN_TYPE_CREDENTIALS = 1;  // before the first connection
constexpr unsigned short LOGIN_TYPE_REGISTER = 5;     // open registration, or an unknown admin id
constexpr unsigned short LOGIN_TYPE_MESSAGE = 6;      // report a login message, ask nothing
constexpr unsigned short LOGIN_TYPE_SIGNED_ON = 7;    // report a successful sign-on
constexpr unsigned short LOGIN_TYPE_CONN_REPORT = 8;  // report the connection
constexpr unsigned short LOGIN_TYPE_OTHER_NODE = 11;  // credentials of another node or user
constexpr unsigned short LOGIN_TYPE_AS_NODE = 13;     // acting for a node, or the switch failed

// Reasons of a type-6 message.
constexpr unsigned short LOGIN_MSG_CONNECTING = 7;        // before the logon connects
constexpr unsigned short LOGIN_MSG_PSWD_WRONG = 10;        // the server refused the password
constexpr unsigned short LOGIN_MSG_NOT_ALLOWED = 13;       // another node's logon is not allowed
constexpr unsigned short LOGIN_MSG_PSWD_FILE_UNWRITABLE = 14;  // value: the password file
constexpr unsigned short LOGIN_MSG_LANFREE_FAILED = 16;    // the LAN-free path failed
constexpr unsigned short LOGIN_MSG_NO_STORED_PSWD = 168;   // the stored password is unusable

// Layout of type 6, fields in record order.
struct loginMessage_t {
  char* nodeName;     // the node, or null; not read by the hooks
  char* second;       // not read by the hooks
  uint16_t reason;    // LOGIN_MSG_...
  uint32_t unused;    // not read by the hooks
  const char* value;  // the text the reason's message names
};

// Layout of types 1 and 11. Capacities exclude the terminator.
struct loginCredentials_t {
  char* nodeName;
  uint16_t nodeCap;
  char* userId;
  uint16_t userCap;
  uint32_t zero1;
  uint16_t zero2;
  uint16_t zero3;
  char* password;
  uint16_t pswdCap;
  uint32_t notGenerate;  // 1 when PASSWORDACCESS is not GENERATE
  void* clientUse;       // the session's client-use pointer
  uint32_t flag;         // type 1: the node is the application node; type 11: ask for all
  uint32_t authNotDone;  // type 11: 0
};

// Layout of type 5. From the logon of an unknown administrator id the contact
// buffer is null and its capacity 0.
struct loginRegister_t {
  char* nodeName;
  char* password;
  uint16_t pswdCap;
  char* contact;
  uint16_t contactCap;
};

// Layout of type 7.
struct loginSignedOn_t {
  uint32_t one;  // always 1
  char* serverName;
  char* serverType;
  uint16_t version, release, level, subLevel;
  uint8_t compression;
  nfDate serverDateTime;
  nfDate lastAccess;
};

// Layout of type 8: every text is set (empty when not known) except secure,
// which is null without a secure connection.
struct loginConnReport_t {
  char* serverName;
  char* serverType;
  char* serverLevel;
  char* lastAccess;
  char* backDel;
  char* archDel;
  char* nodeName;
  char* owner;
  char* fromNode;
  char* fromOwner;
  uint32_t zero1, zero2;
  char* authority;
  char* capability31;
  uint32_t lanFree;  // 1 when the session runs through the LAN-free path
  char* saName;
  char* saType;
  char* saLevel;
  char* secure;
};

// Layout of type 13.
struct loginAsNode_t {
  uint32_t zero;
  char* nodeName;
  uint8_t reason;  // 0: now acting for (or back at) the node; else the switch failed
};

struct loginStruct_t {
  union {
    loginCredentials_t cred;     // LOGIN_TYPE_CREDENTIALS, LOGIN_TYPE_OTHER_NODE
    loginRegister_t reg;         // LOGIN_TYPE_REGISTER
    loginMessage_t msg;          // LOGIN_TYPE_MESSAGE
    loginSignedOn_t signedOn;    // LOGIN_TYPE_SIGNED_ON
    loginConnReport_t report;    // LOGIN_TYPE_CONN_REPORT
    loginAsNode_t asNode;        // LOGIN_TYPE_AS_NODE
  };
};
