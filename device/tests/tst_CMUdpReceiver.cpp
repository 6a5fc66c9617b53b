#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "device/CMFrameAssembler.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimUnit.h"
#include "sim/CMSimWire.h"
#include "core/CMLog.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxReceiveStamps.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxUdpDrops.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <limits>
#include <thread>

#include <sys/socket.h>


namespace {

const QString UNIT = QStringLiteral("127.0.0.22");

// Log text written since offset.
QString LogSince(qint64 offset)
{
    return QString::fromUtf8(KxLogSince(offset));
}

} // namespace

class TestCMUdpReceiver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void liveFramesReachReassembly();
    void impairedStream_data();
    void impairedStream();
    void nothingIsTakenBeforeLogin();
    void emptyDatagramIsDrained();
    void receiveNeverWaits();
    void portIsNotShared();
    void disconnectIsIdempotent();
    void rebindUsesStoredPort();
    void portOutOfRangeIsRefused_data();
    void portOutOfRangeIsRefused();
    void receiveBufferIsRequested();
    void receiveBufferAskedFor();
    void smallBufferWarnsOnce();
    void impossibleFrameSizeSaysNothingOfTheBuffer_data();
    void impossibleFrameSizeSaysNothingOfTheBuffer();
    void burstWhileBusyLosesNothing();
    void newestFrameAfterAStallIsShown();
    void datagramsTakenPerTurnAreBounded();
    void hiddenTurnCutAtItsBoundGoesOnAtOnce();
    void callsGivenUpOn();

private:
    bool LoginAndBind();
    // As root, the receive buffer asked for is granted beyond net.core.rmem_max.
    void ForceReceiveBuffer();
    // Why `sent` datagrams did not all wait in the buffer; empty if they did.
    QString DatagramsNotHeld(int sent) const;

    CMSimUnit* m_pSim = nullptr;
    CMTcpConnectionApl* m_pConn = nullptr;
    CMRebuildImage* m_pRebuild = nullptr;
    CMUdpReceiver* m_pUdp = nullptr;
    quint16 m_iPort = 0;
    QList<QVariantList> m_Images;
};

void TestCMUdpReceiver::ForceReceiveBuffer()
{
    m_pUdp->SetBufferSetter([](QUdpSocket& socket, int bytes) {
        const int fd = int(socket.socketDescriptor());
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
        }
    });
}

QString TestCMUdpReceiver::DatagramsNotHeld(int sent) const
{
    if (KxUdpDrops::ForPort(m_pUdp->BoundPort()) == 0) {
        return QString();
    }
    return QStringLiteral("The receive buffer of %1 bytes (net.core.rmem_max) does not hold %2 small datagrams")
        .arg(m_pUdp->ReceiveBufferSize())
        .arg(sent);
}

void TestCMUdpReceiver::init()
{
    m_iPort = KxLivePort(UNIT);
    CMSimUnitConfig config;
    config.address = QHostAddress(UNIT);
    config.strUserID = QStringLiteral("op");
    config.iUdpPort = m_iPort;
    config.live.dFps = 0;
    config.live.iWidth = 96;
    config.live.iHeight = 64;
    config.live.iFragmentSize = 300;
    config.live.iHeartbeatMsec = 5;
    m_pSim = new CMSimUnit(config);
    QVERIFY(m_pSim->Start());
    m_pConn = new CMTcpConnectionApl(nullptr);
    m_pRebuild = new CMRebuildImage(nullptr);
    m_pUdp = new CMUdpReceiver(nullptr, m_pRebuild);
    m_pConn->SetRebuildImageInstance(m_pRebuild);
    m_Images.clear();
    connect(m_pRebuild, &CMRebuildImage::NewImage, this,
            [this](int m, int g, int e, bool l) { m_Images.append({m, g, e, l}); });
}

void TestCMUdpReceiver::cleanup()
{
    // The live view's order: receiver, reassembly; the connection last.
    delete m_pUdp;
    delete m_pRebuild;
    delete m_pConn;
    delete m_pSim;
    // The reassembly thread has ended; images it signalled late are still
    // queued here and must not count in the next test function.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_Images.clear();
    m_pUdp = nullptr;
    m_pRebuild = nullptr;
    m_pConn = nullptr;
    m_pSim = nullptr;
}

