#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

// A list of names held in 8 bits where it can: all names in one block, each
// as its UTF-8 bytes, or as its UTF-16 units where UTF-8 cannot carry it
// exactly or would be longer. A name is decoded only when asked for, so a
// large listing costs about its own bytes instead of a string per name.
class CMNameList
{
public:
    // Marks an end whose name is held as UTF-16 units.
    static constexpr quint32 WIDE = 0x80000000u;

    CMNameList() = default;
    // Implicit: a listing that came as text converts.
    CMNameList(const QStringList& names);
    // bytes holds the names one after the other; ends[i] is where name i
    // ends (WIDE set for UTF-16). Nothing is copied.
    CMNameList(QByteArray bytes, QVector<quint32> ends);

    int size() const { return m_Ends.size(); }
    bool isEmpty() const { return m_Ends.isEmpty(); }
    QString at(int i) const;
    QStringList ToStringList() const;
    // Bytes held: the block and the ends.
    qint64 ByteSize() const { return m_Bytes.capacity() + qint64(m_Ends.capacity()) * qint64(sizeof(quint32)); }
    bool operator==(const CMNameList& other) const { return m_Bytes == other.m_Bytes && m_Ends == other.m_Ends; }

    // Writes units (host order) to out in the name's form and returns the
    // bytes written (at most 2 * size) and whether it is the wide form. out
    // may lie before units in the same block: only bytes already read are
    // written over.
    static int Encode(const ushort* units, int size, char* out, bool* wide);
    // As Encode, for units in big-endian byte order.
    static int EncodeBigEndian(const uchar* units, int size, char* out, bool* wide);

    // Registers the type and its conversion to a QStringList (for QVariant).
    static void Register();

private:
    QByteArray m_Bytes;
    QVector<quint32> m_Ends;
};
Q_DECLARE_METATYPE(CMNameList)
