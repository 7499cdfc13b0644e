/*
 * Builds a record of a policy and renders it as plain text, JSON or HTML. makeReport() copies the
 * policy and works out the image hash or the error, and the cover warnings; the unsaved flag, the
 * attached device and the device's contents keep their defaults until the caller sets them. The
 * renderers only read that record. Text and HTML share the helpers for file, image, fields, device
 * and closing sections, so both state the same facts, and HTML then escapes them for markup. JSON
 * takes the raw field texts and leaves out the device and closing sections.
 */
#include "policy/report.h"

#include "policy/admission.h"

#include "policy/fields.h"
#include "policy/printable.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace policy {

namespace {

const QString kTitle = QStringLiteral("XRL USB policy report");
const QString kEmptyField = QStringLiteral("(empty)");
const QString kMapOn = QStringLiteral("X");
const QString kMapOff = QStringLiteral(".");


// The channel counts from 0. A rule whose channel list is shorter than the policy's channel count
// reads as off for the rest, so no row lacks a cell.
bool channelOn(const Rule& rule, int channel)
{
    return channel < rule.channels.size() && rule.channels.at(channel);
}

QString listName(bool white)
{
    return white ? QStringLiteral("White list") : QStringLiteral("Black list");
}

// Columns padded to their widest cell, two spaces apart.
QStringList grid(const QList<QStringList>& rows)
{
    QVector<int> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length: the width list grows to the longest row, with new columns
        // starting at 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], int(row.at(c).size()));
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        // With first columns 1 and 5 wide, the third starts after 2 + 1 + 2 + 5 + 2 = 12
        // characters, the indent included.
        for (int c = 0; c < row.size(); ++c)
            line += (c ? QStringLiteral("  ") : QString()) + row.at(c).leftJustified(widths[c]);
        // Trimming drops the padding after the last cell; the indent is added afterwards so that
        // it survives.
        lines << QStringLiteral("  ") + line.trimmed();
    }
    return lines;
}

QString fileText(const Report& report)
{
    if (report.fileName.isEmpty())
        return QStringLiteral("(not saved)");
    // The name alone would vouch for rules the file does not hold.
    if (report.unsavedChanges)
        return displayPath(report.fileName) + QStringLiteral(" (unsaved changes: the rules below are not the file's)");
    return displayPath(report.fileName);
}

QString imageText(const Report& report)
{
    return report.imageSha256.isEmpty() ? QStringLiteral("none: ") + report.imageError : report.imageSha256;
}

// Appends one list as a table of rules, then a channel map for the white list, then the
// descriptions. An empty list ends after its heading and one line.
void appendListText(QStringList& out, const Report& report, bool white)
{
    const QList<Rule>& rules = white ? report.policy.whiteList : report.policy.blackList;
    out << QString() << QStringLiteral("%1: %2 of %3 rules").arg(listName(white)).arg(rules.size()).arg(kMaxRulesPerList);
    if (rules.isEmpty()) {
        out << QStringLiteral("  (no rules)");
        return;
    }
    // The header is the first row of the grid, so its names count toward the column widths too.
    QList<QStringList> rows{QStringList{QStringLiteral("#")} + reportFieldNames()};
    for (int r = 0; r < rules.size(); ++r) {
        QStringList fields;
        // A field may hold control characters, and a line break in one would split the table row.
        for (const QString& field : reportFields(rules.at(r)))
            fields << printable(field);
        rows << (QStringList{QString::number(r + 1)} + fields);
    }
    out << grid(rows);
    if (white) {
        out << QString() << QStringLiteral("  Channel map (%1 = on, %2 = off)").arg(kMapOn, kMapOff);
        QStringList header{QStringLiteral("#")};
        for (int c = 0; c < report.policy.channelCount; ++c)
            header << QString::number(c + 1);
        QList<QStringList> map{header};
        for (int r = 0; r < rules.size(); ++r) {
            QStringList row{QString::number(r + 1)};
            for (int c = 0; c < report.policy.channelCount; ++c)
                row << (channelOn(rules.at(r), c) ? kMapOn : kMapOff);
            map << row;
        }
        out << grid(map);
    }
    out << QString() << QStringLiteral("  Descriptions");
    for (int r = 0; r < rules.size(); ++r) {
        const QString description = rules.at(r).description;
        // The description goes in last, so a %1 inside it is not taken for a placeholder.
        out << QStringLiteral("  %1  %2").arg(r + 1).arg(description.isEmpty() ? QStringLiteral("(none)") : printable(description));
    }
}

