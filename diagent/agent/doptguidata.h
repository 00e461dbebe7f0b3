// The preferences document: the whole preference record as XML, root
// "Options" with one element per panel. Written when the browser asks for the
// preferences, read back when it stores them.
#pragma once

#include "client/comgui/optguidata.h"
#include "diagent/agent/doptdocument.h"
#include "shared/xml/xmlutil/xmlutility.h"

class DOptCommonGuiData {
 public:
  explicit DOptCommonGuiData(optCommonGuiData& rec) : rec_(rec) {}
  // Reads the parsed document (its root active) into the record at once; a
  // missing panel reads as a panel without values.
  DOptCommonGuiData(optCommonGuiData& rec, const cXML_Utility& xml);
  virtual ~DOptCommonGuiData() = default;
  // A new document in the create-mode handle, or the same document in the
  // agent's text document.
  virtual void WriteToXML(cXML_Utility& xml);
  virtual void WriteToXML(DOptDocument& xml);

 private:
  template <class Doc>
  void Write(Doc& xml);
  optCommonGuiData& rec_;
};
