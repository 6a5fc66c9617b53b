#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Plain value record of one file's EXIF content. Raw values are kept as the
// file holds them, in the file's byte order (m_LittleEndian says which).
class ExifMetadata
{
public:
    ExifMetadata();
    ExifMetadata(const ExifMetadata& other);
    ExifMetadata& operator=(const ExifMetadata& other);
    ~ExifMetadata();

    QImage m_Thumbnail;
    QString m_FileName;
    QString m_DateTime;
    QString m_UserComment;
    int m_Ifd0EntryCount;
    int m_ExifIfdEntryCount;
    int m_Ifd1EntryCount;
    int m_MakerNoteEntryCount;
    bool m_MakerNoteFlag0100;
    bool m_HasMovie;
    bool m_HasDicom;
    QByteArray m_PixelXDimension;
    QByteArray m_PixelYDimension;
    QByteArray m_Make;
    QByteArray m_Model;
    QByteArray m_PrivateTagFF2E;
    QByteArray m_ExposureTime;
    QByteArray m_ExposureProgram;
    QByteArray m_DateTimeOriginal;
    QByteArray m_ExposureBiasValue;
    QByteArray m_MeteringMode;
    QByteArray m_ExposureMode;
    QByteArray m_WhiteBalance;
    QByteArray m_SceneCaptureType;
    QByteArray m_MakerNote0002;
    QByteArray m_MakerNote0003;
    QByteArray m_MakerNote0004;
    QByteArray m_MakerNote0005;
    QByteArray m_MakerNote0006;
    QByteArray m_MakerNote0007;
    QByteArray m_MakerNote000A;
    QByteArray m_MakerNote000B;
    QByteArray m_MakerNote000C;
    QByteArray m_MakerNote000D;
    QByteArray m_MakerNote000E;
    QByteArray m_MakerNote000F;
    QByteArray m_MakerNote0010;
    QByteArray m_MakerNote0011;
    QByteArray m_MakerNote0012;
    QByteArray m_MakerNote0013;
    QByteArray m_MakerNote0014;
    QByteArray m_MakerNote0015;
    QByteArray m_MakerNote0016;
    QByteArray m_MakerNote0017;
    QByteArray m_MakerNote0018;
    QByteArray m_MakerNote0019;
    QByteArray m_MakerNote001A;
    QByteArray m_MakerNote0028;
    QByteArray m_MakerNote0065;
    // Byte order of the raw values above: true unless they came from a
    // big-endian file. The writers copy raw values only from little-endian blocks.
    bool m_LittleEndian;
};