// Fields and descriptions go in as written, without display escapes, because the JSON writer does
// its own escaping. Channels appear only for the white list, as one boolean for each channel of
// the policy.
QJsonArray listJson(const QList<Rule>& rules, bool white, int channelCount)
{
    QJsonArray list;
    for (int r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules.at(r);
        QJsonObject object;
        object.insert(QStringLiteral("number"), r + 1);
        for (int f = 0; f < kRuleFieldCount; ++f)
            object.insert(fieldKey(f), rule.fields.value(f));
        if (white) {
            QJsonArray channels;
            for (int c = 0; c < channelCount; ++c)
                channels.append(channelOn(rule, c));
            object.insert(QStringLiteral("channels"), channels);
        }
        object.insert(QStringLiteral("description"), rule.description);
        list.append(object);
    }
    return list;
}

// Policy texts must pass through here before they join the markup: a < in a description has to
// show as a character, not open a tag.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

void appendListHtml(QString& html, const Report& report, bool white)
{
    const QList<Rule>& rules = white ? report.policy.whiteList : report.policy.blackList;
    html += QStringLiteral("<h2>%1: %2 of %3 rules</h2>").arg(listName(white)).arg(rules.size()).arg(kMaxRulesPerList);
    if (rules.isEmpty()) {
        html += QStringLiteral("<p>(no rules)</p>");
        return;
    }
    // With 0 channels both the header loop and the cell loop add nothing, so the black-list table
    // keeps its columns aligned.
    const int channels = white ? report.policy.channelCount : 0;
    html += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\"><tr><th>#</th>");
    for (const QString& name : reportFieldNames())
        html += QStringLiteral("<th style=\"white-space:nowrap\">%1</th>").arg(esc(name));
    for (int c = 0; c < channels; ++c)
        html += QStringLiteral("<th style=\"white-space:nowrap\">Ch %1</th>").arg(c + 1);
    html += QStringLiteral("<th>Description</th></tr>");
    for (int r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules.at(r);
        html += QStringLiteral("<tr><td>%1</td>").arg(r + 1);
        for (const QString& field : reportFields(rule))
            html += QStringLiteral("<td style=\"white-space:nowrap\">%1</td>").arg(esc(field));
        for (int c = 0; c < channels; ++c)
            html += QStringLiteral("<td align=\"center\">%1</td>").arg(channelOn(rule, c) ? kMapOn : kMapOff);
        html += QStringLiteral("<td>%1</td></tr>").arg(esc(rule.description));
    }
    html += QStringLiteral("</table>");
}

} // namespace

Report makeReport(const Policy& policy, const QString& fileName, const QDateTime& created)
{
    Report report;
    report.fileName = fileName;
    report.created = created.toUTC();
    report.policy = policy;
    // Either the hash or the error gets filled, not both. The renderers tell the two cases apart
    // by which one is empty, so code that fills a report in another way must keep to this.
    const PolicyImageBuild build = toImage(policy);
    if (build.ok()) {
        report.imageSha256 = QString::fromLatin1(policyImageSha256(build.image));
    } else {
        report.imageError = build.error;
    }
    report.neverMatter = coverWarnings(policy);
    return report;
}

namespace {

// The sections after the lists: the rules that never matter, and who gets in
// of the attached device. Each as a heading and its lines.
QList<QPair<QString, QStringList>> closingSections(const Report& report)
{
    QList<QPair<QString, QStringList>> sections;
    if (!report.neverMatter.isEmpty())
        sections.append({QStringLiteral("Rules another rule covers"), report.neverMatter});
    const UsbPeripheral& device = report.attached;
    // Verdicts are left out when the image cannot be built, since the device could not hold the
    // policy as written.
    if (device.present && report.imageError.isEmpty()) {
        QStringList lines;
        for (const ChannelVerdict& v : explain(report.policy, device))
            lines << QStringLiteral("Channel %1: %2").arg(v.channel).arg(verdictText(v));
        // The heading gives the class from ruleClass(), so a device of class 0 is listed under its
        // first interface's class. The identity contains the device's own serial unescaped, hence
        // printable().
        const UsbClassTriple triple = device.ruleClass();
        sections.append({QStringLiteral("Who gets in: the attached device (class %1:%2:%3, %4)")
                             .arg(triple.usbClass, 2, 16, QLatin1Char('0'))
                             .arg(triple.usbSubclass, 2, 16, QLatin1Char('0'))
                             .arg(triple.usbProtocol, 2, 16, QLatin1Char('0'))
                             .arg(printable(device.identity())),
                         lines});
    }
    return sections;
}

} // namespace

