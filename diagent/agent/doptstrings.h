// The names of the preferences document: every element and attribute name,
// and the fixed attribute values, as program-wide constants made before main
// runs. Read-only after start-up, so any thread may use them.
#pragma once

#include <string>

// Attributes and fixed values of every value element.
extern const std::string coStrAvailable;
extern const std::string coStrYes;
extern const std::string coStrNo;
extern const std::string coStrType;
extern const std::string coStrTypeString;
extern const std::string coStrTypeBool;
extern const std::string coStrTypeUInt;
extern const std::string coStrTypeInt;
extern const std::string coStrTypeList;
extern const std::string coStrMaxLength;
extern const std::string coStrMax;
extern const std::string coStrMin;
extern const std::string coStrEncoding;
extern const std::string coStrEncodingBase64;
extern const std::string coStrTRUE;
extern const std::string coStrFALSE;
extern const std::string coStrListEntry;
extern const std::string coStr;  // the empty default of a missing "encoding"

// The communication method choice.
extern const std::string coStrCommMethodList;
extern const std::string coStrCommMethodListItemSelected;
