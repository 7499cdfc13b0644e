#pragma once

#include "command.h"

namespace cli {

// xrlctl audit: the audit trail of writes and restores, by the window and by xrlctl.
class AuditCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("audit"); }
    QList<OptionSpec> options() const override;
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;
};

} // namespace cli
