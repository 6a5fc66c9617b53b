#include "imaging/CMNameKey.h"

#include "core/CMKeyedHash.h"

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

uint CMNameKey::Hash(uint seed) const noexcept
{
    return CMKeyedHash::OfBytes(m_Bytes.constData(), size_t(m_Bytes.size()), seed);
}
