#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Byte-level builder of TIFF structures for the EXIF tests: IFD0, an optional
// Exif sub-IFD and an optional IFD1 with their value areas, in either byte
// order, with any entries, counts and offsets (including hostile ones).
// Offsets are relative to the start of the structure, so the same bytes serve
// as a TIFF file or, behind "Exif\0\0", as the APP1 payload of a JPEG file.
class TiffBlockBuilder
{
public:
    // Where an entry's value field points when it is not stored as given.
    enum class Ref
    {
        None,     // data inline (<= 4 bytes) or in the IFD's value area
        Raw,      // the value field is `field` exactly as given
        ExifIfd,  // offset of the Exif sub-IFD
        Ifd1,     // offset of IFD1
        Blob,     // offset of the blob appended at the end
    };

    struct Entry
    {
        quint16 tag = 0;
        quint16 type = 0;
        quint32 count = 0;
        QByteArray data;   // value bytes in file order
        Ref ref = Ref::None;
        QByteArray field;  // for Ref::Raw: the 4 value-field bytes in file order
        qint64 addToRef = 0;
    };

    explicit TiffBlockBuilder(bool littleEndian);

    bool LittleEndian() const;
    QByteArray U16(quint32 value) const;
    QByteArray U32(quint32 value) const;

    Entry Ascii(quint16 tag, const QByteArray& text) const;  // adds the NUL
    Entry Short(quint16 tag, quint16 value) const;
    Entry Long(quint16 tag, quint32 value) const;
    Entry Rational(quint16 tag, quint32 numerator, quint32 denominator) const;
    Entry SRational(quint16 tag, qint32 numerator, qint32 denominator) const;
    Entry Undefined(quint16 tag, const QByteArray& bytes) const;
    Entry Pointer(quint16 tag, Ref ref, qint64 add = 0) const;  // LONG 1 pointing at a target
    Entry Raw(quint16 tag, quint16 type, quint32 count, const QByteArray& field) const;

    QList<Entry> ifd0;
    QList<Entry> exif;
    QList<Entry> ifd1;
    QByteArray blob;
    // IFD0 next-IFD offset: IFD1's offset unless overridden.
    bool overrideNext = false;
    quint32 nextOverride = 0;
    // Entry counts written in the IFD heads; -1 means the real number.
    int ifd0CountOverride = -1;
    int exifCountOverride = -1;
    int ifd1CountOverride = -1;

    // The TIFF structure; positions of its parts are reported through the getters.
    QByteArray Build();
    qint64 Ifd0Offset() const;
    qint64 ExifOffset() const;
    qint64 Ifd1Offset() const;
    qint64 BlobOffset() const;

    // A JPEG file: SOI, optional JFIF APP0, the APP1 EXIF segment, `rest`.
    static QByteArray WrapJpeg(const QByteArray& tiff, bool jfifFirst, const QByteArray& rest);

private:
    QByteArray BuildIfd(const QList<Entry>& entries, qint64 at, int countOverride, quint32 next) const;
    qint64 IfdSize(const QList<Entry>& entries) const;
    qint64 EntrySize(const Entry& entry) const;

    bool m_LittleEndian;
    qint64 m_Ifd0 = -1;
    qint64 m_Exif = -1;
    qint64 m_Ifd1 = -1;
    qint64 m_Blob = -1;
};