bool TestCMUdpReceiver::LoginAndBind()
{
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->TCPConnect(UNIT, 12103);
    m_pConn->SendLoginReq(ScrambleString("op"), ScrambleString(""), false);
    if (!login.wait(KX_AWAIT_MSEC) || !login.at(0).at(0).toBool()) {
        return false;
    }
    return m_pUdp->UdpConnect(login.at(0).at(1).toString(), login.at(0).at(2).toInt());
}

void TestCMUdpReceiver::liveFramesReachReassembly()
{
    QVERIFY(LoginAndBind());
    QCOMPARE(m_pUdp->BoundPort(), m_iPort);
    CMSimLiveStream::CameraState state;
    state.iMode = 2;
    state.iGain = 180;
    state.iEV = -1;
    m_pSim->Live().SetCameraState(state);
    for (int i = 0; i < 3; ++i) {
        m_pSim->Live().SendFrame();
    }
    // Frames that come faster than they decode are skipped for the newest.
    QTRY_COMPARE_WITH_TIMEOUT(m_pRebuild->CompletedFrames(), 3, KX_AWAIT_MSEC);
    QTRY_VERIFY_WITH_TIMEOUT(!m_Images.isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(m_Images.last(), (QVariantList{2, 180, -1, false}));
    QImage image;
    m_pRebuild->GetImage(image);
    QCOMPARE(image.size(), QSize(96, 64));
    QVERIFY(m_pSim->Live().DatagramsSent() > 3 * 2);   // frames went out in pieces
}

void TestCMUdpReceiver::impairedStream_data()
{
    QTest::addColumn<double>("loss");
    QTest::addColumn<double>("duplicate");
    QTest::addColumn<double>("reorder");
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<bool>("allFrames");
    QTest::newRow("loss") << 0.2 << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("duplicate") << 0.0 << 0.5 << 0.0 << 0.0 << true;
    QTest::newRow("reorder") << 0.0 << 0.0 << 0.7 << 0.0 << true;
    QTest::newRow("corrupt") << 0.0 << 0.0 << 0.0 << 0.3 << false;
    QTest::newRow("all") << 0.1 << 0.2 << 0.5 << 0.1 << false;
}

void TestCMUdpReceiver::impairedStream()
{
    QFETCH(double, loss);
    QFETCH(double, duplicate);
    QFETCH(double, reorder);
    QFETCH(double, corrupt);
    QFETCH(bool, allFrames);
    CMSimLiveStream::Settings settings = m_pSim->Live().GetSettings();
    settings.dLoss = loss;
    settings.dDuplicate = duplicate;
    settings.dReorder = reorder;
    settings.dCorrupt = corrupt;
    settings.iSeed = 11;
    m_pSim->Live().SetSettings(settings);
    QVERIFY(LoginAndBind());
    const int frames = 20;
    for (int i = 0; i < frames; ++i) {
        m_pSim->Live().SendFrame();
    }
    // A marker frame, sent clean with its own gain, shows the stream has been
    // worked off: its signal comes after those of every frame before it.
    m_pSim->Live().SetSettings(CMSimLiveStream::Settings{});
    CMSimLiveStream::CameraState marker;
    marker.iGain = 999;
    m_pSim->Live().SetCameraState(marker);
    m_pSim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(QImage(10, 10, QImage::Format_RGB32), 50));
    QTRY_VERIFY_WITH_TIMEOUT(!m_Images.isEmpty() && m_Images.last().at(1).toInt() == 999, KX_AWAIT_MSEC);
    // Every frame is joined; those that come faster than they decode are
    // skipped for the newest.
    QVERIFY(m_pRebuild->CompletedFrames() <= frames + 1);
    if (allFrames) {
        QCOMPARE(m_pRebuild->CompletedFrames(), frames + 1);
    } else {
        QVERIFY(m_pRebuild->CompletedFrames() >= 2);
    }
}

