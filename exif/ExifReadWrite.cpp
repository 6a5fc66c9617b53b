/*
 * Sends each call to a JPEG or TIFF reader or writer, chosen by KindOf from the last four
 * characters of the name. Thumbnail reads, checks and MakeExifData use a temporary instance that
 * ends with the call. ReadFileDataBase and the writers create heap instances parented to this
 * object, because the record they return lives on them. Both writers go through ForwardWrite,
 * which marks the kind in the settings. For a .dcm name, ForwardWrite first saves the DICOM file
 * and then writes EXIF under the JPEG name.
 */
#include "exif/ExifReadWrite.h"

#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/Results.h"
#include "exif/TifExifReadWrite.h"

#include <QBuffer>
#include <QRegularExpression>

#include <memory>

ExifReadWrite::ExifReadWrite(QObject* parent)
    : QObject(parent)
    , m_LastJpgReader(nullptr)
{
}

ExifReadWrite::~ExifReadWrite() = default;

QString ExifReadWrite::RefusalReason() const
{
    return m_RefusalReason;
}

template <typename Reader>
bool ExifReadWrite::ReadThumbnail(const QString& path, QBuffer** thumbnail)
{
    Reader reader(nullptr);
    const bool found = reader.GetThumbnail(path, thumbnail);
    // The reason is copied before the stack reader is destroyed, so RefusalReason still holds it
    // after the call.
    m_RefusalReason = reader.RefusalReason();
    return found;
}

ExifReadWrite::Kind ExifReadWrite::KindOf(const QString& name, bool withDicom)
{
    // Only the last four characters count: "a.JPG" is Jpeg, while "a.jpeg" and "a.tiff" are Other.
    const QString ending = name.right(4);
    if (ending.compare(QLatin1String(".jpg"), Qt::CaseInsensitive) == 0)
    {
        return Kind::Jpeg;
    }
    if (ending.compare(QLatin1String(".tif"), Qt::CaseInsensitive) == 0)
    {
        return Kind::Tiff;
    }
    if (withDicom && ending.compare(QLatin1String(".dcm"), Qt::CaseInsensitive) == 0)
    {
        return Kind::Dicom;
    }
    return Kind::Other;
}

bool ExifReadWrite::GetThumbnail(QString path, QBuffer** thumbnail)
{
    // Clearing first means a name of another kind leaves no reason behind from an earlier call.
    m_RefusalReason.clear();
    switch (KindOf(path, false))
    {
    case Kind::Jpeg:
        return ReadThumbnail<JpgExifReadWrite>(path, thumbnail);
    case Kind::Tiff:
        return ReadThumbnail<TifExifReadWrite>(path, thumbnail);
    default:
        return false;
    }
}

Results* ExifReadWrite::CheckExif(QString path)
{
    switch (KindOf(path, false))
    {
    case Kind::Jpeg:
        return JpgExifReadWrite(nullptr).CheckExif(path);
    case Kind::Tiff:
        return TifExifReadWrite(nullptr).CheckExif(path);
    default:
        return nullptr;
    }
}

FileDataBase* ExifReadWrite::ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail)
{
    switch (KindOf(fileName, false))
    {
    case Kind::Jpeg:
    {
        auto* reader = new JpgExifReadWrite(this);
        // Only the latest JPEG reader is remembered; earlier ones stay alive as children until the
        // facade is freed.
        m_LastJpgReader = reader;
        return reader->ReadFileDataBase(directory, fileName, makeThumbnail);
    }
    case Kind::Tiff:
        return (new TifExifReadWrite(this))->ReadFileDataBase(directory, fileName, makeThumbnail);
    default:
        return nullptr;
    }
}

template <typename Write>
FileDataBase* ExifReadWrite::ForwardWrite(const QString& directory, QString fileName, const QImage& image,
                                          ExifWriteInfo settings, const Write& write)
{
    switch (KindOf(fileName, true))
    {
    case Kind::Jpeg:
        // The OR keeps bits the caller already set; for example, m_Kind 0x0010 becomes 0x0011 for
        // a JPEG name.
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0001);
        return write(new JpgExifReadWrite(this), fileName, settings);
    case Kind::Tiff:
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0002);
        return write(new TifExifReadWrite(this), fileName, settings);
    case Kind::Dicom:
    {
        auto* writer = new JpgExifReadWrite(this);
        // When the DICOM save fails, nothing is written and the writer stays a child of this
        // object.
        if (!writer->SaveDicomFile(directory, fileName, image))
        {
            return nullptr;
        }
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0400);
        // Every ".dcm" in the name, in any case, becomes ".jpg", so "scan.DCM" is written as
        // "scan.jpg".
        fileName.replace(QRegularExpression(QStringLiteral("\\.dcm"), QRegularExpression::CaseInsensitiveOption),
                         QStringLiteral(".jpg"));
        return write(writer, fileName, settings);
    }
    default:
        return nullptr;
    }
}

FileDataBase* ExifReadWrite::SaveExifFile(QString directory, QString fileName, QImage image,
                                          ExifWriteInfo settings, CameraParameters* camera)
{
    // The lambda captures by reference, so directory, image and camera are the ones passed here,
    // while the name and kind-marked settings come from ForwardWrite.
    return ForwardWrite(directory, fileName, image, settings,
                        [&](auto* writer, const QString& name, const ExifWriteInfo& kindSettings) {
                            return writer->SaveExifFile(directory, name, image, kindSettings, camera);
                        });
}

FileDataBase* ExifReadWrite::WriteExifFile(QString directory, QString fileName, QImage image,
                                           ExifWriteInfo settings, FileDataBase* source)
{
    return ForwardWrite(directory, fileName, image, settings,
                        [&](auto* writer, const QString& name, const ExifWriteInfo& kindSettings) {
                            return writer->WriteExifFile(directory, name, image, kindSettings, source);
                        });
}

bool ExifReadWrite::MakeExifData(QBuffer** out, QImage image, ExifWriteInfo settings, CameraParameters* camera)
{
    // The buffer belongs to the caller, so the writer need not outlive the call.
    if (settings.m_Kind == 1)
    {
        return JpgExifReadWrite(nullptr).MakeExifData(out, image, settings, camera, nullptr);
    }
    if (settings.m_Kind == 2)
    {
        return TifExifReadWrite(nullptr).MakeExifData(out, image, settings, camera, nullptr);
    }
    return false;
}
