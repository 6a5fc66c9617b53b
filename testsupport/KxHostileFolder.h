#pragma once

#include <QByteArray>
#include <QString>

// Hostile local image folders for attack scenarios: many files under names
// of the longest legal length, and pictures that declare more pixels than
// their bytes hold.
class KxHostileFolder
{
public:
    // A name of exactly `bytes` bytes (at least 5) ending in ".jpg", unique
    // by `index`, in characters a shell and a log keep.
    static QString Name(int index, int bytes);
    // Writes `count` files named Name(i, nameBytes) into dir, each holding
    // `content` (hard links of one file where the file system allows, so a
    // hundred thousand files cost no more disk than a few). The files'
    // modification times step back one second per index: index 0 is newest.
    static bool Fill(const QString& dir, int count, int nameBytes, const QByteArray& content);
    // A small baseline JPEG whose frame header declares width x height pixels:
    // a decoder that trusts it allocates and fills the whole picture.
    static QByteArray DeclaredSizeJpeg(int width, int height);
};
