/*
 * Test helpers that make inputs and inspect outputs for the EXIF tests. Pictures come from a fixed
 * pattern and are encoded through Qt's own codecs. External tools run through QProcess with time
 * limits, and exiftool's JSON is reduced to plain values, raw bytes and a validation count.
 * DifferingValues compares two FileDataBase records getter by getter, and BytesReadByProcess reads
 * the kernel's per-process I/O counter so a test can measure how much a reader touched.
 */
#include "ExifTestSupport.h"

#include "exif/FileDataBase.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

void ExifTestSupport::LoadCodecs()
{
    // The results are thrown away: encoding and decoding a JPEG and a TIFF is only there to make
    // Qt load both plugins on this thread.
    const QImage tiny = Picture(2, 2);
    QImage::fromData(Jpeg(tiny), "jpg");
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    tiny.save(&buffer, "tif");
    QImage::fromData(tiff, "tif");
}

QImage ExifTestSupport::Picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
    {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
        {
            // Each channel wraps at 256 through the mask, e.g. x = 40 gives red (40 * 7) & 0xFF =
            // 280 - 256 = 24.
            line[x] = qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, ((x + y) * 3) & 0xFF);
        }
    }
    return image;
}

QByteArray ExifTestSupport::Jpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg", quality);
    return bytes;
}

QByteArray ExifTestSupport::ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        return QByteArray();
    }
    return file.readAll();
}

bool ExifTestSupport::WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        return false;
    }
    return file.write(bytes) == bytes.size();
}

bool ExifTestSupport::Run(const QString& program, const QStringList& arguments, QByteArray* output,
                          QByteArray* errors)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
    {
        return false;
    }
    // Closing stdin gives end of input at once to a program that would otherwise wait on it.
    process.closeWriteChannel();
    // Two minutes to finish after ten seconds to start; on timeout the process is killed and
    // waited for, so nothing is left running after the helper returns.
    if (!process.waitForFinished(120000))
    {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output != nullptr)
    {
        *output = process.readAllStandardOutput();
    }
    if (errors != nullptr)
    {
        *errors = process.readAllStandardError();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ExifTestSupport::HasProgram(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QJsonObject ExifTestSupport::ExifTool(const QString& path)
{
    QByteArray output;
    // Run's result is not checked, so output printed before a non-zero exit is still parsed; if
    // nothing usable is printed, the JSON array is empty and an empty object comes back.
    Run(QStringLiteral("exiftool"),
        {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-n"), QStringLiteral("-b"),
         QStringLiteral("-All"), QStringLiteral("-MakerNotes"), QStringLiteral("-Validate"), QStringLiteral("-Warning"),
         QStringLiteral("-Error"), QStringLiteral("-api"), QStringLiteral("MakerNotes=2"), path},
        &output);
    const QJsonArray array = QJsonDocument::fromJson(output).array();
    return array.isEmpty() ? QJsonObject() : array.first().toObject();
}

int ExifTestSupport::ValidationErrors(const QJsonObject& tags)
{
    // The value looks like "errors warnings minor", e.g. "2 1 0" gives 2; a missing tag gives -1,
    // which no count can equal.
    const QString value = tags.value(QStringLiteral("ExifTool:Validate")).toVariant().toString();
    if (value.isEmpty())
    {
        return -1;
    }
    return value.split(QLatin1Char(' ')).first().toInt();
}

QByteArray ExifTestSupport::Binary(const QJsonObject& tags, const QString& key)
{
    const QString value = tags.value(key).toString();
    if (!value.startsWith(QLatin1String("base64:")))
    {
        return value.toUtf8();
    }
    // The value starts after the seven characters of "base64:"; a value without that prefix is
    // handed back as its UTF-8 text.
    return QByteArray::fromBase64(value.mid(7).toLatin1());
}

QByteArray ExifTestSupport::MakerNote(const QJsonObject& tags)
{
    for (auto it = tags.begin(); it != tags.end(); ++it)
    {
        // The first key with this prefix wins, whatever exiftool appends to the name.
        if (it.key().startsWith(QLatin1String("ExifIFD:MakerNote")))
        {
            return Binary(tags, it.key());
        }
    }
    return QByteArray();
}

quint32 ExifTestSupport::U16(const QByteArray& data, int at)
{
    if (at < 0 || at + 2 > data.size())
    {
        // 0xFFFFFFFF cannot be produced by two bytes, so an out-of-range read is told apart from
        // any real value.
        return 0xFFFFFFFF;
    }
    return static_cast<quint8>(data.at(at)) | (static_cast<quint32>(static_cast<quint8>(data.at(at + 1))) << 8);
}

quint32 ExifTestSupport::U32(const QByteArray& data, int at)
{
    if (at < 0 || at + 4 > data.size())
    {
        return 0xFFFFFFFF;
    }
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
    {
        value |= static_cast<quint32>(static_cast<quint8>(data.at(at + i))) << (8 * i);
    }
    return value;
}

QStringList ExifTestSupport::DifferingValues(const FileDataBase& read, const FileDataBase& written)
{
    QStringList differing;
    // Getter is a pointer to a FileDataBase member function; both records are called through it
    // and compared with the value type's !=.
    auto check = [&](const char* name, auto getter) {
        if ((read.*getter)() != (written.*getter)())
        {
            differing << QString::fromLatin1(name);
        }
    };
    check("Make", &FileDataBase::GetMake);
    check("Model", &FileDataBase::GetModel);
    check("PrivateTagFF2E", &FileDataBase::GetPrivateTagFF2E);
    check("ExposureTime", &FileDataBase::GetExposureTime);
    check("ExposureProgram", &FileDataBase::GetExposureProgram);
    check("DateTimeOriginal", &FileDataBase::GetDateTimeOriginal);
    check("ExposureBiasValue", &FileDataBase::GetExposureBiasValue);
    check("MeteringMode", &FileDataBase::GetMeteringMode);
    check("ExposureMode", &FileDataBase::GetExposureMode);
    check("WhiteBalance", &FileDataBase::GetWhiteBalance);
    check("SceneCaptureType", &FileDataBase::GetSceneCaptureType);
    check("DateTime", &FileDataBase::GetDateTime);
    check("Ifd0EntryCount", &FileDataBase::GetIfd0EntryCount);
    check("ExifIfdEntryCount", &FileDataBase::GetExifIfdEntryCount);
    check("MakerNote0002", &FileDataBase::GetMakerNote0002);
    return differing;
}

qint64 ExifTestSupport::BytesReadByProcess()
{
    // Linux only; where the file cannot be opened the result is -1.
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
    {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (line.startsWith("rchar:"))
        {
            bool ok = false;
            // Skips the six characters of "rchar:" and the spaces before the number.
            const qint64 value = line.mid(6).trimmed().toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}
