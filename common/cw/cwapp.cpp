/*
 * Drives a wizard through three calls. picwAppInit opens a working set of options and parses the
 * wizard's XML description, picwProcessOptions carries values between that document and the set,
 * and picwAppTerm performs the wizard's action if asked and deletes the set. The handle from the
 * first call, together with the owner, leads the other two back to the set, and the cwID found
 * with it picks the row of handlers in cwInformationTable.
 */
#include "common/cw/cwapp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/cw/cwxmldoc.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "cwapp.cpp";

// Indexed directly by cwID, so row order matters; raising CW_ID_MAX without adding a row leaves
// null handlers there.
cwInformation_t cwInformationTable[CW_ID_MAX + 1] = {
    {qd9cw000_cwInitialize, qd9cw000_cwRefreshValues, qd9cw000_cwValidateValue,
     qd9cw000_cwPerformWizardAction, "qd9cw000.xml"},
};

namespace {

constexpr int RC_CW_INVALID = 66;
constexpr int MSG_CW_DESCRIPTION_UNREADABLE = 12570;

// Copies a catalogue text, cut to CW_MESSAGE_ROOM, and frees the text it was given; without one
// the message is empty.
void catalogueMessage(char* out, int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  snprintf(out, CW_MESSAGE_ROOM, "%s", text ? text : "");
  if (text) dsFree(text);
}

}  // namespace

int picwAppInit(picwAppInitIn_t* in, picwAppInitOut_t* out) {
  if (!in || !out) {
    TRACE(TR_CONFIG, "Error: In/Out pointers are NULL!\n");
    return RC_CW_INVALID;
  }
  out->stVersion = 1;
  out->iHandle = -1;
  out->szMessageText[0] = '\0';
  out->XMLUtil = cXML_Utility(kXmlReadMode);
  if (in->stVersion != 1) {
    TRACE(TR_CONFIG, "stVersion is invalid!\n");
    return RC_CW_INVALID;
  }
  if (in->cwID < CW_ID_MIN || in->cwID > CW_ID_MAX) {
    TRACE(TR_CONFIG, "cwID is invalid! cwID=%d, MIN=%d, MAX=%d\n", in->cwID, CW_ID_MIN, CW_ID_MAX);
    return RC_CW_INVALID;
  }
  optionEntryCW** cws = nullptr;
  int handle = -1;
  int rc = opt_getNewCWS(in->cwID, handle, &cws, in->owner);
  // Handed out before rc is tested: no failure path here deletes the set, so the caller needs the
  // handle for picwAppTerm.
  out->iHandle = handle;
  if (rc) return rc;
  const cwInformation_t& row = cwInformationTable[in->cwID];
  // The handler gets the name in a writable buffer, and whatever that holds afterwards is the file
  // parsed.
  char file[CW_FILE_ROOM];
  snprintf(file, sizeof file, "%s", row.descriptionFile);
  rc = row.cwInitialize(cws, out->szMessageText, file);
  out->szMessageText[CW_MESSAGE_ROOM - 1] = '\0';
  file[sizeof file - 1] = '\0';
  if (rc) return rc;
  bool parsed = false;
  try {
    parsed = out->XMLUtil.Parse(std::string(file), false);
  } catch (const std::exception& e) {
    TRACE(TR_CONFIG, "XMLUtil.Parse() failed.\n%s\n", e.what());
  }
  if (!parsed) {
    TRACE(TR_CONFIG, "XMLUtil.Parse() failed.\n");
    // A parse that threw and one that returned false both end here; the caller gets a fresh
    // document, not a half-read one.
    out->XMLUtil = cXML_Utility(kXmlReadMode);
    catalogueMessage(out->szMessageText, MSG_CW_DESCRIPTION_UNREADABLE);
    return RC_CW_INVALID;
  }
  return xmlcw_populateXMLforCWNLSMessages(in->session, out->XMLUtil);
}

