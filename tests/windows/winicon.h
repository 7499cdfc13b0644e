#pragma once
// The tool's icon as Windows holds it (an HICON from the program file or a
// window), told from any other icon by two of its pixels.

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <windows.h>

namespace winicon {

// The colour (0xRRGGBB) of the icon's pixel at (x, y) out of 128 x 128, as the
// icon is drawn in the size Windows holds it; -1 when it cannot be read.
inline int iconPixel(HICON icon, int x128, int y128)
{
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info) || !info.hbmColor)
        return -1;
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = bitmap.bmWidth;
    header.bmiHeader.biHeight = -bitmap.bmHeight; // top row first
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    QVector<quint32> pixels(bitmap.bmWidth * bitmap.bmHeight);
    const HDC dc = ::GetDC(nullptr);
    const int rows =
        ::GetDIBits(dc, info.hbmColor, 0, UINT(bitmap.bmHeight), pixels.data(), &header, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
    if (rows != bitmap.bmHeight || bitmap.bmWidth == 0)
        return -1;
    const int x = x128 * bitmap.bmWidth / 128;
    const int y = y128 * bitmap.bmHeight / 128;
    return int(pixels.at(y * bitmap.bmWidth + x) & 0xffffff);
}

// Whether two colours are the same but for the rounding of a smaller size.
inline bool sameColour(int colour, int expected)
{
    if (colour < 0)
        return false;
    for (int shift = 0; shift < 24; shift += 8) {
        if (qAbs(((colour >> shift) & 0xff) - ((expected >> shift) & 0xff)) > 24)
            return false;
    }
    return true;
}

// The tool's icon: the blue face (#245a8c) in the corner, the white switch box (#f4f7fa).
inline QString iconProblem(HICON icon)
{
    if (!icon)
        return QStringLiteral("no icon");
    const int face = iconPixel(icon, 20, 112);
    const int box = iconPixel(icon, 48, 90);
    if (!sameColour(face, 0x245a8c) || !sameColour(box, 0xf4f7fa))
        return QStringLiteral("not the tool's icon: face %1, box %2").arg(face, 6, 16).arg(box, 6, 16);
    return QString();
}

} // namespace winicon
