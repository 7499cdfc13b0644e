#pragma once

#include "devicesim.h"

#include <string>
#include <vector>

namespace devicesim {

// What the command line asks of the simulator.
struct SimOptions
{
    int port = 5;
    std::string portsDir;
    int channels = 4;
    std::string memoryFile;
    Peripheral peripheral;
    bool verbose = false;
    Fault faults[size_t(Command::Count)]{};
    int faultTimes = -1;
    int faultSkip = 0;
    long unplugAfter = -1;
    bool holdLine = false;
    std::vector<StepFault> stepFaults;
    std::vector<int> pauses;
    std::string pauseNote;
};

// Reads the command line into `parsed` (the ports directory, when not given,
// is the default one). False when the program ends here with `exitCode`: 0
// after --help, 2 after an unknown option; a bad value ends it with 1 (die).
bool parseOptions(int argc, char** argv, SimOptions& parsed, int& exitCode);

// "xrl-device-sim: TEXT" on stderr.
void say(const std::string& text);
// say(), then the end of the program with exit code 1.
[[noreturn]] void die(const std::string& text);
// `text` cut at every `sep`.
std::vector<std::string> split(const std::string& text, char sep);

} // namespace devicesim
