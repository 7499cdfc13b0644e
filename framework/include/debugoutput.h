#pragma once

// Where every diagnostic line goes for whoever debugs the program: the system
// log at debug priority on a POSIX system (debugoutput_unix.cpp, syslog), the
// debugger's output on Windows (debugoutput_win.cpp, OutputDebugStringA).
namespace debugoutput {

// The name the lines are told by ("XRLConfigTool"); kept until close().
void open(const char* ident);
// One line, without its line break.
void write(const char* line);
void close();

} // namespace debugoutput
