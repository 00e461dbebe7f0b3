#include "diagent/agent/dilogin.h"

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/nls/nlprint.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/common/diinit.h"
#include "diagent/dicu/dicusignon.h"

static const char trSrcFile[] = "dilogin.cpp";

namespace {

constexpr int kMsgPasswordInBackground = 1835;

bool empty(const char* s) { return s == nullptr || *s == '\0'; }
const char* yesNo(bool b) { return b ? "True" : "False"; }

// The answer into the caller's buffers; the passwords are wiped from the
// receive buffer once read.
int readAnswer(Sess_o* browser, dicuLoginInfo* info) {
  unsigned char* verb = nullptr;
  int rc = browser->sessRecvVerb(browser, &verb);
  if (rc != RC_OK) return rc;
  rc = dicuGetGetLoginInfoResp(browser, info);
  if (verb != nullptr) {
    const unsigned len = verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11];
    memset(verb, 0, len);
  }
  return rc;
}

// A password field the caller may not have room for is read through a
// full-sized buffer and cut to the caller's maximum.
struct Bounded {
  char buf[DICU_CONTACT_MAX + 1];
  char* dest;
  unsigned short max;
  char* in() { return dest != nullptr ? (buf[0] = '\0', buf) : nullptr; }
  void out() {
    if (dest != nullptr && buf[0] != '\0') {
      const size_t n = strnlen(buf, max);
      memcpy(dest, buf, n);
      dest[n] = '\0';
    }
    memset(buf, 0, sizeof buf);
  }
};

int exchange(Sess_o* browser, unsigned short type, const char* node, unsigned short nodeMax,
             const char* user, unsigned short userMax, unsigned short verMax,
             unsigned short contactMax, int enable, int eauth, char* nodeOut, char* userOut,
             char* pswdOut, char* newOut, char* contactOut) {
  int rc = dicuSendGetLoginInfo(browser, type, node, nodeMax, user, userMax, verMax, contactMax,
                                enable, eauth);
  if (rc != RC_OK) return rc;
  Bounded n{{}, nodeOut, nodeMax != 0 ? nodeMax : static_cast<unsigned short>(DICU_NAME_MAX)};
  Bounded u{{}, userOut, userMax};
  Bounded p{{}, pswdOut, verMax};
  Bounded np{{}, newOut, verMax};
  Bounded c{{}, contactOut, contactMax};
  dicuLoginInfo info{n.in(), u.in(), p.in(), np.in(), c.in()};
  rc = readAnswer(browser, &info);
  if (rc == RC_OK) {
    n.out();
    u.out();
    p.out();
    np.out();
    c.out();
  }
  memset(p.buf, 0, sizeof p.buf);
  memset(np.buf, 0, sizeof np.buf);
  return rc;
}

}  // namespace

int GetLoginInfo(Sess_o* browser, unsigned short type, char* node, unsigned short nodeMax,
                 char* user, unsigned short userMax, char* password, unsigned short passwordMax,
                 int enablePassword, int useEAuth) {
  return exchange(browser, type, node, nodeMax, user, userMax, passwordMax, 0, enablePassword,
                  useEAuth, node, user, password, nullptr, nullptr);
}

int GetPasswordExpInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                       char* newPassword, unsigned short maxLength, int useEAuth) {
  return exchange(browser, type, node, 0, "", 0, maxLength, 0, 1, useEAuth, node, nullptr, password,
                  newPassword, nullptr);
}

int GetPasswordInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                    unsigned short maxLength, int useEAuth) {
  return exchange(browser, type, node, 0, "", 0, maxLength, 0, 1, useEAuth, node, nullptr, password,
                  nullptr, nullptr);
}

int GetNewPasswordInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                       char* newPassword, unsigned short maxLength, int useEAuth) {
  return exchange(browser, type, node, 0, "", 0, maxLength, 0, 1, useEAuth, node, nullptr, password,
                  newPassword, nullptr);
}

int GetOpenRegInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                   unsigned short passwordMax, char* contact, unsigned short contactMax) {
  return exchange(browser, type, node, 0, "", 0, passwordMax, contactMax, 1, 1, node, nullptr,
                  password, nullptr, contact);
}

