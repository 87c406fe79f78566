#pragma once

#include <QImage>
#include <QSizeF>

#include <functional>
#include <vector>

class QPainter;

namespace qv {

// A layer of a picture that changes only with a few inputs (the canvas size, the screen scale, a
// lane height): drawn once into an image and copied into every frame after that, drawn again when
// the size, the device pixel ratio, the target's pixel format, the render hints or the caller's key
// change.
//
// The copy is pixel for pixel what drawing into the frame would give: the image has the target's
// format and pixel ratio, the layer is opaque and it is copied 1:1 onto whole device pixels. A
// target where that cannot hold (a printer, a picture, a scaled, rotated or half-transparent
// painter) gets the drawing itself.
//
// A translucent layer (grid lines over whatever lies below) is drawn on a clear ground and blended
// over the frame; the copy is then what drawing into the frame gives within rounding.
//
// A layer that allows it (`Scaling::withinRounding`) is also kept for a scaled painter (a page shown
// shrunk in a floating window): drawn once at that scale on a clear ground, on the device pixels it
// covers, and blended over the frame, which is what drawing gives within rounding.
class CachedLayer
{
public:
    using Draw = std::function<void(QPainter&)>;

    enum class Cover
    {
        opaque,
        translucent,
    };

    enum class Scaling
    {
        exact,
        withinRounding,
    };

    explicit CachedLayer(Cover cover = Cover::opaque, Scaling scaling = Scaling::exact)
        : m_cover(cover)
        , m_scaling(scaling)
    {
    }

    // Puts the layer, `size` large, at the painter's origin. `draw` of an opaque layer must cover
    // all of `size` with opaque paint: the layer replaces whatever is under it. The painter's state
    // is left as it was.
    void paint(QPainter& painter, QSizeF size, const std::vector<double>& key, const Draw& draw);

    // The device rows [fromRow, toRow) of the painter's image that the layer was just copied into.
    using Band = std::function<void(int fromRow, int toRow)>;

    // As paint, for an opaque layer copied row by row into the painter's image: copied in bands of
    // `bandRows` device rows, top to bottom, `band` called after each, so that what goes over those
    // rows is drawn while they are still in the cache. The bands tile the device rows the layer
    // touches where the painter may paint. False, with the layer painted as paint() paints it and
    // no band called, where it is not copied so.
    bool paintInBands(QPainter& painter,
                      QSizeF size,
                      const std::vector<double>& key,
                      const Draw& draw,
                      int bandRows,
                      const Band& band);

    // How often the layer was drawn into its image.
    [[nodiscard]] int renderCount() const
    {
        return m_renderCount;
    }

    // Forgets the picture; the next paint draws it again.
    void clear();

    // Off: every layer is drawn straight into its frame, as if there were no cache (tests compare
    // the two pictures).
    static void setCachingEnabled(bool enabled);
    [[nodiscard]] static bool isCachingEnabled();

private:
    bool paintScaled(QPainter& painter, QSizeF size, const std::vector<double>& key, const Draw& draw);
    void renderIfStale(QPainter& painter,
                       QSizeF size,
                       const std::vector<double>& key,
                       const Draw& draw,
                       QSize pixels,
                       qreal ratio,
                       QImage::Format format);
    const std::vector<int>& sourceRows();
    static void paintPartialEdges(QPainter& painter, QSizeF size, QSize pixels, qreal ratio, const Draw& draw);

    Cover m_cover;
    Scaling m_scaling;
    QImage m_image;
    std::vector<double> m_key;
    std::vector<int> m_sourceRows; // per row of m_image, the first of its rows with the same bytes
    int m_renderCount = 0;
};

} // namespace qv
