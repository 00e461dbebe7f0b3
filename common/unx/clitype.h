// The kinds of program the common library runs in. Start-up records the kind;
// messages, options and tracing read it. Constants only.
#pragma once

// The kind of running program.
enum cliType_t : int {
  ctCLBackup = 0,  // command-line client
  ctCLAdmin = 1,   // administrative client
  ctGUIBackup = 2,
  ctODBCDriver = 3,
  ctCLAPI = 4,  // programming-interface library
  ctCLSpaceMGT = 5,
  ctDICAD = 6,        // acceptor daemon
  ctDIWebClient = 7,  // web client agent
  ctJBBDaemon = 8,
  ctUtlAppl = 9,  // trace utility
  ctCLUtlAppl = 10,
  ctGUIUtlAppl = 11,
  ctDIJavaGUI = 12,  // web client agent in its second mode
};
