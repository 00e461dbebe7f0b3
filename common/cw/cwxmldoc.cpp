#include "common/cw/cwxmldoc.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "common/com/session.h"
#include "common/enc/crypto.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/ut/trace.h"
#include "shared/xml/xmlutil/base64.h"

static const char trSrcFile[] = "cwxmldoc.cpp";

namespace {

constexpr int RC_CW_INVALID = 66;
constexpr int RC_CW_NO_MEMORY = 102;

const std::string kEncoding = "ENCODING";
const std::string kEncrypt = "ENCRYPT";
const std::string kBase64 = "base64";
const std::string kDes56 = "DES56";
const std::string kMsgId = "MSG_ID";

void putText(char* text, size_t room, const std::string& value) {
  if (!text || room == 0) return;
  size_t n = value.size() < room ? value.size() : room - 1;
  memcpy(text, value.data(), n);
  text[n] = '\0';
}

// The value through the session's cipher; 0 or a code.
int cipherValue(Sess_o* sess, unsigned char direction, const std::string& in, std::string& out) {
  if (!sess) return RC_CW_INVALID;
  // Whole blocks, zero-padded: the deciphered text ends at its first zero.
  size_t len = (in.size() + 15) / 16 * 16;
  if (len == 0) len = 16;
  std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[len]());
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[len]());
  if (!a || !b) {
    TRACE(TR_CONFIG, "Memory allocation error for %d bytes.\n", static_cast<int>(len));
    return RC_CW_NO_MEMORY;
  }
  int rc = 0;
  Crypto* c = new_Crypto(sessGetUint8(sess, SESS_ENCRYPT_TYPE), &rc);
  if (!c) return rc ? rc : RC_CW_NO_MEMORY;
  memcpy(a.get(), in.data(), in.size());
  uint32_t outLen = 0;
  rc = c->cipherData(direction == XML_SAVING_TO ? CRYPT_ENCRYPT : CRYPT_DECRYPT,
                     sess->sessGetSessKeyNew(sess), a.get(), static_cast<uint32_t>(len), b.get(),
                     &outLen);
  delete_Crypto(c);
  if (rc) {
    TRACE(TR_CONFIG, "cipherData() failed with rc=%d\n", rc);
    return rc;
  }
  out.assign(reinterpret_cast<char*>(b.get()), outLen);
  return 0;
}

std::string numberText(unsigned long v) { return std::to_string(v); }

void attr(cXML_Utility& xml, const std::string& name, const std::string& value) {
  xml.SaveNodeAttribute(name, value);
}

// A child element with ENCODING base64, its MSG_ID and the text as data.
void textChild(Sess_o* sess, cXML_Utility& option, const char* name, uint32_t msgId,
               const char* text, const int16_t* number) {
  option.CreateAndActivateNewElement(name);
  attr(option, kEncoding, kBase64);
  attr(option, kMsgId, numberText(msgId));
  if (number) attr(option, "NUMBER", std::to_string(*number));
  xmltools_SaveElementData(sess, text ? text : "", option);
  option.DeactivateNode();
}

void valueChild(Sess_o* sess, cXML_Utility& option, const char* name, const optionValue* v,
                bool enciphered) {
  option.CreateAndActivateNewElement(name);
  for (int i = 0; v && i < v->numParts; ++i) {
    option.CreateAndActivateNewElement("DATA");
    attr(option, kEncoding, kBase64);
    if (enciphered) attr(option, kEncrypt, kDes56);
    attr(option, kMsgId, numberText(v->valueMsgID[i]));
    attr(option, "ORDER", numberText(v->valueOrder[i]));
    xmltools_SaveElementData(sess, v->valueString[i] ? v->valueString[i] : "", option);
    option.DeactivateNode();
  }
  option.DeactivateNode();
}

const char* flag(int32_t v) { return v ? "true" : "false"; }

template <class T>
T numberAttr(const cXML_Utility& xml, const std::string& name) {
  std::string text;
  xml.ReadNodeAttribute(name, text, "");
  std::istringstream in(text);
  T v{};
  in >> v;
  return in.fail() ? T{} : v;
}

}  // namespace

int prepareElementData(cXML_Utility& element, char* text, unsigned char direction, Sess_o* sess,
                       size_t room) {
  if (direction > XML_READING_FROM) {
    TRACE(TR_CONFIG, "uiPrepType=%d is invalid!\n", direction);
    return RC_CW_INVALID;
  }
  bool reading = direction == XML_READING_FROM;
  if (reading) putText(text, room, "");
  std::string value;
  if (reading)
    element.ReadNodeData(value, "");
  else
    value = text ? text : "";
  std::string encrypt, encoding;
  element.ReadNodeAttribute(kEncrypt, encrypt, "");
  element.ReadNodeAttribute(kEncoding, encoding, "");
  if (encoding != kBase64) return 0;
  if (encrypt.empty()) {
    if (reading) {
      if (!ConvertBase64ToString(value)) {
        TRACE(TR_CONFIG, "Decoding failed.\n");
        return RC_CW_INVALID;
      }
      putText(text, room, value);
    } else {
      if (!ConvertStringToBase64(value)) {
        TRACE(TR_CONFIG, "Encoding failed.\n");
        return RC_CW_INVALID;
      }
      element.SaveDataToNode(value);
    }
    return 0;
  }
  if (encrypt != kDes56) return 0;
  if (reading) {
    std::string bytes = value;
    // The binary form: the decoded bytes with their zeros.
    std::string decoded(bytes.size(), '\0');
    int n = static_cast<int>(decoded.size());
    if (!bytes.empty() && !ConvertBase64ToBinary(bytes, decoded.data(), n)) {
      TRACE(TR_CONFIG, "Decoding failed.\n");
      return RC_CW_INVALID;
    }
    decoded.resize(bytes.empty() ? 0 : static_cast<size_t>(n));
    if (decoded.empty()) return 0;
    std::string plain;
    int rc = cipherValue(sess, direction, decoded, plain);
    if (rc) return rc;
    putText(text, room, std::string(plain.c_str()));
    return 0;
  }
  std::string cipher;
  int rc = cipherValue(sess, direction, value, cipher);
  if (rc) return rc;
  std::string b64;
  if (!ConvertBinaryToBase64(cipher.data(), static_cast<int>(cipher.size()), b64)) {
    TRACE(TR_CONFIG, "Encoding failed.\n");
    return RC_CW_INVALID;
  }
  element.SaveDataToNode(b64);
  return 0;
}

