#pragma once

#include "pageblock.h"

#include <QImage>
#include <QtGlobal>

#include <vector>

namespace robotlink::imaging {

struct RotationGeometry;
class YieldBudget;

// The rotation of rotate_picture as a lookup: for every point of the painted
// square, the source pixel that the loop leaves there, or none. The map
// depends only on the angle and the two pictures' sizes, so it is computed
// once for them and every later rotation with the same ones is a gather.
class RotationMap
{
public:
    // Paints dst exactly as rotate_picture(src, dst, angle, geometry, budget)
    // does, recomputing the map first when the angle or a size changed.
    // While the map is computed, calls budget.checkpoint() after each column
    // of offsets, as the loop does; when the callback throws, the map is left
    // marked as empty. The gather itself (a few milliseconds for the largest
    // picture) does not yield.
    // src and dst must be in QImage::Format_RGB32; throws
    // ControlError(InvalidArgument) otherwise.
    void rotate(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry, YieldBudget &budget);

    // The same onto a picture of dst's size and unspecified content: every
    // point is written, those that rotate() leaves as they are black, so that
    // dst ends as rotate() leaves a picture from blankPicture.
    void rotateOntoBlank(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry,
                         YieldBudget &budget);

    // Whether the map held is the one of these values (for the tests).
    bool holds(float angle, const QImage &src, const QImage &dst) const;

private:
    struct Key
    {
        quint32 angleBits = 0; // the angle by its bits: 0.0 and -0.0 are kept apart
        qint32 sw = -1, sh = -1, srcStride = -1, dw = -1, dh = -1;
        bool operator==(const Key &) const = default;
    };
    static Key keyOf(float angle, const QImage &src, const QImage &dst);
    void compute(const Key &key, RotationGeometry &geometry, YieldBudget &budget);
    // The map made ready for these pictures (recomputed when it is not theirs).
    void prepare(const QImage &src, const QImage &dst, float angle, RotationGeometry &geometry, YieldBudget &budget);

    bool m_valid = false;
    Key m_key;
    // The painted square, clipped to dst: its first column and row, its size.
    qint32 m_x0 = 0, m_y0 = 0, m_w = 0, m_h = 0;
    // Row by row over that square: the source pixel's index in src's words
    // (y * stride + x), or -1 where the point is left as it is.
    PageArray<qint32> m_source;
    // One column of offsets: the turned offsets and which need the exact path.
    std::vector<qint32> m_a, m_c, m_near;
};

} // namespace robotlink::imaging
