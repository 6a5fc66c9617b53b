/*
 * Declares a QObject around one file's metadata. Callers either copy raw bytes unchanged through
 * the Get functions, as the write plan does with source values, or decode numbers and text through
 * the Read functions, where false means no usable value.
 */
#pragma once

#include "exif/ExifMetadata.h"
#include "exif/ExifWriteInfo.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

// Metadata record of one image file: its path and a copy of the metadata block
// that a reader or writer made for it.
class FileDataBase : public QObject
{
    Q_OBJECT
public:
    // The metadata is stored by value, so later changes to the caller's block do not reach this
    // record.
    FileDataBase(QString filePath, const ExifMetadata& metadata, QObject* parent);
    // Takes a separate parent because a QObject cannot be copied.
    FileDataBase(const FileDataBase& other, QObject* parent);
    ~FileDataBase() override;

    QString GetFilePath() const;
    // These four read m_WriteInfo, which the constructors leave at its defaults.
    QString GetWriteInfoUserComment() const;
    int GetWriteInfoQuality() const;
    QString GetWriteInfoSoftware() const;
    QString GetWriteInfoArtist() const;
    QString GetFileName() const;
    QString GetDateTime() const;
    QString GetUserComment() const;
    QImage GetThumbnail() const;
    int GetIfd0EntryCount() const;
    int GetExifIfdEntryCount() const;
    int GetIfd1EntryCount() const;
    int GetMakerNoteEntryCount() const;
    QByteArray GetMake() const;
    QByteArray GetModel() const;
    QByteArray GetPrivateTagFF2E() const;
    QByteArray GetExposureTime() const;
    QByteArray GetExposureProgram() const;
    QByteArray GetDateTimeOriginal() const;
    QByteArray GetExposureBiasValue() const;
    QByteArray GetMeteringMode() const;
    QByteArray GetExposureMode() const;
    QByteArray GetWhiteBalance() const;
    QByteArray GetSceneCaptureType() const;
    QByteArray GetMakerNote0002() const;
    QByteArray GetMakerNote0003() const;
    QByteArray GetMakerNote0004() const;
    QByteArray GetMakerNote0005() const;
    QByteArray GetMakerNote0006() const;
    QByteArray GetMakerNote0007() const;
    QByteArray GetMakerNote000A() const;
    QByteArray GetMakerNote000B() const;
    QByteArray GetMakerNote000C() const;
    QByteArray GetMakerNote000D() const;
    QByteArray GetMakerNote000E() const;
    QByteArray GetMakerNote000F() const;
    QByteArray GetMakerNote0010() const;
    QByteArray GetMakerNote0011() const;
    QByteArray GetMakerNote0012() const;
    QByteArray GetMakerNote0013() const;
    QByteArray GetMakerNote0014() const;
    QByteArray GetMakerNote0015() const;
    QByteArray GetMakerNote0016() const;
    QByteArray GetMakerNote0017() const;
    QByteArray GetMakerNote0018() const;
    QByteArray GetMakerNote0019() const;
    QByteArray GetMakerNote001A() const;
    QByteArray GetMakerNote0028() const;
    QByteArray GetMakerNote0065() const;

    // Byte order of the raw values (false when they came from a big-endian file).
    bool IsLittleEndian() const;

    // The text readers append the decoded text to `text` and return false for an empty stored
    // value.
    bool ReadMakerNote0002Text(QString& text);
    bool ReadMakerNote0003Text(QString& text);
    bool ReadMakerNote0005Text(QString& text);
    bool ReadMakerNote0007Text(QString& text);
    bool ReadMakerNote0065Text(QString& text);
    // Needs at least 8 stored bytes, read most significant byte first.
    bool ReadPrivateTagFF2E(double& value);
    // 000A, 000B, 000D, 0017 and 0018 read one signed byte; 000C and 000E read 4 and 2
    // little-endian bytes; 0004 and 0006 read one unsigned byte.
    bool ReadMakerNote000A(int& value);
    bool ReadMakerNote000B(int& value);
    bool ReadMakerNote000C(int& value);
    bool ReadMakerNote000D(int& value);
    bool ReadMakerNote000E(int& value);
    bool ReadMakerNote0004(int& value);
    bool ReadMakerNote0006(int& value);
    bool ReadMakerNote0016(bool& value);
    bool ReadMakerNote0017(int& value);
    bool ReadMakerNote0018(int& value);
    // Renumbers the stored kind and lets the DICOM and movie flags override it.
    bool ReadMakerNote0028Kind(int& kind);
    // Has no failure result, unlike the Read functions above.
    QSize ReadPixelSize();
    bool HasMovie();
    bool HasDicom();

    // Public helpers that the Read functions also use; text falls back to Latin-1 when there is no
    // Shift-JIS codec.
    QString ShiftJisToString(const QByteArray& bytes);
    int BytesToInt(QByteArray bytes, int size, bool littleEndian);

private:
    bool AppendText(const QByteArray& raw, QString& text);
    bool SignedByte(const QByteArray& raw, int& value);
    bool UnsignedByte(const QByteArray& raw, int& value);

    QString m_FilePath;
    // A by-value copy that every getter and Read function reads from.
    ExifMetadata m_Metadata;
    ExifWriteInfo m_WriteInfo;
};
