// libFuzzer target for the EXIF readers: the input is written to a file and
// read as a JPEG and as a TIFF (thumbnail, check flags and full metadata), and
// parsed directly as a maker-note directory in either byte order.
#include "exif/ExifMetadata.h"
#include "exif/FileDataBase.h"
#include "exif/JpgExifReadWrite.h"
#include "exif/MakerNote.h"
#include "exif/Results.h"
#include "exif/TifExifReadWrite.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
QString g_Folder;

void RemoveFolder()
{
    QDir(g_Folder).removeRecursively();
}

bool WriteInput(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* application = new QCoreApplication(*argc, *argv);
    Q_UNUSED(application)
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_Folder = QStringLiteral("%1/kx_fuzz_exif_%2").arg(base).arg(QCoreApplication::applicationPid());
    QDir().mkpath(g_Folder);
    // The readers log what they drop: keep the log inside the scratch folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(g_Folder));
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    for (bool le : {true, false})
    {
        ExifMetadata block;
        block.m_FileName = QStringLiteral("IMG_0001.JPG");
        MakerNote().Parse(&block, bytes, le);
    }

    const QString jpeg = g_Folder + QStringLiteral("/input.jpg");
    const QString tiff = g_Folder + QStringLiteral("/input.tif");
    if (!WriteInput(jpeg, bytes) || !WriteInput(tiff, bytes))
    {
        return 0;
    }
    {
        QBuffer* buffer = nullptr;
        JpgExifReadWrite(nullptr).GetThumbnail(jpeg, &buffer);
        delete buffer;
        delete JpgExifReadWrite(nullptr).CheckExif(jpeg);
        JpgExifReadWrite reader(nullptr);
        reader.ReadFileDataBase(g_Folder, QStringLiteral("input.jpg"), false);
    }
    {
        QBuffer* buffer = nullptr;
        TifExifReadWrite(nullptr).GetThumbnail(tiff, &buffer);
        delete buffer;
        delete TifExifReadWrite(nullptr).CheckExif(tiff);
        TifExifReadWrite reader(nullptr);
        reader.ReadFileDataBase(g_Folder, QStringLiteral("input.tif"), false);
    }
    return 0;
}
