/*
 * Keeps a status light, its words and a borrowed port selector in step with the stored COM port.
 * fillPortList() rebuilds the selector from the system's ports and derives the connection state;
 * onCOMChanged() stores the port the user picks and takes it as connected without enumerating
 * again. Both set m_connected before they emit connectionChanged(), so a slot that asks
 * isConnected() gets the new state.
 */
#include "ui/portstatuswidget.h"

#include "mgr/cqtconfigmgr.h"
#include "platform/serialdeviceenumerator.h"
#include "policy/printable.h"
#include "ui/windowtext.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace {

const QString kLedRedPath = QStringLiteral(":/XRLConfigTool/Resources/led_red.png");
const QString kLedYellowPath = QStringLiteral(":/XRLConfigTool/Resources/led_yellow.png");
constexpr int kStatusFontPixels = 14;
constexpr int kLedPixels = 16;
// What QStatusBar leaves between two of its permanent widgets.
constexpr int kStatusBarSpacing = 6;

} // namespace

PortStatusWidget::PortStatusWidget(QComboBox* selector, QWidget* parent) : QWidget(parent), m_selector(selector)
{
    // Through QIcon, which takes the @2x pictures on a high-density screen.
    m_ledRed = QIcon(kLedRedPath).pixmap(QSize(kLedPixels, kLedPixels));
    m_ledYellow = QIcon(kLedYellowPath).pixmap(QSize(kLedPixels, kLedPixels));
    QFont statusFont = font();
    statusFont.setPixelSize(kStatusFontPixels);

    m_statusLed = new QLabel(this);
    m_statusLed->setObjectName(QStringLiteral("labelStatusLed"));
    m_statusLed->setFrameShape(QFrame::NoFrame);
    m_statusLed->setAlignment(Qt::AlignCenter);
    m_statusLed->setPixmap(m_ledRed);
    m_statusLed->setFont(statusFont);
    m_statusText = new QLabel(this);
    m_statusText->setFont(statusFont);

    // The light left of its words, as far apart as two items of a status bar.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kStatusBarSpacing);
    row->addWidget(m_statusLed);
    row->addWidget(m_statusText);

    setConnectionStatus(trWindow("Device DISCONNECTED"), false);
    // Where activated() also has a text overload, its bare address would be ambiguous, so the int
    // one is named.
    connect(m_selector, QOverload<int>::of(&QComboBox::activated), this, &PortStatusWidget::onCOMChanged);
}

void PortStatusWidget::setConnectionStatus(const QString& text, bool ok)
{
    m_statusText->setText(text);
    m_statusLed->setPixmap(ok ? m_ledYellow : m_ledRed);
    // The light's state as text, for screen readers.
    m_statusLed->setAccessibleName(text);
    m_statusLed->setAccessibleDescription(trWindow("Connection light: %1").arg(text));
    m_statusText->setStyleSheet(ok ? QStringLiteral("QLabel{ color : green; }")
                                   : QStringLiteral("QLabel{ color : red; }"));
}

void PortStatusWidget::fillPortList()
{
    m_selector->clear();
    QList<quint32> ports;
    QList<QByteArray> descriptions;
    enumerateComPorts(ports, descriptions);

    const int stored = CQTConfigMgr::deviceCom();
    int current = -1;
    for (int i = 0; i < ports.size(); ++i) {
        // Both arguments go in with one arg() call, so a "%2" inside a description is not
        // replaced. Port 3 described as "USB Serial" reads "COM3 (USB Serial)".
        const QString text = QStringLiteral("COM%2 (%1)")
                                 .arg(policy::printable(descriptions.value(i)), QString::number(ports.at(i)));
        // The number is kept as the item's Qt::UserRole data, where onCOMChanged() reads it back.
        m_selector->addItem(QIcon(), text, QVariant::fromValue<uint>(ports.at(i)));
        // The sign is tested first because a stored -1 would turn into 4294967295 in the cast.
        if (stored >= 0 && ports.at(i) == quint32(stored))
            current = m_selector->count() - 1;
    }
    // Needed even without a match: adding the first item to an empty combo box makes it current,
    // and -1 blanks it again.
    m_selector->setCurrentIndex(current);

    const bool connected = current >= 0;
    // A blank selector says nothing about why: name the port that went away.
    if (!connected && m_presentPort >= 0 && m_presentPort == stored)
        emit warning(trWindow("COM%1 is no longer present: reconnect the device or choose another port").arg(stored));
    // Forgetting a lost port makes the warning appear once: if COM5 vanishes, this fill warns and
    // the next one finds -1.
    m_presentPort = connected ? stored : -1;
    setConnectionStatus(connected ? trWindow("Device connected") : trWindow("Device DISCONNECTED"), connected);
    m_connected = connected;
    emit connectionChanged(connected);
}

void PortStatusWidget::onCOMChanged(int /*iIndex*/)
{
    const QVariant port = m_selector->currentData(Qt::UserRole);
    // With no current entry the data is invalid, and the stored port stays as it is.
    if (!port.isValid())
        return;
    CQTConfigMgr::setDeviceCom(port.toInt());
    // Remembered so that a later fill that no longer lists this port can warn about it.
    m_presentPort = port.toInt();
    setConnectionStatus(trWindow("Device connected"), true);
    m_connected = true;
    emit portChosen(port.toInt());
    emit connectionChanged(true);
}
