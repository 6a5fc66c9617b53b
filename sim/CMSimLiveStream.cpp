/*
 * Simulates a unit's live picture: each frame is drawn from its index, encoded as JPEG, cut into
 * "Live" fragment maps and then either handed to a TCP sink or serialized with CMSimWire::Body and
 * sent as UDP datagrams to the target given to Start. Start runs a frame timer and a heartbeat
 * timer; Stop, which the destructor also calls, halts both. A generator seeded from the settings
 * decides loss, corruption, duplication and reordering per datagram, so the same seed and settings
 * repeat the same draws. NextStamp keeps frame stamps strictly increasing.
 */
#include "sim/CMSimLiveStream.h"

#include "core/CMCommonDef.h"
#include "sim/CMSimWire.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>

CMSimLiveStream::CMSimLiveStream(QObject* parent) : QObject(parent), m_Socket(this), m_FrameTimer(this), m_HeartbeatTimer(this)
{
    connect(&m_FrameTimer, &QTimer::timeout, this, &CMSimLiveStream::OnFrameTimer);
    connect(&m_HeartbeatTimer, &QTimer::timeout, this, &CMSimLiveStream::SendHeartBeat);
    // Seeds from the default iSeed, so the draws repeat even if SetSettings is never called.
    m_Random.seed(m_Settings.iSeed);
}

CMSimLiveStream::~CMSimLiveStream()
{
    Stop();
}

void CMSimLiveStream::SetSettings(const Settings& settings)
{
    m_Settings = settings;
    // Reseeding restarts the random sequence. Timers that are already running keep the intervals
    // they were started with.
    m_Random.seed(settings.iSeed);
}

bool CMSimLiveStream::SetSourceAddress(const QHostAddress& source)
{
    // Drops any earlier binding before binding again; port 0 lets the system choose the port.
    m_Socket.abort();
    return m_Socket.bind(source, 0);
}

void CMSimLiveStream::Start(const QHostAddress& target, quint16 port)
{
    m_Target = target;
    m_iPort = port;
    m_bRunning = true;
    if (m_Settings.dFps > 0) {
        // The interval is 1000 / fps truncated and at least 1 ms: 10 fps gives 100 ms, 30 fps
        // gives 33 ms, 2000 fps gives 1 ms. With fps of 0 or less, no timer runs, but the stream
        // still counts as running.
        m_FrameTimer.start(qMax(1, static_cast<int>(1000.0 / m_Settings.dFps)));
    }
    if (m_Settings.iHeartbeatMsec > 0) {
        m_HeartbeatTimer.start(m_Settings.iHeartbeatMsec);
    }
}

void CMSimLiveStream::Stop()
{
    m_bRunning = false;
    m_FrameTimer.stop();
    m_HeartbeatTimer.stop();
}

void CMSimLiveStream::OnFrameTimer()
{
    SendFrame();
}

QImage CMSimLiveStream::MakeImage(int index) const
{
    QImage image(m_Settings.iWidth, m_Settings.iHeight, QImage::Format_RGB32);
    image.fill(QColor(20, 40, 60));
    QPainter painter(&image);
    // For 640x480 the square is 106x80 and moves 7 px per frame, wrapping modulo 534 (frame 100 is
    // at x = 700 % 534 = 166). The hue steps 11 degrees per frame, and the top bar grows by 1% of
    // the width per frame and restarts every 100 frames.
    const int w = qMax(1, image.width() / 6);
    const int h = qMax(1, image.height() / 6);
    const int x = (index * 7) % qMax(1, image.width() - w);
    painter.fillRect(x, image.height() / 2 - h / 2, w, h, QColor::fromHsv((index * 11) % 360, 200, 230));
    painter.fillRect(0, 0, (index % 100) * image.width() / 100, qMax(1, image.height() / 40), Qt::white);
    painter.end();
    return image;
}

QByteArray CMSimLiveStream::EncodeJpeg(const QImage& image, int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return jpeg;
}

QString CMSimLiveStream::NextStamp()
{
    QDateTime now = QDateTime::currentDateTime();
    // If the clock has not advanced or has gone back, the stamp is the last one plus 1 ms, so two
    // frames in the same millisecond still get distinct, increasing stamps.
    if (m_LastStamp.isValid() && now <= m_LastStamp) {
        now = m_LastStamp.addMSecs(1);
    }
    m_LastStamp = now;
    return CMSimWire::Stamp(now);
}