void TestCMUdpReceiver::nothingIsTakenBeforeLogin()
{
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress(UNIT), 0));
    const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(QImage(12, 12, QImage::Format_RGB32), 50);
    const QVariantMap fragment = CMSimLiveStream::MakeFragments(jpeg, QStringLiteral("x"), 100000, {}).at(0);
    const qint64 offset = QFile(LogFilePath()).size();
    unit.writeDatagram(CMProtocolCodec::EncodeBody(fragment), QHostAddress::LocalHost, m_iPort);
    // The drop is logged when the datagram is handled; nothing reached the reassembly.
    QTRY_VERIFY_WITH_TIMEOUT(LogSince(offset).contains(QString("dropped: not the unit")), KX_AWAIT_MSEC);
    QCOMPARE(m_pRebuild->CompletedFrames(), 0);
    QCOMPARE(m_Images.size(), 0);
}

void TestCMUdpReceiver::emptyDatagramIsDrained()
{
    QVERIFY(LoginAndBind());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_pSim->Live().SendDatagram(QByteArray()), qint64(0));
    }
    m_pSim->Live().SendDatagram(QByteArray("\x00\x00\x00\x01", 4));   // does not decode
    m_pSim->Live().SendHeartBeat();
    m_pSim->Live().SendFrame();
    QTRY_COMPARE_WITH_TIMEOUT(m_Images.size(), 1, KX_AWAIT_MSEC);
}

void TestCMUdpReceiver::receiveNeverWaits()
{
    // Nothing pending: each call returns at once (the test's time-out is the guard).
    QVERIFY(m_pUdp->UdpConnect(QString(), m_iPort));
    for (int i = 0; i < 100; ++i) {
        m_pUdp->OnReceive();
    }
    m_pUdp->UdpDisconnect();
    m_pUdp->OnReceive();
}

