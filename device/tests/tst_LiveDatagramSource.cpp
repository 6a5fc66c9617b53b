#include "core/CMLog.h"
#include "core/CMScramble.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUdpSocket>

#include <memory>

namespace
{
// The unit, and a second local address of this machine that does not carry
// the control connection.
const QString UNIT = QStringLiteral("127.0.0.241");
const QString OTHER_LOCAL = QStringLiteral("127.0.0.242");
}

// Live datagrams that claim to come from the unit: sent to another address
// of this machine, or from another port of the unit's address. Only the
// address that carries the control connection and the unit's own source
// port are taken.
class TestLiveDatagramSource : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CMSimUnit> m_Sim;
    std::unique_ptr<CMTcpConnectionApl> m_Conn;
    std::unique_ptr<CMRebuildImage> m_Rebuild;
    std::unique_ptr<CMUdpReceiver> m_Udp;
    quint16 m_iPort = 0;
    int m_iImages = 0;

    // One whole frame of a small picture, stamped as the unit's next one.
    QByteArray ForgedFrame()
    {
        const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(QImage(12, 12, QImage::Format_RGB32), 50);
        return CMProtocolCodec::EncodeBody(
            CMSimLiveStream::MakeFragments(jpeg, m_Sim->Live().NextStamp(), 100000, {}).at(0));
    }

    bool LoginAndBind()
    {
        QSignalSpy login(m_Conn.get(), &CMTcpConnectionApl::RecvLoginRes);
        m_Conn->TCPConnect(UNIT, 12103);
        m_Conn->SendLoginReq(ScrambleString("op"), ScrambleString(""), false);
        if (!login.wait(KX_AWAIT_MSEC) || !login.at(0).at(0).toBool()) {
            return false;
        }
        return m_Udp->UdpConnect(login.at(0).at(1).toString(), login.at(0).at(2).toInt(), m_Conn->LocalAddress());
    }

    QSize Shown() const
    {
        QImage image;
        m_Rebuild->GetImage(image);
        return image.size();
    }

private slots:
    void init()
    {
        m_iPort = KxLivePort(UNIT);
        CMSimUnitConfig config;
        config.address = QHostAddress(UNIT);
        config.strUserID = QStringLiteral("op");
        config.iUdpPort = m_iPort;
        config.live.dFps = 0;
        config.live.iWidth = 96;
        config.live.iHeight = 64;
        config.live.iHeartbeatMsec = 0;
        m_Sim.reset(new CMSimUnit(config));
        QVERIFY(m_Sim->Start());
        m_Conn.reset(new CMTcpConnectionApl(nullptr));
        m_Rebuild.reset(new CMRebuildImage(nullptr));
        m_Udp.reset(new CMUdpReceiver(nullptr, m_Rebuild.get()));
        m_Conn->SetRebuildImageInstance(m_Rebuild.get());
        m_iImages = 0;
        connect(m_Rebuild.get(), &CMRebuildImage::NewImage, this, [this]() { ++m_iImages; });
    }

    void cleanup()
    {
        m_Udp.reset();
        m_Rebuild.reset();
        m_Conn.reset();
        m_Sim.reset();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    // The live port is bound on the address that carries the control
    // connection only: a frame sent to another address of this machine, from
    // the unit's address, never reaches the viewer.
    void boundOnControlConnectionAddress()
    {
        QVERIFY(LoginAndBind());
        const QHostAddress local = m_Conn->LocalAddress();
        QVERIFY(!local.isNull());
        QCOMPARE(m_Udp->BoundAddress(), local);
        QVERIFY(local != QHostAddress(OTHER_LOCAL));

        QUdpSocket forger;
        QVERIFY(forger.bind(QHostAddress(UNIT), 0));
        for (int i = 0; i < 5; ++i) {
            forger.writeDatagram(ForgedFrame(), QHostAddress(OTHER_LOCAL), m_iPort);
        }
        m_Sim->Live().SendFrame();
        QTRY_VERIFY_WITH_TIMEOUT(m_iImages >= 1, KX_AWAIT_MSEC);
        QCOMPARE(Shown(), QSize(96, 64));
        QCOMPARE(m_Rebuild->CompletedFrames(), 1);
    }

    // Once the unit's first datagram of the session fixed its source port,
    // frames from another port of its address are dropped and logged.
    void otherSourcePortDropped()
    {
        QVERIFY(LoginAndBind());
        m_Sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        QVERIFY(m_Udp->UnitSourcePort() != 0);

        QUdpSocket forger;
        QVERIFY(forger.bind(QHostAddress(UNIT), 0));
        QVERIFY(forger.localPort() != m_Udp->UnitSourcePort());
        const qint64 offset = QFile(LogFilePath()).size();
        for (int i = 0; i < 5; ++i) {
            forger.writeDatagram(ForgedFrame(), m_Conn->LocalAddress(), m_iPort);
        }
        m_Sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 2, KX_AWAIT_MSEC);
        QCOMPARE(Shown(), QSize(96, 64));
        QCOMPARE(m_Rebuild->CompletedFrames(), 2);
        QVERIFY(QString::fromUtf8(KxLogSince(offset)).contains(QStringLiteral("not the unit's port")));
    }

    // A new log-in learns the port again: the unit may send from another
    // one in each session.
    void newSessionLearnsPortAgain()
    {
        QVERIFY(LoginAndBind());
        m_Sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        const quint16 first = m_Udp->UnitSourcePort();
        QVERIFY(m_Udp->UdpConnect(UNIT, m_iPort, m_Conn->LocalAddress()));
        QCOMPARE(m_Udp->UnitSourcePort(), quint16(0));
        QUdpSocket unitAgain;
        QVERIFY(unitAgain.bind(QHostAddress(UNIT), 0));
        QVERIFY(unitAgain.localPort() != first);
        unitAgain.writeDatagram(ForgedFrame(), m_Conn->LocalAddress(), m_iPort);
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 2, KX_AWAIT_MSEC);
        QCOMPARE(m_Udp->UnitSourcePort(), unitAgain.localPort());
    }

    // A unit that opens its sending socket again in the middle of a session
    // is followed once its old port has been quiet for a while.
    void quietPortGivesWay()
    {
        QVERIFY(LoginAndBind());
        // Started before the unit's last datagram, so that it never counts
        // less quiet time than the receiver does.
        QElapsedTimer quiet;
        quiet.start();
        m_Sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        QUdpSocket reopened;
        QVERIFY(reopened.bind(QHostAddress(UNIT), 0));
        // Sent again and again until taken; taken only after the quiet time.
        QTRY_VERIFY_WITH_TIMEOUT(
            (reopened.writeDatagram(ForgedFrame(), m_Conn->LocalAddress(), m_iPort), m_iImages >= 2), KX_AWAIT_MSEC);
        QVERIFY(quiet.elapsed() >= CMUdpReceiver::SOURCE_PORT_QUIET_MSEC);
        QCOMPARE(m_Udp->UnitSourcePort(), reopened.localPort());
    }
};

KX_TEST_GUI_MAIN(TestLiveDatagramSource)
#include "tst_LiveDatagramSource.moc"
