#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

// Joins "Live" fragments into whole JPEG frames by their byte offsets. Each
// fragment is checked before it is stored; a frame completes once every
// fragment number from 1 to its count is held.
class CMFrameAssembler
{
public:
    static constexpr int MAX_FRAGMENT_COUNT = 4096;
    static constexpr qint32 MAX_FRAME_SIZE = 32 * 1024 * 1024;
    static constexpr int MAX_FRAMES_IN_PROGRESS = 8;

    // Camera state when the last fragment of a frame is missing.
    static constexpr int DEFAULT_CAMERA_MODE = 0;
    static constexpr int DEFAULT_CAMERA_GAIN = 100;
    static constexpr int DEFAULT_CAMERA_EV = -6;

    enum EN_ADD_RESULT
    {
        ADD_STORED = 0,   // kept; its frame is not complete yet
        ADD_COMPLETE,     // its frame is complete and handed out
        ADD_SKIPPED,      // belongs to a frame older than the last completed one
        ADD_REJECTED,     // failed a check; see the reason
    };

    struct Fragment
    {
        QString strDatetime;
        int iCount = 0;
        int iNumber = 0;
        int iTotalSize = 0;
        int iStartPos = 0;
        int iDataSize = 0;
        QByteArray baData;
        int iCameraMode = 0;
        int iCameraGain = 0;
        int iCameraEV = 0;
        bool bAELock = false;
    };

    struct Frame
    {
        QString strDatetime;
        QByteArray baData;
        int iCameraMode = DEFAULT_CAMERA_MODE;
        int iCameraGain = DEFAULT_CAMERA_GAIN;
        int iCameraEV = DEFAULT_CAMERA_EV;
        bool bAELock = false;
        bool bHasCameraState = false;
    };

    // Reads the fields of a "Live" map; missing fields read as 0, empty or false.
    static Fragment ReadFragment(const QVariantMap& map);

    // Stores one fragment. On ADD_COMPLETE, frame holds the joined data.
    // On ADD_REJECTED, reason says which check failed.
    EN_ADD_RESULT Add(const Fragment& fragment, Frame& frame, QString* reason = nullptr);

    // Forgets the last completed frame and every frame in progress.
    void Reset();

    const QString& LastDatetime() const { return m_strLastDatetime; }
    int FramesInProgress() const { return m_Frames.size(); }
    // Frames in progress dropped to make room for newer ones.
    int EvictedFrames() const { return m_iEvicted; }

private:
    struct Pending
    {
        int iCount = 0;
        int iTotalSize = 0;
        qint64 iStoredBytes = 0;
        QMap<int, Fragment> fragments;   // by fragment number; a duplicate replaces
    };

    static bool Check(const Fragment& fragment, QString* reason);

    QMap<QString, Pending> m_Frames;
    QString m_strLastDatetime;
    int m_iEvicted = 0;
};