void TestCMUdpReceiver::portIsNotShared()
{
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QUdpSocket other;
    QVERIFY(!other.bind(QHostAddress::AnyIPv4, m_iPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    // A second receiver fails to bind and says so.
    CMUdpReceiver second(nullptr, m_pRebuild);
    QVERIFY(!second.UdpConnect(UNIT, m_iPort));
}

void TestCMUdpReceiver::disconnectIsIdempotent()
{
    QVERIFY(m_pUdp->UdpDisconnect());
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QVERIFY(m_pUdp->UdpDisconnect());
    QVERIFY(m_pUdp->UdpDisconnect());
    QCOMPARE(m_pUdp->BoundPort(), quint16(0));
    QImage image(3, 3, QImage::Format_RGB32);
    m_pUdp->GetLiveImage(image);
    QCOMPARE(image.size(), QSize(3, 3));
}

void TestCMUdpReceiver::rebindUsesStoredPort()
{
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QVERIFY(m_pUdp->UdpDisconnect());
    QVERIFY(m_pUdp->UdpConnect(QString(), 0));
    QCOMPARE(m_pUdp->BoundPort(), m_iPort);
    // Binding again while bound leaves the earlier binding first.
    QVERIFY(m_pUdp->UdpConnect(QString(), 0));
    emit m_pUdp->UdpReconnect();
    QCOMPARE(m_pUdp->BoundPort(), m_iPort);
}

void TestCMUdpReceiver::portOutOfRangeIsRefused_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("sign");
    QTest::newRow("negative") << 0 << -1;
    // Would be the bound port again if cut to 16 bits.
    QTest::newRow("above 65535") << 65536 << 1;
}

void TestCMUdpReceiver::portOutOfRangeIsRefused()
{
    QFETCH(int, offset);
    QFETCH(int, sign);
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QVERIFY(!m_pUdp->UdpConnect(UNIT, sign * (int(m_iPort) + offset)));
    // The earlier binding and the stored port stay.
    QCOMPARE(m_pUdp->BoundPort(), m_iPort);
    QVERIFY(m_pUdp->UdpDisconnect());
    QVERIFY(m_pUdp->UdpConnect(QString(), 0));
    QCOMPARE(m_pUdp->BoundPort(), m_iPort);
}

void TestCMUdpReceiver::receiveBufferIsRequested()
{
    const qint64 limit = KxUdpDrops::ReceiveBufferLimit();
    QVERIFY(limit > 0);
    EnsureLogInitialized();
    const qint64 offset = QFile(LogFilePath()).size();
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    // Linux grants at most net.core.rmem_max and reports twice what it grants.
    QVERIFY2(m_pUdp->ReceiveBufferSize() >= qMin<qint64>(CMUdpReceiver::RECEIVE_BUFFER_BYTES, limit),
             qPrintable(QString::number(m_pUdp->ReceiveBufferSize())));
    const QString line = QStringLiteral("%1 granted").arg(m_pUdp->ReceiveBufferSize());
    QVERIFY2(LogSince(offset).contains(line), qPrintable(LogSince(offset)));
    // Bound again: the same size is not logged again.
    const qint64 again = QFile(LogFilePath()).size();
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    QVERIFY(!LogSince(again).contains(line));
}

void TestCMUdpReceiver::receiveBufferAskedFor()
{
    QList<int> asked;
    m_pUdp->SetBufferSetter([&asked](QUdpSocket& socket, int bytes) {
        asked.append(bytes);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
    });
    QVERIFY(m_pUdp->UdpConnect(UNIT, m_iPort));
    // 8 MiB, whatever the system grants.
    QCOMPARE(asked, QList<int>{8388608});
    QVERIFY(m_pUdp->ReceiveBufferSize() > 0);
}

void TestCMUdpReceiver::impossibleFrameSizeSaysNothingOfTheBuffer_data()
{
    QTest::addColumn<qint64>("totalSize");
    QTest::newRow("one byte above the largest frame") << qint64(CMFrameAssembler::MAX_FRAME_SIZE) + 1;
    QTest::newRow("2^31") << (qint64(1) << 31);
    QTest::newRow("2^62") << (qint64(1) << 62);
    QTest::newRow("negative") << qint64(-5000000);
}

void TestCMUdpReceiver::impossibleFrameSizeSaysNothingOfTheBuffer()
{
    QFETCH(qint64, totalSize);
    QVERIFY(LoginAndBind());
    const qint64 buffer = m_pUdp->ReceiveBufferSize();
    QVERIFY(buffer > 0);
    QVERIFY(buffer < 2 * qint64(CMFrameAssembler::MAX_FRAME_SIZE));
    const qint64 offset = QFile(LogFilePath()).size();
    QVariantMap forged;
    forged.insert(KEY_KIND, KIND_LIVE);
    forged.insert(KEY_DATETIME, m_pSim->Live().NextStamp());
    forged.insert(KEY_COUNT, 2);
    forged.insert(KEY_NUMBER, 1);
    forged.insert(KEY_TOTAL_SIZE, totalSize);
    forged.insert(KEY_START_POS, 0);
    forged.insert(KEY_DATA_SIZE, 4);
    forged.insert(KEY_DATA, QByteArray("abcd"));
    QVERIFY(m_pSim->Live().SendDatagram(CMProtocolCodec::EncodeBody(forged)) > 0);
    // A real frame after it proves the forged one was read.
    m_pSim->Live().SendFrame();
    QTRY_COMPARE_WITH_TIMEOUT(m_Images.size(), 1, KX_AWAIT_MSEC);
    const QString text = LogSince(offset);
    QVERIFY2(!text.contains(QStringLiteral("net.core.rmem_max")), qPrintable(text));
}

void TestCMUdpReceiver::smallBufferWarnsOnce()
{
    QVERIFY(LoginAndBind());
    const qint64 buffer = m_pUdp->ReceiveBufferSize();
    QVERIFY(buffer > 0);
    const qint64 offset = QFile(LogFilePath()).size();
    // A size no frame can have says nothing about the buffer.
    {
        QVariantMap forged;
        forged.insert(KEY_KIND, KIND_LIVE);
        forged.insert(KEY_DATETIME, m_pSim->Live().NextStamp());
        forged.insert(KEY_COUNT, 2);
        forged.insert(KEY_NUMBER, 1);
        forged.insert(KEY_TOTAL_SIZE, std::numeric_limits<qint64>::max());
        forged.insert(KEY_START_POS, 0);
        forged.insert(KEY_DATA_SIZE, 4);
        forged.insert(KEY_DATA, QByteArray("abcd"));
        QVERIFY(m_pSim->Live().SendDatagram(CMProtocolCodec::EncodeBody(forged)) > 0);
    }
    // First fragments of frames too large for the buffer granted, then a real frame.
    for (int i = 0; i < 3; ++i) {
        QVariantMap fragment;
        fragment.insert(KEY_KIND, KIND_LIVE);
        fragment.insert(KEY_DATETIME, m_pSim->Live().NextStamp());
        fragment.insert(KEY_COUNT, 2);
        fragment.insert(KEY_NUMBER, 1);
        fragment.insert(KEY_TOTAL_SIZE, static_cast<int>(buffer / 2 + 1));
        fragment.insert(KEY_START_POS, 0);
        fragment.insert(KEY_DATA_SIZE, 4);
        fragment.insert(KEY_DATA, QByteArray("abcd"));
        QVERIFY(m_pSim->Live().SendDatagram(CMProtocolCodec::EncodeBody(fragment)) > 0);
    }
    m_pSim->Live().SendFrame();
    QTRY_COMPARE_WITH_TIMEOUT(m_Images.size(), 1, KX_AWAIT_MSEC);
    const QString text = LogSince(offset);
    QCOMPARE(text.count(QStringLiteral("net.core.rmem_max")), 1);
    QVERIFY(text.contains(QStringLiteral("Receive buffer of %1 bytes").arg(buffer)));
    QVERIFY(text.contains(QStringLiteral("a frame of %1 bytes").arg(buffer / 2 + 1)));
}

void TestCMUdpReceiver::burstWhileBusyLosesNothing()
{
    // Five frames of noise, far more than the default buffer of 212,992 bytes.
    QList<QByteArray> jpegs;
    qint64 burst = 0;
    QRandomGenerator random(5);
    for (int i = 0; i < 5; ++i) {
        // The last one a little wider, to know it when it is shown.
        QImage image(i == 4 ? 648 : 640, 480, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
        }
        jpegs.append(CMSimLiveStream::EncodeJpeg(image, 90));
        burst += jpegs.last().size();
    }
    QVERIFY2(burst > 1024 * 1024, qPrintable(QString::number(burst)));
    const qint64 needed = CMUdpReceiver::BufferNeededFor(burst);
    const qint64 limit = KxUdpDrops::ReceiveBufferLimit();
    if (limit >= 0 && qMin<qint64>(limit, CMUdpReceiver::RECEIVE_BUFFER_BYTES) * 2 < needed) {
        QSKIP(qPrintable(QStringLiteral("net.core.rmem_max is %1 bytes: the system grants less than the %2 that a "
                                        "burst of %3 bytes needs")
                             .arg(limit)
                             .arg(needed)
                             .arg(burst)));
    }
    CMSimLiveStream::Settings settings = m_pSim->Live().GetSettings();
    settings.iFragmentSize = 32768;
    m_pSim->Live().SetSettings(settings);
    QVERIFY(LoginAndBind());
    QVERIFY(KxReceiveStampsOn());
    QCOMPARE(KxUdpDrops::ForPort(m_iPort), qint64(0));
    // The whole burst goes out from this thread, which also reads the
    // socket: it waits in the receive buffer until the loop runs again.
    for (const QByteArray& jpeg : qAsConst(jpegs)) {
        m_pSim->Live().SendFrameData(jpeg);
    }
    // Frames that complete while an older one decodes are skipped for the
    // newest; the last one must come whole.
    QImage image;
    QTRY_VERIFY_WITH_TIMEOUT((m_pRebuild->GetImage(image), image.width() == 648), KX_AWAIT_MSEC);
    QCOMPARE(image.size(), QSize(648, 480));
    QCOMPARE(KxUdpDrops::ForPort(m_iPort), qint64(0));
}

void TestCMUdpReceiver::newestFrameAfterAStallIsShown()
{
    // The receiving thread is busy for longer than a stamp may lead the last
    // frame shown, while the unit sends on: both frames wait in the receive
    // buffer and are taken together. The later one was sent that much later;
    // it is no frame from the future and must be shown.
    QVERIFY(LoginAndBind());
    QVERIFY(KxReceiveStampsOn());
    const qint64 offset = QFile(LogFilePath()).size();
    QImage first(96, 64, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage newest(104, 64, QImage::Format_RGB32);
    newest.fill(Qt::blue);
    m_pSim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(first, 90));
    QThread::msleep(CMFrameAssembler::MAX_CLOCK_LEAD_MS * 2);
    m_pSim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(newest, 90));
    QImage image;
    QTRY_VERIFY2_WITH_TIMEOUT((m_pRebuild->GetImage(image), image.width() == 104),
                              qPrintable(LogSince(offset).split('\n').filter(QStringLiteral("ahead")).join('\n')),
                              KX_AWAIT_MSEC);
    QVERIFY(!LogSince(offset).contains(QStringLiteral("runs ahead of the stream")));
}

