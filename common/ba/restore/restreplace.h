// The vocabulary of a restore's replace setting: the REPLACE values and the
// ways an object is opened over an existing one. The setting itself has one
// owner, the operation's DccRestoreGlobalData (restcontroller.h), shared by
// every consumer; each object reads it through rcGetReplaceFile and
// rcSetOverWrite (restprompt.h).
#pragma once

#include <cstdint>

// REPLACE values.
constexpr uint8_t RR_REPLACE_PROMPT = 1;
constexpr uint8_t RR_REPLACE_YES = 2;
constexpr uint8_t RR_REPLACE_NO = 3;
constexpr uint8_t RR_REPLACE_ALL = 4;
// Overwrite modes: ask (or do not overwrite), overwrite after an access
// check, overwrite at once.
constexpr uint8_t RR_MODE_ASK = 0;
constexpr uint8_t RR_MODE_CHECKED = 1;
constexpr uint8_t RR_MODE_AT_ONCE = 2;
