// Negotiation and authentication: not built yet; every entry answers a session failure.
#include "common/com/sesscntl.h"

#include "common/unx/rcodes.h"

int OpenSess(Sess_o*) { return RC_SESSION_FAILURE; }
int NegotiateSession(Sess_o*) { return RC_SESSION_FAILURE; }
int scInitializeTheSession(Sess_o*) { return RC_SESSION_FAILURE; }
int scIdentifyTheSession(Sess_o*) { return RC_SESSION_FAILURE; }
int scSetUpAuthentication(Sess_o*) { return RC_SESSION_FAILURE; }
int scSignOnTheSession(Sess_o*) { return RC_SESSION_FAILURE; }
int scAuthenticateTheSession(Sess_o*) { return RC_SESSION_FAILURE; }
int Authenticate(Sess_o*) { return RC_SESSION_FAILURE; }
int AuthenticateEx(Sess_o*) { return RC_SESSION_FAILURE; }
int scSignOnAsAdmin(Sess_o*, char*, char*, unsigned short) { return RC_SESSION_FAILURE; }
int scPswdEncrypt(Sess_o*, unsigned char*, unsigned, unsigned char*, unsigned*, unsigned char,
                  void*) {
  return RC_SESSION_FAILURE;
}
int scPswdDecrypt(Sess_o*, unsigned char*, unsigned, unsigned char*, unsigned*, unsigned char,
                  void*) {
  return RC_SESSION_FAILURE;
}
int encryptBufferWithPswd(unsigned char, char*, unsigned char*, unsigned, unsigned char*, unsigned*,
                          unsigned char) {
  return RC_SESSION_FAILURE;
}
int decryptBufferWithPswd(unsigned char, char*, unsigned char*, unsigned, unsigned char*, unsigned*,
                          unsigned char) {
  return RC_SESSION_FAILURE;
}
