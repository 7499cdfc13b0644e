#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;

// Which COM port the tool reaches the device on and whether that port is
// present: the connection light and its words in the status bar, and the port
// selector they speak of, filled from the system's port list. The selector
// stays where the window's form puts it (beside the channel selector); this
// widget fills it and takes the user's choice from it.
//
// "Connected" is: the stored port (the device_com preference) is in the list,
// or the user has just chosen a port. The device itself is not asked.
class PortStatusWidget : public QWidget
{
    Q_OBJECT

public:
    PortStatusWidget(QComboBox* selector, QWidget* parent = nullptr);

    bool isConnected() const { return m_connected; }

    // Rebuilds the selector from the port list; the stored port, when listed,
    // is the current entry. Never changes the stored port.
    void fillPortList();

signals:
    // After every fill and every choice, whether or not it changed.
    void connectionChanged(bool connected);
    // The user chose `port` in the selector; it is stored already.
    void portChosen(int port);
    // A line for the status pane (markup escaped).
    void warning(const QString& text);

private slots:
    // The selector's activated(): only a user's choice, never a fill.
    void onCOMChanged(int iIndex);

private:
    // The words and the light: yellow and green when ok, red otherwise.
    void setConnectionStatus(const QString& text, bool ok);

    QComboBox* m_selector;
    QPixmap m_ledRed;
    QPixmap m_ledYellow;
    QLabel* m_statusLed = nullptr;
    QLabel* m_statusText = nullptr;
    bool m_connected = false;
    // The port that was present at the last look, for the line when it goes away (-1: none).
    int m_presentPort = -1;
};