QList<QVariantMap> CMSimLiveStream::MakeFragments(const QByteArray& jpeg, const QString& datetime, int fragmentSize,
                                                  const CameraState& state)
{
    QList<QVariantMap> fragments;
    const int size = qMax(1, fragmentSize);
    // The count rounds up and is at least 1: 20000 bytes at 8192 per fragment gives 3 fragments
    // starting at 0, 8192 and 16384, the last holding 3616 bytes. An empty JPEG still yields one
    // empty fragment, and a fragment size below 1 is treated as 1.
    const int count = qMax(1, (jpeg.size() + size - 1) / size);
    for (int number = 1; number <= count; ++number) {
        const int start = (number - 1) * size;
        const QByteArray data = jpeg.mid(start, size);
        QVariantMap map;
        map.insert(KEY_KIND, KIND_LIVE);
        map.insert(KEY_DATETIME, datetime);
        map.insert(KEY_COUNT, count);
        map.insert(KEY_NUMBER, number);
        map.insert(KEY_TOTAL_SIZE, jpeg.size());
        map.insert(KEY_START_POS, start);
        map.insert(KEY_DATA_SIZE, data.size());
        map.insert(KEY_DATA, data);
        // Only the last fragment carries the camera state.
        if (number == count) {
            map.insert(KEY_CAMERA_MODE, state.iMode);
            map.insert(KEY_CAMERA_GAIN, state.iGain);
            map.insert(KEY_CAMERA_EV, state.iEV);
            map.insert(KEY_CAMERA_AE_LOCK, state.bAELock);
        }
        fragments.append(map);
    }
    return fragments;
}

QString CMSimLiveStream::SendFrame()
{
    // The frame index advances even if nothing reaches the network.
    const QImage image = MakeImage(m_iFrameIndex++);
    return SendFrameData(EncodeJpeg(image, m_Settings.iJpegQuality));
}

QString CMSimLiveStream::SendFrameData(const QByteArray& jpeg)
{
    const QString stamp = NextStamp();
    const QList<QVariantMap> fragments = MakeFragments(jpeg, stamp, m_Settings.iFragmentSize, m_State);
    QList<QByteArray> datagrams;
    for (const QVariantMap& map : fragments) {
        // Over TCP, maps go to the sink unimpaired and no datagram is built. Without a sink they
        // are dropped, yet the frame is still counted.
        if (m_Settings.bOverTcp) {
            if (m_TcpSink) {
                m_TcpSink(map);
            }
            continue;
        }
        datagrams.append(CMSimWire::Body(map));
    }
    if (!datagrams.isEmpty()) {
        // Impairments, each drawn per datagram from the seeded generator.
        QList<QByteArray> out;
        for (QByteArray& datagram : datagrams) {
            // Draw order per datagram is loss, then corruption, then duplication, and each draw is
            // made only when its probability is above 0, so enabling one impairment shifts the
            // sequence seen by the others.
            if (m_Settings.dLoss > 0 && m_Random.generateDouble() < m_Settings.dLoss) {
                continue;
            }
            if (m_Settings.dCorrupt > 0 && m_Random.generateDouble() < m_Settings.dCorrupt && !datagram.isEmpty()) {
                const int at = static_cast<int>(m_Random.bounded(static_cast<quint32>(datagram.size())));
                // The XOR mask is 1 to 255, never 0, so the chosen byte always changes. A
                // duplicate repeats the already corrupted bytes.
                datagram[at] = static_cast<char>(datagram.at(at) ^ (1 + m_Random.bounded(255u)));
            }
            out.append(datagram);
            if (m_Settings.dDuplicate > 0 && m_Random.generateDouble() < m_Settings.dDuplicate) {
                out.append(datagram);
            }
        }
        for (int i = 0; i < out.size(); ++i) {
            if (m_Settings.dReorder > 0 && m_Random.generateDouble() < m_Settings.dReorder) {
                // The partner position is any index, including i itself or one already visited.
                const int j = static_cast<int>(m_Random.bounded(static_cast<quint32>(out.size())));
                std::swap(out[i], out[j]);
            }
        }
        for (const QByteArray& datagram : qAsConst(out)) {
            SendDatagram(datagram);
        }
    }
    ++m_iFramesSent;
    return stamp;
}

void CMSimLiveStream::SendHeartBeat()
{
    QVariantMap map;
    map.insert(KEY_KIND, KIND_HEART_BEAT);
    // Uses the clock directly rather than NextStamp, so heartbeats do not advance the frame stamp
    // sequence.
    map.insert(KEY_DATETIME, CMSimWire::Stamp(QDateTime::currentDateTime()));
    SendDatagram(CMSimWire::Body(map));
}

qint64 CMSimLiveStream::SendDatagram(const QByteArray& datagram)
{
    // Before Start there is no target, so nothing is sent and -1 is returned. Only successful
    // writes are counted.
    if (m_Target.isNull() || m_iPort == 0) {
        return -1;
    }
    const qint64 sent = m_Socket.writeDatagram(datagram, m_Target, m_iPort);
    if (sent >= 0) {
        ++m_iDatagramsSent;
    }
    return sent;
}
