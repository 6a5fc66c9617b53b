#pragma once

#include <QPair>
#include <QString>

// Folders and files that only this user may read or write.
class CMPrivateFolder
{
public:
    enum LinkPolicy
    {
        REFUSE_LINK,  // a link at the folder's name is refused
        FOLLOW_LINK,  // a link of this user's to a folder of this user's is taken
    };

    // Makes `path` a folder of this user with mode 0700, whatever the umask:
    // made with its missing parents, or an existing one of this user closed to
    // others. False with the reason when it is a link (under REFUSE_LINK) or
    // not a folder, belongs to another user, or cannot be made or closed.
    static bool Make(const QString& path, QString* reason = nullptr, LinkPolicy links = REFUSE_LINK);

    // Opens or makes the file `path` in a private folder without following a
    // link, and makes it 0600 whatever the umask. False with the reason when
    // the name is a link, not a regular file, or of another user. Never
    // blocks on a FIFO. `identity`, when given, gets the file's device and
    // inode numbers.
    static bool MakeFile(const QString& path, QString* reason = nullptr, QPair<quint64, quint64>* identity = nullptr);
    // The device and inode numbers of what is at `path` (a link itself, not
    // followed); (0, 0) when nothing is.
    static QPair<quint64, quint64> Identity(const QString& path);

    // Makes an existing regular file of this user 0600 (a link is left
    // alone); true when there is none or it is so afterwards.
    static bool RestrictFile(const QString& path);
};
