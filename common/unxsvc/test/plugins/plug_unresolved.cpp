// A plug-in file whose entry needs a symbol nothing provides: loading it with
// every symbol resolved at once fails.
extern "C" int rvqTestSymbolNobodyDefines();
extern "C" int piQueryApp() { return rvqTestSymbolNobodyDefines(); }
