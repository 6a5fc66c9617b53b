#include "core/CMLog.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimLiveStream.h"
#include "sim/CMSimWire.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>

#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A LAN of its own: this machine, the unit and a forger, each in a network
// namespace, on one bridge.
const QString PC = QStringLiteral("10.77.0.1");
const QString UNIT = QStringLiteral("10.77.0.2");
const QString FORGER = QStringLiteral("10.77.0.3");
// The source port the forger writes into its datagrams.
constexpr quint16 FORGED_PORT = 4321;

// A new network namespace, held open by a descriptor of this process.
int NewNamespace()
{
    int fd = -1;
    std::thread([&fd]() {
        if (::unshare(CLONE_NEWNET) == 0) {
            fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }
    }).join();
    return fd;
}

QString NamespacePath(int fd)
{
    return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
}

// Runs a command; empty when it succeeded, else what it said.
QString Run(const QStringList& command)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
        return command.join(' ') + QStringLiteral(": ") + (said.isEmpty() ? process.errorString() : said);
    }
    return QString();
}

// A socket made in another network namespace; it stays there.
int SocketIn(int netns, int type, int protocol)
{
    const int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (self < 0 || ::setns(netns, CLONE_NEWNET) != 0) {
        if (self >= 0) {
            ::close(self);
        }
        return -1;
    }
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    ::setns(self, CLONE_NEWNET);
    ::close(self);
    return fd;
}

sockaddr_in Address(const QString& address, quint16 port)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
    return to;
}

// One whole frame of a small picture in one datagram.
QByteArray Frame(int width, const QString& stamp)
{
    QImage image(width, 32, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(image, 50);
    return CMProtocolCodec::EncodeBody(CMSimLiveStream::MakeFragments(jpeg, stamp, 100000, {}).at(0));
}
}

// A host on the unit's network forges the unit's address, from a source port
// of its choosing. Nothing in the stream tells it from the unit: the receiver
// must never let it take the picture silently, whether it comes first or
// while the unit is quiet.
class TestLiveSenderAtUnitAddress : public QObject
{
    Q_OBJECT

private:
    int m_iUnitNs = -1;
    int m_iForgerNs = -1;
    int m_iUnitSocket = -1;
    int m_iForgerSocket = -1;
    QDateTime m_LastStamp;
    std::unique_ptr<CMRebuildImage> m_Rebuild;
    std::unique_ptr<CMUdpReceiver> m_Udp;

    // Both stamp their frames with the time, as the unit does.
    QString NextStamp()
    {
        QDateTime now = QDateTime::currentDateTime();
        if (m_LastStamp.isValid() && now <= m_LastStamp) {
            now = m_LastStamp.addMSecs(1);
        }
        m_LastStamp = now;
        return CMSimWire::Stamp(now);
    }

    // The unit sends from its own socket, from a port the system chose.
    void UnitSends(int width = 48)
    {
        const QByteArray frame = Frame(width, NextStamp());
        const sockaddr_in to = Address(PC, m_Udp->BoundPort());
        ::sendto(m_iUnitSocket, frame.constData(), size_t(frame.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to));
    }

    quint16 UnitPort() const
    {
        sockaddr_in own = {};
        socklen_t length = sizeof(own);
        ::getsockname(m_iUnitSocket, reinterpret_cast<sockaddr*>(&own), &length);
        return ntohs(own.sin_port);
    }

