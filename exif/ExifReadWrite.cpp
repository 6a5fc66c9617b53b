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

ExifReadWrite::Kind ExifReadWrite::KindOf(const QString& name, bool withDicom)
{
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
    switch (KindOf(path, false))
    {
    case Kind::Jpeg:
        return JpgExifReadWrite(nullptr).GetThumbnail(path, thumbnail);
    case Kind::Tiff:
        return TifExifReadWrite(nullptr).GetThumbnail(path, thumbnail);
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
        m_LastJpgReader = reader;
        return reader->ReadFileDataBase(directory, fileName, makeThumbnail);
    }
    case Kind::Tiff:
        return (new TifExifReadWrite(this))->ReadFileDataBase(directory, fileName, makeThumbnail);
    default:
        return nullptr;
    }
}

FileDataBase* ExifReadWrite::SaveExifFile(QString directory, QString fileName, QImage image,
                                          ExifWriteInfo settings, CameraParameters* camera)
{
    switch (KindOf(fileName, true))
    {
    case Kind::Jpeg:
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0001);
        return (new JpgExifReadWrite(this))->SaveExifFile(directory, fileName, image, settings, camera);
    case Kind::Tiff:
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0002);
        return (new TifExifReadWrite(this))->SaveExifFile(directory, fileName, image, settings, camera);
    case Kind::Dicom:
    {
        auto* writer = new JpgExifReadWrite(this);
        if (!writer->SaveDicomFile(directory, fileName, image))
        {
            return nullptr;
        }
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0400);
        fileName.replace(QRegularExpression(QStringLiteral("\\.dcm"), QRegularExpression::CaseInsensitiveOption),
                         QStringLiteral(".jpg"));
        return writer->SaveExifFile(directory, fileName, image, settings, camera);
    }
    default:
        return nullptr;
    }
}

FileDataBase* ExifReadWrite::WriteExifFile(QString directory, QString fileName, QImage image,
                                           ExifWriteInfo settings, FileDataBase* source)
{
    switch (KindOf(fileName, true))
    {
    case Kind::Jpeg:
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0001);
        return (new JpgExifReadWrite(this))->WriteExifFile(directory, fileName, image, settings, source);
    case Kind::Tiff:
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0002);
        return (new TifExifReadWrite(this))->WriteExifFile(directory, fileName, image, settings, source);
    case Kind::Dicom:
    {
        auto* writer = new JpgExifReadWrite(this);
        if (!writer->SaveDicomFile(directory, fileName, image))
        {
            return nullptr;
        }
        settings.m_Kind = static_cast<qint16>(settings.m_Kind | 0x0400);
        fileName.replace(QRegularExpression(QStringLiteral("\\.dcm"), QRegularExpression::CaseInsensitiveOption),
                         QStringLiteral(".jpg"));
        return writer->WriteExifFile(directory, fileName, image, settings, source);
    }
    default:
        return nullptr;
    }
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
