#pragma once

#include <QColor>
#include <QString>

class QPalette;

// Colours that carry meaning in the window (the status lines, the marks of a
// comparison), chosen for the palette they are shown in. In a light palette
// they are the tool's long-standing colours; in a dark one (a window
// background darker than its text) lighter counterparts, each lightened
// further when needed to keep a contrast of at least 4.5:1 against the
// palette's backgrounds.
namespace look {

// WCAG 2 relative luminance (0 black .. 1 white) and contrast ratio (1 .. 21).
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);

// The contrast a colour must keep against its background in a dark palette.
constexpr double kMinimumContrast = 4.5;

// Whether the palette is dark: its window background darker than its text.
bool isDark(const QPalette& palette);

// The colours of the status pane's lines, as the values of a <font color="...">.
struct StatusColours
{
    QString timeStamp;
    QString info;
    QString plain;
    QString warning;
    QString error;

    bool operator==(const StatusColours& other) const
    {
        return timeStamp == other.timeStamp && info == other.info && plain == other.plain &&
               warning == other.warning && error == other.error;
    }
    bool operator!=(const StatusColours& other) const { return !(*this == other); }
};
StatusColours statusColours(const QPalette& palette);

// The background of a cell that differs in a comparison, and the text colour
// on it (invalid in a light palette: the view's own text colour).
QColor markBackground(const QPalette& palette);
QColor markText(const QPalette& palette);

// `colour`, lightened towards white as little as needed to keep
// kMinimumContrast against both of the palette's backgrounds (Window, Base).
QColor readableOnDark(const QColor& colour, const QPalette& palette);

} // namespace look
