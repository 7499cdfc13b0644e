#include "mgr/cqttriggerinstallclosewnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

CQTTriggerInstallCloseWnd::CQTTriggerInstallCloseWnd(QObject* parent, QWidget* owner, const QString& title)
    : QObject(parent), m_title(title), m_owner(owner), m_widget(new QWidget)
{
    m_widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    m_widget->setFocusPolicy(Qt::NoFocus);
    m_widget->resize(1, 1);
    m_widget->move(0, 0);
    m_widget->setWindowTitle(m_title);
    m_widget->installEventFilter(this);
    // Creating the native window directly gives it its title without ever
    // mapping it, so it can neither flash on screen nor take the focus.
    m_widget->setAttribute(Qt::WA_ShowWithoutActivating);
    m_widget->winId();
}

CQTTriggerInstallCloseWnd::CQTTriggerInstallCloseWnd(QWidget* owner) : CQTTriggerInstallCloseWnd(owner, owner)
{
}

CQTTriggerInstallCloseWnd::~CQTTriggerInstallCloseWnd()
{
    delete m_widget;
}

bool CQTTriggerInstallCloseWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::Close) {
        emit closeRequested();
        QCoreApplication::exit(0);
    }
    return false;
}
