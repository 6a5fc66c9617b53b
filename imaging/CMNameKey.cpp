#include "imaging/CMNameKey.h"

#include <QRandomGenerator>

#include <cstring>

namespace
{
bool IsAscii(const QChar* text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (text[i].unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

struct SipKey
{
    quint64 k0;
    quint64 k1;
};

const SipKey& RunKey()
{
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

QByteArray Encode(const QChar* text, int size)
{
    if (size == 0) {
        return QByteArray();
    }
    if (IsAscii(text, size)) {
        if (text[0].unicode() != 0) {
            QByteArray bytes(size, Qt::Uninitialized);
            char* out = bytes.data();
            for (int i = 0; i < size; ++i) {
                out[i] = char(text[i].unicode());
            }
            return bytes;
        }
    } else {
        const QString view = QString::fromRawData(text, size);
        QByteArray bytes = view.toUtf8();
        // Qt writes a lone surrogate as a stand-in: such a text has no UTF-8
        // form. Nor has one that starts with U+0000: its 0 byte marks the other.
        if (text[0].unicode() != 0 && QString::fromUtf8(bytes.constData(), bytes.size()) == view) {
            bytes.squeeze();
            return bytes;
        }
    }
    QByteArray wide(1 + size * int(sizeof(QChar)), Qt::Uninitialized);
    wide[0] = '\0';
    std::memcpy(wide.data() + 1, text, size_t(size) * sizeof(QChar));
    return wide;
}
}  // namespace

CMNameKey::CMNameKey(const QString& key)
    : m_Bytes(Encode(key.constData(), key.size()))
{
}

CMNameKey CMNameKey::OfName(const QString& name)
{
    QString key(name.size() + 1, Qt::Uninitialized);
    QChar* out = key.data();
    out[0] = QLatin1Char('?');
    std::copy(name.constBegin(), name.constEnd(), out + 1);
    return CMNameKey(key);
}

QString CMNameKey::ToString() const
{
    if (IsWide()) {
        QString text((m_Bytes.size() - 1) / int(sizeof(QChar)), Qt::Uninitialized);
        std::memcpy(text.data(), m_Bytes.constData() + 1, size_t(text.size()) * sizeof(QChar));
        return text;
    }
    // With the size: a U+0000 inside must not end the text.
    return QString::fromUtf8(m_Bytes.constData(), m_Bytes.size());
}

QString CMNameKey::Name() const
{
    // Decoded whole: a name's own leading U+FEFF is no byte order mark.
    QString key = ToString();
    if (key.startsWith(QLatin1Char('?'))) {
        key.remove(0, 1);
    }
    return key;
}

quint64 CMNameKey::SipHash13(const void* data, size_t size, quint64 k0, quint64 k1) noexcept
{
    const uchar* in = static_cast<const uchar*>(data);
    quint64 v0 = 0x736f6d6570736575ULL ^ k0;
    quint64 v1 = 0x646f72616e646f6dULL ^ k1;
    quint64 v2 = 0x6c7967656e657261ULL ^ k0;
    quint64 v3 = 0x7465646279746573ULL ^ k1;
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

uint CMNameKey::Hash(uint seed) const noexcept
{
    return HashBytes(m_Bytes.constData(), size_t(m_Bytes.size()), seed);
}

uint CMNameKey::HashBytes(const void* data, size_t size, uint seed) noexcept
{
    const SipKey& key = RunKey();
    const quint64 h = SipHash13(data, size, key.k0 ^ seed, key.k1);
    return uint(h ^ (h >> 32));
}
