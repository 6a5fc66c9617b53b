/*
 * Writes INI text straight into a file by appending: a favourites group in the program's own
 * layout of ten names to a key, or one key in a group of its own.
 */
#include "testsupport/KxHostileSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
bool Append(const QString& iniPath, const QByteArray& bytes)
{
    // The result is not checked; open fails below if the folder is still missing.
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    QFile file(iniPath);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}
}

QString KxHostileSettings::FavoriteName(int i, int nameLength)
{
    // The stem is ten characters, then 'x' pads it: FavoriteName(4, 12) is "?F0000004_xx". A
    // shorter length leaves the stem whole.
    const QString stem = QStringLiteral("?F%1_").arg(i, 7, 10, QLatin1Char('0'));
    return stem.leftJustified(qMax(nameLength, stem.size()), QLatin1Char('x'));
}

bool KxHostileSettings::AppendFavorites(const QString& iniPath, int count, int nameLength)
{
    QByteArray bytes("\n[MyFavoriteInfo]\n");
    bytes.reserve(bytes.size() + count * (nameLength + 2) + count / 10 * 24);
    for (int i = 0; i < count; ++i) {
        // Names 0 to 9 go under MyFavoriteInfo0, 10 to 19 under MyFavoriteInfo1, each name
        // followed by a comma, the last included.
        if (i % 10 == 0) {
            if (i > 0) {
                bytes += '\n';
            }
            bytes += "MyFavoriteInfo" + QByteArray::number(i / 10) + '=';
        }
        bytes += FavoriteName(i, nameLength).toUtf8() + ',';
    }
    bytes += '\n';
    return Append(iniPath, bytes);
}

bool KxHostileSettings::AppendValue(const QString& iniPath, const QString& group, const QString& key,
                                    const QByteArray& value)
{
    // The value goes in raw, neither quoted nor escaped.
    return Append(iniPath, "\n[" + group.toUtf8() + "]\n" + key.toUtf8() + '=' + value + '\n');
}
