// The wizard application: between the wizard verbs of the web client agent
// and a particular wizard. A wizard is a row of cwInformationTable: four hooks
// and the name of its description file. The operations take versioned in-
// and out-records; each out-record is set up by the operation itself before
// anything can fail (but for a null record).
#pragma once

#include <cstdint>

#include "common/cw/cwoptset.h"
#include "shared/xml/xmlutil/xmlutility.h"

struct Sess_o;

// Room of a message text for the browser, terminator included.
constexpr int CW_MESSAGE_ROOM = 4861;
// A hook's answer that a value is refused (the entry's error fields say why).
constexpr int RC_CW_VALUE_REFUSED = 938;

// The in-records name the session whose key enciphers values (the one handed
// to the hooks) and the owner of the working set: the browser session the
// wizard runs for.
struct picwAppInitIn_t {
  uint16_t stVersion;
  Sess_o* session;
  int32_t cwID;
  cwOwner owner;
};
struct picwAppInitOut_t {
  uint16_t stVersion;
  int32_t iHandle;
  cXML_Utility XMLUtil;
  char szMessageText[CW_MESSAGE_ROOM];
};
struct picwProcessOptionsIn_t {
  uint16_t stVersion;
  Sess_o* session;
  int32_t iHandle;
  uint32_t iAction;  // 0 descriptions and values out, 1 new values in
  cXML_Utility XMLUtil;
  cwOwner owner;
};
struct picwProcessOptionsOut_t {
  uint16_t stVersion;
  cXML_Utility XMLUtil;
  char szMessageText[CW_MESSAGE_ROOM];
};
struct picwAppTermIn_t {
  uint16_t stVersion;
  Sess_o* session;
  int32_t iHandle;
  uint32_t iAction;  // 0 finish (the wizard's action), 1 cancel
  cwOwner owner;
};
struct picwAppTermOut_t {
  uint16_t stVersion;
  char szMessageText[CW_MESSAGE_ROOM];
};

// One wizard.
struct cwInformation_t {
  int (*cwInitialize)(optionEntryCW** cws, char* message, char* descriptionFile);
  int (*cwRefreshValues)(Sess_o*, optionEntryCW* first, optionEntryCW* entry, char* message);
  int (*cwValidateValue)(Sess_o*, optionEntryCW* first, optionValue* value, optionEntryCW* entry,
                         char* message);
  int (*cwPerformWizardAction)(Sess_o*, optionEntryCW* first, char* message);
  const char* descriptionFile;
};
// Wizard ids 0 to CW_ID_MAX.
constexpr int CW_ID_MIN = 0;
constexpr int CW_ID_MAX = 0;
// Not const: a test puts hooks of its own in a row for a while.
extern cwInformation_t cwInformationTable[CW_ID_MAX + 1];
// The room of the description file's name that cwInitialize may replace.
constexpr int CW_FILE_ROOM = 1024;

// Allocates the working set (iHandle), lets the wizard fill it, and parses
// its description file into XMLUtil with its message ids resolved.
int picwAppInit(picwAppInitIn_t* in, picwAppInitOut_t* out);
// Action 0 writes each named option's description and values into the
// document; action 1 takes each option's new value, or marks the option with
// an ERROR element (938) when the wizard refuses it.
int picwProcessOptions(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out);
// Finishes (action 0) or cancels the wizard; the working set is released in
// any case.
int picwAppTerm(picwAppTermIn_t* in, picwAppTermOut_t* out);

// Wizard 0: starts empty, refreshes nothing, accepts every value, does nothing.
int qd9cw000_cwInitialize(optionEntryCW** cws, char* message, char* descriptionFile);
int qd9cw000_cwRefreshValues(Sess_o*, optionEntryCW* first, optionEntryCW* entry, char* message);
int qd9cw000_cwValidateValue(Sess_o*, optionEntryCW* first, optionValue* value,
                             optionEntryCW* entry, char* message);
int qd9cw000_cwPerformWizardAction(Sess_o*, optionEntryCW* first, char* message);
