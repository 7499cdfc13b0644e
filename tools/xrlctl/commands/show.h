#pragma once

#include "command.h"

namespace cli {

// xrlctl show: the readable report of a policy file, as the window's
// File > Export report... prints it.
class ShowCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("show"); }
    QList<OptionSpec> options() const override { return {}; }
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;
};

} // namespace cli
