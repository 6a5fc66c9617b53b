#include "core/CMLog.h"
#include "device/CMRebuildImage.h"
#include "device/CMUdpReceiver.h"
#include "device/tests/LiveLinkFixture.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxReceiveStamps.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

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
class TestLiveResumeAfterStop : public QObject
{
    Q_OBJECT

private:
    LiveLinkFixture m_Link;

    // Logs in and binds a port of the system's choosing, kept: the unit is
    // told it here.
    bool LoginAndBind()
    {
        QVariantList answer;
        if (!m_Link.LogIn(&answer) || !m_Link.udp->UdpConnect(answer.at(1).toString(), 0, m_Link.conn->LocalAddress())) {
            return false;
        }
        m_Link.sim->Live().Start(m_Link.conn->LocalAddress(), m_Link.udp->BoundPort());
        return true;
    }

    int ShownWidth() const { return m_Link.Shown().width(); }

    // Returns once the reassembly thread has worked off everything fed so far.
    void AwaitReassembly()
    {
        QMetaObject::invokeMethod(m_Link.rebuild.get(), []() {}, Qt::BlockingQueuedConnection);
    }

private slots:
    void init()
    {
        CMSimUnitConfig config = LiveLinkFixture::Config(UNIT);
        config.bLiveOnLogin = false;
        config.live.iFragmentSize = 300;
        QVERIFY(m_Link.Start(config));
    }

    void cleanup() { m_Link.Stop(this); }

    void framesFromBeforeTheStopAreNotShown()
    {
        QVERIFY(LoginAndBind());
        QVERIFY(KxReceiveStampsOn());
        m_Link.sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(96, Qt::red), 90));
        QTRY_COMPARE_WITH_TIMEOUT(ShownWidth(), 96, KX_AWAIT_MSEC);
        const int decodedBefore = m_Link.rebuild->DecodedFrames();
        const qint64 offset = QFile(LogFilePath()).size();

        // The unit goes on sending while the program is held.
        for (int i = 0; i < 5; ++i) {
            m_Link.sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(100, Qt::green), 90));
        }
        QElapsedTimer held;
        held.start();
        while (!held.hasExpired(CMUdpReceiver::MAX_DATAGRAM_WAIT_MSEC + 250)) {
            QThread::msleep(50);
        }

        // Running again: what waited through the stop is read first, and no
        // picture of it is shown.
        m_Link.udp->OnReceive();
        AwaitReassembly();
        QVERIFY2(m_Link.rebuild->DecodedFrames() == decodedBefore,
                 "a frame that waited through the stop was decoded to be shown");
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("in the receive buffer dropped"), KX_AWAIT_MSEC);

        // The unit's next frame is shown at once.
        m_Link.sim->Live().SendFrameData(CMSimLiveStream::EncodeJpeg(Filled(104, Qt::blue), 90));
        QTRY_COMPARE_WITH_TIMEOUT(ShownWidth(), 104, KX_AWAIT_MSEC);
        QCOMPARE(m_Link.rebuild->DecodedFrames(), decodedBefore + 1);
        const QByteArray log = KxLogSince(offset);
        QVERIFY2(!log.contains("runs ahead of the stream"), log.constData());
    }
};

KX_TEST_GUI_MAIN(TestLiveResumeAfterStop)
#include "tst_LiveResumeAfterStop.moc"
