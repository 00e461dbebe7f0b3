// The option callbacks of the rows the generic parser cannot handle: DOMAIN
// lists, mount points, user and group lists, node names, log retention, ports,
// snapshot waits, communication methods, formats, log and schedule commands,
// trace and test flags. Called through optionTable rows by optValidateOption2.
#pragma once

#include "common/opt/optiontable.h"

struct optValues_t;

#define OPT_CALLBACK(name)                                                                 \
  int name(clientOptions* opts, char* value, char* work, int line, const optionEntry* row, \
           int apply, unsigned char source);
OPT_CALLBACK(optDomainCallback)
OPT_CALLBACK(optImgDomainCallback)
OPT_CALLBACK(optNasDomainCallback)
OPT_CALLBACK(optMountPointCallback)
OPT_CALLBACK(optAutomountCallback)
OPT_CALLBACK(optSchedCmdExceptionCallback)
OPT_CALLBACK(optUserGroupCallback)
OPT_CALLBACK(optLanguageCallback)
OPT_CALLBACK(optMachineNameCallback)
OPT_CALLBACK(optVirtualNodeNameCallback)
OPT_CALLBACK(optAsNodeNameCallback)
OPT_CALLBACK(optDPNodeCallback)
OPT_CALLBACK(optLogRetentionCallback)
OPT_CALLBACK(optWebPortCallback)
OPT_CALLBACK(optSnapshotFsIdleWaitCallback)
OPT_CALLBACK(optCADModeCallback)
OPT_CALLBACK(optRevokeAccessCallback)
OPT_CALLBACK(optCommCallback)
OPT_CALLBACK(optDIRMCCallback)
OPT_CALLBACK(optNLSCallback)
OPT_CALLBACK(optErrorLogNameCallback)
OPT_CALLBACK(optSchedCallback)
OPT_CALLBACK(optSnapshotCallback)
OPT_CALLBACK(optMemEffCallback)
OPT_CALLBACK(optFlagCallback)
OPT_CALLBACK(optVMListCallback)
OPT_CALLBACK(optNWUserCallback)
OPT_CALLBACK(optNWWaitCallback)
#undef OPT_CALLBACK

// The two ports of WEBPORTS as optWebPortCallback stores them: the acceptor
// daemon's verb port, then the web client agent's; 0 lets the system choose.
struct optWebPorts_t {
  int cad;
  int agent;
};
optWebPorts_t optWebPorts(const optValues_t& values);

// 1 (refused) when a node name holds a non-printable character, "*" or "#".
int optCheckNodeName(const char* name);
// Whether name is a node name as a NODENAME line gives it: one word of 1 to
// 64 characters that optCheckNodeName takes.
bool optIsNodeName(const char* name);

// Turns every comma outside quotes into a blank, in place.
void replaceNonQuotedCommas(char* text);

// Authority bits of REVOKEREMOTEACCESS.
constexpr unsigned OPT_AUTH_ACCESS = 0x0001, OPT_AUTH_OWNER = 0x0002, OPT_AUTH_POLICY = 0x0004,
                   OPT_AUTH_SYSTEM = 0x0008;
