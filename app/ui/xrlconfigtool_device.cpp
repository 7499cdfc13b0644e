#include "xrlconfigtool.h"

#include "policylists.h"

#include <QStandardItemModel>

// The device operations Process and Upload. Until they are built, Process
// only guards against an empty policy and Upload does nothing.

void XRLConfigTool::onProcessClicked()
{
    if (m_policyWhiteList->rowCount() == 0 && m_policyBlackList->rowCount() == 0) {
        m_statusLog.writeWarning(tr("XRL configuration is empty - ignoring loading."));
        return;
    }
}

void XRLConfigTool::onUploadClicked()
{
}

QString XRLConfigTool::writeToDevice(unsigned char* /*pBud*/, int /*iSize*/)
{
    return QString();
}

void XRLConfigTool::writeToDeviceAsync(unsigned char* /*pBud*/, int /*iSize*/)
{
}

bool XRLConfigTool::reportConnectedDevice(QString& /*error*/)
{
    return false;
}

bool XRLConfigTool::checkHardwareConfiguration(QString& /*error*/)
{
    return false;
}

bool XRLConfigTool::readDeviceImage(unsigned char* /*image*/, QString& /*error*/)
{
    return false;
}

bool XRLConfigTool::writeImageChunk(const unsigned char* /*data*/, int /*size*/,
                                    quint32 /*address*/, quint8 /*chunkFlag*/,
                                    QString& /*error*/)
{
    return false;
}
