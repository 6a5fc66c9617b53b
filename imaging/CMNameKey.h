#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

// A key ('?' + file name) held in 8 bits: its UTF-8 bytes, half the size of
// the text. A key that UTF-8 cannot carry exactly (a lone surrogate, or a
// first character U+0000) is held as a 0 byte and its UTF-16 units instead.
// Each text has exactly one form, so equal keys are equal bytes.
class CMNameKey
{
public:
    CMNameKey() = default;
    explicit CMNameKey(const QString& key);

    // The key of a file name: '?' + name.
    static CMNameKey OfName(const QString& name);

    QString ToString() const;
    // The file name: the text without its leading '?' (as CMImageIO::NameOfKey).
    QString Name() const;

    bool isEmpty() const { return m_Bytes.isEmpty(); }
    const QByteArray& Bytes() const { return m_Bytes; }
    // The same bytes, not only equal ones.
    bool IsSharedWith(const CMNameKey& other) const { return m_Bytes.constData() == other.m_Bytes.constData(); }

    bool operator==(const CMNameKey& other) const
    {
        return IsSharedWith(other) || m_Bytes == other.m_Bytes;
    }
    bool operator!=(const CMNameKey& other) const { return !(*this == other); }

    // The keyed hash of the bytes (CMKeyedHash), mixed with seed.
    uint Hash(uint seed = 0) const noexcept;

private:
    bool IsWide() const { return !m_Bytes.isEmpty() && m_Bytes.at(0) == '\0'; }

    QByteArray m_Bytes;
};
Q_DECLARE_TYPEINFO(CMNameKey, Q_MOVABLE_TYPE);

inline uint qHash(const CMNameKey& key, uint seed = 0) noexcept
{
    return key.Hash(seed);
}
