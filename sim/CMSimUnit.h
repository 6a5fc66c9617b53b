#pragma once

#include "device/CMFrameParser.h"
#include "device/CMProtocolCodec.h"
#include "sim/CMSimLiveStream.h"
#include "sim/CMSimStorage.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariantMap>

// Settings of the simulated unit.
struct CMSimUnitConfig
{
    QHostAddress address = QHostAddress(QStringLiteral("127.0.0.1"));
    quint16 iPort = 12103;
    QString strUserID;                       // plain; compared in scrambled form
    QString strPassword;
    QString strCameraName = QStringLiteral("KX-CAM");
    bool bCameraActive = true;
    QString strUnitVersion = QStringLiteral("1.0.0");
    QString strCameraVersion = QStringLiteral("1.0.0");
    quint16 iUdpPort = 12104;                // announced in "LoginRes"
    bool bLiveOnLogin = true;                // start the live stream on a granted log-in
    QString strInternalDir;
    QString strExternalDir;
    int iDownloadDelayMsec = 0;              // each "DownloadRes" goes out this much later
    int iCaptureBytes = 0;                   // a capture's file padded after its end to this size
    // Hostile listings and thumbnail answers (all off by default).
    int iListNames = -1;                     // >= 0: "FileListRes" lists this many generated names
    int iListNameLength = 12;                // ... each this many characters long (".jpg" included)
    QString strListPath;                     // not empty: "FileListRes" names this folder, whatever was asked
    int iThumbnailDelayMsec = 0;             // each "ThumbnailRes" goes out this much later
    int iThumbnailRepeatMsec = -1;           // >= 0: each "ThumbnailRes" is sent again this much later
    QStringList lstThumbnailsUnanswered;     // a "ThumbnailReq" whose path ends in one of these gets no answer
    int iCaptureDelayMsec = 0;               // each "CaptureRes" goes out this much later
    // Hostile: every "InformationRes" says it answers "Camera", whatever was asked.
    bool bInformationAsCamera = false;
    QStringList lstDirListsUnanswered;       // a "DirListReq" whose path ends in one of these gets no answer
    // Hostile: folders served from a generated tree instead of the storage
    // folders: iTreeWidth folders in each folder, iTreeDepth levels below the
    // storage root, names iTreeNameLength characters long. Off while width is 0.
    int iTreeWidth = 0;
    int iTreeDepth = 0;
    int iTreeNameLength = 8;
    CMSimLiveStream::Settings live;
    CMSimLiveStream::CameraState camera;
};

// A simulated KX-M9 unit: the server side of the control protocol on one TCP
// port, the live stream, and a record of everything it received.
class CMSimUnit : public QObject
{
    Q_OBJECT
public:
    explicit CMSimUnit(const CMSimUnitConfig& config, QObject* parent = nullptr);
    ~CMSimUnit() override;

    bool Start();
    void Stop();
    QString ErrorString() const { return m_Server.errorString(); }

    CMSimUnitConfig& Config() { return m_Config; }
    CMSimLiveStream& Live() { return m_Live; }
    CMSimStorage& Storage() { return m_Storage; }

    bool HasClient() const;
    bool IsLoggedIn() const { return m_bLoggedIn; }
    QHostAddress ClientAddress() const;
    // Sends a message (a "Datetime" is added when missing) as one frame.
    qint64 SendMessage(QVariantMap map);
    qint64 SendRaw(const QByteArray& bytes);
    void CloseClient();
    // A hung unit: while paused it sends nothing (no frames, no answers)
    // and leaves what arrives unread; the connection stays open. Resuming
    // handles what waited and starts the frames again.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_bPaused; }

    // What the hostile modes may ask of the unit: a name far beyond any the
    // viewer takes (255 bytes a part, 4096 a path), and an answer whose body
    // stays under the protocol's bound.
    static constexpr int MAX_NAME_LENGTH = 4 * 1024 * 1024;
    static constexpr qint32 MAX_FILL_BYTES = CMProtocolCodec::MAX_BODY_SIZE - 64 * 1024;
    // Names of `length` characters that one answer's body holds (2 bytes a
    // character and 4 for the length, as written on the wire).
    static int MaxNamesInBody(int length);

    // The generated names of a hostile listing (see iListNames), within the
    // bounds above.
    static QStringList GeneratedNames(int count, int length);

    // What the unit received, in order.
    const QList<QVariantMap>& ReceivedMessages() const { return m_lstReceived; }
    const QList<QByteArray>& ReceivedBodies() const { return m_lstReceivedBodies; }
    const QByteArray& ReceivedBytes() const { return m_baReceived; }
    QList<QVariantMap> ReceivedOfKind(const QString& kind) const;
    int Connections() const { return m_iConnections; }
    void ClearRecord();

signals:
    void ClientConnected();
    void ClientDisconnected();
    void MessageReceived(QVariantMap map);

private:
    void OnNewConnection();
    void OnReadyRead();
    void OnClientDisconnected();
    void Handle(const QVariantMap& map);
    QVariantMap Reply(const QString& kind) const;
    QStringList TreeFolders(const QString& path) const;

    CMSimUnitConfig m_Config;
    QTcpServer m_Server;
    QPointer<QTcpSocket> m_pClient;
    CMFrameParser m_Parser;
    CMSimLiveStream m_Live;
    CMSimStorage m_Storage;
    bool m_bLoggedIn = false;
    bool m_bPaused = false;
    bool m_bLiveWhenResumed = false;
    int m_iConnections = 0;
    QList<QVariantMap> m_lstReceived;
    QList<QByteArray> m_lstReceivedBodies;
    QByteArray m_baReceived;
    // The capture answer's frame of a type, padded to iCaptureBytes. A
    // padded one is made once and kept: making hundreds of MiB anew at each
    // capture holds the unit's loop for seconds on a loaded machine.
    QByteArray CaptureFrame(const QString& type);
    struct PaddedCapture
    {
        int iBytes = 0;
        QByteArray frame;
    };
    QHash<QString, PaddedCapture> m_PaddedCaptures;
};
