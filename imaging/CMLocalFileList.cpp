#include "imaging/CMLocalFileList.h"

#include "platform/CMPlatform.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <vector>

QStringList CMLocalFileList::NameFilters()
{
    return {QStringLiteral("*.tif"), QStringLiteral("*.jpg")};
}

QDir::Filters CMLocalFileList::Filters()
{
    return QDir::Files | QDir::Readable;
}

CMLocalFileList::Entry CMLocalFileList::EntryOf(const QString& path, const QFileInfo& info)
{
    // Qt's conversion to local time costs several microseconds a file; for
    // times after 1970 the same clock reading comes from the offset at that
    // moment. Qt treats earlier times (and 0) differently, so they go its way.
    qint64 msecs = 0;
    if (CMPlatform::FileModificationMsecs(path, msecs) && msecs > 0) {
        return {info.fileName(), msecs + CMPlatform::LocalUtcOffsetSecs(msecs / 1000) * qint64(1000), true};
    }
    return EntryOf(info);
}

CMLocalFileList::Entry CMLocalFileList::EntryOf(const QFileInfo& info)
{
    // QDir's comparison relabels both local times as UTC before it takes
    // their distance; doing the same keeps the order identical around
    // daylight-saving changes and before 1970.
    QDateTime modified = info.lastModified();
    const bool timed = modified.isValid();
    modified.setTimeSpec(Qt::UTC);
    return {info.fileName(), timed ? modified.toMSecsSinceEpoch() : 0, timed};
}

bool CMLocalFileList::IsBefore(const Entry& a, const Entry& b)
{
    if (a.timed != b.timed) {
        return a.timed;
    }
    if (a.sortTime != b.sortTime) {
        return a.sortTime > b.sortTime;
    }
    return a.name < b.name;
}

QStringList CMLocalFileList::List(const QString& folder, int maxCount, int* total)
{
    std::vector<Entry> entries;
    const size_t keep = static_cast<size_t>(qMax(0, maxCount));
    // Trimmed to the newest `keep` whenever twice that many have gathered,
    // so a huge folder costs bounded memory and still yields its newest files.
    const size_t trimAt = 2 * keep;
    int matched = 0;
    QDir dir(folder, QString(), QDir::Unsorted, Filters());
    dir.setNameFilters(NameFilters());
    QDirIterator it(dir);
    while (it.hasNext()) {
        it.next();
        entries.push_back(EntryOf(it.filePath(), it.fileInfo()));
        ++matched;
        if (entries.size() >= trimAt && entries.size() > keep) {
            std::nth_element(entries.begin(), entries.begin() + keep, entries.end(), IsBefore);
            entries.resize(keep);
        }
    }
    std::sort(entries.begin(), entries.end(), IsBefore);
    if (entries.size() > keep) {
        entries.resize(keep);
    }
    if (total != nullptr) {
        *total = matched;
    }
    QStringList names;
    names.reserve(static_cast<int>(entries.size()));
    for (Entry& entry : entries) {
        names.append(std::move(entry.name));
    }
    return names;
}
