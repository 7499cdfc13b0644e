#pragma once

#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A readable record of a policy: both lists with every field, the channel map
// as a grid, the descriptions, the file's name, the SHA-256 of the image the
// policy produces, and when the record was made. One value, three renderings:
// plain text and JSON (xrlctl show) and HTML (the window's File ▸ Export
// report..., printed to PDF).
namespace policy {

struct Report
{
    QString fileName;     // the policy file's name as given; empty for an unsaved policy
    bool unsavedChanges = false; // the policy was changed since the file was read or saved
    QDateTime created;    // when the record was made (UTC)
    Policy policy;
    QString imageSha256;  // hex, of toImage(policy); empty when the image cannot be built
    QString imageError;   // why it cannot (more than five rules in a list)
    QStringList neverMatter; // coverWarnings: rules another rule covers
    // When present (the window's last Upload read one): a "Who gets in"
    // section, the policy's verdict for it on every channel.
    UsbPeripheral attached;
    // What the device held when the window's last Upload read it; unreadable
    // (not shown) when nothing was read.
    DeviceContent device = unreadableContent(QString());
};

Report makeReport(const Policy& policy, const QString& fileName, const QDateTime& created);

// The texts of one rule's fields as the report shows them: the text as
// written ("+3 (03)" for a number written with a sign), "(empty)" for an empty or missing field.
QStringList reportFields(const Rule& rule);
// The field names of the report's columns: "Class", ..., "Serial number".
QStringList reportFieldNames();
// The date as the report prints it: "2026-12-16 04:03:46 UTC".
QString reportDate(const QDateTime& created);

// "holds this policy (image SHA-256 ...)", "holds another policy (...)",
// "holds no policy: it is erased": what the report says of `report.device`.
QString reportDeviceText(const Report& report);

QString reportText(const Report& report);
QJsonObject reportJson(const Report& report);
QString reportHtml(const Report& report);

} // namespace policy
