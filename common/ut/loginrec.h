// The login record: what the session layer and the password clean-up hand to
// the program's login hook (gsLoginCallback, common/unx/clhooks.h) with a login
// type. The caller zeroes the record and fills the layout of the type; the
// hook reads that layout only. Nothing here takes a lock.
#pragma once

#include <cstdint>

// Login types the hook is called with.
constexpr unsigned short LOGIN_TYPE_PSWD_EXPIRED = 2;  // ask for a new password for an expired one
constexpr unsigned short LOGIN_TYPE_PSWD_NEEDED = 3;   // ask for the missing password
constexpr unsigned short LOGIN_TYPE_PSWD_CHANGE = 4;   // ask for the current and the new password
constexpr unsigned short LOGIN_TYPE_OPEN_REG = 5;      // ask for the registration's password and contact
constexpr unsigned short LOGIN_TYPE_MESSAGE = 6;       // report a login message, ask nothing

// Reasons of a type-6 message.
constexpr unsigned short LOGIN_MSG_OPEN_REG_NOT_AUTH = 1;      // open registration not possible here
constexpr unsigned short LOGIN_MSG_OPEN_REG_FAILED = 2;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGE_FAILED = 4;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGED = 5;
constexpr unsigned short LOGIN_MSG_PSWD_CHANGED_NO_AUTH = 6;   // changed; the server does not authenticate
constexpr unsigned short LOGIN_MSG_PSWD_NOT_CHANGEABLE = 13;   // the password cannot be changed here
constexpr unsigned short LOGIN_MSG_PSWD_FILE_UNWRITABLE = 14;  // value: the password file
constexpr unsigned short LOGIN_MSG_PSWD_CHANGE_REFUSED = 15;   // wrong password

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

struct loginStruct_t {
  union {
    loginPswdExpired_t expired;  // LOGIN_TYPE_PSWD_EXPIRED
    loginPswdNeeded_t needed;    // LOGIN_TYPE_PSWD_NEEDED
    loginPswdChange_t change;    // LOGIN_TYPE_PSWD_CHANGE
    loginOpenReg_t openReg;      // LOGIN_TYPE_OPEN_REG
    loginMessage_t msg;          // LOGIN_TYPE_MESSAGE
  };
};