// A socket full of datagrams is worked off a bounded number a turn, so that
// the window answers in between; the rest come on the next turn.
void TestCMUdpReceiver::datagramsTakenPerTurnAreBounded()
{
    // More datagrams than a turn takes must wait in the buffer at once.
    ForceReceiveBuffer();
    QVERIFY(LoginAndBind());
    // Nothing but the datagrams below is pending.
    m_pSim->Live().Stop();
    m_pUdp->OnReceive();
    QMetaObject::invokeMethod(m_pRebuild, [] {}, Qt::BlockingQueuedConnection);
    const int before = m_pRebuild->CompletedFrames();

    // Each datagram a whole frame of a small picture.
    const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(QImage(8, 8, QImage::Format_RGB32), 50);
    const int sent = CMUdpReceiver::MAX_DATAGRAMS_PER_CALL + 1;
    const QDateTime start = QDateTime::currentDateTime();
    for (int i = 0; i < sent; ++i) {
        QVariantMap fragment;
        fragment.insert(KEY_KIND, KIND_LIVE);
        fragment.insert(KEY_DATETIME, CMSimWire::Stamp(start.addMSecs(i)));
        fragment.insert(KEY_COUNT, 1);
        fragment.insert(KEY_NUMBER, 1);
        fragment.insert(KEY_TOTAL_SIZE, jpeg.size());
        fragment.insert(KEY_START_POS, 0);
        fragment.insert(KEY_DATA_SIZE, jpeg.size());
        fragment.insert(KEY_DATA, jpeg);
        QVERIFY(m_pSim->Live().SendDatagram(CMProtocolCodec::EncodeBody(fragment)) > 0);
    }
    const QString unheld = DatagramsNotHeld(sent);
    if (!unheld.isEmpty()) {
        QSKIP(qPrintable(unheld));
    }
    // One turn, as the socket's notification gives it, leaves the last one
    // waiting in the socket; the next takes it.
    const qint64 queued = KxUdpDrops::QueuedForPort(m_pUdp->BoundPort());
    QVERIFY(queued > 0);
    int adds = 0;
    connect(m_pRebuild, &CMRebuildImage::Add, this, [&] { ++adds; }, Qt::DirectConnection);
    m_pUdp->OnReceive();
    // The reassembly is woken once for the turn, not once a datagram.
    QCOMPARE(adds, 1);
    const qint64 left = KxUdpDrops::QueuedForPort(m_pUdp->BoundPort());
    QVERIFY2(left > 0, qPrintable(QStringLiteral("nothing of %1 bytes left for the next turn").arg(queued)));
    QMetaObject::invokeMethod(m_pRebuild, [] {}, Qt::BlockingQueuedConnection);
    QVERIFY(m_pRebuild->CompletedFrames() - before <= CMUdpReceiver::MAX_DATAGRAMS_PER_CALL);
    m_pUdp->OnReceive();
    QCOMPARE(KxUdpDrops::QueuedForPort(m_pUdp->BoundPort()), qint64(0));
}

