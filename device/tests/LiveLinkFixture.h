#pragma once

#include "core/CMScramble.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"

#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>

#include <memory>

// A simulated unit on a loopback address of its own (user "op", no
// password) and the viewer's side of the live link: the control connection,
// the reassembly and the datagram receiver, made and ended in the live
// view's order.
class LiveLinkFixture
{
public:
    // A unit with small frames that it sends only when asked.
    static CMSimUnitConfig Config(const QString& unit)
    {
        CMSimUnitConfig config;
        config.address = QHostAddress(unit);
        config.strUserID = QStringLiteral("op");
        config.live.dFps = 0;
        config.live.iWidth = 96;
        config.live.iHeight = 64;
        config.live.iHeartbeatMsec = 0;
        return config;
    }

    bool Start(const CMSimUnitConfig& config)
    {
        m_strUnit = config.address.toString();
        sim.reset(new CMSimUnit(config));
        if (!sim->Start()) {
            return false;
        }
        conn.reset(new CMTcpConnectionApl(nullptr));
        rebuild.reset(new CMRebuildImage(nullptr));
        udp.reset(new CMUdpReceiver(nullptr, rebuild.get()));
        conn->SetRebuildImageInstance(rebuild.get());
        return true;
    }

    // receiver: the test object, whose queued calls from the ended
    // reassembly thread must not reach the next test function.
    void Stop(QObject* receiver)
    {
        udp.reset();
        rebuild.reset();
        conn.reset();
        sim.reset();
        QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
    }

    // Logs in; the answer's arguments (granted, live address, live port)
    // in answer. False unless granted.
    bool LogIn(QVariantList* answer = nullptr)
    {
        QSignalSpy login(conn.get(), &CMTcpConnectionApl::RecvLoginRes);
        conn->TCPConnect(m_strUnit, 12103);
        conn->SendLoginReq(ScrambleString("op"), ScrambleString(""), false);
        if (!login.wait(KX_AWAIT_MSEC) || !login.at(0).at(0).toBool()) {
            return false;
        }
        if (answer != nullptr) {
            *answer = login.at(0);
        }
        return true;
    }

    // Logs in and binds the live port the unit announced, on the address
    // that carries the control connection.
    bool LogInAndBind()
    {
        QVariantList answer;
        return LogIn(&answer) && udp->UdpConnect(answer.at(1).toString(), answer.at(2).toInt(), conn->LocalAddress());
    }

    QImage Shown() const
    {
        QImage image;
        rebuild->GetImage(image);
        return image;
    }

    std::unique_ptr<CMSimUnit> sim;
    std::unique_ptr<CMTcpConnectionApl> conn;
    std::unique_ptr<CMRebuildImage> rebuild;
    std::unique_ptr<CMUdpReceiver> udp;

private:
    QString m_strUnit;
};
