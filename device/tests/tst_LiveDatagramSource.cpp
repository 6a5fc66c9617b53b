#include "core/CMLog.h"
#include "device/CMProtocolCodec.h"
#include "device/CMUdpReceiver.h"
#include "device/tests/LiveLinkFixture.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QUdpSocket>

namespace
{
// The unit, a second local address of this machine that does not carry
// the control connection, and another host.
const QString UNIT = QStringLiteral("127.0.0.241");
const QString OTHER_LOCAL = QStringLiteral("127.0.0.242");
const QString STRANGER = QStringLiteral("127.0.0.23");
}

// Live datagrams that claim to come from the unit, or come from elsewhere:
// from another host, to another address of this machine, or from another
// port of the unit's address. Only the address that carries the control
// connection and the unit's own source port are taken.
class TestLiveDatagramSource : public QObject
{
    Q_OBJECT

private:
    LiveLinkFixture m_Link;
    quint16 m_iPort = 0;
    int m_iImages = 0;

    // One whole frame of a small picture, stamped as the unit's next one.
    QByteArray ForgedFrame()
    {
        const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(QImage(12, 12, QImage::Format_RGB32), 50);
        return CMProtocolCodec::EncodeBody(
            CMSimLiveStream::MakeFragments(jpeg, m_Link.sim->Live().NextStamp(), 100000, {}).at(0));
    }

private slots:
    void init()
    {
        m_iPort = KxLivePort(UNIT);
        CMSimUnitConfig config = LiveLinkFixture::Config(UNIT);
        config.iUdpPort = m_iPort;
        QVERIFY(m_Link.Start(config));
        m_iImages = 0;
        connect(m_Link.rebuild.get(), &CMRebuildImage::NewImage, this, [this]() { ++m_iImages; });
    }

    void cleanup() { m_Link.Stop(this); }

    // The live port is bound on the address that carries the control
    // connection only, and takes the unit's address only: forged frames,
    // stamped later than the unit's, would be shown instead of its frame.
    void datagramsNotFromTheUnitAreDropped_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("toOtherLocal");
        QTest::newRow("from another host") << STRANGER << false;
        QTest::newRow("from the unit's address, to another address here") << UNIT << true;
    }

    void datagramsNotFromTheUnitAreDropped()
    {
        QFETCH(QString, from);
        QFETCH(bool, toOtherLocal);
        QVERIFY(m_Link.LogInAndBind());
        const QHostAddress local = m_Link.conn->LocalAddress();
        QVERIFY(!local.isNull());
        QCOMPARE(m_Link.udp->BoundAddress(), local);
        QVERIFY(local != QHostAddress(OTHER_LOCAL));

        QUdpSocket forger;
        QVERIFY(forger.bind(QHostAddress(from), 0));
        for (int i = 0; i < 5; ++i) {
            forger.writeDatagram(ForgedFrame(), toOtherLocal ? QHostAddress(OTHER_LOCAL) : local, m_iPort);
        }
        m_Link.sim->Live().SendFrame();
        QTRY_VERIFY_WITH_TIMEOUT(m_iImages >= 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Link.Shown().size(), QSize(96, 64));
        QCOMPARE(m_Link.rebuild->CompletedFrames(), 1);
    }

    // Once the unit's first datagram of the session fixed its source port,
    // frames from another port of its address are dropped and logged.
    void otherSourcePortDropped()
    {
        QVERIFY(m_Link.LogInAndBind());
        m_Link.sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        QVERIFY(m_Link.udp->UnitSourcePort() != 0);

        QUdpSocket forger;
        QVERIFY(forger.bind(QHostAddress(UNIT), 0));
        QVERIFY(forger.localPort() != m_Link.udp->UnitSourcePort());
        const qint64 offset = QFile(LogFilePath()).size();
        for (int i = 0; i < 5; ++i) {
            forger.writeDatagram(ForgedFrame(), m_Link.conn->LocalAddress(), m_iPort);
        }
        m_Link.sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 2, KX_AWAIT_MSEC);
        QCOMPARE(m_Link.Shown().size(), QSize(96, 64));
        QCOMPARE(m_Link.rebuild->CompletedFrames(), 2);
        QVERIFY(QString::fromUtf8(KxLogSince(offset)).contains(QStringLiteral("not the unit's port")));
    }

    // A new log-in learns the port again: the unit may send from another
    // one in each session.
    void newSessionLearnsPortAgain()
    {
        QVERIFY(m_Link.LogInAndBind());
        m_Link.sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        const quint16 first = m_Link.udp->UnitSourcePort();
        QVERIFY(m_Link.udp->UdpConnect(UNIT, m_iPort, m_Link.conn->LocalAddress()));
        QCOMPARE(m_Link.udp->UnitSourcePort(), quint16(0));
        QUdpSocket unitAgain;
        QVERIFY(unitAgain.bind(QHostAddress(UNIT), 0));
        QVERIFY(unitAgain.localPort() != first);
        unitAgain.writeDatagram(ForgedFrame(), m_Link.conn->LocalAddress(), m_iPort);
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 2, KX_AWAIT_MSEC);
        QCOMPARE(m_Link.udp->UnitSourcePort(), unitAgain.localPort());
    }

    // A unit that opens its sending socket again in the middle of a session
    // is followed once its old port has been quiet for a while.
    void quietPortGivesWay()
    {
        QVERIFY(m_Link.LogInAndBind());
        // Started before the unit's last datagram, so that it never counts
        // less quiet time than the receiver does.
        QElapsedTimer quiet;
        quiet.start();
        m_Link.sim->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(m_iImages, 1, KX_AWAIT_MSEC);
        QUdpSocket reopened;
        QVERIFY(reopened.bind(QHostAddress(UNIT), 0));
        // Sent again and again until taken; taken only after the quiet time.
        QTRY_VERIFY_WITH_TIMEOUT(
            (reopened.writeDatagram(ForgedFrame(), m_Link.conn->LocalAddress(), m_iPort), m_iImages >= 2), KX_AWAIT_MSEC);
        QVERIFY(quiet.elapsed() >= CMUdpReceiver::SOURCE_PORT_QUIET_MSEC);
        QCOMPARE(m_Link.udp->UnitSourcePort(), reopened.localPort());
    }
};

KX_TEST_GUI_MAIN(TestLiveDatagramSource)
#include "tst_LiveDatagramSource.moc"
