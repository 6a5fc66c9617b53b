#pragma once

#include <QByteArray>
#include <QString>

// Settings files as an attacker or a long use leaves them, written byte by
// byte (not through the program's own writer): favourites at and beyond
// their bound, and long stored values.
class KxHostileSettings
{
public:
    // The name of favourite i, nameLength characters long (at least 8).
    static QString FavoriteName(int i, int nameLength);
    // Appends a favourites group of count names, ten to a key, as the
    // program writes it.
    static bool AppendFavorites(const QString& iniPath, int count, int nameLength);
    // Appends one key in a group of its own.
    static bool AppendValue(const QString& iniPath, const QString& group, const QString& key, const QByteArray& value);
};
