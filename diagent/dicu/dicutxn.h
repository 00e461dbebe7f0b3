// The exchanges every request handler of the agent shares with the browser:
// the end-of-transaction answer, the confirm asked during a long answer and
// the read of a prompt's answer. Called only in the session thread that owns
// the browser session; its send and receive buffers serve one exchange at a
// time.
#pragma once

struct Sess_o;

// The browser session's one-byte attribute holding the detail level of status
// output; a confirm's answer may switch it.
constexpr unsigned char DICU_ATTR_DETAIL_LEVEL = 51;
constexpr unsigned char DICU_DETAIL_LESS = 2;
constexpr unsigned char DICU_DETAIL_MORE = 3;

// The answer that stands for "cancel the process" (also what diRemoteOpCancel
// gives in place of an answer).
constexpr unsigned short DICU_RESP_CANCEL = 5008;

// diEndTxn with the vote (1 commit, 2 abort) and the reason; the send's result.
int dicuSendEndTxnResp(Sess_o* browser, unsigned char vote, int reason);
// 0 at once while the caller's confirm timer (common/ut/dstimer.h) has not
// popped; else the confirm exchange.
int dicuDoConfirm(Sess_o* browser, void* timer);
// The confirm exchange whatever the time: 0 go on, 5008 cancel, 101 no (also
// for a transport failure below 0), 113 for a verb that is no answer, or the
// send's or receive's own failure.
int dicuDoConfirmForce(Sess_o* browser);
// One verb received and its answer read: diResponse of version 1 gives its
// answer, diRemoteOpCancel 5008; any other verb 113 and *answer unset.
int dicuGetResponse(Sess_o* browser, unsigned short* answer);
