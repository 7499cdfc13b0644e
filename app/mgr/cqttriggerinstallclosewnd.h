#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// Title of the hidden window through which an installer can make the tool quit.
constexpr char kTriggerWindowTitle[] = "NRVXRLTOOL_TRIGGER_WND";

// A hidden top-level window with a fixed title: a close request to it ends the
// application's event loop with exit code 0, right after closeRequested() has
// let the owner keep what it must not lose.
class CQTTriggerInstallCloseWnd : public QObject
{
    Q_OBJECT

public:
    CQTTriggerInstallCloseWnd(QObject* parent, QWidget* owner,
                              const QString& title = QString::fromLatin1(kTriggerWindowTitle));
    // Parent and owner are the same main window.
    explicit CQTTriggerInstallCloseWnd(QWidget* owner);
    ~CQTTriggerInstallCloseWnd() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* window() const { return m_widget; }
    QString title() const { return m_title; }

signals:
    // A close request came; the event loop ends as soon as the receivers return
    // (connect directly: nothing queued runs any more).
    void closeRequested();

private:
    QString m_title;
    QWidget* m_owner;
    // A top-level window without a parent: deleted with this object unless
    // someone deleted it before.
    QPointer<QWidget> m_widget;
};
