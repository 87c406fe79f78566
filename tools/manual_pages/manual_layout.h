#pragma once

#include "manual_text.h"

#include <QImage>
#include <QMap>
#include <QString>

namespace manual {

// The printed page: A4 at 150 dots per inch, the size the help reader fits into its window.
inline constexpr int kPageWidth = 1240;
inline constexpr int kPageHeight = 1754;

// Draws one page of the document. Fails with a message when a block does not fit on its page or
// names a picture that is not there, so a change of text or picture never cuts a page off
// silently.
bool drawPage(const Document& document,
              int pageIndex,
              const QString& manualTitle,
              const QMap<QString, QImage>& pictures,
              QImage& image,
              QString& error);

} // namespace manual
