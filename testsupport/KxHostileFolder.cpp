/*
 * Generates folder contents for tests: names padded to an exact byte length, folders filled with
 * many files of one content, and a JPEG whose frame header claims more pixels than it holds. Fill
 * shares disk by hard-linking up to LINKS_PER_SOURCE names to each source file and falls back to a
 * real copy where linking fails.
 */
#include "testsupport/KxHostileFolder.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// Links per source file, below every Linux file system's link limit.
constexpr int LINKS_PER_SOURCE = 30000;

// Sets both the access and the modification time; lutimes acts on the path itself, not on a
// symlink's target.
bool SetTime(const QString& path, qint64 secs)
{
    struct timeval times[2];
    times[0].tv_sec = static_cast<time_t>(secs);
    times[0].tv_usec = 0;
    times[1] = times[0];
    return lutimes(QFile::encodeName(path).constData(), times) == 0;
}
}

QString KxHostileFolder::Name(int index, int bytes)
{
    QString name = QStringLiteral("h%1-").arg(index, 7, 10, QLatin1Char('0'));
    // "h" plus seven digits plus "-" is nine characters and ".jpg" four: Name(3, 20) is
    // "h0000003-" then seven 'n' then ".jpg", 20 in all. Asking for fewer than 13 still gives 13.
    const int fill = qMax(0, bytes - name.size() - 4);
    name += QString(fill, QLatin1Char('n'));
    return name + QStringLiteral(".jpg");
}

bool KxHostileFolder::Fill(const QString& dir, int count, int nameBytes, const QByteArray& content)
{
    if (!QDir().mkpath(dir)) {
        return false;
    }
    // The sources live beside the folder, not in it.
    const QString sources = dir + QStringLiteral(".sources");
    if (!QDir().mkpath(sources)) {
        return false;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString source;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QLatin1Char('/') + Name(i, nameBytes);
        // Each run of LINKS_PER_SOURCE indexes gets a fresh source: index 0 writes s0.jpg, index
        // 30000 writes s1.jpg.
        if (i % LINKS_PER_SOURCE == 0) {
            source = sources + QStringLiteral("/s%1.jpg").arg(i / LINKS_PER_SOURCE);
            QFile file(source);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                return false;
            }
        }
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                return false;
            }
            file.close();
            // A file of its own gets a time of its own; linked ones share one.
            if (!SetTime(path, now - i)) {
                return false;
            }
        }
    }
    return true;
}

QByteArray KxHostileFolder::DeclaredSizeJpeg(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPG");
    // SOF0: FF C0, length (2), precision (1), height (2), width (2).
    const int sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    // Returns empty when Qt's JPEG has no SOF0 marker or ends before the width field.
    if (sof < 0 || sof + 9 > jpeg.size()) {
        return QByteArray();
    }
    // Big-endian 16-bit fields, so only the low 16 bits count: width 40000 is written as 0x9C,
    // 0x40.
    jpeg[sof + 5] = char((height >> 8) & 0xFF);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char((width >> 8) & 0xFF);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}
