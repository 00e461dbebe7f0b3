// A shared library that is no plug-in: it lacks the piQueryApp entry.
extern "C" int piOtherEntry() { return 2; }