int picwProcessOptions(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out) {
  if (!in || !out) {
    TRACE(TR_CONFIG, "Error: In/Out pointers are NULL!\n");
    return RC_CW_INVALID;
  }
  out->stVersion = 1;
  out->szMessageText[0] = '\0';
  out->XMLUtil = in->XMLUtil;
  if (in->stVersion != 1) {
    TRACE(TR_CONFIG, "stVersion is invalid!\n");
    return RC_CW_INVALID;
  }
  if (in->iAction >= 2) {
    TRACE(TR_CONFIG, "iAction is invalid!\n");
    return RC_CW_INVALID;
  }
  int cwID = -1;
  optionEntryCW** cws = nullptr;
  int rc = opt_getCWS(in->iHandle, cwID, &cws, in->owner);
  if (rc) return rc;
  const cwInformation_t& row = cwInformationTable[cwID];
  cXML_Utility& doc = out->XMLUtil;

  // Each OPTION's entry in the working set, or 66.
  auto entryOf = [&](const cXML_Utility& option, optionEntryCW*& entry) {
    std::string name;
    if (!option.ReadNodeAttribute("NAME", name, "")) {
      TRACE(TR_CONFIG, "Error: Could not find NAME attribute!\n");
      return RC_CW_INVALID;
    }
    if (opt_locateOptionInfoInCWS(name.c_str(), *cws, &entry) != 0) {
      TRACE(TR_CONFIG, "Error: Could not find option in CWS!\n");
      return RC_CW_INVALID;
    }
    return 0;
  };

  // A refusal is remembered here and rc cleared, so the remaining options are still checked: if
  // the second of three is refused, the third is validated too, and RC_CW_VALUE_REFUSED is
  // returned unless another error follows.
  bool refused = false;
  for (cXMLiterator it(doc, "OPTION"); rc == 0 && !it.end(); ++it) {
    cXML_Utility option = *it;
    optionEntryCW* entry = nullptr;
    if ((rc = entryOf(option, entry)) != 0) break;
    if (in->iAction == 0) {
      rc = row.cwRefreshValues(in->session, *cws, entry, out->szMessageText);
      continue;
    }
    optionValue* value = nullptr;
    if ((rc = xmlopt_getCurrentValueFromXMLforOptions(in->session, option, &value)) != 0) break;
    rc = row.cwValidateValue(in->session, *cws, value, entry, out->szMessageText);
    if (rc == 0 && value) {
      opt_replaceValueInOptionsEntry(&entry->currentValue, value);
      // The entry holds the value now; clearing the pointer keeps the release below from freeing
      // it.
      value = nullptr;
    } else if (rc == RC_CW_VALUE_REFUSED) {
      // The new element becomes the active node, so the attributes and text go into ERROR until
      // DeactivateNode returns to the OPTION.
      option.CreateAndActivateNewElement("ERROR");
      option.SaveNodeAttribute("ENCODING", "base64");
      option.SaveNodeAttribute("MSG_ID", std::to_string(entry->errorMsgId));
      option.SaveNodeAttribute("NUMBER", std::to_string(entry->errorNumber));
      xmltools_SaveElementData(in->session, entry->errorText ? entry->errorText : "", option);
      option.DeactivateNode();
      refused = true;
      rc = 0;
    }
    opt_releaseAllOptionValueStorage(&value);
  }
  out->szMessageText[CW_MESSAGE_ROOM - 1] = '\0';
  if (rc) return rc;
  // A second pass, after all entries are refreshed: the handler is given the whole set, so a later
  // option may change an earlier entry.
  if (in->iAction == 0)
    for (cXMLiterator it(doc, "OPTION"); rc == 0 && !it.end(); ++it) {
      cXML_Utility option = *it;
      optionEntryCW* entry = nullptr;
      if ((rc = entryOf(option, entry)) == 0)
        rc = xmlopt_generateXMLforOptionsFromOptionsInfo(in->session, entry, option);
    }
  return rc == 0 && refused ? RC_CW_VALUE_REFUSED : rc;
}

int picwAppTerm(picwAppTermIn_t* in, picwAppTermOut_t* out) {
  if (!in || !out) {
    TRACE(TR_CONFIG, "Error: In/Out pointers are NULL!\n");
    return RC_CW_INVALID;
  }
  out->stVersion = 1;
  out->szMessageText[0] = '\0';
  int rc;
  if (in->stVersion != 1) {
    TRACE(TR_CONFIG, "stVersion is invalid!\n");
    rc = RC_CW_INVALID;
  } else if (in->iAction >= 2) {
    TRACE(TR_CONFIG, "iAction is invalid!\n");
    rc = RC_CW_INVALID;
  } else {
    int cwID = -1;
    optionEntryCW** cws = nullptr;
    rc = opt_getCWS(in->iHandle, cwID, &cws, in->owner);
    if (rc == 0 && in->iAction == 0)
      rc = cwInformationTable[cwID].cwPerformWizardAction(in->session, *cws, out->szMessageText);
  }
  out->szMessageText[CW_MESSAGE_ROOM - 1] = '\0';
  // Reached after any failure above except null arguments, so a failed action cannot be retried
  // with the same handle.
  opt_deleteCWS(in->iHandle, in->owner);
  return rc;
}