    // The forger writes the IP header itself, with the unit's address.
    void ForgerSends(int width = 40)
    {
        const QByteArray payload = Frame(width, NextStamp());
        const auto word = [](quint16 value) {
            return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xff));
        };
        const auto address = [](const QString& text) {
            QByteArray bytes(4, '\0');
            ::inet_pton(AF_INET, text.toLatin1().constData(), bytes.data());
            return bytes;
        };
        // IPv4 with 5 words of header; the system fills in length, id and checksum.
        QByteArray packet = QByteArray::fromHex("4500000000000000") + char(64) + char(IPPROTO_UDP) + word(0) +
                            address(UNIT) + address(PC);
        packet += word(FORGED_PORT) + word(m_Udp->BoundPort()) + word(quint16(8 + payload.size())) + word(0);
        packet += payload;
        const sockaddr_in to = Address(PC, 0);
        ::sendto(m_iForgerSocket, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to));
    }

    int ShownWidth() const
    {
        QImage image;
        m_Rebuild->GetImage(image);
        return image.width();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            QSKIP("Network namespaces need root");
        }
        // This thread (and what it starts) gets a network of its own.
        if (::unshare(CLONE_NEWNET) != 0) {
            QSKIP("No network namespace could be made");
        }
        m_iUnitNs = NewNamespace();
        m_iForgerNs = NewNamespace();
        QVERIFY(m_iUnitNs >= 0 && m_iForgerNs >= 0);
        const QString unitNs = NamespacePath(m_iUnitNs);
        const QString forgerNs = NamespacePath(m_iForgerNs);
        const QList<QStringList> commands = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "kxlan", "type", "bridge", "forward_delay", "0"},
            {"ip", "link", "add", "kxunit", "type", "veth", "peer", "name", "eth0", "netns", unitNs},
            {"ip", "link", "add", "kxforger", "type", "veth", "peer", "name", "eth0", "netns", forgerNs},
            {"ip", "link", "set", "kxunit", "master", "kxlan", "up"},
            {"ip", "link", "set", "kxforger", "master", "kxlan", "up"},
            {"ip", "addr", "add", PC + "/24", "dev", "kxlan"},
            {"ip", "link", "set", "kxlan", "up"},
            {"nsenter", "--net=" + unitNs, "ip", "addr", "add", UNIT + "/24", "dev", "eth0"},
            {"nsenter", "--net=" + unitNs, "ip", "link", "set", "eth0", "up"},
            {"nsenter", "--net=" + forgerNs, "ip", "addr", "add", FORGER + "/24", "dev", "eth0"},
            {"nsenter", "--net=" + forgerNs, "ip", "link", "set", "eth0", "up"},
        };
        for (const QStringList& command : commands) {
            const QString failed = Run(command);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }
        m_iUnitSocket = SocketIn(m_iUnitNs, SOCK_DGRAM, 0);
        QVERIFY(m_iUnitSocket >= 0);
        const sockaddr_in own = Address(UNIT, 0);
        QVERIFY(::bind(m_iUnitSocket, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) == 0);
        m_iForgerSocket = SocketIn(m_iForgerNs, SOCK_RAW, IPPROTO_RAW);
        QVERIFY(m_iForgerSocket >= 0);
    }

    void cleanupTestCase()
    {
        for (int fd : {m_iUnitSocket, m_iForgerSocket, m_iUnitNs, m_iForgerNs}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void init()
    {
        m_Rebuild.reset(new CMRebuildImage(nullptr));
        m_Udp.reset(new CMUdpReceiver(nullptr, m_Rebuild.get()));
        // The session the log-in with the unit opens.
        QVERIFY(m_Rebuild->GetLink()->StartSession(QHostAddress(UNIT)));
        QVERIFY(m_Udp->UdpConnect(UNIT, 0, QHostAddress(PC)));
    }

    void cleanup()
    {
        m_Udp.reset();
        m_Rebuild.reset();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    // The forger keeps sending and so comes first after the live port is
    // bound. The unit's own datagrams then make two senders at its address,
    // and the screen is told at once.
    void forgerFirstIsReported()
    {
        QSignalSpy reported(m_Udp.get(), &CMUdpReceiver::TwoSenders);
        QTRY_VERIFY_WITH_TIMEOUT((ForgerSends(), m_Udp->UnitSourcePort() != 0), KX_AWAIT_MSEC);
        QCOMPARE(m_Udp->UnitSourcePort(), FORGED_PORT);
        QVERIFY(!m_Udp->TwoSendersSeen());

        const qint64 offset = QFile(LogFilePath()).size();
        // Once a frame the forger sends after the unit's is shown, the
        // unit's datagram has been handled, dropped or not: the checks
        // follow at once either way.
        UnitSends(52);
        QTRY_VERIFY_WITH_TIMEOUT((ForgerSends(46), ShownWidth() == 46), KX_AWAIT_MSEC);
        QVERIFY2(KxLogSince(offset).contains("dropped: not the unit's port"),
                 qPrintable(QStringLiteral("the unit's datagram at a second port was not dropped: %1")
                                .arg(QString::fromUtf8(KxLogSince(offset).right(1500)))));
        QVERIFY2(m_Udp->TwoSendersSeen(), "the unit's datagrams at a second port were not reported");
        QCOMPARE(reported.count(), 1);
        QVERIFY(KxLogSince(offset).contains(QStringLiteral("Live picture from two senders at the unit's address: it "
                                                           "may not be the unit's (%1 ports %2 and %3)")
                                                .arg(UNIT)
                                                .arg(FORGED_PORT)
                                                .arg(UnitPort())
                                                .toUtf8()));

        // Said once a session, however long both go on; the datagrams
        // dropped meanwhile are logged at most once a second.
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 20; ++i) {
            UnitSends();
            ForgerSends();
        }
        // Sent until shown: a loaded machine may drop one datagram of many.
        QTRY_VERIFY_WITH_TIMEOUT((ForgerSends(44), ShownWidth() == 44), KX_AWAIT_MSEC);
        QCOMPARE(reported.count(), 1);
        LogInfo(QStringLiteral("drops counted"), Q_FUNC_INFO, LOG_INDENT);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("drops counted"), KX_AWAIT_MSEC);
        const int dropLines = KxLogSince(offset).count("dropped: not the unit's port");
        QVERIFY2(dropLines <= clock.elapsed() / 1000 + 2, qPrintable(QString::number(dropLines)));

        // A new log-in learns its sender again, and has seen one only.
        QVERIFY(m_Udp->UdpConnect(UNIT, 0, QHostAddress(PC)));
        QVERIFY(!m_Udp->TwoSendersSeen());
        QCOMPARE(m_Udp->UnitSourcePort(), quint16(0));
    }

    // The unit alone is one sender, however many frames it sends. When it
    // goes quiet, a forger's port is taken only after it was reported.
    void quietUnitIsNotTakenOverSilently()
    {
        QSignalSpy reported(m_Udp.get(), &CMUdpReceiver::TwoSenders);
        QTRY_VERIFY_WITH_TIMEOUT((UnitSends(), ShownWidth() == 48), KX_AWAIT_MSEC);
        QCOMPARE(m_Udp->UnitSourcePort(), UnitPort());
        for (int i = 0; i < 5; ++i) {
            UnitSends();
        }
        UnitSends(56);
        QTRY_COMPARE_WITH_TIMEOUT(ShownWidth(), 56, KX_AWAIT_MSEC);
        QVERIFY(!m_Udp->TwoSendersSeen());

        const qint64 offset = QFile(LogFilePath()).size();
        // The forger waits for the unit's port to go quiet, as after a gap.
        QTRY_VERIFY_WITH_TIMEOUT((ForgerSends(), m_Udp->UnitSourcePort() == FORGED_PORT), KX_AWAIT_MSEC);
        QVERIFY2(m_Udp->TwoSendersSeen(), "the sender changed without a word");
        QCOMPARE(reported.count(), 1);
        const QByteArray log = KxLogSince(offset);
        const int warned = log.indexOf("Live picture from two senders at the unit's address");
        const int taken = log.indexOf(QStringLiteral("Live datagrams taken from %1 port %2 instead of port %3")
                                          .arg(UNIT)
                                          .arg(FORGED_PORT)
                                          .arg(UnitPort())
                                          .toUtf8());
        QVERIFY2(warned >= 0 && taken > warned, log.constData());
    }
};

KX_TEST_GUI_MAIN(TestLiveSenderAtUnitAddress)
#include "tst_LiveSenderAtUnitAddress.moc"
