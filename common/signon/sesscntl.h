// Session control: logging a session on (open, identify, sign on,
// authenticate), the password exchanges, reopening a broken connection, the
// LAN-free fallback, acting for another node and the connection report.
// Every engine calls CheckSession before it talks to the server. All of it
// runs on the calling thread; prompts and messages reach the program only
// through its login hook (gsLoginCallback).
//
// The three groups live in three files: sesscntl.cpp (checking and logging
// on), sessneg.cpp (negotiation and authentication), sesspswd.cpp (passwords).
#pragma once

#include "common/com/session.h"

// The second argument of CheckSession.
enum sessLoadPolicy_t : int {
  SESS_CHECK_ONLY = 0,   // check and log on only
  SESS_LOAD_POLICY = 1,  // also apply the server's option set and load the policy
};

// Answer of a reopen feedback function that lets the reopen go on.
constexpr int SESS_REOPEN_CONTINUE = 140;

// States told to a reopen feedback function.
enum sessReopenState_t : unsigned char {
  SESS_REOPEN_LOST = 1,     // a connection was lost: may the client retry
  SESS_REOPEN_WAITING = 2,  // waiting; the text is the time left
  SESS_REOPEN_EXPIRED = 3,  // the password has expired
  SESS_REOPEN_BACK = 4,     // the session is back
  SESS_REOPEN_GIVE_UP = 5,  // the client gives up
};
using sessReopenFeedback_t = int (*)(Sess_o* sess, unsigned char state, void* data, char* text);

// ---- checking and logging on (sesscntl.cpp) ----
int CheckSession(Sess_o* sess, sessLoadPolicy_t loadPolicy);
int CheckAndSwitchSession(Sess_o* sess, sessLoadPolicy_t loadPolicy, int force);
int Logon(Sess_o* sess);
int LogonNewSession(Sess_o* sess);
int ReopenSess(Sess_o* sess, sessReopenFeedback_t feedback, void* feedbackData);
int AsNodeCheck(Sess_o* sess);
int Logoff(Sess_o* sess);
int Disconnect(Sess_o* sess);
int IsConnected(Sess_o* sess);
void ConnectionInfo(Sess_o* sess);
Sess_o* CreateVSSession(Sess_o* sess);
Sess_o* getVSSession(Sess_o* sess);

// ---- negotiation and authentication (sessneg.cpp) ----
int OpenSess(Sess_o* sess);
int NegotiateSession(Sess_o* sess);
int scInitializeTheSession(Sess_o* sess);
int scIdentifyTheSession(Sess_o* sess);
int scSetUpAuthentication(Sess_o* sess);
int scSignOnTheSession(Sess_o* sess);
int scAuthenticateTheSession(Sess_o* sess);
int Authenticate(Sess_o* sess);
int AuthenticateEx(Sess_o* sess);
int scSignOnAsAdmin(Sess_o* sess, char* adminName, char* password, unsigned short passwordLen);
// Session slots (sessPswdCipher_t): encipher or decipher under the session password.
int scPswdEncrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char flag, void* unused);
int scPswdDecrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char flag, void* unused);
// Encipher or decipher under the given password (upper-cased and converted in place).
int encryptBufferWithPswd(unsigned char encryptType, char* password, unsigned char* in,
                          unsigned inLen, unsigned char* out, unsigned* outLen,
                          unsigned char serverCharSet);
int decryptBufferWithPswd(unsigned char encryptType, char* password, unsigned char* in,
                          unsigned inLen, unsigned char* out, unsigned* outLen,
                          unsigned char serverCharSet);

// ---- passwords (sesspswd.cpp) ----
int GetPassword(Sess_o* sess);
int NewPassword(Sess_o* sess, char* oldPassword, char* newPassword);
int scSetPassword(Sess_o* sess);
int PasswordExpired(Sess_o* sess);
int PasswordExpiredGenerate(Sess_o* sess);
int PasswordExpiredPrompt(Sess_o* sess);
int OpenRegistration(Sess_o* sess);
int cuUpdatePassword(Sess_o* sess, char* newPassword, int withOld);
int cuUpdVerifier(Sess_o* sess, char* newPassword);
int cuSendVerUpdVerb(Sess_o* sess, char* oldVerifier, unsigned oldLen, char* newVerifier,
                     unsigned newLen);
// As cuSendVerUpdVerb, with the server's vote and reason given apart (a vote
// to abort may carry reason 0): the transaction's code, 0 when it ran to its
// EndTxn.
int cuSendVerUpdTxn(Sess_o* sess, const unsigned char* oldVerifier, unsigned oldLen,
                    const unsigned char* newVerifier, unsigned newLen, unsigned char* vote,
                    unsigned char* reason);
