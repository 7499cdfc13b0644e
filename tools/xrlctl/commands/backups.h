#pragma once

#include "command.h"

namespace cli {

// xrlctl backups: the backups kept of what devices held before each write, newest first.
class BackupsCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("backups"); }
    QList<OptionSpec> options() const override;
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;
};

} // namespace cli
