#pragma once

#include <QRect>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

class QColor;
class QImage;
class QPainter;
class QPointF;

namespace qv {

// std::floor and std::ceil without a call into the maths library (the build targets plain SSE2,
// which has no rounding instruction): the same value for every double, a zero's sign aside.
[[nodiscard]] inline __attribute__((always_inline)) double ecgFloor(double v)
{
    if (!(v < 4503599627370496.0 && v > -4503599627370496.0)) {
        return std::floor(v); // beyond 2^52 every double is whole; NaN stays NaN
    }
    const auto whole = static_cast<double>(static_cast<std::int64_t>(v));
    return whole > v ? whole - 1 : whole;
}

[[nodiscard]] inline __attribute__((always_inline)) double ecgCeil(double v)
{
    if (!(v < 4503599627370496.0 && v > -4503599627370496.0)) {
        return std::ceil(v);
    }
    const auto whole = static_cast<double>(static_cast<std::int64_t>(v));
    return whole < v ? whole + 1 : whole;
}

// Strokes a trace whose x never goes back (a sampled signal: each point at or right of the one
// before) with a round pen `width` logical pixels wide, antialiased, by working out per device
// pixel column which part of it the stroke covers and blending the trace's colour there, straight
// into the raster image the painter draws on. This costs a small share of stroking the polyline:
// Qt strokes a pen wider than one device pixel (a screen scaled above 100 %) through its outline
// stroker, or as several one-pixel lines, and a pen of one device pixel as a hairline, each
// segment blending every pixel it touches on its own, where a trace puts many points in a column.
// A one-pixel pen gets the share of each pixel its round pen covers, as a wider pen does, where
// the painter would draw the hairline, thinner than the pen wherever the trace slopes.
//
// False, with nothing drawn, where the result could differ from what the painter would draw (its
// hairline aside) or the blend is not this one: not a raster image of 32-bit premultiplied or
// opaque pixels, a clip set on the painter, a transform other than an equal scale and a move, a
// half-transparent colour or painter, another composition mode, no antialiasing, a pen thinner
// than one device pixel (sampled a quarter pixel apart, the pen's round end would be too coarse),
// a point not finite or a point left of the one before.
bool strokeTraceByColumns(QPainter& painter, const QPointF* points, int count, const QColor& colour, double width);

// Off: the pen's widening takes the loop for any pen, not the forms unrolled for the pens of
// screens scaled up to 400 % (tests compare the two pictures).
void setEcgTraceWideningUnrolled(bool enabled);

// Off: the unrolled widening keeps to 128-bit registers also on processors with 256-bit ones
// (tests compare the two pictures).
void setEcgTraceWideRegistersEnabled(bool enabled);

// The same stroke worked out once and blended band by band of device rows: a caller that puts
// what lies under the trace into the image a few rows at a time blends each band while its
// pixels are still in the cache. Blending every row once, in any order of bands, gives what
// strokeTraceByColumns gives.
class EcgTraceCoverage
{
public:
    // As strokeTraceByColumns, without drawing: false, with nothing kept, where it would refuse.
    // The painter's image must stay in place until the last blendRows. `samePoints`: the points
    // are those of the last prepare, and the coverage worked out then serves where the painter's
    // transform, image size and exposed part are those of then (a frame of the same window).
    bool prepare(QPainter& painter,
                 const QPointF* points,
                 int count,
                 const QColor& colour,
                 double width,
                 bool samePoints = false);

    // Blends the stroke into the device rows [fromRow, toRow) of the painter's image.
    void blendRows(int fromRow, int toRow) const;

    // Lets go of the painter's image; the coverage is kept for a prepare of the same points.
    void release();

    void clear();

    // The device rows the stroke touches: [topRow, endRow), empty when endRow <= topRow.
    [[nodiscard]] int topRow() const
    {
        return m_top;
    }

    [[nodiscard]] int endRow() const
    {
        return m_end;
    }

private:
    struct Column
    {
        int top = 0;
        int bottom = -1;
        std::uint32_t offset = 0; // of the coverage of its row `top` in m_alpha
    };

    struct Block
    {
        int top = std::numeric_limits<int>::max();
        int bottom = std::numeric_limits<int>::min();
    };

    QImage* m_image = nullptr;
    bool m_worked = false;
    std::vector<double> m_key;
    std::uint32_t m_source = 0;
    std::vector<QRect> m_clip;
    int m_firstColumn = 0;
    std::vector<Column> m_columns;
    std::vector<Block> m_blocks;       // per block of columns from the first, the rows it touches
    std::vector<std::uint8_t> m_alpha; // per column, its rows top to bottom, of 255
    int m_top = std::numeric_limits<int>::max();
    int m_end = std::numeric_limits<int>::min();
};

} // namespace qv
