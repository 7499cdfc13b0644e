#pragma once

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "platform/comportnamespace.h"
#include "policy/admission.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The JSON objects of xrlctl's --json documents (their fields: xrlctl(1)).
namespace jsonview {

// Every document says "absent" one way: null. An empty text, an empty hash and
// a count below 0 (not known) are null.
QJsonValue orNull(const QString& text);
QJsonValue orNull(const QByteArray& latin1);
QJsonValue countOrNull(int count);

// {"port": "COM5", "number": 5}, the start of every per-port object.
QJsonObject portObject(int port);

// ports: one present port.
QJsonObject portEntryObject(const ComPortName& name, const QString& description);

// info: one port.
QJsonObject infoObject(const deviceops::InfoResult& result);

// What a device holds, in the one shape of read, diff, explain and restore:
// "deviceHolds" (policy::deviceHoldsName) and "imageSha256" of the block
// (null when it could not be read).
void insertContent(QJsonObject& object, const policy::DeviceContent& content);

// read: the port; `ok` and `error` include the saving of `output` (empty: stdout).
QJsonObject readObject(const deviceops::ReadResult& result, bool ok, const QString& error,
                       const QString& output, bool raw);

// write and restore: one port, and whether the write changed (or would change) it.
QJsonValue writeChanged(const deviceops::WriteResult& result);
QJsonObject writeObject(const deviceops::WriteResult& result);
QString writeModeName(deviceops::WriteMode mode);

// diff: one difference of a rule, and one port with its status ("same", "differs", "failed").
QJsonObject differenceObject(const policy::RuleDifference& difference);
QJsonObject diffObject(const deviceops::DiffResult& result, const QString& status);

// validate: one file; `opened` says whether `loaded` was read from it.
QJsonObject validateObject(const QString& file, bool opened, const policy::Policy& loaded,
                           const QString& error);

// audit: one entry.
QJsonObject auditEntryObject(const audit::Entry& entry);

// explain and status: a device's verdict on one channel, with the rule that decides it
// ({"channel": 1, "verdict": "blocked", "rule": {"list": "black", "index": 1}}; rule null when none does).
QJsonObject verdictObject(const policy::ChannelVerdict& verdict);

} // namespace jsonview
