#pragma once

#include <QPointF>

class QImage;
class QPainter;
class QPixmap;

namespace qv {

// Draw an image or a pixmap at `at` exactly as QPainter::drawImage / drawPixmap would.
//
// Qt blends a tall picture under a clip of several rectangles (a widget repainting a few changed
// areas at once) span by span, and splits those spans over its painting threads: every frame then
// wakes the threads and waits for them, which costs far more than the copy. Drawn once per
// rectangle of the clip, each copy is a plain blend on the painting thread. Pictures too short to
// be split, and painters that scale or rotate, are drawn directly.
void drawImageSplitByClip(QPainter& painter, QPointF at, const QImage& image);
void drawPixmapSplitByClip(QPainter& painter, QPointF at, const QPixmap& pixmap);

} // namespace qv
