// The browser's table-of-contents load (diLoadToc in the ready state): the
// browser repeats the request until the load is done, each answered with the
// load's status and progress (diLoadTocResp). A load that begins with action
// 1 goes through the NAS object of the connection's NAS sign-on, and so do
// its later requests until one with action 4 ends it and lets the object
// go; other loads go to the server. Installed in the handler table at
// start-up; runs in the connection's session thread.
#pragma once

struct Sess_o;

// The answer's send result, or 0 when nothing is answered.
int diLoadToc(Sess_o* server, Sess_o* browser, void** privateWord);
