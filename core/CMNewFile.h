#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// Writes a new file into a folder without ever replacing or following
// anything there. The bytes go to a hidden temporary name made with
// O_CREAT|O_EXCL|O_NOFOLLOW, then the file is linked under its final name
// only if nothing at all (a dangling link included) holds that name.
// The folder must belong to this user and be writable by nobody else.
class CMNewFile
{
public:
    enum Placed
    {
        PLACED = 0,      // the file now has the name
        NAME_TAKEN = 1,  // something holds the name: try another
        FAILED = 2,      // see Reason()
    };

    CMNewFile() = default;
    ~CMNewFile();
    CMNewFile(const CMNewFile&) = delete;
    CMNewFile& operator=(const CMNewFile&) = delete;

    // Opens the folder and checks whom it belongs to. False with Reason();
    // FolderRefused() tells a folder of doubtful trust from a missing one.
    bool OpenFolder(const QString& folder);
    // Writes the bytes to the temporary file and flushes them to the disk.
    bool Write(const QByteArray& bytes);
    // Gives the written file `name` (no '/'), replacing nothing.
    Placed Place(const QString& name);

    // Hands every name in the opened folder (hidden ones too, not "." and
    // "..") to `visit`, in the order the file system keeps them. False with
    // Reason() when the folder cannot be read.
    bool ListNames(const std::function<void(const char* name, size_t length)>& visit);

    // What changes with every change of the opened folder's entries (its
    // identity, times and size); empty when it cannot be read. Times are
    // the file system's, a tick or so coarse.
    QByteArray FolderMark() const;

    QString Reason() const { return m_strReason; }
    // The system's error number of the last failure; 0 when it had none.
    int Error() const { return m_iError; }
    // The error says that the disk (or the user's quota on it) is full.
    static bool IsDiskFull(int error);
    bool FolderRefused() const { return m_bFolderRefused; }

    // Why a folder is not to be trusted with new files, empty when it is:
    // another owner, or write access for others or for a group that is not
    // the user's own.
    static QString FolderDistrust(uid_t owner, gid_t group, unsigned int mode);

    // For an end that cannot wait for the writers: removes every temporary
    // file being written now, and every later Write fails. Returns how many
    // were removed. Safe from any thread while writers still run.
    static int AbandonAll();

private:
    bool Fail(const QString& what, int error);
    void RemoveTemporary();
    // The temporary file in the process-wide list of files being written.
    bool Enlist();
    void Delist();

    int m_iFolder = -1;
    QString m_strFolder;
    QByteArray m_baTemporary;  // name of the temporary file in the folder
    QString m_strReason;
    int m_iError = 0;
    bool m_bFolderRefused = false;
    bool m_bWritten = false;
};