// Read only now and then while the picture is hidden, a turn cut at its
// bound by a flood is followed at once, not at the next interval: what
// waits behind the flood (the unit's datagrams) is not left to be dropped.
void TestCMUdpReceiver::hiddenTurnCutAtItsBoundGoesOnAtOnce()
{
    ForceReceiveBuffer();
    QVERIFY(LoginAndBind());
    m_pSim->Live().Stop();
    m_pUdp->OnReceive();
    // Longer than any wait below: only a read at once empties the socket.
    m_pUdp->SetDrainInterval(10 * KX_AWAIT_MSEC);
    const int sent = 3 * CMUdpReceiver::MAX_DATAGRAMS_PER_CALL;
    for (int i = 0; i < sent; ++i) {
        QVERIFY(m_pSim->Live().SendDatagram(QByteArrayLiteral("flood")) > 0);
    }
    const QString unheld = DatagramsNotHeld(sent);
    if (!unheld.isEmpty()) {
        QSKIP(qPrintable(unheld));
    }
    // Shown for a moment and hidden again: the read that the showing
    // queued is cut at its bound.
    m_pUdp->SetDrainInterval(0);
    m_pUdp->SetDrainInterval(10 * KX_AWAIT_MSEC);
    const int turns = m_pUdp->Turns();
    QTRY_VERIFY2_WITH_TIMEOUT(KxUdpDrops::QueuedForPort(m_pUdp->BoundPort()) == 0,
                              qPrintable(QStringLiteral("%1 bytes of the flood left for the next interval after %2 "
                                                        "turns")
                                             .arg(KxUdpDrops::QueuedForPort(m_pUdp->BoundPort()))
                                             .arg(m_pUdp->Turns() - turns)),
                              KX_AWAIT_MSEC);
}

