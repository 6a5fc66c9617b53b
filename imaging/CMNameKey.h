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

    // A keyed hash of the bytes (SipHash-1-3 under a key drawn once a run,
    // mixed with seed). Qt's own hash of bytes is affine in them: names that
    // collide under one seed collide under all, so anyone listing names
    // could fill one bucket.
    uint Hash(uint seed = 0) const noexcept;
    // The same keyed hash of any bytes (of a text's UTF-16 units, say).
    static uint HashBytes(const void* data, size_t size, uint seed = 0) noexcept;
    // SipHash-1-3 of size bytes under the key k0, k1 (each 8 bytes little-endian).
    static quint64 SipHash13(const void* data, size_t size, quint64 k0, quint64 k1) noexcept;

private:
    bool IsWide() const { return !m_Bytes.isEmpty() && m_Bytes.at(0) == '\0'; }

    QByteArray m_Bytes;
};
Q_DECLARE_TYPEINFO(CMNameKey, Q_MOVABLE_TYPE);

inline uint qHash(const CMNameKey& key, uint seed = 0) noexcept
{
    return key.Hash(seed);
}
