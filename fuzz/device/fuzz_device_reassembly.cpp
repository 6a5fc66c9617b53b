// Reassembly: the input is a sequence of records, each either a raw datagram
// (decoded as on UDP) or a fragment described field by field. Completed
// frames always have their announced size; the frames held stay bounded.
#include "device/CMFrameAssembler.h"
#include "device/CMProtocolCodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

int Take(const uint8_t*& p, const uint8_t* end, int bytes)
{
    int value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | (p < end ? *p++ : 0);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMFrameAssembler assembler;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        const int kind = Take(p, end, 1);
        CMFrameAssembler::Fragment fragment;
        if (kind & 0x80) {
            // A datagram of the given length.
            const int length = qMin(Take(p, end, 2), static_cast<int>(end - p));
            QVariantMap map;
            CMProtocolCodec::DecodeBody(reinterpret_cast<const char*>(p), length, map);
            p += length;
            fragment = CMFrameAssembler::ReadFragment(map);
        } else {
            fragment.strDatetime = QString::number(kind & 0x0F);
            fragment.iCount = static_cast<qint8>(Take(p, end, 1));
            fragment.iNumber = static_cast<qint8>(Take(p, end, 1));
            fragment.iTotalSize = static_cast<qint16>(Take(p, end, 2));
            fragment.iStartPos = static_cast<qint16>(Take(p, end, 2));
            fragment.iDataSize = static_cast<qint16>(Take(p, end, 2));
            const int length = qMin(qMax(0, fragment.iDataSize + ((kind & 0x40) ? 1 : 0)), static_cast<int>(end - p));
            fragment.baData = QByteArray(reinterpret_cast<const char*>(p), length);
            p += length;
            if (kind & 0x20) {
                assembler.Reset();
            }
        }
        CMFrameAssembler::Frame frame;
        if (assembler.Add(fragment, frame) == CMFrameAssembler::ADD_COMPLETE &&
            frame.baData.size() != fragment.iTotalSize) {
            abort();
        }
        if (assembler.FramesInProgress() > CMFrameAssembler::MAX_FRAMES_IN_PROGRESS) {
            abort();
        }
    }
    return 0;
}
