/*
 * Starts a CMSimUnit in-process for each row, with a fixed user and the row's password. It logs in
 * through CMTcpConnectionApl with both credentials passed through ScrambleString, and checks the
 * grant reported by the signal against the connection's own authentication state. The rows probe
 * characters around which scrambling and comparison could go wrong, from spaces to non-ASCII text.
 */
#include "core/CMScramble.h"
#include "device/CMTcpConnectionApl.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QSignalSpy>

namespace {

const QString UNIT = QStringLiteral("127.0.0.110");

} // namespace

// Credentials through the scrambler, the control connection and the
// simulated unit: every typed character counts.
class TestScrambledLogin : public QObject
{
    Q_OBJECT
private slots:
    void login_data();
    void login();
};

void TestScrambledLogin::login_data()
{
    QTest::addColumn<QString>("unitPassword");
    QTest::addColumn<QString>("viewerPassword");
    QTest::addColumn<bool>("granted");
    QTest::newRow("same with Z") << "secretZ-unit" << "secretZ-unit" << true;
    QTest::newRow("differs after Z") << "secretZ-unit" << "secretZ-WRONG" << false;
    QTest::newRow("leading Z against empty") << "Zpass" << "" << false;
    QTest::newRow("differs after space") << "open sesame" << "open sesamX" << false;
    // Non-ASCII Latin-1 characters on both sides must still match.
    QTest::newRow("latin1 sign") << QString::fromLatin1("pw\xa7\xe9") << QString::fromLatin1("pw\xa7\xe9") << true;
    // A character outside Latin-1 must not end up equal to a plain letter.
    QTest::newRow("euro is no e") << "pwe" << QString::fromUtf8("pw\u20ac") << false;
}

void TestScrambledLogin::login()
{
    QFETCH(QString, unitPassword);
    QFETCH(QString, viewerPassword);
    QFETCH(bool, granted);

    CMSimUnitConfig config;
    config.address = QHostAddress(UNIT);
    config.strUserID = QStringLiteral("ZZ-top");
    config.strPassword = unitPassword;
    config.bLiveOnLogin = false;
    CMSimUnit sim(config);
    // On a failed start, ErrorString is shown as the failure message.
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));

    CMTcpConnectionApl conn(nullptr);
    QSignalSpy login(&conn, &CMTcpConnectionApl::RecvLoginRes);
    conn.TCPConnect(UNIT, 12103);
    QVERIFY(conn.IsConnected());
    conn.SendLoginReq(ScrambleString("ZZ-top"), ScrambleString(viewerPassword), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QCOMPARE(login.at(0).at(0).toBool(), granted);
    // The connection's stored authentication must agree with what the login signal reported.
    QCOMPARE(conn.GetAuthentication(), granted);
}

KX_TEST_GUILESS_MAIN(TestScrambledLogin)
#include "tst_ScrambledLogin.moc"
