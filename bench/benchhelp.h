#pragma once

#include <cstdio>
#include <cstring>

// Every benchmark answers --help (or -h) with its usage and measures nothing.
namespace bench {

inline bool answeredHelp(int argc, char** argv, const char* help)
{
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    std::fputs(help, stdout);
    return true;
}

} // namespace bench
