// The one lock of the options files' editors: every edit of rvq.opt and
// rvq.sys on behalf of a browser (the preferences write-back and the single
// include/exclude statements) holds it from reading the files to writing
// them back, so two edits never write over each other's lines.
#pragma once

#include <mutex>

// The process-wide lock, held with std::lock_guard; never held while
// waiting for a peer. A preferences save holds it from reading the files
// through its write-back, which takes it again.
std::recursive_mutex& optFileMutex();
