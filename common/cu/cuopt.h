// The option-set query: OptQry inside a transaction, and the reader of the
// server's OptQryResp blocks and closing EndTxn. The option set's apply calls
// these (installed through its session calls) on the thread holding the session.
#pragma once

#include "common/com/session.h"

// Wire layouts (short headers, offsets from the first header byte):
//   OptQry      0xa2 length 16, no fields, 4-15 zero
//   OptQryResp  0xa3 var area at 20   4 optData text (descriptor), 8-19 zero
constexpr unsigned CU_OPTQRY_LEN = 16;
constexpr unsigned CU_OPTQRYRESP_VAR = 20;
constexpr unsigned CU_OPTQRYRESP_DATA = 4;

// BeginTxn, then OptQry. 0, RC_NO_SEND_BUFFER, or the session's code.
int cuOptQry(Sess_o* sess);
// One answer: RC_CONTINUE with *data pointing at the option block inside the
// received verb (valid until the next receive) and *length its length; 0 at
// the closing EndTxn that commits; the abort reason at one that aborts (2:
// the server holds no option set for the node); 136 for another verb or a
// block outside the verb; or the receive's code. Both results are cleared first.
int cuGetOptQryResp(Sess_o* sess, char** data, unsigned short* length);
