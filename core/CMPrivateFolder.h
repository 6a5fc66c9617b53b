#pragma once

#include <QPair>
#include <QString>

#include <sys/types.h>

// Folders and files of trust, checked the way OpenSSH's StrictModes checks
// them: a file others could have written is not taken for the user's own.
class CMPrivateFolder
{
public:
    // Creates the folder and its missing parents with mode 0700, whatever the
    // umask, and makes an existing folder of this user 0700. False with a
    // reason when the name is a link or not a folder, belongs to another user
    // or cannot be created.
    static bool Make(const QString& path, QString* reason = nullptr);
    enum LinkPolicy
    {
        REFUSE_LINK,  // as Make above
        FOLLOW_LINK,  // a link of this user's to a folder of this user's is taken
    };
    static bool Make(const QString& path, QString* reason, LinkPolicy links);

    // Opens or makes the file `path` in a private folder without following a
    // link, and makes it 0600 whatever the umask. False with the reason when
    // the name is a link, not a regular file, or of another user. Never
    // blocks on a FIFO. `identity`, when given, gets the file's device and
    // inode numbers.
    static bool MakeFile(const QString& path, QString* reason = nullptr, QPair<quint64, quint64>* identity = nullptr);
    // The device and inode numbers of what is at `path` (a link itself, not
    // followed); (0, 0) when nothing is.
    static QPair<quint64, quint64> Identity(const QString& path);

    // Why a file or folder (`what`: "the file", "the folder") with this
    // owner, group and mode is not to be trusted, empty when it is: another
    // owner, or write access for others or for a group that is not the
    // user's own private group (its name, no other member in its list nor
    // any other account with it as primary group).
    static QString Distrust(uid_t owner, gid_t group, unsigned int mode, const QString& what);

    // Why `path` (a file or folder) cannot be trusted, empty when it can:
    // it and each folder above it up to `home` (included) must pass
    // Distrust; folders above it may also belong to root. A world-writable
    // folder with the sticky bit (/tmp) is taken above the file's own
    // folder, where no one else can rename what lies under it. Links on the
    // way are followed. culprit, when given, gets the file or folder at
    // fault.
    static QString TrustProblem(const QString& path, const QString& home, QString* culprit = nullptr);

    // The one command that closes `path`, a file or folder of this user's,
    // to the writing of its group and of others ("chmod g-w ~/.local/share",
    // the home folder written "~"); empty when it is another user's or
    // neither can write to it.
    static QString CloseCommand(const QString& path, const QString& home);

    // True when path is a folder (not a link) of this user, whatever its
    // mode: a look, which waits for no stalled disk.
    static bool IsOwnFolder(const QString& path);

    // Creates the folder and its missing parents with mode 0755, whatever
    // the umask: a folder the program makes is never writable by its group
    // or by others. An existing folder of this user's (not a link) that its
    // group can write as a umask of 002 leaves it (others cannot, no sticky
    // or set-group bit) is closed to the group's writing (closed then says
    // so). False with a reason when it cannot be made or closed, or is not
    // a folder.
    static bool MakeOwn(const QString& path, QString* reason = nullptr, bool* closed = nullptr);

    // Takes group and other write out of the process's umask, for every
    // file and folder made from then on. Call before any thread starts.
    static void NarrowUmask();

    // Makes a regular file of this user 0600 (links are left alone); true
    // when it is so afterwards or does not exist.
    static bool RestrictFile(const QString& path);
};
