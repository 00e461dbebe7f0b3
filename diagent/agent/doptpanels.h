// The panels of the preferences document: one class per panel record, each
// writing its panel element (WriteToXML) or, built with a handle on that
// element, reading it back into the record at once. DOptCommonGuiData
// (doptguidata.h) puts them together.
#pragma once

#include <string>

#include "client/comgui/optguidata.h"
#include "diagent/agent/doptpanelbase.h"

// The error log and the schedule log; the caller names the element.
class DOptLogFrame : public DOptPanelBase {
 public:
  explicit DOptLogFrame(optLogFrame& rec) : rec_(rec) {}
  DOptLogFrame(optLogFrame& rec, const cXML_Utility& xml);
  using DOptPanelBase::WriteToXML;
  virtual void WriteToXML(cXML_Utility& xml, const std::string& name);
  virtual void WriteToXML(DOptDocument& xml, const std::string& name);

 private:
  template <class Doc>
  void Write(Doc& xml, const std::string& name);
  optLogFrame& rec_;
};

#define DOPT_PANEL(Class, Record)                \
  class Class : public DOptPanelBase {           \
   public:                                       \
    explicit Class(Record& rec) : rec_(rec) {}   \
    Class(Record& rec, const cXML_Utility& xml); \
    void WriteToXML(cXML_Utility& xml) override; \
    void WriteToXML(DOptDocument& xml) override; \
                                                 \
   private:                                      \
    template <class Doc>                         \
    void Write(Doc& xml);                        \
    Record& rec_;                                \
  };

DOPT_PANEL(DOptGeneralPanel, optGeneralPanel)
DOPT_PANEL(DOptCmdLinePanel, optCmdLinePanel)
DOPT_PANEL(DOptWebClientPanel, optWebClientPanel)
DOPT_PANEL(DOptBackupPanel, optBackupPanel)
DOPT_PANEL(DOptRestorePanel, optRestorePanel)
DOPT_PANEL(DOptSchedModeFrame, optSchedModeFrame)
DOPT_PANEL(DOptSchedulerPanel, optSchedulerPanel)
DOPT_PANEL(DOptImageSnapshotPanel, optImageSnapshotPanel)
DOPT_PANEL(DOptCommPanel, optCommPanel)
// Written with "CommPanel" active, as its last child; read from the document
// handle with the root active.
DOPT_PANEL(DOptTcpipPanel, optTcpipPanel)
DOPT_PANEL(DOptNlsPanel, optNlsPanel)
DOPT_PANEL(DOptInclExclPanel, optInclExclPanel)
DOPT_PANEL(DOptDiagnosticPanel, optDiagnosticPanel)
DOPT_PANEL(DOptAuthPanel, optAuthPanel)
DOPT_PANEL(DOptHsmPanel, optHsmPanel)
DOPT_PANEL(DOptPerformanceTuningPanel, optPerformanceTuningPanel)

#undef DOPT_PANEL

// The names of the system's user accounts and groups, in the order their
// databases give them: new lists of heap texts (the caller deletes them with
// delete_LinkedList), null when the list cannot be made.
LinkedList_t* psGetUserList();
LinkedList_t* psGetGroupList();
