// A plug-in file with the entry the loader asks for.
extern "C" int piQueryApp() { return 1; }
extern "C" int piOtherEntry() { return 2; }
