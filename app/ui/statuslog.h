#pragma once

#include "ui/palettecolours.h"

#include <QObject>
#include <QString>

class QDateTime;
class QEvent;
class QTextBlock;
class QPalette;
class QTextEdit;

// The window's status pane: time-stamped, coloured lines appended to a text view.
// Messages are HTML; callers escape any text that comes from files or devices.
// The colours follow the target's palette (look::statusColours): a change of
// the palette while the tool runs recolours the lines already written too.
class StatusLog : public QObject
{
    Q_OBJECT

public:
    enum Level
    {
        Info = 0,
        Plain = 1,
        Warning = 2,
        Error = 3
    };

    explicit StatusLog(QObject* parent = nullptr);

    void setTarget(QTextEdit* target);
    QTextEdit* target() const { return m_target; }

    // Takes the colours for `palette` and gives the lines already in the view
    // their counterparts; called on every change of the target's palette.
    void setPalette(const QPalette& palette);

    void writeInfo(const QString& str);
    void writeWarning(const QString& str);
    void writeError(const QString& str);

    // The HTML of one line as it is inserted into the view.
    QString formatLine(const QString& strLine, int evTypeInt, const QDateTime& when) const;

signals:
    void writeLine(const QString& str, int flag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void logLine(const QString& strLine, int evTypeInt);

private:
    // The pane shows whole lines: no line cut at its top.
    void fitWholeLines();
    void keepWholeLines();
    qreal lineHeight() const;
    void forgetEdits();
    void startBlockWhenFull();
    qreal closeBlock(const QTextBlock& block);
    void repitchBlocks();
    void recolourLines(const look::StatusColours& from, const look::StatusColours& to);

    look::StatusColours m_colours;
    QString m_openInfo;
    QString m_openPlain;
    QString m_openWarning;
    QString m_openError;
    QString m_close;
    QTextEdit* m_target = nullptr;
};
