/*
 * Holds the fixed colours that dialogs paint with and builds the accent gradient from two of them;
 * the inline constants are one shared object across all includers.
 */
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace qv::dialog_style {

// The accent of title markers and primary buttons.
inline const QColor kAccentStart{0x8E, 0x83, 0xFF};
inline const QColor kAccentEnd{0x6E, 0x63, 0xF5};
inline const QColor kPrimaryText{Qt::white};
inline const QColor kSecondaryBackground{0xF2, 0xF4, 0xFA};
inline const QColor kSecondaryText{0x11, 0x18, 0x27};
inline const QColor kDisabledBackground{0xE5, 0xE7, 0xEB};
inline const QColor kDisabledText{0x9C, 0xA3, 0xAF};
inline const QColor kTitleText{0x1F, 0x2A, 0x37};
inline const QColor kSubtitleText{0x64, 0x74, 0x8B};
inline const QColor kMessageText{0x22, 0x22, 0x22};
inline const QColor kCardBorder{0xE5, 0xE7, 0xEB};
inline const QColor kCloseIcon{0x6B, 0x72, 0x80};
// The scrim under every dialog: 54 % black.
inline const QColor kBarrier{0, 0, 0, 138};

enum class GradientDirection
{
    TopToBottom,
    LeftToRight,
};

// The end points are in the coordinates of `box`, so a gradient must be rebuilt when the box moves
// or resizes. For a 100 by 40 box at the origin it runs to (0, 40) downwards or to (100, 0)
// sideways.
[[nodiscard]] inline QLinearGradient accentGradient(const QRectF& box, GradientDirection direction)
{
    const QPointF end = direction == GradientDirection::TopToBottom ? box.bottomLeft() : box.topRight();
    QLinearGradient gradient(box.topLeft(), end);
    gradient.setColorAt(0, kAccentStart);
    gradient.setColorAt(1, kAccentEnd);
    return gradient;
}

} // namespace qv::dialog_style
