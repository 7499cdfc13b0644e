#include "debugoutput.h"

#include <QByteArray>

#include <windows.h>

namespace debugoutput {

namespace {

// The debugger shows every process's lines in one list: each carries the name.
QByteArray g_ident;

} // namespace

void open(const char* ident)
{
    g_ident = ident;
}

void write(const char* line)
{
    // DebugView or an attached debugger, one line each.
    ::OutputDebugStringA((g_ident + ": " + line + "\n").constData());
}

void close() {}

} // namespace debugoutput
