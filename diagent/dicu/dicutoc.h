// The table-of-contents load verbs between the browser and the agent: the
// request diLoadToc (an action, the ids of the images, a TOC set token and
// the merge mark) and its answer diLoadTocResp. Called in the session
// thread that owns the browser session.
#pragma once

#include <cstdint>
#include <vector>

struct Sess_o;

struct dicuLoadTocReq_t {
  uint8_t action;
  std::vector<uint64_t> ids;
  uint32_t tocSetToken;
  int mergeActive;
};
// The ids are read from byte 56 on, eight bytes each (high word first),
// only as many whole ids as both the field's length and the verb hold.
// 0, or 136 for a verb too short for its fixed part.
int dicuGetLoadTocRequest(Sess_o* browser, dicuLoadTocReq_t* req);
// The 56-byte answer, not flushed; the send's result.
int dicuSendLoadTocResp(Sess_o* browser, uint32_t tocSetToken, uint8_t status,
                        uint16_t abortReasonCode, uint8_t percentComplete,
                        uint16_t statusQryDelay);
