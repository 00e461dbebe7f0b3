// The command-line client's own two program hooks: the step between the two
// options files and the login prompt. Every other hook (clhooks.cpp) is shared
// with the administrative client, which supplies these two itself.
#include <cstdio>

#include "common/nls/nlprint.h"
#include "common/unx/clhooks.h"
#include "common/ut/loginrec.h"

int clBetweenFiles(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}

// Sign-on prompts and the other login messages wait for the session layer;
// a message type asks nothing and always answers 0.
int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  if (login == nullptr) return 0;
  if (loginType == LOGIN_TYPE_MESSAGE && login->msg.reason == LOGIN_MSG_PSWD_FILE_UNWRITABLE)
    nlfprintf(stderr, 1834, login->msg.value ? login->msg.value : "");
  return 0;
}
