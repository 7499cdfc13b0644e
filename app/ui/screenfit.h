#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QEvent;
class QGridLayout;
class QMainWindow;
class QScrollArea;

namespace Ui {
class MainWindowXRLConfigTool;
}

// Chooses how the interface follows the desktop's resolution; called before
// the application object is made (Qt reads the choice once, as it starts). On
// X11 the fonts follow it and the rest keeps its size in the screen's pixels,
// as Qt 5 always had it there. Qt 6 would scale the whole window instead, and
// on a small high-density screen (1024x600 at 192 dpi, 512x300 to Qt 6) no
// fit leaves Process in view. A scale the user asks Qt for (QT_SCALE_FACTOR,
// QT_SCREEN_SCALE_FACTORS, QT_ENABLE_HIGHDPI_SCALING) is left as asked, as is
// every other platform (Windows and Wayland scaled the whole window in Qt 5 too).
void chooseInterfaceScaling(int argc, char** argv);

// The main window's size and its fit on the screen: the default size at the
// first start, the lists that scroll on a short screen, the selectors that
// stack on a narrow one, and the place on the screen once shown.
class ScreenFit : public QObject
{
    Q_OBJECT

public:
    // Rearranges the form of `window` at once: each tab's two lists into a
    // scrolling area, the port and channel selectors into a grid.
    ScreenFit(QMainWindow* window, Ui::MainWindowXRLConfigTool* ui);

    // The window's minimum height as its form sets it: it never goes below.
    void keepMinimumHeightFloor();
    // The size at the first start: an 8-channel white list and its
    // descriptions without a scroll bar, at most 1280 pixels wide.
    QSize defaultWindowSize() const;
    // Never shorter than the window's own floor, nor than its controls need
    // with the desktop's font and style, unless the screen is shorter: the
    // window then takes the screen's height and the lists scroll.
    void fitMinimumHeight();
    // The window, its frame included, within the screen's free area.
    void fitIntoScreen();

    // The window's showEvent and changeEvent, once the window has had them.
    void shown();
    void changed(QEvent* event);

private:
    // The screen's free area less the window's frame: where the window's inside may go.
    QRect roomOnScreen() const;
    QMargins expectedFrameMargins() const;
    // Moves the window so that `frame` (its outer rectangle) lies on its screen.
    void moveOntoScreen(const QRect& frame);
    // Puts each tab's two lists into a scrolling area (m_listAreas).
    void setupListAreas();
    // The port and channel selectors side by side, or the channels under the
    // port (stacked) on a screen too narrow for both in a row.
    void setupSelectorRow();
    void arrangeSelectors(bool stacked);

    QMainWindow* m_window;
    Ui::MainWindowXRLConfigTool* ui;
    int m_minimumHeightFloor = 0;
    // The lists of each tab, which scroll when the screen is too short for them.
    QList<QScrollArea*> m_listAreas;
    QGridLayout* m_selectorGrid = nullptr;
    bool m_selectorsStacked = false;
    bool m_shownOnce = false;
};
