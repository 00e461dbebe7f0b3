// The configuration wizard's verbs in the web client agent: the browser
// starts a wizard (dicwAppInit), fetches or applies option values
// (diProcessOptions) and finishes or cancels it (dicwAppTerm). Each handler
// takes the request from the browser session's buffer, runs the wizard and
// answers on the browser session with an XML document and a message text.
// A wizard's working set belongs to the browser session that started it.
#pragma once

#include "shared/xml/xmlutil/xmlutility.h"

struct Sess_o;

constexpr unsigned DICW_APP_INIT = 0x1c400;
constexpr unsigned DICW_APP_INIT_RESP = 0x1c500;
constexpr unsigned DICW_APP_TERM = 0x1c600;
constexpr unsigned DICW_APP_TERM_RESP = 0x1c700;
constexpr unsigned DI_PROCESS_OPTIONS = 0x1c800;
constexpr unsigned DI_PROCESS_OPTIONS_RESP = 0x1c900;
// The plug-in type whose wizard is served.
constexpr unsigned PI_TYPE_QD9 = 12;

// The result of sessSendVerb once an answer went out; 102 (nothing sent)
// when the handler's buffers cannot be had. context is not used.
int dicwAppInit(Sess_o* serverSess, Sess_o* appletSess, void** context);
int diProcessOptions(Sess_o* serverSess, Sess_o* appletSess, void** context);
int dicwAppTerm(Sess_o* serverSess, Sess_o* appletSess, void** context);
// The browser session's end: releases the working sets it still holds.
void dicwSessionEnded(Sess_o* appletSess);

// The document as trace lines, when configuration tracing is on.
void TraceXMLDOMTree(cXML_Utility document);
