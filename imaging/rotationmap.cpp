#include "rotationmap.h"

#include "controlerror.h"
#include "imagetables.h"
#include "rotatepicture.h"
#include "rounding.h"
#include "vectorloop.h"
#include "yieldbudget.h"

#include <algorithm>
#include <bit>

namespace robotlink::imaging {

RotationMap::Key RotationMap::keyOf(float angle, const QImage &src, const QImage &dst)
{
    return {std::bit_cast<quint32>(angle), src.width(), src.height(), qint32(src.bytesPerLine() / qsizetype(sizeof(QRgb))), dst.width(),
            dst.height()};
}

bool RotationMap::holds(float angle, const QImage &src, const QImage &dst) const
{
    return m_valid && keyOf(angle, src, dst) == m_key;
}

void RotationMap::prepare(const QImage &src, const QImage &dst, float angle, RotationGeometry &geometry,
                          YieldBudget &budget)
{
    if (src.format() != QImage::Format_RGB32 || dst.format() != QImage::Format_RGB32)
        throw ControlError(ControlError::Code::InvalidArgument, "rotate_picture: pictures must be 32-bit RGB");
    if (!holds(angle, src, dst))
        compute(keyOf(angle, src, dst), geometry, budget);
}

void RotationMap::rotate(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry,
                         YieldBudget &budget)
{
    prepare(src, dst, angle, geometry, budget);
    const auto *srcBits = reinterpret_cast<const QRgb *>(src.constBits());
    auto *dstBits = reinterpret_cast<QRgb *>(dst.bits());
    const qsizetype dstStride = dst.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (qint32 r = 0; r < m_h; ++r) {
        const qint32 *from = m_source.data() + size_t(r) * size_t(m_w);
        QRgb *to = dstBits + (m_y0 + r) * dstStride + m_x0;
        for (qint32 x = 0; x < m_w; ++x) {
            const qint32 s = from[x];
            if (s >= 0)
                to[x] = srcBits[s];
        }
    }
}

void RotationMap::rotateOntoBlank(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry,
                                  YieldBudget &budget)
{
    prepare(src, dst, angle, geometry, budget);
    constexpr QRgb Black = 0xff000000u; // blankPicture's colour
    const auto *srcBits = reinterpret_cast<const QRgb *>(src.constBits());
    const qint32 dw = dst.width();
    for (qint32 y = 0; y < dst.height(); ++y) {
        auto *to = reinterpret_cast<QRgb *>(dst.scanLine(y));
        const qint32 r = y - m_y0;
        if (r < 0 || r >= m_h) {
            std::fill(to, to + dw, Black);
            continue;
        }
        std::fill(to, to + m_x0, Black);
        const qint32 *from = m_source.data() + size_t(r) * size_t(m_w);
        QRgb *square = to + m_x0;
        for (qint32 x = 0; x < m_w; ++x) {
            const qint32 s = from[x];
            square[x] = s >= 0 ? srcBits[s] : Black;
        }
        std::fill(to + m_x0 + m_w, to + dw, Black);
    }
}

namespace {

// Turns one column of offsets without branches, so that it vectorises: the
// rounded turned offsets a and c, and near, non-zero where one of them lies so
// close to a rounding boundary that the exact value must decide.
ROBOTLINK_VECTOR_FUNCTION
void turnColumn(const RotationTurn &turn, const float *t, const double *cosT, const double *sinT,
                const qint16 *rr, qint32 n, qint32 *a, qint32 *c, qint32 *near)
{
    ROBOTLINK_VECTOR_LOOP
    for (qint32 l = 0; l < n; ++l) {
        double x, y;
        turn.approximate(t[l], cosT[l], sinT[l], double(rr[l]), x, y);
        const double rx = roundEven(x);
        const double ry = roundEven(y);
        a[l] = qint32(rx);
        c[l] = qint32(ry);
        near[l] = qint32(nearRoundingBoundary(x, rx)) | qint32(nearRoundingBoundary(y, ry));
    }
}

// Where the source of one quarter-turn's points lies: the source picture's
// centre, size and row length, in pixels.
struct SourceFrame
{
    qint32 cx, cy, w, h, stride;
};

// Paints the map for the offsets l = 1..last of one quarter-turn, none of
// them on an axis, so that each point is reached by this offset alone: the
// point at to[l * step] takes the source pixel (cx + su * u[l], cy + sv *
// v[l]), or -1 when that lies outside the source picture.
ROBOTLINK_VECTOR_FUNCTION
void paintRun(qint32 *to, qsizetype step, qint32 last, const qint32 *u, qint32 su, const qint32 *v, qint32 sv,
              const SourceFrame &source)
{
    ROBOTLINK_VECTOR_LOOP
    for (qint32 l = 1; l <= last; ++l) {
        const qint32 fx = source.cx + su * u[l];
        const qint32 fy = source.cy + sv * v[l];
        const bool inside = quint32(fx) < quint32(source.w) && quint32(fy) < quint32(source.h);
        // Unsigned, so that the index of a point outside cannot overflow.
        const quint32 at = quint32(fy) * quint32(source.stride) + quint32(fx);
        to[qsizetype(l) * step] = inside ? qint32(at) : -1;
    }
}

} // namespace

void RotationMap::compute(const Key &key, RotationGeometry &geometry, YieldBudget &budget)
{
    m_valid = false; // until the whole map is written: a yield may abandon it
    m_x0 = m_y0 = m_w = m_h = 0;
    // Plain variables, not a structured binding: the lambdas below capture them.
    const RotationFrame frame = rotationFrame(key.sw, key.sh, key.dw, key.dh);
    const qint32 cxs = frame.cxs, cys = frame.cys, cxd = frame.cxd, cyd = frame.cyd, radius = frame.radius;
    if (radius >= 0) {
        geometry.cover(radius);
        m_x0 = std::max(0, cxd - radius);
        m_y0 = std::max(0, cyd - radius);
        m_w = std::max(0, std::min(key.dw, cxd + radius + 1) - m_x0);
        m_h = std::max(0, std::min(key.dh, cyd + radius + 1) - m_y0);
    }
    m_source.resize(size_t(m_w) * size_t(m_h));
    std::fill_n(m_source.data(), m_source.size(), -1);
    if (m_w == 0 || m_h == 0) {
        m_key = key;
        m_valid = true;
        return;
    }

    const size_t n = size_t(radius) + 1;
    m_a.resize(n);
    m_c.resize(n);
    m_near.resize(n);
    qint32 *const a = m_a.data();
    qint32 *const c = m_c.data();
    qint32 *const near = m_near.data();
    const qint32 xEnd = m_x0 + m_w;
    const qint32 yEnd = m_y0 + m_h;
    // The points on the axes are reached twice; the later write wins, as in
    // the loop.
    const auto put = [&](qint32 fx, qint32 fy, qint32 tx, qint32 ty) {
        if (fx < 0 || fy < 0 || fx >= key.sw || fy >= key.sh)
            return;
        if (tx < m_x0 || ty < m_y0 || tx >= xEnd || ty >= yEnd)
            return;
        m_source[size_t(ty - m_y0) * size_t(m_w) + size_t(tx - m_x0)] = fy * key.srcStride + fx;
    };
    const auto putAll = [&](qint32 i, qint32 l) {
        const qint32 A = a[l], C = c[l];
        put(cxs + A, cys + C, cxd + i, cyd + l);
        put(cxs - A, cys - C, cxd - i, cyd - l);
        put(cxs + C, cys - A, cxd + l, cyd - i);
        put(cxs - C, cys + A, cxd - l, cyd + i);
    };
    // The map's entry for the point (tx, ty) of the square.
    const auto entry = [&](qint32 tx, qint32 ty) {
        return m_source.data() + qsizetype(ty - m_y0) * m_w + (tx - m_x0);
    };
    const SourceFrame source{cxs, cys, key.sw, key.sh, key.srcStride};

    const RotationTurn turn(std::bit_cast<float>(key.angleBits));
    for (qint32 i = 0; i <= radius; ++i) {
        const size_t k = geometry.index(i, 0);
        turnColumn(turn, geometry.angle + k, geometry.cosAngle + k, geometry.sinAngle + k,
                   geometry.roundedRadius + k, radius + 1, a, c, near);
        // The few offsets near a rounding boundary are settled exactly.
        for (size_t l = 0; l < n; ++l) {
            if (near[l]) {
                const float t = geometry.angle[k + l];
                const qint16 rr = geometry.roundedRadius[k + l];
                double x, y;
                turn.approximate(t, geometry.cosAngle[k + l], geometry.sinAngle[k + l], double(rr), x, y);
                a[l] = roundNear(x, [&] { return turn.exactX(t, rr); });
                c[l] = roundNear(y, [&] { return turn.exactY(t, rr); });
            }
        }
        if (i == 0) {
            for (qint32 l = 0; l <= radius; ++l)
                putAll(0, l);
        } else {
            putAll(i, 0);
            // The four quarter-turns of the offsets off the axes, each as far
            // as its points stay within the square. Point (cxd + i, cyd + l):
            if (cxd + i < xEnd)
                paintRun(entry(cxd + i, cyd), m_w, std::min(radius, yEnd - 1 - cyd), a, 1, c, 1, source);
            // (cxd - i, cyd - l):
            if (cxd - i >= m_x0)
                paintRun(entry(cxd - i, cyd), -qsizetype(m_w), std::min(radius, cyd - m_y0), a, -1, c, -1, source);
            // (cxd + l, cyd - i):
            if (cyd - i >= m_y0)
                paintRun(entry(cxd, cyd - i), 1, std::min(radius, xEnd - 1 - cxd), c, 1, a, -1, source);
            // (cxd - l, cyd + i):
            if (cyd + i < yEnd)
                paintRun(entry(cxd, cyd + i), -1, std::min(radius, cxd - m_x0), c, -1, a, 1, source);
        }
        budget.checkpoint();
    }
    m_key = key;
    m_valid = true;
}

} // namespace robotlink::imaging
