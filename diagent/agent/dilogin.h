// The login hook of the agent: the session layer's questions for a node
// name, user id, password, new password or open-registration details go to
// the local front end over the browser connection in library mode; in daemon
// mode the browser's sign-on has supplied the credentials, so the hook takes
// what the session holds or refuses. Runs in the session thread that signs
// on; a prompt blocks it until the front end answers.
#pragma once

struct Sess_o;
struct loginStruct_t;

// One diGetLoginInfo and its answer each: 0, the send's or receive's
// failure, or the reader's 136.
int GetLoginInfo(Sess_o* browser, unsigned short type, char* node, unsigned short nodeMax,
                 char* user, unsigned short userMax, char* password, unsigned short passwordMax,
                 int enablePassword, int useEAuth);
int GetPasswordExpInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                       char* newPassword, unsigned short maxLength, int useEAuth);
int GetPasswordInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                    unsigned short maxLength, int useEAuth);
int GetNewPasswordInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                       char* newPassword, unsigned short maxLength, int useEAuth);
int GetOpenRegInfo(Sess_o* browser, unsigned short type, char* node, char* password,
                   unsigned short passwordMax, char* contact, unsigned short contactMax);

// The hook's decision for one question with the calling thread's sessions;
// library is the library-mode flag. gsLoginCallback calls it.
int diLoginCallback(unsigned short type, loginStruct_t* login, Sess_o* server, Sess_o* browser,
                    int library);
