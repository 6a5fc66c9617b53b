#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <ctime>

// Removes what the program's own writers leave behind when a run is cut
// off (a kill, a power cut, a crash): the hidden picture being written
// (".KXM9Viewer-<16 hex>.part") and the settings writer's temporary files
// ("<ini>.XXXXXX", with Qt's ".XXXXXX" or ".lock" after it). Only names made
// exactly so, only regular files of this user, never through a link, and
// only files last changed before this run began: what this run writes (or a
// later run, once the lock is let go) is never touched.
class CMLeftoverFiles
{
public:
    // Files changed within this much before the start are kept: the file
    // system's times run a tick behind the clock.
    static constexpr int CLOCK_MARGIN_MSEC = 50;

    // Takes the start: make it before this run writes anything.
    CMLeftoverFiles();

    static bool IsPictureLeftover(const char* name, size_t length);
    static bool IsSettingsLeftover(const char* name, size_t length, const QByteArray& iniName);

    struct Removed
    {
        int files = 0;
        qint64 bytes = 0;
    };
    // Removes the leftovers of the pictures folder and of the settings
    // folder (whose file is iniName) and logs one line when there were any.
    // Any thread; it may wait for a slow disk.
    Removed Clean(const QString& picturesFolder, const QString& settingsFolder, const QByteArray& iniName);

    // After this returns no file is removed any more; a removal under way
    // is waited for at most waitMsec (false when it still runs).
    bool Stop(int waitMsec);

private:
    enum class Kind { Pictures, Settings };
    void CleanFolder(const QString& folder, Kind kind, const QByteArray& iniName, Removed* removed);

    timespec m_Start{};
    std::atomic<bool> m_bStopped{false};
    // Held for each removal, so that Stop knows none is under way.
    QMutex m_Removing;
};
