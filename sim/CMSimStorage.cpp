/*
 * Serves the simulated unit's storage from two local folders. Resolve turns a device path whose
 * first part names internal or external storage into a local path, and every other instance method
 * calls it first, so an empty result means refusal throughout. Folders and Files list a resolved
 * folder. ReadFile and Property inspect a resolved file, and Thumbnail reads a file and re-encodes
 * a scaled copy. The static EncodeWithExif and GenerateSampleImages need no folders set, and the
 * generator writes each sample through EncodeWithExif.
 */
#include "sim/CMSimStorage.h"

#include "core/CMCommonDef.h"
#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "sim/CMSimLiveStream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <limits>

QString CMSimStorage::Resolve(const QString& devicePath) const
{
    // SkipEmptyParts drops leading, trailing and doubled slashes, so "/Internal//DCIM/" splits
    // into Internal and DCIM.
    const QStringList parts = devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return QString();
    }
    QString root;
    if (parts.first() == STORAGE_INTERNAL) {
        root = m_strInternalDir;
    } else if (parts.first() == STORAGE_EXTERNAL) {
        root = m_strExternalDir;
    }
    // An unknown first part, or a storage whose folder was never set, refuses the whole path.
    if (root.isEmpty()) {
        return QString();
    }
    QString path = QDir(root).absolutePath();
    for (int i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // Dot parts and backslashes are refused, not normalised, so no part can climb above the
        // root: "Internal/../x" gives an empty result.
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('\\'))) {
            return QString();
        }
        // A path of the root alone, such as "Internal", resolves to the absolute root folder.
        path += QLatin1Char('/') + part;
    }
    return path;
}

QStringList CMSimStorage::Folders(const QString& devicePath) const
{
    const QString path = Resolve(devicePath);
    if (path.isEmpty()) {
        return QStringList();
    }
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList CMSimStorage::Files(const QString& devicePath) const
{
    const QString path = Resolve(devicePath);
    if (path.isEmpty()) {
        return QStringList();
    }
    // Without QDir::CaseSensitive, the patterns also match upper-case extensions such as ".JPG".
    return QDir(path).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.tif")}, QDir::Files, QDir::Name);
}

bool CMSimStorage::ReadFile(const QString& devicePath, QByteArray& data, QDateTime& timeStamp) const
{
    const QString path = Resolve(devicePath);
    const QFileInfo info(path);
    QFile file(path);
    // The QFile is built before the checks, but open is reached only for a resolved path that
    // names a regular file.
    if (path.isEmpty() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    data = file.readAll();
    timeStamp = info.lastModified();
    return true;
}

bool CMSimStorage::Property(const QString& devicePath, int& size, QDateTime& timeStamp) const
{
    const QString path = Resolve(devicePath);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        return false;
    }
    // Sizes past the int range are clamped, so a 3 GiB file reports 2147483647.
    size = static_cast<int>(qMin<qint64>(info.size(), std::numeric_limits<int>::max()));
    timeStamp = info.lastModified();
    return true;
}

QByteArray CMSimStorage::Thumbnail(const QString& devicePath) const
{
    QByteArray data;
    QDateTime stamp;
    if (!ReadFile(devicePath, data, stamp)) {
        return QByteArray();
    }
    QImage image;
    if (!image.loadFromData(data)) {
        return QByteArray();
    }
    // KeepAspectRatio fits the image inside 160 x 120: a 640 x 480 image gives 160 x 120, and a
    // 480 x 640 one gives 90 x 120.
    return CMSimLiveStream::EncodeJpeg(image.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation), 80);
}

QByteArray CMSimStorage::EncodeWithExif(const QImage& image, bool tiff)
{
    ExifWriteInfo settings;
    settings.m_Quality = 90;
    settings.m_Kind = tiff ? 2 : 1;
    CameraParameters camera;
    camera.m_ExposureTimeUs = 1000;
    QBuffer* buffer = nullptr;
    QByteArray bytes;
    // The buffer handed back through the pointer is deleted here in every case, and deleting
    // nullptr does nothing.
    if (ExifReadWrite().MakeExifData(&buffer, image, settings, &camera) && buffer != nullptr) {
        bytes = buffer->data();
    }
    delete buffer;
    return bytes;
}

bool CMSimStorage::GenerateSampleImages(const QString& dir, int count)
{
    const auto write = [](const QString& folder, int index) {
        QImage image(640, 480, QImage::Format_RGB32);
        // The hue steps 47 degrees per index, wrapping at 360: index 1 gives 47 and index 8 gives
        // 16.
        image.fill(QColor::fromHsv((index * 47) % 360, 160, 200));
        QPainter painter(&image);
        // % binds before +, so the white box starts at 40 + (index * 30 % 400): index 14 gives 40
        // + 20 = 60.
        painter.fillRect(40 + index * 30 % 400, 60, 160, 120, Qt::white);
        painter.fillRect(0, 440, 640, 40, QColor(30, 30, 30));
        painter.end();
        // With count 12, indexes 2, 5, 8 and 11 are TIFF, and of the two in Sub, 13 is JPEG and 14
        // is TIFF.
        const bool tiff = index % 3 == 2;
        // The index is zero-padded to four digits, as in IMG_0007.jpg.
        const QString name = QStringLiteral("IMG_%1.%2").arg(index, 4, 10, QLatin1Char('0')).arg(tiff ? "tif" : "jpg");
        const QByteArray bytes = EncodeWithExif(image, tiff);
        QFile file(folder + QLatin1Char('/') + name);
        // Short-circuiting stops an empty encoding before any file is created. A short write also
        // counts as failure.
        return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // mkpath also succeeds when the folders already exist.
    if (!QDir().mkpath(dir) || !QDir().mkpath(dir + QStringLiteral("/Sub"))) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // write is called before "&& ok", so every image is still attempted after an earlier
        // failure.
        ok = write(dir, i + 1) && ok;
    }
    // Sub continues the numbering, so no two sample names clash across the two folders.
    ok = write(dir + QStringLiteral("/Sub"), count + 1) && ok;
    ok = write(dir + QStringLiteral("/Sub"), count + 2) && ok;
    return ok;
}
