// The agent's option exchange with the browser: the diSendOption reader, the
// diSendOptionResp answer, and the store of the one agent setting kept per
// server in the agent data file (the working directory's name followed by
// "\rvq.ini": a file of "key=value" lines beside the working directory).
// Called in the session thread of the connection.
#pragma once

struct Sess_o;

// The setting the browser may store: suppress the prompt that offers to
// change the client view.
constexpr unsigned short DICU_OPT_SUPPRESS_PROMPT = 1;
// Key and value of diSendOption hold at most this many local bytes.
constexpr unsigned DICU_OPT_TEXT_MAX = 64;

// Reads diSendOption from the browser session's buffer into key and value
// (DICU_OPT_TEXT_MAX + 1 bytes each). 136 for another verb, a damaged field
// or a text that does not fit.
int dicuGetOptionRequest(Sess_o* browser, unsigned short* optionType, char* key, char* value);
// Answers diSendOptionResp with rc (its 15-byte length is the browser's).
int dicuSendOptionRespRequest(Sess_o* browser, int rc);

// The suppress-prompt flag of the server session's address: written as 1
// for the value "TRUE" in any case, else 0; read as 0 when missing. Other
// option types store and read nothing. 0, 109 (an argument missing), 114 (no
// working directory), 102 (no memory), 165 (the data file not saved).
int dicuWriteOption(Sess_o* server, unsigned short optionType, const char* key, const char* value);
int dicuReadOption(Sess_o* server, unsigned short optionType, const char* key, int* value);

// The agent data file's name: the working directory followed by "\rvq.ini";
// empty when there is no working directory.
void dicuDataFileName(char* out, unsigned outSize);
