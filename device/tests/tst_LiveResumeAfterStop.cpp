#include "core/CMLog.h"
#include "core/CMScramble.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxReceiveStamps.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace
{
const QString UNIT = QStringLiteral("127.0.0.62");

QImage Filled(int width, Qt::GlobalColor color)
{
    QImage image(width, 64, QImage::Format_RGB32);
    image.fill(color);
    return image;
}
}

// The program is held (stopped with SIGSTOP, or the laptop suspended) while
// the unit streams on: the frames sent before the stop wait in the receive
// buffer. When the program runs again they are old, and the unit's newest
// frame must win, as it does in a backlog.
//
// This test's thread reads the live socket, so holding it holds the receiver
// as a stop does: the wait below is the stop itself.
class tst_LiveResumeAfterStop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CMSimUnit> m_Sim;
    std::unique_ptr<CMTcpConnectionApl> m_Conn;
    std::unique_ptr<CMRebuildImage> m_Rebuild;
    std::unique_ptr<CMUdpReceiver> m_Udp;

    bool LoginAndBind()
    {
        QSignalSpy login(m_Conn.get(), &CMTcpConnectionApl::RecvLoginRes);
        m_Conn->TCPConnect(UNIT, 12103);
        m_Conn->SendLoginReq(ScrambleString("op"), ScrambleString(""), false);
        if (!login.wait(KX_AWAIT_MSEC) || !login.at(0).at(0).toBool()) {
            return false;
        }
        // A port of the system's choosing, kept: the unit is told it here.
        if (!m_Udp->UdpConnect(login.at(0).at(1).toString(), 0, m_Conn->LocalAddress())) {
            return false;
        }
        m_Sim->Live().Start(m_Conn->LocalAddress(), m_Udp->BoundPort());
        return true;
    }

    int ShownWidth() const
    {
        QImage image;
        m_Rebuild->GetImage(image);
        return image.width();
    }

    // Returns once the reassembly thread has worked off everything fed so far.
    void AwaitReassembly()
    {
        QMetaObject::invokeMethod(m_Rebuild.get(), []() {}, Qt::BlockingQueuedConnection);
    }

private slots:
    void init()
    {
        CMSimUnitConfig config;
        config.address = QHostAddress(UNIT);
        config.strUserID = QStringLiteral("op");
        config.bLiveOnLogin = false;
        config.live.dFps = 0;
        config.live.iWidth = 96;
        config.live.iHeight = 64;
        config.live.iFragmentSize = 300;
        config.live.iHeartbeatMsec = 0;
        m_Sim.reset(new CMSimUnit(config));
        QVERIFY(m_Sim->Start());
        m_Conn.reset(new CMTcpConnectionApl(nullptr));
        m_Rebuild.reset(new CMRebuildImage(nullptr));
        m_Udp.reset(new CMUdpReceiver(nullptr, m_Rebuild.get()));
        m_Conn->SetRebuildImageInstance(m_Rebuild.get());
    }

    void cleanup()
    {
        m_Udp.reset();
        m_Rebuild.reset();
        m_Conn.reset();
        m_Sim.reset();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    void framesFromBeforeTheStopAreNotShown()
    {
        QVERIFY(LoginAndBind());
        QVERIFY(KxReceiveStampsOn());
        m_Sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(96, Qt::red), 90));
        QTRY_COMPARE_WITH_TIMEOUT(ShownWidth(), 96, KX_AWAIT_MSEC);
        const int decodedBefore = m_Rebuild->DecodedFrames();
        const qint64 offset = QFile(LogFilePath()).size();

        // The unit goes on sending while the program is held.
        for (int i = 0; i < 5; ++i) {
            m_Sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(100, Qt::green), 90));
        }
        QElapsedTimer held;
        held.start();
        while (!held.hasExpired(CMUdpReceiver::MAX_DATAGRAM_WAIT_MSEC + 250)) {
            QThread::msleep(50);
        }

        // Running again: what waited through the stop is read first, and no
        // picture of it is shown.
        m_Udp->OnReceive();
        AwaitReassembly();
        QVERIFY2(m_Rebuild->DecodedFrames() == decodedBefore,
                 "a frame that waited through the stop was decoded to be shown");
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("in the receive buffer dropped"), KX_AWAIT_MSEC);

        // The unit's next frame is shown at once.
        m_Sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(104, Qt::blue), 90));
        QTRY_COMPARE_WITH_TIMEOUT(ShownWidth(), 104, KX_AWAIT_MSEC);
        QCOMPARE(m_Rebuild->DecodedFrames(), decodedBefore + 1);
        const QByteArray log = KxLogSince(offset);
        QVERIFY2(!log.contains("runs ahead of the stream"), log.constData());
    }
};

KX_TEST_GUI_MAIN(tst_LiveResumeAfterStop)
#include "tst_LiveResumeAfterStop.moc"
