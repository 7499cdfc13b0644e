#include "ui/palettecolours.h"

#include <QPalette>
#include <QtMath>
#include <algorithm>

namespace look {

namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4);
}

// The backgrounds text is shown on: the window's and that of the views
// (status panes, tables).
double worstContrast(const QColor& colour, const QPalette& palette)
{
    return std::min(contrastRatio(colour, palette.color(QPalette::Window)),
                    contrastRatio(colour, palette.color(QPalette::Base)));
}

QString name(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

double relativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const QPalette& palette)
{
    return relativeLuminance(palette.color(QPalette::Window)) <
           relativeLuminance(palette.color(QPalette::WindowText));
}

QColor readableOnDark(const QColor& colour, const QPalette& palette)
{
    // Mixed with white in small steps; white itself is the lightest there is.
    const QColor base = colour.toRgb();
    for (int step = 0; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(base.redF() + (1.0 - base.redF()) * t,
                                              base.greenF() + (1.0 - base.greenF()) * t,
                                              base.blueF() + (1.0 - base.blueF()) * t);
        // Rounded to 8 bits as the markup carries it, then measured.
        const QColor shown(mixed.name());
        if (worstContrast(shown, palette) >= kMinimumContrast)
            return shown;
    }
    return QColor(Qt::white);
}

StatusColours statusColours(const QPalette& palette)
{
    if (!isDark(palette))
        return {QStringLiteral("gray"), QStringLiteral("blue"), QStringLiteral("black"), QStringLiteral("#C95757"),
                QStringLiteral("firebrick")};
    // Light counterparts of gray, blue, black, #C95757 and firebrick.
    return {name(readableOnDark(QColor(0xa8, 0xa8, 0xa8), palette)),
            name(readableOnDark(QColor(0x8a, 0xb4, 0xf8), palette)),
            name(readableOnDark(QColor(0xe8, 0xe8, 0xe8), palette)),
            name(readableOnDark(QColor(0xf2, 0xa0, 0x8a), palette)),
            name(readableOnDark(QColor(0xff, 0x80, 0x80), palette))};
}

QColor markBackground(const QPalette& palette)
{
    if (!isDark(palette))
        return QColor(255, 214, 140);
    // A lighter amber that stands out from the dark cells around it.
    return readableOnDark(QColor(255, 224, 160), palette);
}

QColor markText(const QPalette& palette)
{
    // The palette's light text would vanish on the light mark.
    return isDark(palette) ? QColor(Qt::black) : QColor();
}

} // namespace look