int diLoginCallback(unsigned short type, loginStruct_t* login, Sess_o* server, Sess_o* browser,
                    int library) {
  TRACE(TR_SESSION, "gsLoginCallback: Received message %d.\n", type);
  auto refusePassword = [server]() {
    const char* name =
        server != nullptr ? server->sessGetString(server, SESS_SERVER_NAME) : nullptr;
    TRACE(TR_SESSION, "gsLoginCallback: no password prompt in the background for server %s\n",
          name != nullptr ? name : "");
    nlprintf(kMsgPasswordInBackground);
    return RC_AUTH_FAILURE;
  };
  switch (type) {
    case LOGIN_TYPE_CREDENTIALS:
    case LOGIN_TYPE_NODE_CREDENTIALS:
    case LOGIN_TYPE_USER_CREDENTIALS:
    case LOGIN_TYPE_OTHER_NODE: {
      if (!library) return RC_OK;
      loginCredentials_t& c = login->cred;
      if (type == LOGIN_TYPE_USER_CREDENTIALS) {
        if (c.authNotDone == 1) c.notGenerate = 1;
        if (TR_SESSION) {
          TRACE(TR_SESSION, "     bUseEAuth: %s.\n", yesNo(c.flag != 0));
          TRACE(TR_SESSION, "   bAuthFailed: %s.\n", yesNo(c.authNotDone != 0));
          TRACE(TR_SESSION, "enablePassword: %s.\n", yesNo(c.notGenerate != 0));
          TRACE(TR_SESSION, "        userid: %s.\n", c.userId != nullptr ? c.userId : "");
          TRACE(TR_SESSION, "      nodename: %s.\n", c.nodeName != nullptr ? c.nodeName : "");
          TRACE(TR_SESSION, "Password empty: %s.\n", yesNo(empty(c.password)));
        }
      }
      if (type != LOGIN_TYPE_OTHER_NODE) {
        const char* who = type == LOGIN_TYPE_USER_CREDENTIALS ? c.userId : c.nodeName;
        if (!((empty(who) || c.notGenerate != 0) && empty(c.password))) return RC_OK;
      }
      return GetLoginInfo(browser, type, c.nodeName, c.nodeCap, c.userId, c.userCap, c.password,
                          c.pswdCap, static_cast<int>(c.notGenerate), static_cast<int>(c.flag));
    }
    case LOGIN_TYPE_PSWD_EXPIRED: {
      if (!library) return RC_OK;
      loginPswdExpired_t& e = login->expired;
      return GetPasswordExpInfo(browser, type, e.name, e.password, e.newPassword, e.newCapacity,
                                static_cast<int>(e.userMode));
    }
    case LOGIN_TYPE_PSWD_NEEDED: {
      if (!library) return refusePassword();
      loginPswdNeeded_t& n = login->needed;
      return GetPasswordInfo(browser, type, n.name, n.password, n.capacity,
                             static_cast<int>(n.userMode));
    }
    case LOGIN_TYPE_PSWD_CHANGE: {
      loginPswdChange_t& c = login->change;
      if (!empty(c.password) && !empty(c.newPassword)) return RC_OK;
      if (!library) return refusePassword();
      return GetNewPasswordInfo(browser, type, c.name, c.password, c.newPassword, c.newCapacity,
                                static_cast<int>(c.userMode));
    }
    case LOGIN_TYPE_OPEN_REG: {
      if (!library) {
        TRLOG(TR_SESSION,
              "Remote Client Agent process is unable to perform open registration since it is "
              "running in the background.\n");
        return RC_NODE_UNKNOWN;
      }
      loginOpenReg_t& o = login->openReg;
      return GetOpenRegInfo(browser, type, o.nodeName, o.password, o.pswdCapacity, o.contact,
                            o.contactCapacity);
    }
    default: return RC_OK;
  }
}

int gsLoginCallback(unsigned short type, loginStruct_t* login) {
  auto* thrd =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  Sess_o* server =
      thrd != nullptr ? static_cast<Sess_o*>(thrd->returnTSD(thrd, DI_KEY_SERVER_SESS)) : nullptr;
  Sess_o* browser =
      thrd != nullptr ? static_cast<Sess_o*>(thrd->returnTSD(thrd, DI_KEY_DI_SESS)) : nullptr;
  if (browser == nullptr && isLibrary) return RC_SESSION_FAILURE;  // nobody to ask
  return diLoginCallback(type, login, server, browser, isLibrary);
}
