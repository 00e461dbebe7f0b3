/*
 * Carries the preference record into its XML tree and back, one panel at a time. Reading is done
 * entirely by the constructor that takes a handle: it builds a short-lived panel object for each
 * part of the record from that part and its node. Writing runs through one template, so both kinds
 * of document get the same elements in the same order. The record is held by reference and must
 * outlive the object.
 */
#include "diagent/agent/doptguidata.h"

#include "diagent/agent/doptpanels.h"
#include "diagent/agent/doptstrings.h"

DOptCommonGuiData::DOptCommonGuiData(optCommonGuiData& rec, const cXML_Utility& xml) : rec_(rec) {
  DOptGeneralPanel(rec_.general, xml.GetNodeByName(coStrGeneralPanel));
  DOptCmdLinePanel(rec_.cmdLine, xml.GetNodeByName(coStrCmdLinePanel));
  DOptWebClientPanel(rec_.webClient, xml.GetNodeByName(coStrWebClientPanel));
  DOptBackupPanel(rec_.backup, xml.GetNodeByName(coStrBackupPanel));
  DOptRestorePanel(rec_.restore, xml.GetNodeByName(coStrRestorePanel));
  DOptSchedulerPanel(rec_.scheduler, xml.GetNodeByName(coStrSchedulerPanel));
  DOptImageSnapshotPanel(rec_.imageSnapshot, xml.GetNodeByName(coStrImageSnapshotPanel));
  DOptCommPanel(rec_.comm, xml.GetNodeByName(coStrCommPanel));
  // This panel gets the document handle itself, not a node looked up by name; in the written
  // document its elements stand inside the comm panel's element.
  DOptTcpipPanel(rec_.tcpip, xml);
  DOptNlsPanel(rec_.nls, xml.GetNodeByName(coStrNlsPanel));
  DOptInclExclPanel(rec_.inclExcl, xml.GetNodeByName(coStrInclExclPanel));
  DOptDiagnosticPanel(rec_.diagnostic, xml.GetNodeByName(coStrDiagnosticPanel));
  DOptAuthPanel(rec_.auth, xml.GetNodeByName(coStrAuthPanel));
  DOptHsmPanel(rec_.hsm, xml.GetNodeByName(coStrHsmPanel));
  DOptPerformanceTuningPanel(rec_.performanceTuning,
                             xml.GetNodeByName(coStrPerformanceTuningPanel));
}

void DOptCommonGuiData::WriteToXML(cXML_Utility& xml) { Write(xml); }
void DOptCommonGuiData::WriteToXML(DOptDocument& xml) { Write(xml); }

template <class Doc>
void DOptCommonGuiData::Write(Doc& xml) {
  xml.CreateDocument(coStrOptions);
  DOptGeneralPanel(rec_.general).WriteToXML(xml);
  DOptCmdLinePanel(rec_.cmdLine).WriteToXML(xml);
  DOptWebClientPanel(rec_.webClient).WriteToXML(xml);
  DOptBackupPanel(rec_.backup).WriteToXML(xml);
  DOptRestorePanel(rec_.restore).WriteToXML(xml);
  DOptSchedulerPanel(rec_.scheduler).WriteToXML(xml);
  DOptImageSnapshotPanel(rec_.imageSnapshot).WriteToXML(xml);
  DOptCommPanel(rec_.comm).WriteToXML(xml);
  // The comm panel must be written before this, since its element has to exist to become active.
  // Deactivating it afterwards keeps the next panel from being nested inside it.
  if (xml.ActivateNode(coStrCommPanel)) {
    DOptTcpipPanel(rec_.tcpip).WriteToXML(xml);
    xml.DeactivateNode();
  }
  DOptNlsPanel(rec_.nls).WriteToXML(xml);
  DOptInclExclPanel(rec_.inclExcl).WriteToXML(xml);
  DOptDiagnosticPanel(rec_.diagnostic).WriteToXML(xml);
  DOptAuthPanel(rec_.auth).WriteToXML(xml);
  DOptHsmPanel(rec_.hsm).WriteToXML(xml);
  DOptPerformanceTuningPanel(rec_.performanceTuning).WriteToXML(xml);
}
