#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>

// SipHash-1-3 under a key drawn once a run. Qt 5's own hashes of bytes and
// text are a CRC or h = 31 h + c, whatever the seed: names that collide under
// one seed collide under all, so anyone choosing names could fill one bucket.
class CMKeyedHash
{
public:
    // The keyed hash of size bytes, mixed with seed.
    static uint OfBytes(const void* data, size_t size, uint seed = 0) noexcept;
    // The keyed hash of a text's UTF-16 units.
    static uint OfText(const QString& text, uint seed = 0) noexcept
    {
        return OfBytes(text.constData(), size_t(text.size()) * sizeof(QChar), seed);
    }
    // SipHash-1-3 of size bytes under the key k0, k1 (each 8 bytes little-endian).
    static quint64 SipHash13(const void* data, size_t size, quint64 k0, quint64 k1) noexcept;
};
