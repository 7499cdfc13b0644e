/*
 * Adds a button to each tab that opens one shared dialog about who gets in, fed with the policy of
 * the tab in front. Both sources are reduced to a PolicyImage, a channel count and a description
 * before the dialog is made, so it is set up the same way for either. If no image can be had, a
 * warning goes to that tab's log and no dialog opens. While it is open, the rule it reports is
 * selected in that tab's lists.
 */
#include "ui_xrlconfigtool.h"
#include "ui/xrlconfigtool.h"

#include "policy/devicecontent.h"

#include "device/devicecontroller.h"
#include "ui/devicepane.h"
#include "ui/policyeditor.h"
#include "mgr/cqtconfigmgr.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "ui/covermarks.h"
#include "ui/usbdevicepicker.h"
#include "ui/whogetsindialog.h"
#include "ui/windowtext.h"

#include <QPushButton>

// "Who gets in...": the reading of the edited policy, or of what the device
// holds, for one USB device (WhoGetsInDialog); and the marks of the rules
// another rule covers, in both tabs' lists (CoverMarks). Its
// action and key are in the Edit menu (mainwindowactions.cpp).

void XRLConfigTool::setupWhoGetsIn()
{
    // A button beside each tab's lists: under the white list's buttons, and
    // under Upload and Compare.
    const struct
    {
        QBoxLayout* column;
        // Gives the new button both its place in the column and its font.
        QWidget* after;
        const char* name;
        // Points at the window's member, so the loop can store each button it makes.
        QPushButton** button;
    } places[] = {{ui->whiteListButtonsLayout, ui->pushButtonDownWl, "pushButtonWhoGetsIn", &m_whoGetsInButton},
                  {ui->uploadColumnLayout, m_devicePane->compareButton(), "pushButtonWhoGetsInDevice",
                   &m_whoGetsInDeviceButton}};
    for (const auto& place : places) {
        auto* button = new QPushButton(trWindow("Who gets &in..."), this);
        button->setObjectName(QLatin1String(place.name));
        button->setFont(place.after->font());
        // Inserting at the index after the anchor puts the button directly beneath it: an anchor
        // at 2 gives 3.
        place.column->insertWidget(place.column->indexOf(place.after) + 1, button);
        connect(button, &QPushButton::clicked, this, &XRLConfigTool::showWhoGetsIn);
        *place.button = button;
    }
    new CoverMarks(m_editor->whiteList(), m_editor->blackList(), this);
    new CoverMarks(m_devicePane->whiteList(), m_devicePane->blackList(), this);
}

void XRLConfigTool::showWhoGetsIn()
{
    // The source follows the current tab, not the sender, so both buttons can share this slot.
    const bool deviceTab = ui->tabWidget->currentWidget() == ui->tab_2;
    PolicyImage image{};
    int channels = m_editor->channelCount();
    QString what;
    if (deviceTab) {
        const policy::DeviceContent& uploaded = m_devicePane->uploadedContent();
        if (!uploaded.wasRead()) {
            m_deviceLog.writeWarning(trWindow("Who gets in: no policy has been read from the device; press Upload "
                                              "first"));
            return;
        }
        if (!uploaded.isPolicy()) {
            m_deviceLog.writeWarning(
                trWindow("Who gets in: %1").arg(policy::noPolicyText(uploaded).toHtmlEscaped()));
            return;
        }
        image = uploaded.image;
        // An uploaded count of 0 leaves the editor's count in force: with 4 in the editor, 0 keeps
        // 4 and 2 replaces it.
        if (m_devicePane->uploadedChannelCount() > 0)
            channels = m_devicePane->uploadedChannelCount();
        what = trWindow("the policy the device holds");
    } else {
        const policy::Policy edited = editedPolicy();
        const PolicyImageBuild build = policy::toImage(edited);
        if (!build.ok()) {
            m_statusLog.writeWarning(trWindow("Who gets in: %1").arg(build.error));
            return;
        }
        image = build.image;
        channels = edited.channelCount;
        what = trWindow("the Custom Settings policy");
    }
    auto* dialog = new WhoGetsInDialog(this);
    // open() returns at once, so the dialog has to live on the heap and delete itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setPolicy(image, channels, what);
    connect(m_devicePane->controller(), &DeviceController::attachedRead, dialog, &WhoGetsInDialog::attachedDeviceRead);
    dialog->setAttachedDeviceSource([this](QString& error) { return m_devicePane->startAttachedRead(error); });
    dialog->setComputerDeviceChooser(&chooseComputerUsbDevice);
    // Chosen once, at opening; the dialog is window-modal, so the user can't change tabs beneath
    // it.
    QTableView* white = deviceTab ? ui->tableViewWhiteList_2 : ui->tableViewWhiteList;
    QTableView* black = deviceTab ? ui->tableViewBlackList_2 : ui->tableViewBlackList;
    // The index counts from 1: (true, 3) clears the black list and selects row 2 of the white one.
    connect(dialog, &WhoGetsInDialog::ruleChosen, this, [white, black](bool whiteList, int index) {
        // No rule decides: none is selected, so no rule seems to.
        (whiteList && index > 0 ? black : white)->clearSelection();
        // Below 1 the white list is already cleared, whatever whiteList says, so clearing the
        // black one leaves no selection.
        if (index < 1) {
            black->clearSelection();
            return;
        }
        QTableView* view = whiteList ? white : black;
        view->selectRow(index - 1);
        view->scrollTo(view->model()->index(index - 1, 0));
    });
    dialog->open();
}