QStringList reportFields(const Rule& rule)
{
    QStringList fields;
    // Goes by the field count and not by the list's length, so a rule with fewer fields still
    // fills each column.
    for (int f = 0; f < kRuleFieldCount; ++f) {
        const QString text = rule.fields.value(f);
        // "+3" is the number 03: said beside the text as written.
        const QString number = fieldNumberText(f, text);
        fields << (text.isEmpty()     ? kEmptyField
                   : number.isEmpty() ? text
                                      : QStringLiteral("%1 (%2)").arg(text, number));
    }
    return fields;
}

// The order must match the field numbers that reportFields() walks, as names and values meet only
// by position.
QStringList reportFieldNames()
{
    return {QStringLiteral("Class"),      QStringLiteral("Subclass"),       QStringLiteral("Protocol"),
            QStringLiteral("Vendor ID"),  QStringLiteral("Product ID"),     QStringLiteral("Device release"),
            QStringLiteral("Serial number")};
}

// Converts to UTC again, so a report filled in with a local time still prints correctly: 05:03 at
// UTC+1 comes out as 04:03.
QString reportDate(const QDateTime& created)
{
    return created.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

// The callers here ask wasRead() first. Content that is not a policy is only described; a policy
// is compared with the report's own, and the hash shown is that of the device's image, not of the
// report's.
QString reportDeviceText(const Report& report)
{
    const DeviceContent& device = report.device;
    if (!device.isPolicy())
        return QStringLiteral("holds %1").arg(holdsText(device));
    const bool holds = compareWithDevice(report.policy, device.image, device.channelCount).holds();
    return QStringLiteral("holds %1 (image SHA-256 %2)")
        .arg(holds ? QStringLiteral("this policy") : QStringLiteral("another policy"),
             QString::fromLatin1(device.imageSha256));
}

// Lines are gathered and joined once at the end; an empty string in the list makes a blank line,
// and the text closes with a line break.
QString reportText(const Report& report)
{
    QStringList out{kTitle,
                    QStringLiteral("File: %1").arg(fileText(report)),
                    QStringLiteral("Date: %1").arg(reportDate(report.created)),
                    QStringLiteral("Channels: %1").arg(report.policy.channelCount),
                    QStringLiteral("Image SHA-256: %1").arg(imageText(report))};
    if (report.device.wasRead())
        out << QStringLiteral("Device (last Upload): %1").arg(reportDeviceText(report));
    appendListText(out, report, true);
    appendListText(out, report, false);
    for (const auto& section : closingSections(report)) {
        out << QString() << section.first + QLatin1Char(':');
        for (const QString& line : section.second)
            out << QStringLiteral("  ") + line;
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QJsonObject reportJson(const Report& report)
{
    QJsonObject object;
    // The name as given, since the escapes of displayPath() would change it for a program that
    // wants to open the file.
    object.insert(QStringLiteral("file"), report.fileName);
    object.insert(QStringLiteral("date"), report.created.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("channelCount"), report.policy.channelCount);
    // Null when no image could be built; imageError then holds the reason, and is empty otherwise.
    object.insert(QStringLiteral("imageSha256"),
                  report.imageSha256.isEmpty() ? QJsonValue() : QJsonValue(report.imageSha256));
    object.insert(QStringLiteral("imageError"), report.imageError);
    object.insert(QStringLiteral("whiteList"), listJson(report.policy.whiteList, true, report.policy.channelCount));
    object.insert(QStringLiteral("blackList"), listJson(report.policy.blackList, false, report.policy.channelCount));
    return object;
}

QString reportHtml(const Report& report)
{
    QString html = QStringLiteral("<html><body><h1>%1</h1><table cellpadding=\"2\">").arg(kTitle);
    // The facts stay plain text here and are escaped once in the loop below; escaping them earlier
    // as well would show the entities themselves.
    QList<QPair<QString, QString>> facts = {
        {QStringLiteral("File"), fileText(report)},
        {QStringLiteral("Date"), reportDate(report.created)},
        {QStringLiteral("Channels"), QString::number(report.policy.channelCount)},
        {QStringLiteral("Image SHA-256"), imageText(report)}};
    if (report.device.wasRead())
        facts.append({QStringLiteral("Device (last Upload)"), reportDeviceText(report)});
    for (const auto& fact : facts)
        html += QStringLiteral("<tr><td><b>%1:</b></td><td>%2</td></tr>").arg(fact.first, esc(fact.second));
    html += QStringLiteral("</table>");
    appendListHtml(html, report, true);
    appendListHtml(html, report, false);
    for (const auto& section : closingSections(report)) {
        html += QStringLiteral("<h2>%1</h2><ul>").arg(esc(section.first));
        for (const QString& line : section.second)
            html += QStringLiteral("<li>%1</li>").arg(esc(line));
        html += QStringLiteral("</ul>");
    }
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace policy
