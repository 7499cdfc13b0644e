/*
 * Turns port descriptions into a table keyed by port name, and keeps the last table so that a
 * watcher event is announced only when a fresh scan differs from it. A separate call splits the
 * COM port entries into two parallel lists.
 */
#include "platform/serialdeviceenumerator.h"

SerialPortTable scanSerialPorts()
{
    return serialPortTable(describeSerialPorts());
}

SerialPortTable serialPortTable(const QList<SerialPortInfo>& described)
{
    SerialPortTable table;
    for (const SerialPortInfo& port : described) {
        // Parallel ports never count, whatever their entry is called.
        if (port.portName.contains(QLatin1String("LPT")))
            continue;
        table.insert(port.portName, port);
    }
    return table;
}

SerialDeviceEnumerator* SerialDeviceEnumerator::instance()
{
    // Created on first use and never deleted, so no destructor runs at exit.
    static SerialDeviceEnumerator* const enumerator = new SerialDeviceEnumerator();
    return enumerator;
}

QStringList SerialDeviceEnumerator::portNames() const
{
    return m_table.keys();
}

void SerialDeviceEnumerator::_q_processWatcher()
{
    if (!m_enabled)
        return;
    const SerialPortTable table = scanAndRearm();
    if (table != m_table) {
        // Stored before the signal, so a directly connected slot that calls portNames() gets the
        // new names.
        m_table = table;
        emit hasChanged(m_table.keys());
    }
}

bool enumerateComPorts(QList<quint32>& ports, QList<QByteArray>& descriptions)
{
    // Cleared first: a failed listing leaves both lists empty.
    ports.clear();
    descriptions.clear();
    QList<ComPortEntry> entries;
    if (!listComPorts(entries))
        return false;
    for (const ComPortEntry& entry : qAsConst(entries)) {
        ports << entry.port;
        descriptions << entry.description;
    }
    return true;
}
