#pragma once

#include "arguments.h"

// The options more than one command takes, each defined once: the parser is
// given these, and the code that reads an option asks for it by the same one.
// A command's options of its own are defined the same way in its own file.
namespace cli {

// Every command's (Command::execute).
inline const OptionSpec kJsonOption{QStringLiteral("--json"), {}, false};
inline const OptionSpec kHelpOption{QStringLiteral("--help"), QStringLiteral("-h"), false};
inline const OptionSpec kQuietOption{QStringLiteral("--quiet"), QStringLiteral("-q"), false};
inline const OptionSpec kVerboseOption{QStringLiteral("--verbose"), QStringLiteral("-v"), false};

// The ports of the device commands (PortCommand), and of audit and explain.
inline const OptionSpec kPortOption{QStringLiteral("--port"), {}, true};
inline const OptionSpec kAllOption{QStringLiteral("--all"), {}, false};
inline const OptionSpec kJobsOption{QStringLiteral("--jobs"), {}, true};

// write, restore and validate.
inline const OptionSpec kAllowEmptyOption{QStringLiteral("--allow-empty"), {}, false};

} // namespace cli
