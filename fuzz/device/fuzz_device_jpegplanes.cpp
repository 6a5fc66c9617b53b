// Live frames decoded into their YCbCr planes: any bytes (after a first one
// that picks the decoded size) are decoded band by band and scaled to a
// smaller picture, which is then whole, or are refused; nothing is read or
// written past the planes' rings.
#include "device/CMJpegDecoder.h"
#include "device/CMPlaneColumnFilter.h"
#include "device/CMPlaneScaler.h"

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const QByteArray jpeg(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    CMJpegDecoder::Request request;
    request.iMaxSide = 2048;
    request.iMaxPixels = 1 << 20;
    const int shrink = 1 + data[0] % 8;
    const QSize stored = CMJpegDecoder::StoredSize(jpeg);
    if (stored.isValid()) {
        request.atLeast = QSize(std::max(1, stored.width() / shrink), std::max(1, stored.height() / shrink));
    }
    // Shown a little smaller, off whole pixels.
    QSize shown(1, 1);
    if (stored.isValid()) {
        const int divisor = CMJpegDecoder::ScaleDivisor(stored, request.atLeast);
        const QSize decoded((stored.width() + divisor - 1) / divisor, (stored.height() + divisor - 1) / divisor);
        shown = QSize(std::max(1, decoded.width() * 5 / 7), std::max(1, decoded.height() * 5 / 7));
    }
    CMJpegDecoder::Planes planes;
    CMPlaneScaler scaler;
    QImage target;
    scaler.Prepare(target, shown, QPointF(0.3, -0.2), QSizeF(shown));
    QString error;
    const CMJpegDecoder::EN_RESULT result = CMJpegDecoder::DecodePlanes(jpeg, planes, scaler, error, request);
    if (result != CMJpegDecoder::DECODED) {
        return 0;
    }
    for (int c = 0; c < 3; ++c) {
        if (planes.width[c] < 1 || planes.height[c] < 1 || planes.rows[c] < 1 ||
            planes.stride[c] < planes.width[c] + CMPlaneColumnFilter::SOURCE_SLACK ||
            planes.bytes[c].size() < size_t(planes.stride[c]) * size_t(planes.rows[c])) {
            abort();
        }
    }
    if (!scaler.Done() || target.size() != shown) {
        abort();
    }
    return 0;
}
