// The administrator sign-on of the interface library: a handle whose session
// is opened, identified and signed on without authentication, for callers
// that carry out the authentication exchange themselves through the step
// calls, and the re-sign-on and send of a verifier update. Runs on the
// caller's thread; takes no lock of its own (a handle is used by one thread
// at a time, the caller's rule).
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

class clientOptions;
struct Sess_o;

// The body of kvrSignOnAsAdmin.
int ApiSignOn(uint32_t* handleP, kvrSignOnIn_t* in, kvrSignOnOut_t* out);
// The sign-on exchange of ApiSignOn: the sign-on verbs and their answers,
// no authentication. 0, or the refusal's code once the session is logged off.
int ApiIssueSignOn(Sess_o* sess, clientOptions* options);
// The result of an extended authentication as the one-call sign-on weighs
// it: rc the reader's code, node and user the two parties' results. 0 when
// a party is in; 52 expired, 61 locked, 74 or 75 the user's own refusals,
// 137 when nobody is; any other reader's code as it stands.
int apiAuthResultEx(int rc, int node, int user);
