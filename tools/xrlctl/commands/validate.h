#pragma once

#include "command.h"

namespace cli {

// xrlctl validate: policy files checked as the window's Open and Process would.
class ValidateCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("validate"); }
    QList<OptionSpec> options() const override;
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;
};

} // namespace cli
