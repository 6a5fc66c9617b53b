/*
 * Computes SipHash-1-3 over raw bytes and folds it into Qt's hash width, under a key drawn from
 * the system's random source on first use and kept for the rest of the run.
 */
#include "core/CMKeyedHash.h"

#include <QRandomGenerator>

namespace
{
struct SipKey
{
    quint64 k0;
    quint64 k1;
};

const SipKey& RunKey()
{
    // The static is initialised once, even across threads, so the key stays the same for the run
    // and hashes already stored in a container stay valid.
    static const SipKey key = [] {
        QRandomGenerator* random = QRandomGenerator::system();
        return SipKey{random->generate64(), random->generate64()};
    }();
    return key;
}

inline quint64 Rotl(quint64 x, int b)
{
    return (x << b) | (x >> (64 - b));
}

inline void SipRound(quint64& v0, quint64& v1, quint64& v2, quint64& v3)
{
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
}
}  // namespace

quint64 CMKeyedHash::SipHash13(const void* data, size_t size, quint64 k0, quint64 k1) noexcept
{
    const uchar* in = static_cast<const uchar*>(data);
    quint64 v0 = 0x736f6d6570736575ULL ^ k0;
    quint64 v1 = 0x646f72616e646f6dULL ^ k1;
    quint64 v2 = 0x6c7967656e657261ULL ^ k0;
    quint64 v3 = 0x7465646279746573ULL ^ k1;
    // Whole 8-byte words are read little-endian whatever the host's byte order; for a 13-byte
    // input, end stops after the first 8.
    const uchar* const end = in + (size & ~size_t(7));
    for (; in != end; in += 8) {
        quint64 m = 0;
        for (int i = 0; i < 8; ++i) {
            m |= quint64(in[i]) << (8 * i);
        }
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The 5 bytes left over in that example fill the low bytes, and the length's low 8 bits fill
    // the top byte.
    quint64 b = quint64(size) << 56;
    for (size_t i = 0; i < (size & 7); ++i) {
        b |= quint64(in[i]) << (8 * i);
    }
    v3 ^= b;
    SipRound(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint CMKeyedHash::OfBytes(const void* data, size_t size, uint seed) noexcept
{
    const SipKey& key = RunKey();
    const quint64 h = SipHash13(data, size, key.k0 ^ seed, key.k1);
    // Xoring the two halves lets all 64 bits bear on the 32-bit result.
    return uint(h ^ (h >> 32));
}
