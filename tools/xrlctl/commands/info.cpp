/*
 * Asks one device at a time through deviceops::readInfo and turns the answer into a PortReport,
 * with the JSON object built in every case and the text line depending on success.
 */
#include "info.h"

#include "jsonview.h"
#include "textview.h"

namespace cli {

const char* InfoCommand::help() const
{
    return R"(Usage: xrlctl info (--port P... | --all) [--jobs N] [--json]

Asks each device for its channel count and the USB device attached to its
peripheral port (class, subclass, protocol, vendor and product ID, device
release, serial number; "none" when nothing is attached) and its interfaces.

  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at least 4, at most 256)
  --json         one JSON document on stdout
)";
}

deviceops::InfoResult InfoCommand::operate(int port) const
{
    return deviceops::readInfo(port);
}

PortReport InfoCommand::report(const deviceops::InfoResult& r)
{
    PortReport report;
    report.port = r.port;
    report.object = jsonview::infoObject(r);
    // Only a successful answer sets `data`. A failed port still gets a line of its own in the
    // text, while the reason goes to the errors, so no port drops out of the list.
    if (r.ok) {
        report.text = textview::infoLine(r).toUtf8() + '\n';
        report.data = true;
    } else {
        report.outcome = PortReport::Outcome::Failed;
        report.text = textview::portText(r.port, QStringLiteral("failed")).toUtf8() + '\n';
        report.errors << textview::portText(r.port, r.error);
    }
    return report;
}

} // namespace cli
