// The names screen readers say for the window's controls, tables and status panes.

#include "ui/xrlconfigtool.h"

#include "ui/windowtext.h"
#include "ui_xrlconfigtool.h"

#include <QAbstractItemView>

void XRLConfigTool::setupAccessibleNames()
{
    const struct
    {
        QWidget* widget;
        const char* name;
    } names[] = {
        {ui->comboBoxPort, "Serial COM port"},
        {ui->comboBoxChannelCount, "Number of channels"},
        {ui->tabWidget, "Custom and device settings"},
        {ui->tableViewWhiteList, "White list rules"},
        {ui->tableViewBlackList, "Black list rules"},
        {ui->tableViewWhiteList_2, "Device white list rules"},
        {ui->tableViewBlackList_2, "Device black list rules"},
        {ui->pushButtonAddWl, "Add white-list rule"},
        {ui->pushButtonEditWl, "Edit white-list rule"},
        {ui->pushButtonDeleteWl, "Delete white-list rule"},
        {ui->pushButtonUpWl, "Move white-list rule up"},
        {ui->pushButtonDownWl, "Move white-list rule down"},
        {ui->pushButtonAddBl, "Add black-list rule"},
        {ui->pushButtonEditBl, "Edit black-list rule"},
        {ui->pushButtonDeleteBl, "Delete black-list rule"},
        {ui->pushButtonUpBl, "Move black-list rule up"},
        {ui->pushButtonDownBl, "Move black-list rule down"},
        {ui->textEditLog, "Status messages"},
        {ui->textEditLog_2, "Device status messages"},
        {ui->progress, "Process activity"},
        {ui->progress_2, "Upload activity"},
        // The selectors' drop-down lists, which take the focus while open
        // (Qt 6 also lists them among the window's focusable elements).
        {ui->comboBoxPort->view(), "Serial COM port list"},
        {ui->comboBoxChannelCount->view(), "Number of channels list"},
    };
    for (const auto& n : names) {
        if (n.widget && n.widget->accessibleName().isEmpty())
            n.widget->setAccessibleName(trWindow(n.name));
    }
    // The selectors' labels label them (a screen reader reads a combo box's
    // current item as its name over AT-SPI, and the label beside it).
    ui->label->setBuddy(ui->comboBoxPort);
    ui->label_2->setBuddy(ui->comboBoxChannelCount);
}
