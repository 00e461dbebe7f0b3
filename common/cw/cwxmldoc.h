// The wizard's two documents: the description document (its page layout,
// whose message ids become texts) and the options document that names
// options, carries their descriptions and values to the browser and brings
// new values back. Element texts are element data: Base64 when the element
// says ENCODING="base64", enciphered with the session's key before that when
// it also says ENCRYPT="DES56".
#pragma once

#include <cstddef>

#include "common/cw/cwoptset.h"
#include "shared/xml/xmlutil/xmlutility.h"

struct Sess_o;

constexpr unsigned char XML_SAVING_TO = 0;
constexpr unsigned char XML_READING_FROM = 1;
// The room of a text the element data is read into, terminator included;
// longer texts are cut.
constexpr size_t CW_TEXT_ROOM = 4861;

// The active element's data in either direction: saving writes text into the
// element, reading fills text (of `room` bytes; empty when nothing is read).
// 0; 66 (direction, Base64); 102 (memory); the cipher's code.
int prepareElementData(cXML_Utility& element, char* text, unsigned char direction, Sess_o* sess,
                       size_t room = CW_TEXT_ROOM);
int xmltools_SaveElementData(Sess_o* sess, const char* text, cXML_Utility& element);
int xmltools_ReadElementData(Sess_o* sess, cXML_Utility& element, char* text,
                             size_t room = CW_TEXT_ROOM);
// A MSG_ID above 0 makes the element Base64 with that message's text.
int xmltools_generateElementDataFromNLSMsgId(Sess_o* sess, cXML_Utility& element);
// The first LABEL and HELP of the root, of each PAGE and of each PAGE's
// DISPLAY_GROUP.
int xmlcw_populateXMLforCWNLSMessages(Sess_o* sess, cXML_Utility& document);
// The entry's description and values into the active OPTION. 66 for a null
// entry.
int xmlopt_generateXMLforOptionsFromOptionsInfo(Sess_o* sess, const optionEntryCW* entry,
                                               cXML_Utility& option);
// The new value from the OPTION's CURRENT_VALUE (null when it has no DATA).
// 0, or 66 without CURRENT_VALUE.
int xmlopt_getCurrentValueFromXMLforOptions(Sess_o* sess, cXML_Utility& option,
                                            optionValue** value);
