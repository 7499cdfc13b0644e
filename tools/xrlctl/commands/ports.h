#pragma once

#include "command.h"

namespace cli {

// xrlctl ports: the present COM ports.
class PortsCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("ports"); }
    QList<OptionSpec> options() const override { return {}; }
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;
};

} // namespace cli
