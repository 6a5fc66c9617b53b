#pragma once

#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class CameraParameters;
class ExifMetadata;

// Shared helpers of the EXIF tests: generated pictures, file access and the
// external tools (exiftool, ImageMagick) that make and check realistic files.
class ExifTestSupport
{
public:
    // Loads Qt's JPEG and TIFF codecs in the calling (main) thread. Call it first
    // in initTestCase: GCC 12's LeakSanitizer crashes at exit ("Tracer caught
    // signal 11", DTLS) when a codec library with thread-local storage is first
    // used after Qt's image code has started its pool threads.
    static void LoadCodecs();

    // A deterministic colour pattern.
    static QImage Picture(int width, int height);
    // The smallest JPEG that Qt writes for a picture.
    static QByteArray Jpeg(const QImage& image, int quality = 75);

    static QByteArray ReadFile(const QString& path);
    static bool WriteFile(const QString& path, const QByteArray& bytes);

    // Runs a program to completion; false when it cannot start, times out or
    // exits with a non-zero code.
    static bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
                    QByteArray* errors = nullptr);
    static bool HasProgram(const QString& program);

    // exiftool's view of a file: one JSON object with group-qualified numeric
    // values, binary values as "base64:...", the maker note's raw bytes (not
    // rebuilt: exiftool would otherwise re-lay out an IFD-style maker note) and
    // the validation result.
    static QJsonObject ExifTool(const QString& path);
    // The number of errors in the validation result ("errors warnings minor").
    static int ValidationErrors(const QJsonObject& tags);
    // A binary tag value, decoded.
    static QByteArray Binary(const QJsonObject& tags, const QString& key);
    // The raw maker note, whatever name exiftool gives it.
    static QByteArray MakerNote(const QJsonObject& tags);

    // The bytes a writer's MakeExifData hands out, its result in `ok` (may be
    // null); the buffer must come back closed.
    template <typename Writer>
    static QByteArray MakeExifData(const ExifWriteInfo& settings, CameraParameters* camera, ExifMetadata* block,
                                   const QImage& image, bool* ok)
    {
        QBuffer* buffer = nullptr;
        const bool built = Writer(nullptr).MakeExifData(&buffer, image, settings, camera, block);
        std::unique_ptr<QBuffer> owned(buffer);
        if (buffer == nullptr || buffer->isOpen())
        {
            qFatal("the writer must hand out a closed buffer");
        }
        if (ok != nullptr)
        {
            *ok = built;
        }
        return buffer->data();
    }

    // Names of the EXIF values, texts and counts that differ between a record
    // read back from a file and the record its writer handed out.
    static QStringList DifferingValues(const FileDataBase& read, const FileDataBase& written);

    // Saves dir/name with a writer's SaveExifFile, reads it back with a fresh
    // reader and gives DifferingValues ("not written" or "not read" when a
    // step fails); the two records' thumbnails go to `thumbnails` (may be null).
    template <typename ReadWrite>
    static QStringList SaveAndReadBack(const QString& dir, const QString& name, const QImage& image,
                                       const ExifWriteInfo& settings, CameraParameters* camera,
                                       QPair<QImage, QImage>* thumbnails = nullptr)
    {
        ReadWrite writer(nullptr);
        FileDataBase* written = writer.SaveExifFile(dir, name, image, settings, camera);
        if (written == nullptr)
        {
            return {QStringLiteral("not written")};
        }
        ReadWrite reader(nullptr);
        FileDataBase* read = reader.ReadFileDataBase(dir, name, false);
        if (read == nullptr)
        {
            return {QStringLiteral("not read")};
        }
        if (thumbnails != nullptr)
        {
            *thumbnails = {read->GetThumbnail(), written->GetThumbnail()};
        }
        return DifferingValues(*read, *written);
    }

    // Bytes this process has read from files so far ("rchar" of /proc/self/io);
    // -1 when that is not available.
    static qint64 BytesReadByProcess();

    // Little-endian readers for checking written layouts.
    static quint32 U16(const QByteArray& data, int at);
    static quint32 U32(const QByteArray& data, int at);
};
