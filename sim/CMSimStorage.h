#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

// The simulated unit's storage: device paths "Internal/..." and
// "External/..." mapped onto two local folders. Paths that leave their
// folder are refused.
class CMSimStorage
{
public:
    void SetInternalDir(const QString& dir) { m_strInternalDir = dir; }
    void SetExternalDir(const QString& dir) { m_strExternalDir = dir; }
    QString InternalDir() const { return m_strInternalDir; }
    QString ExternalDir() const { return m_strExternalDir; }

    // Local path of a device path; empty when it does not resolve.
    QString Resolve(const QString& devicePath) const;
    QStringList Folders(const QString& devicePath) const;
    // Image files (*.jpg, *.tif), sorted by name.
    QStringList Files(const QString& devicePath) const;
    bool ReadFile(const QString& devicePath, QByteArray& data, QDateTime& timeStamp) const;
    // Size and time stamp of a file, without reading it.
    bool Property(const QString& devicePath, int& size, QDateTime& timeStamp) const;
    // A small JPEG of the image; empty when it does not decode.
    QByteArray Thumbnail(const QString& devicePath) const;

    // The image as the unit's own files are: JPEG or TIFF with the unit's EXIF
    // block (maker, embedded thumbnail, maker note). Empty on failure.
    static QByteArray EncodeWithExif(const QImage& image, bool tiff);

    // Writes count generated images (JPEG, every third one TIFF) into dir and
    // a sub-folder "Sub" with two more. Returns false when a file fails.
    static bool GenerateSampleImages(const QString& dir, int count);

private:
    QString m_strInternalDir;
    QString m_strExternalDir;
};