int xmltools_SaveElementData(Sess_o* sess, const char* text, cXML_Utility& element) {
  return prepareElementData(element, const_cast<char*>(text), XML_SAVING_TO, sess);
}

int xmltools_ReadElementData(Sess_o* sess, cXML_Utility& element, char* text, size_t room) {
  return prepareElementData(element, text, XML_READING_FROM, sess, room);
}

int xmltools_generateElementDataFromNLSMsgId(Sess_o* sess, cXML_Utility& element) {
  std::string idText;
  element.ReadNodeAttribute(kMsgId, idText, "");
  if (idText.empty()) return 0;
  std::istringstream in(idText);
  long id = 0;
  in >> id;
  if (in.fail() || id <= 0) return 0;
  attr(element, kEncoding, kBase64);
  char* msg = nullptr;
  nlsprintf(msg, static_cast<int>(id));
  // The working buffers of the element data bound one message.
  std::string text = msg ? msg : "";
  if (msg) dsFree(msg);
  if (text.size() >= CW_TEXT_ROOM) text.resize(CW_TEXT_ROOM - 1);
  xmltools_SaveElementData(sess, text.c_str(), element);
  return 0;
}

int xmlcw_populateXMLforCWNLSMessages(Sess_o* sess, cXML_Utility& document) {
  auto resolveFirst = [&](cXML_Utility& at) {
    for (const char* name : {"LABEL", "HELP"}) {
      cXMLiterator it(at, name);
      if (it.end()) continue;
      cXML_Utility child = *it;
      xmltools_generateElementDataFromNLSMsgId(sess, child);
    }
  };
  resolveFirst(document);
  for (cXMLiterator page(document, "PAGE"); !page.end(); ++page) {
    cXML_Utility p = *page;
    resolveFirst(p);
    for (cXMLiterator group(p, "DISPLAY_GROUP"); !group.end(); ++group) {
      cXML_Utility g = *group;
      resolveFirst(g);
    }
  }
  return 0;
}

int xmlopt_generateXMLforOptionsFromOptionsInfo(Sess_o* sess, const optionEntryCW* e,
                                               cXML_Utility& option) {
  if (!e) return RC_CW_INVALID;
  static const char* const kTypes[] = {"unknown", "boolean", "uint", "string", "encstring"};
  attr(option, "STRUCTURE_VERSION", "1");
  attr(option, "ID", e->optionName ? e->optionName : "");
  attr(option, "TYPE", kTypes[e->optionType <= 4 ? e->optionType : 0]);
  attr(option, "MINIMUM", numberText(e->minimum));
  attr(option, "MAXIMUM", numberText(e->maximum));
  attr(option, "REQUIRED", flag(e->required));
  attr(option, "AVAILABLE", flag(e->available));
  attr(option, "MULTIPLE_ALLOWED", flag(e->multipleAllowed));
  attr(option, "COMPONENT_ID", numberText(e->componentId));
  attr(option, "ENVIRONMENT", std::to_string(e->environment));
  textChild(sess, option, "LABEL", e->labelMsgId, e->labelText, nullptr);
  textChild(sess, option, "SHORT_HELP", e->shortHelpMsgId, e->shortHelpText, nullptr);
  textChild(sess, option, "LONG_HELP", e->longHelpMsgId, e->longHelpText, nullptr);
  textChild(sess, option, "ERROR", e->errorMsgId, e->errorText, &e->errorNumber);
  bool enciphered = e->optionType == 4;
  valueChild(sess, option, "DEFAULT_VALUE", e->defaultValue, enciphered);
  valueChild(sess, option, "CURRENT_VALUE", e->currentValue, enciphered);
  for (const optionValue* v = e->possibleValues; v; v = v->next)
    valueChild(sess, option, "POSSIBLE_VALUE", v, enciphered);
  return 0;
}

int xmlopt_getCurrentValueFromXMLforOptions(Sess_o* sess, cXML_Utility& option,
                                            optionValue** value) {
  if (value) *value = nullptr;
  if (!value || !option.ActivateNode("CURRENT_VALUE")) {
    TRACE(TR_CONFIG, "ERROR! CURRENT_VALUE tag was not found in the XML for Options tree.\n");
    return RC_CW_INVALID;
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[CW_TEXT_ROOM]);
  for (cXMLiterator it(option, "DATA"); text && !it.end(); ++it) {
    cXML_Utility data = *it;
    xmltools_ReadElementData(sess, data, text.get());
    uint32_t msgId = numberAttr<uint32_t>(data, kMsgId);
    uint16_t order = numberAttr<uint16_t>(data, "ORDER");
    opt_addOptionValue(value, text.get(), msgId, order);
  }
  option.DeactivateNode();
  return 0;
}
