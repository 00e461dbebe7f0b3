// The login record: what the session layer and the password clean-up hand to
// the program's login hook (gsLoginCallback, common/unx/clhooks.h) with a login
// type. The caller zeroes the record and fills the layout of the type; the
// hook reads that layout only. Nothing here takes a lock.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

// Login types the hook is called with.
constexpr unsigned short LOGIN_TYPE_CREDENTIALS = 1;   // before the first connection
constexpr unsigned short LOGIN_TYPE_PSWD_EXPIRED = 2;  // ask for a new password for an expired one
constexpr unsigned short LOGIN_TYPE_PSWD_NEEDED = 3;   // ask for the missing password
constexpr unsigned short LOGIN_TYPE_PSWD_CHANGE = 4;   // ask for the current and the new password
constexpr unsigned short LOGIN_TYPE_OPEN_REG = 5;      // ask for the registration's password and contact
constexpr unsigned short LOGIN_TYPE_MESSAGE = 6;       // report a login message, ask nothing
constexpr unsigned short LOGIN_TYPE_SIGNED_ON = 7;     // report a successful sign-on
constexpr unsigned short LOGIN_TYPE_CONN_REPORT = 8;   // report the connection
constexpr unsigned short LOGIN_TYPE_USER_CREDENTIALS = 9;  // missing credentials with a user id
constexpr unsigned short LOGIN_TYPE_NODE_CREDENTIALS = 10;  // missing credentials, no user id
constexpr unsigned short LOGIN_TYPE_OTHER_NODE = 11;   // credentials of another node or user
constexpr unsigned short LOGIN_TYPE_NAS_ADMIN = 12;    // the administrator of a NAS node's sign-on
constexpr unsigned short LOGIN_TYPE_AS_NODE = 13;      // acting for a node, or the switch failed

// Reasons of a type-6 message.
constexpr unsigned short LOGIN_MSG_OPEN_REG_NOT_AUTH = 1;      // open registration not possible here
constexpr unsigned short LOGIN_MSG_OPEN_REG_FAILED = 2;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGE_FAILED = 4;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGED = 5;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGED_NO_AUTH = 6;   // changed; the server does not authenticate
constexpr unsigned short LOGIN_MSG_CONNECTING = 7;             // before the logon connects
constexpr unsigned short LOGIN_MSG_PSWD_WRONG = 10;            // the server refused the password
constexpr unsigned short LOGIN_MSG_PSWD_NOT_CHANGEABLE = 13;   // the password cannot be changed here
constexpr unsigned short LOGIN_MSG_PSWD_FILE_UNWRITABLE = 14;  // value: the password file
constexpr unsigned short LOGIN_MSG_PSWD_CHANGE_REFUSED = 15;   // wrong password
constexpr unsigned short LOGIN_MSG_LANFREE_FAILED = 16;        // the LAN-free path failed
constexpr unsigned short LOGIN_MSG_NO_STORED_PSWD = 168;       // the stored password is unusable

// Capacities the hook may fill, terminator not counted.
constexpr uint16_t LOGIN_PSWD_CAPACITY = 64;
constexpr uint16_t LOGIN_CONTACT_CAPACITY = 255;

// Layout of type 6, fields in record order.
struct loginMessage_t {
  char* nodeName;     // the node, or null; not read by the hooks
  char* second;       // not read by the hooks
  uint16_t reason;    // LOGIN_MSG_...
  uint32_t unused;    // not read by the hooks
  const char* value;  // the text the reason's message names
};

// Layout of type 2: the hook fills newPassword.
struct loginPswdExpired_t {
  char* name;         // the node or user whose password expired; null for the API
  char* password;     // the current password
  char* newPassword;  // filled by the hook
  uint16_t newCapacity;
  uint32_t zero;
  uint32_t userMode;  // 1 when name is a user id
};

// Layout of type 3: the hook fills password.
struct loginPswdNeeded_t {
  char* name;
  char* password;  // filled by the hook
  uint16_t capacity;
  void* clientUse;  // the session's client-use pointer
  uint32_t zero;
  uint32_t userMode;  // 1 when name is a user id
};

// Layout of type 4: the hook fills both passwords.
struct loginPswdChange_t {
  char* name;
  char* password;     // the current password
  char* newPassword;  // the new password
  uint16_t newCapacity;
  uint32_t userMode;
};

// Layout of type 5. Open registration: 101 cancels. For an administrator the
// server does not know (contact null, capacity 0): non-zero retries with the
// node name.
struct loginOpenReg_t {
  char* nodeName;
  char* password;  // filled by the hook
  uint16_t pswdCapacity;
  char* contact;  // filled by the hook
  uint16_t contactCapacity;
};

// Layout of types 1, 9, 10 and 11. Capacities exclude the terminator. The
// hook may fill node name, user id and password; for 9, 10 and 11 a result
// of 101 cancels and any other non-zero result stops.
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
  uint32_t flag;         // type 1: the node is the application node; 9, 10, 11: use the user id
  uint32_t authNotDone;  // 9, 10, 11: 1 while no authentication has succeeded
};

// Layout of type 12. Capacities exclude the terminator. The hook may fill
// the user id; the NAS node is the one the node named serves.
struct loginNasAdmin_t {
  char* nodeName;
  uint16_t nodeCap;
  char* nasNodeName;
  uint16_t nasNodeCap;
  char* userId;
  uint16_t userCap;
  char* unused1;  // not read by the hooks
  uint16_t zero2;
  uint16_t zero3;
  char* password;
  uint16_t pswdCap;
  uint32_t askUserId;  // 1: ask for the user id
  void* clientUse;     // the session's client-use pointer
  uint32_t unused2;    // not read by the hooks
  uint32_t userIdNeeded;  // 1 while no authentication has succeeded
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
    loginPswdExpired_t expired;  // LOGIN_TYPE_PSWD_EXPIRED
    loginPswdNeeded_t needed;    // LOGIN_TYPE_PSWD_NEEDED
    loginPswdChange_t change;    // LOGIN_TYPE_PSWD_CHANGE
    loginOpenReg_t openReg;      // LOGIN_TYPE_OPEN_REG
    loginMessage_t msg;          // LOGIN_TYPE_MESSAGE
    loginCredentials_t cred;     // LOGIN_TYPE_CREDENTIALS, _USER_CREDENTIALS, _NODE_CREDENTIALS,
                                 // _OTHER_NODE
    loginNasAdmin_t nasAdmin;    // LOGIN_TYPE_NAS_ADMIN
    loginSignedOn_t signedOn;    // LOGIN_TYPE_SIGNED_ON
    loginConnReport_t report;    // LOGIN_TYPE_CONN_REPORT
    loginAsNode_t asNode;        // LOGIN_TYPE_AS_NODE
  };
};
