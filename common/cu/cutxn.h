// Transaction verbs: the begin and end of a server transaction, Confirm during
// a long data send, and the client's answers to the verbs a server sends during
// a restore. Every engine that changes something on the server, and every query
// reader that takes the closing EndTxn, calls these on the thread holding the
// session; they take no lock of their own.
#pragma once

#include "common/com/session.h"
#include "common/cu/cuverb.h"

// Votes of EndTxn and EndTxnEnhanced.
constexpr unsigned char CU_VOTE_COMMIT = 1;
// CU_VOTE_ABORT (2) is cuverb.h's.
// The abort reason of a query's closing EndTxn when nothing matched.
constexpr unsigned char CU_REASON_NO_MATCH = 2;
// Answers of ConfirmResp and ConfirmRespNum.
constexpr unsigned char CU_CONFIRM_YES = 1;
constexpr unsigned char CU_CONFIRM_NO = 2;

// Capability bits: txnFilesOnly travels only with bit 18; EndTxnEnhanced
// needs bit 23.
constexpr unsigned CU_FUNC_TXN_FILES_ONLY = 18;
constexpr unsigned CU_FUNC_END_TXN_ENHANCED = 23;

// Wire layouts (offsets from the first header byte; short headers):
//   BeginTxn          0x12 len 4   no fields
//   BeginTxnEnhanced  0xc4 len 20  4 txnBytesHi u32, 8 txnBytesLo u32, 12 txnFilesOnly u8, 13-19 zero
//   EndTxn            0x13 len 6   4 vote u8, 5 abortReasonCode u8
//   EndTxnEnhanced    0x3c len 28  4 vote u8, 5 abortReasonCode u16, 7 deferredVote u8,
//                                  8 deferredAbortReasonCode u16, 10 txnTune u16, 12 version u16,
//                                  14 grpLeaderHi u32, 18 grpLeaderLo u32, 22-27 zero
//   Confirm           0x09 len 4   no fields
//   ConfirmResp       0x0a len 5   4 resp u8
//   ConfirmRespNum    0x56 len 7   4 resp u8, 5 nextConfirm u16
//   MediaMountResp    0x58 len 5   4 resp u8
//   EndTxnResp        0x54 len 6   4 resp u8, 5 confirmReq u8
constexpr unsigned CU_BEGIN_TXN_ENH_LEN = 20;
constexpr unsigned CU_BTE_BYTES_HI = 4;
constexpr unsigned CU_BTE_BYTES_LO = 8;
constexpr unsigned CU_BTE_FILES_ONLY = 12;
constexpr unsigned CU_END_TXN_LEN = 6;
constexpr unsigned CU_ET_VOTE = 4;
constexpr unsigned CU_ET_REASON = 5;
constexpr unsigned CU_END_TXN_ENH_LEN = 28;
constexpr unsigned CU_ETE_VOTE = 4;
constexpr unsigned CU_ETE_REASON = 5;
constexpr unsigned CU_ETE_DEF_VOTE = 7;
constexpr unsigned CU_ETE_DEF_REASON = 8;
constexpr unsigned CU_ETE_VERSION = 12;
constexpr unsigned CU_ETE_LEADER_HI = 14;
constexpr unsigned CU_ETE_LEADER_LO = 18;
constexpr unsigned CU_CONFIRM_RESP_LEN = 5;
constexpr unsigned CU_CR_RESP = 4;
constexpr unsigned CU_CONFIRM_RESP_NUM_LEN = 7;
constexpr unsigned CU_CRN_NEXT = 5;
constexpr unsigned CU_MEDIA_MOUNT_RESP_LEN = 5;
constexpr unsigned CU_END_TXN_RESP_LEN = 6;
constexpr unsigned CU_ETR_CONFIRM_REQ = 5;

// The builders return the send's result, or RC_NO_SEND_BUFFER when the
// session has no send buffer (nothing is sent then).
int cuBeginTxn(Sess_o* sess);
// txnFilesOnly travels as 0 unless the server has capability 18.
int cuBeginTxnEnhanced(Sess_o* sess, unsigned long long txnBytes, unsigned char txnFilesOnly);

// Sends the caller's vote and reason and reads the server's EndTxn into the
// same two variables. A server vote of 2 is not a failure: 0, the reason out.
int cuEndTxn(Sess_o* sess, unsigned char* vote, unsigned char* reason);
// Reads one verb, which must be EndTxn: 0 with its vote and reason; 136 for
// any other verb (the outputs unchanged); a receive failure unchanged.
int cuGetEndTxn(Sess_o* sess, unsigned char* vote, unsigned char* reason);
// As cuEndTxn with the enhanced verb. Without capability 23: RC_NO_CAPABILITY,
// nothing sent, every output keeps its value.
int cuEndTxnEnhanced(Sess_o* sess, unsigned char* vote, unsigned short* reason,
                     unsigned char* deferredVote, unsigned short* deferredReason,
                     unsigned long long* groupLeaderId);

// Sends Confirm and reads the answer into a buffer of its own as large as any
// verb the session accepts: 0 for ConfirmResp yes, RC_CONFIRM_REFUSED for
// any other answer byte, 136 for any other verb.
int cuConfirm(Sess_o* sess);

// The client's answers to verbs the server sent; the values pass unchanged.
int cuConfirmResp(Sess_o* sess, unsigned char resp);
int cuConfirmRespNum(Sess_o* sess, unsigned char resp, unsigned short nextConfirm);
int cuMediaMountResp(Sess_o* sess, unsigned char resp);
int cuEndTxnResp(Sess_o* sess, unsigned char resp, unsigned char confirmReq);
