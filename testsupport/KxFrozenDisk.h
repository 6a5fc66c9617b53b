#pragma once

#include <QString>

// A small ext4 file system in a file, loop-mounted on a folder, that can be
// frozen for a while (fsfreeze): a disk on which every write stalls, for
// real. Needs root and loop devices; Mount says why not where either is
// missing (the test then skips). Run the test in a mount namespace of its
// own (testsupport/with-private-mounts.sh) so that nothing stays mounted.
class KxFrozenDisk
{
public:
    explicit KxFrozenDisk(const QString& folder);
    // Thaws and unmounts (lazily: files may still be open).
    ~KxFrozenDisk();
    KxFrozenDisk(const KxFrozenDisk&) = delete;
    KxFrozenDisk& operator=(const KxFrozenDisk&) = delete;

    bool Mount(QString* why);
    // Freezes the file system; a process of its own thaws it after
    // `seconds`, also when this one dies.
    bool FreezeFor(int seconds, QString* why);
    // Thaws it now, before the thawing process would.
    bool Thaw(QString* why);
    bool IsMounted() const { return m_bMounted; }

private:
    QString m_Folder;
    QString m_Image;
    bool m_bMounted = false;
};
