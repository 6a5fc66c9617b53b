#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class QFileInfo;

// Listing of the local image folder: its JPEG and TIFF files, newest
// modification first. The order is the one QDir::Time gives, but each
// file's time is read once instead of inside every comparison.
class CMLocalFileList
{
public:
    struct Entry
    {
        QString name;
        // The time QDir::Time compares: the local modification time taken
        // as a UTC clock reading, in milliseconds. Files whose local times
        // are equal count as equal, whatever the offset in between.
        qint64 sortTime;
        bool timed;   // false where Qt has no valid time (a time of 0)
    };

    static QStringList NameFilters();
    static QDir::Filters Filters();

    // The entry of a listed file, its time taken the way Qt takes it.
    static Entry EntryOf(const QFileInfo& info);
    // The same, faster where the platform can: path is the file's path.
    static Entry EntryOf(const QString& path, const QFileInfo& info);

    // Newer first; equal times by file name, case-sensitive. QDir takes a
    // file without a valid time as equal in time to every other file, which
    // is no order at all (and can upset std::sort); such files come last here,
    // by name.
    static bool IsBefore(const Entry& a, const Entry& b);

    // The names of the folder's matching files in that order, at most
    // maxCount of them (the newest). total, when given, receives how many
    // files matched.
    static QStringList List(const QString& folder, int maxCount, int* total = nullptr);
};
