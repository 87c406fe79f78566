/*
 * The QColor constructor used here takes an RGB value and ignores its leading alpha byte, so
 * changing FF would not make a colour translucent.
 */
#pragma once

#include <QColor>

// The colours of the preview column.
namespace qv::infoPalette {

inline const QColor violet{0xFF7C5CFC};
inline const QColor lavender{0xFFA594F9};
inline const QColor cardBorder{0xFFE2DBFD};
inline const QColor columnBackground{0xFFF2F3F7};
inline const QColor darkGrey{0xFF3A3A44};
inline const QColor caption{0xFF8C8C9A};
inline const QColor signalRed{0xFFE53935};
inline const QColor lightBlue{0xFF4FB3F6};

} // namespace qv::infoPalette
