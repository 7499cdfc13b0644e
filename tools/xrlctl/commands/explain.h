#pragma once

#include "command.h"

#include "policy/admission.h"
#include "policy/usbperipheral.h"

#include <QList>
#include <QString>

namespace cli {

// xrlctl explain: who gets in. For USB devices (given by their fields, the one
// attached to a device, or this computer's), on every channel, the verdict of
// a policy file or of what a device holds, and the rule that decides it.
class ExplainCommand : public Command
{
public:
    QString name() const override { return QStringLiteral("explain"); }
    QList<OptionSpec> options() const override;
    const char* help() const override;
    int run(const Arguments& args, Output& out) override;

    // One device to explain, and where it came from.
    struct Subject
    {
        QString source; // "given", "attached", "local"
        QString name;   // the kernel's name of a local device; empty otherwise
        UsbPeripheral device;
    };

    // "CLASS:SUBCLASS:PROTOCOL:VID:PID:BCD[:SERIAL]", numbers in hex, as the
    // simulator's --peripheral takes it; false with the reason otherwise.
    static bool parseDevice(const QString& text, UsbPeripheral& device, QString& error);
};

} // namespace cli
