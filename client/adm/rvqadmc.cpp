// rvqadmc: the administrative client. Sends administrative commands to the
// server and shows the formatted replies; see admstart.h.
#include "client/adm/admstart.h"

int main(int argc, char** argv) { admMain(argc, argv); }
