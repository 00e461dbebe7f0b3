// The login record: what the session layer and the password clean-up hand to
// the program's login hook (gsLoginCallback, common/unx/clhooks.h) with a login
// type. The caller zeroes the record and fills the layout of the type; the
// hook reads that layout only. Nothing here takes a lock.
#pragma once

#include <cstdint>

// Login types the hook is called with.
constexpr unsigned short LOGIN_TYPE_MESSAGE = 6;  // report a login message, ask nothing

// Reasons of a type-6 message.
constexpr unsigned short LOGIN_MSG_PSWD_FILE_UNWRITABLE = 14;  // value: the password file

// Layout of type 6, fields in record order.
struct loginMessage_t {
  char* nodeName;     // the node, or null; not read by the hooks
  char* second;       // not read by the hooks
  uint16_t reason;    // LOGIN_MSG_...
  uint32_t unused;    // not read by the hooks
  const char* value;  // the text the reason's message names
};

struct loginStruct_t {
  union {
    loginMessage_t msg;  // LOGIN_TYPE_MESSAGE
  };
};
