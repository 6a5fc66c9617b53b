#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <QVariantMap>

#include <functional>

// The simulated unit's live image: generated JPEG frames cut into "Live"
// fragments and sent as datagrams (or handed to the control connection),
// with optional loss, duplication, reordering and corruption, plus
// "HeartBeat" datagrams.
class CMSimLiveStream : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        double dFps = 10.0;             // 0: frames only on request
        int iWidth = 640;
        int iHeight = 480;
        int iFragmentSize = 8192;       // data bytes per fragment
        int iJpegQuality = 80;
        double dLoss = 0.0;             // probability per datagram
        double dDuplicate = 0.0;
        double dReorder = 0.0;
        double dCorrupt = 0.0;
        quint32 iSeed = 1;
        int iHeartbeatMsec = 1000;      // 0: none
        bool bOverTcp = false;          // "Live" as control messages instead
    };

    struct CameraState
    {
        int iMode = 0;
        int iGain = 100;
        int iEV = 0;
        bool bAELock = false;
    };

    explicit CMSimLiveStream(QObject* parent = nullptr);
    ~CMSimLiveStream() override;

    void SetSettings(const Settings& settings);
    const Settings& GetSettings() const { return m_Settings; }
    void SetCameraState(const CameraState& state) { m_State = state; }
    const CameraState& GetCameraState() const { return m_State; }
    // Receives "Live" maps when they go over the control connection.
    void SetTcpSink(std::function<void(const QVariantMap&)> sink) { m_TcpSink = std::move(sink); }

    // Datagrams leave from this address (the unit's own); binds at once.
    bool SetSourceAddress(const QHostAddress& source);
    void Start(const QHostAddress& target, quint16 port);
    void Stop();
    bool IsRunning() const { return m_bRunning; }

    // Generates, cuts and sends one frame now; returns its "Datetime".
    QString SendFrame();
    // Cuts and sends the given JPEG bytes as one frame.
    QString SendFrameData(const QByteArray& jpeg);
    void SendHeartBeat();
    // Sends raw bytes as one datagram to the target.
    qint64 SendDatagram(const QByteArray& datagram);

    // The picture of frame number index.
    QImage MakeImage(int index) const;
    static QByteArray EncodeJpeg(const QImage& image, int quality);
    // Cuts one frame into "Live" maps, fragment numbers 1..Count in order.
    static QList<QVariantMap> MakeFragments(const QByteArray& jpeg, const QString& datetime, int fragmentSize,
                                            const CameraState& state);
    // A fresh "Datetime" that sorts after every earlier one.
    QString NextStamp();

    int FramesSent() const { return m_iFramesSent; }
    int DatagramsSent() const { return m_iDatagramsSent; }

private:
    void OnFrameTimer();

    Settings m_Settings;
    CameraState m_State;
    QUdpSocket m_Socket;
    QHostAddress m_Target;
    quint16 m_iPort = 0;
    QTimer m_FrameTimer;
    QTimer m_HeartbeatTimer;
    QRandomGenerator m_Random;
    std::function<void(const QVariantMap&)> m_TcpSink;
    bool m_bRunning = false;
    int m_iFrameIndex = 0;
    int m_iFramesSent = 0;
    int m_iDatagramsSent = 0;
    QDateTime m_LastStamp;
};
