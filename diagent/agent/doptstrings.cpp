/*
 * Defines the shared document strings; the header's extern declarations give these const objects
 * external linkage, without which other files would not link.
 */
#include "diagent/agent/doptstrings.h"

// Another file's static initializer may run before these are constructed, so it must not read
// them.
const std::string coStrAvailable = "available";
const std::string coStrYes = "yes";
const std::string coStrNo = "no";
const std::string coStrType = "type";
const std::string coStrTypeString = "string";
const std::string coStrTypeBool = "bool";
const std::string coStrTypeUInt = "uint";
const std::string coStrTypeInt = "int";
const std::string coStrTypeList = "list";
const std::string coStrMaxLength = "maxlength";
const std::string coStrMax = "max";
const std::string coStrMin = "min";
const std::string coStrEncoding = "encoding";
const std::string coStrEncodingBase64 = "base64";
// Lower-case text despite the upper-case names; XML text is case-sensitive.
const std::string coStrTRUE = "true";
const std::string coStrFALSE = "false";
const std::string coStrListEntry = "ListEntry";
const std::string coStr = "";

const std::string coStrCommMethodList = "CommMethodList";
const std::string coStrCommMethodListItemSelected = "CommMethodListItemSelected";
