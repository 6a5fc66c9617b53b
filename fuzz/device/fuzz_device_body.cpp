// Body decoder: any bytes decode to a map or are refused; a decoded map
// encodes and decodes back to itself.
#include "device/CMProtocolCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVariantMap map;
    QString error;
    const bool ok = CMProtocolCodec::DecodeBody(reinterpret_cast<const char*>(data), static_cast<qint64>(size), map,
                                                &error);
    if (!ok) {
        if (!map.isEmpty() || error.isEmpty()) {
            abort();
        }
        return 0;
    }
    QVariantMap again;
    if (!CMProtocolCodec::DecodeBody(CMProtocolCodec::EncodeBody(map), again) || again.size() != map.size()) {
        abort();
    }
    return 0;
}
