// Stream parser: the input is cut into chunks whose sizes come from its first
// bytes; the parser must never hold more than it was given, and must stop.
#include "device/CMFrameParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // A small limit so that the oversize path is reached as well.
    CMFrameParser parser(4096);
    const int step = 1 + data[0] % 97;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const int length = static_cast<int>(size - 1);
    qint64 given = 0;
    for (int pos = 0; pos < length; pos += step) {
        const int n = qMin(step, length - pos);
        parser.Append(QByteArray(bytes + pos, n));
        given += n;
        for (int guard = 0;; ++guard) {
            if (guard > length + 8) {
                abort();   // the parser did not make progress
            }
            QVariantMap message;
            const CMFrameParser::EN_PARSE_RESULT result = parser.Next(message);
            if (result == CMFrameParser::PARSE_NEED_MORE || result == CMFrameParser::PARSE_OVERSIZE) {
                break;
            }
            if (result == CMFrameParser::PARSE_MESSAGE && message.size() < 2) {
                abort();
            }
        }
        if (parser.BufferedSize() > given) {
            abort();
        }
    }
    return 0;
}
