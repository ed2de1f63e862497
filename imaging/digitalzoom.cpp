#include "digitalzoom.h"

#include "controlerror.h"
#include "imagetables.h"
#include "yieldbudget.h"
#include "zoomoutput.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cmath>
#include <string>

namespace robotlink::imaging {

namespace {

[[noreturn]] void invalid(const std::string &message)
{
    throw ControlError(ControlError::Code::InvalidArgument, "digital_zoom: " + message);
}

// fn_linear for whole steps, as integers: a + (b - a) * k / f truncated is
// (a * (f - k) + b * k) / f truncated, whose numerator is below 4096. That
// division is a multiplication by ceil(65536 / f) and a shift by 16, exact
// for such numerators and factors up to 16.
struct LinearStep
{
    explicit LinearStep(qint32 factor) : f(factor), multiplier((65536 + factor - 1) / factor) {}

    uchar operator()(uchar a, uchar b, qint32 k) const
    {
        const quint32 n = quint32(a) * quint32(f - k) + quint32(b) * quint32(k);
        return uchar((n * multiplier) >> 16);
    }

    // The same over a run of bytes: out[j] = step(upper[j], lower[j], k).
    void row(const uchar *upper, const uchar *lower, uchar *out, qsizetype count, qint32 k) const
    {
        qsizetype j = 0;
#ifdef __SSE2__
        const __m128i wa = _mm_set1_epi16(short(f - k));
        const __m128i wb = _mm_set1_epi16(short(k));
        const __m128i m = _mm_set1_epi16(short(quint16(multiplier)));
        const __m128i zero = _mm_setzero_si128();
        for (; j + 16 <= count; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + j));
            const auto half = [&](__m128i a16, __m128i b16) {
                const __m128i n = _mm_add_epi16(_mm_mullo_epi16(a16, wa), _mm_mullo_epi16(b16, wb));
                return _mm_mulhi_epu16(n, m);
            };
            const __m128i lo = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i hi = half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; j < count; ++j)
            out[j] = (*this)(upper[j], lower[j], k);
    }

    qint32 f;
    quint32 multiplier;
};

} // namespace

qint16 zoomFactor(qint16 zoom)
{
    if (zoom < 0)
        return MinZoomFactor;
    const qint32 f = qint32(std::sqrt(double(zoom)));
    return f < MinZoomFactor || f > MaxZoomFactor ? MinZoomFactor : qint16(f);
}

qint16 clampRegion(qint16 value, qint16 factor)
{
    return std::clamp<qint16>(value, 1, factor);
}

ZoomRegion zoomRegion(qint32 width, qint32 rows, qint16 factor, qint16 sectx, qint16 secty, bool reverseColumns)
{
    const qint32 f = factor;
    const qint32 sx = reverseColumns ? f - sectx + 1 : sectx;
    const qint32 sy = secty;
    const double w = width;
    const double h = rows;
    ZoomRegion region;
    region.firstRow = qint32(std::nearbyint((f - sy) * h / f + 1));
    region.lastRow = qint32(std::nearbyint((f - sy + 1) * h / f));
    region.firstColumn = qint32(std::nearbyint((sx - 1) * w / f + 1));
    region.lastColumn = qint32(std::nearbyint(sx * w / f));
    return region;
}

uchar fn_linear(uchar valstart1, uchar valend1, float devisor1, float iter1)
{
    if (devisor1 == 0.0f)
        throw ControlError(ControlError::Code::DivisionByZero, "fn_linear: divisor 0");
    const double a = valstart1;
    const double b = valend1;
    double value;
    if (std::trunc(devisor1) == devisor1 && std::trunc(iter1) == iter1 && std::fabs(iter1) < 1e6f &&
        std::fabs(devisor1) < 1e6f) {
        // Whole numbers: a + (b - a) * t / d is the rational
        // (a * d + (b - a) * t) / d, truncated toward zero exactly.
        const qint64 d = qint64(devisor1);
        const qint64 n = qint64(valstart1) * d + qint64(valend1 - valstart1) * qint64(iter1);
        value = double(n / d);
    } else {
        value = std::trunc(a + (b - a) / double(devisor1) * double(iter1));
    }
    if (!(value >= 0 && value <= 255))
        throw ControlError(ControlError::Code::Overflow, "fn_linear: result outside a byte");
    return uchar(value);
}

void digital_zoom(ImageTables &tables, qint32 width, qint32 rows, qint16 factor, qint16 sectx, qint16 secty,
                  bool reverseColumns, YieldBudget &budget)
{
    if (width < 1 || width > MaxSide || rows < 1 || rows > MaxSide)
        invalid("image size " + std::to_string(width) + "x" + std::to_string(rows));
    if (factor < MinZoomFactor || factor > MaxZoomFactor)
        invalid("factor " + std::to_string(factor));
    if (sectx < 1 || sectx > factor || secty < 1 || secty > factor)
        invalid("region " + std::to_string(sectx) + "," + std::to_string(secty));
    const ZoomRegion region = zoomRegion(width, rows, factor, sectx, secty, reverseColumns);
    if (region.firstColumn > region.lastColumn || region.firstRow > region.lastRow)
        invalid("empty region of a " + std::to_string(width) + "x" + std::to_string(rows) + " image");

    const qint32 f = factor;
    const LinearStep step(factor);

    // Horizontal stage: each region row becomes one stage row, each region
    // pixel f stage pixels. Columns past the image width are never read.
    const qint32 stageColumns = std::min((region.lastColumn - region.firstColumn + 1) * f, width);
    const qint32 stageRows = region.lastRow - region.firstRow + 1;
    for (qint32 r = 1; r <= stageRows; ++r) {
        const uchar *src = tables.pixelBuffer.row(region.firstRow + r - 1);
        uchar *dst = tables.zoomStage.row(r);
        qint32 q = 0;
        for (qint32 x = region.firstColumn; x <= region.lastColumn && q < stageColumns; ++x) {
            const uchar *a = src + qsizetype(x - 1) * 3;
            const uchar *b = x < width ? a + 3 : a;
            for (qint32 k = 0; k < f && q < stageColumns; ++k, ++q) {
                uchar *p = dst + qsizetype(q) * 3;
                p[0] = step(a[0], b[0], k);
                p[1] = step(a[1], b[1], k);
                p[2] = step(a[2], b[2], k);
            }
        }
        budget.checkpoint();
    }

    // Vertical stage, only as far as the output reads: each stage row F gives
    // f result rows between it and row F + 1.
    const ZoomOutputSize out = zoomOutputSize(width, rows);
    const qint32 bands = qint32(std::nearbyint(double(rows) / f));
    const qsizetype producedBytes = qsizetype(std::min(stageColumns, out.width)) * 3;
    for (qint32 band = 1; band <= bands; ++band) {
        const uchar *upper = tables.zoomStage.row(std::min(band, stageRows));
        const uchar *lower = tables.zoomStage.row(std::min(band + 1, stageRows));
        for (qint32 g = 1; g <= f; ++g) {
            const qint32 i = f * (band - 1) + g;
            if (i > out.rows)
                return;
            uchar *dst = tables.zoomResult.row(i);
            step.row(upper, lower, dst, producedBytes, g - 1);
            // Columns past those produced repeat the last one.
            for (qsizetype j = producedBytes; j < qsizetype(out.width) * 3; j += 3) {
                dst[j] = dst[producedBytes - 3];
                dst[j + 1] = dst[producedBytes - 2];
                dst[j + 2] = dst[producedBytes - 1];
            }
            budget.checkpoint();
        }
    }
}

} // namespace robotlink::imaging