// A bind that the receiving thread did not take up within the wait counts as
// failed, and it must not hold the port once the thread gets to it; an
// unbind given up on is still made. A call that the thread took up in time
// is waited for to its end.
void TestCMUdpReceiver::callsGivenUpOn()
{
    CMUdpReceiver receiver(nullptr, m_pRebuild, CMUdpReceiver::Threading::Own);
    receiver.SetCallWait(50);
    QSemaphore entered;
    QSemaphore release;
    QMutex mutex;
    QList<quint16> boundPorts;
    receiver.SetBufferSetter([&](QUdpSocket& socket, int bytes) {
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
        QMutexLocker lock(&mutex);
        boundPorts.append(socket.localPort());
        if (boundPorts.size() == 1) {
            // Holds the receiving thread in the first bind.
            lock.unlock();
            entered.release();
            release.acquire();
        }
    });
    EnsureLogInitialized();
    const qint64 offset = QFile(LogFilePath()).size();
    std::atomic<bool> firstBound{false};
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        firstBound = receiver.UdpConnect(UNIT, 0);
        firstDone = true;
    });
    auto finish = qScopeGuard([&] {
        release.release();
        if (first.joinable()) {
            first.join();
        }
    });
    // On a loaded machine the thread may not take the first bind up within
    // the 50 ms: that one is then given up and never made, and a bind with
    // the whole wait holds the thread instead.
    QElapsedTimer waited;
    waited.start();
    bool held = false;
    while (!(held = entered.tryAcquire(1, 10)) && !firstDone && waited.elapsed() < KX_AWAIT_MSEC) {
    }
    if (!held) {
        QVERIFY(firstDone);
        QVERIFY(!firstBound);
        first.join();
        receiver.SetCallWait(KX_AWAIT_MSEC);
        first = std::thread([&] { firstBound = receiver.UdpConnect(UNIT, 0); });
        QVERIFY(entered.tryAcquire(1, KX_AWAIT_MSEC));
        receiver.SetCallWait(50);
    }

    // The thread is held: these are given up on.
    QVERIFY(!receiver.UdpConnect(UNIT, m_iPort));
    QVERIFY(!receiver.UdpDisconnect());
    QVERIFY2(LogSince(offset).contains(QStringLiteral("did not answer the bind within 50 ms")),
             qPrintable(LogSince(offset)));

    release.release();
    first.join();
    finish.dismiss();
    // The first bind was under way when its caller's wait ran out.
    QVERIFY(firstBound.load());
    // A call that changes nothing, queued behind both: once it is answered,
    // the given-up bind was skipped and the unbind made.
    receiver.SetCallWait(CMUdpReceiver::CALL_WAIT_MSEC);
    QVERIFY(!receiver.UdpConnect(UNIT, -1));
    QCOMPARE(receiver.BoundPort(), quint16(0));
    QMutexLocker lock(&mutex);
    QCOMPARE(boundPorts.size(), 1);
    QVERIFY(boundPorts.first() != m_iPort);
    QVERIFY2(LogSince(offset).contains(QStringLiteral("skips the bind: its caller gave up on it")),
             qPrintable(LogSince(offset)));
}

KX_TEST_GUI_MAIN(TestCMUdpReceiver)
#include "tst_CMUdpReceiver.moc"
