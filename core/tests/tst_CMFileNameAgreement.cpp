/*
 * Checks how saved file names are built: an identifier taken from network addresses, then a
 * two-letter counter, then an eight-digit number. Each data slot feeds rows to one comparing slot.
 * Constructing with identifier, counter and number and then calling MakeFileName gives the current
 * name, and NextFileName gives the one after it. Stored parts that cannot be used are dropped or
 * replaced before any name is made. The last slot goes through the process-wide status manager and
 * calls InitData before storing the value it tests.
 */
#include "core/CMFileNameAgreement.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QFile>

// Names of saved files: identifier, counter letters and number.
class TestCMFileNameAgreement : public QObject
{
    Q_OBJECT

private slots:
    // The log must be set up before any slot checks text through KxLogText.
    void initTestCase() { EnsureLogInitialized(); }

    // Each row gives a list of addresses and the identifier expected. The first address that is
    // neither empty nor all zero is used, one letter per part, so the second row skips two entries
    // and ignores the later usable one. A part that is not hex gives Z, and with no usable address
    // the identifier is empty.
    void identifierFromAddresses_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("worked example") << QStringList{"00:1B:21:3A:4F:5C"} << "ABHGBO";
        QTest::newRow("empty and all-zero skipped")
            << QStringList{"", "00:00:00:00:00:00", "00:1B:21:3A:4F:5C", "01:02:03:04:05:06"} << "ABHGBO";
        QTest::newRow("unreadable part is Z") << QStringList{"0G:01:02:03:04:05"} << "ZBCDEF";
        QTest::newRow("five zero parts still count") << QStringList{"00:00:00:00:00:01"} << "AAAAAB";
        QTest::newRow("none usable") << QStringList{"", "00:00:00:00:00:00"} << "";
    }

    void identifierFromAddresses()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, identifier);
        QCOMPARE(CMFileNameAgreement::IdentifierFromAddresses(addresses), identifier);
    }

    // Names are identifier, counter and an eight-digit zero-padded number. The number steps by
    // one, and past 99999999 it goes back to 0 while the counter advances right letter first, so
    // AZ becomes BA and ZZ wraps to AA. A counter that is not two letters shows as AA. Lowercase
    // letters survive a plain step, but a carry rebuilds the counter from AA. A nine-digit number
    // is printed whole and still carries.
    void nextFileName_data()
    {
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << "AA" << 0 << "ABHGBOAA00000000" << "ABHGBOAA00000001";
        QTest::newRow("letter carry") << "AA" << 99999999 << "ABHGBOAA99999999" << "ABHGBOAB00000000";
        QTest::newRow("second letter carry") << "AZ" << 99999999 << "ABHGBOAZ99999999" << "ABHGBOBA00000000";
        QTest::newRow("wrap around") << "ZZ" << 99999999 << "ABHGBOZZ99999999" << "ABHGBOAA00000000";
        QTest::newRow("bad counter text") << "A" << 5 << "ABHGBOAA00000005" << "ABHGBOAA00000006";
        QTest::newRow("small letters kept") << "ab" << 7 << "ABHGBOab00000007" << "ABHGBOab00000008";
        QTest::newRow("small letters rebuilt at carry") << "ab" << 99999999 << "ABHGBOab99999999"
                                                        << "ABHGBOAA00000000";
        QTest::newRow("oversized number") << "AA" << 123456789 << "ABHGBOAA123456789" << "ABHGBOAB00000000";
    }

    void nextFileName()
    {
        QFETCH(QString, counter);
        QFETCH(int, number);
        QFETCH(QString, current);
        QFETCH(QString, next);
        // The identifier stays fixed across the step; only the counter and number change.
        CMFileNameAgreement names("ABHGBO", counter, number);
        QCOMPARE(names.MakeFileName(), current);
        QCOMPARE(names.NextFileName(), next);
    }

    void initFileName()
    {
        // A 16-character name splits into 6 identifier, 2 counter and 8 number characters, so
        // making it again gives the same text.
        CMFileNameAgreement parsed(QString("QWERTYCD00000042"));
        QCOMPARE(parsed.MakeFileName(), QString("QWERTYCD00000042"));
        CMFileNameAgreement bad;
        // Text too short to split is refused, and the log line quotes the text.
        QVERIFY(!bad.SetInitFileName("SHORT"));
        QVERIFY(KxLogText().contains("fileName Error SHORT"));
        // A null identifier leaves the name as just counter and number.
        CMFileNameAgreement noIdentifier(QString(), "AA", 0);
        QCOMPARE(noIdentifier.MakeFileName(), QString("AA00000000"));
    }

    // Stored parts that could not start a plain file name are not taken.
    void storedNamePartsRefused_data()
    {
        // The rows show the fallbacks. An identifier containing a slash, or longer than 32
        // characters, is dropped whole. A counter with a dot or slash becomes AA. A negative
        // number becomes 0.
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder in identifier") << "AB/../CD" << "AA" << 1 << "AA00000001";
        QTest::newRow("identifier too long") << QString(33, 'A') << "AA" << 1 << "AA00000001";
        QTest::newRow("longest identifier") << QString(32, 'A') << "AA" << 1 << QString(32, 'A') + "AA00000001";
        QTest::newRow("dot in counter") << "ABHGBO" << ".." << 1 << "ABHGBOAA00000001";
        QTest::newRow("slash in counter") << "ABHGBO" << "A/" << 1 << "ABHGBOAA00000001";
        QTest::newRow("negative number") << "ABHGBO" << "AB" << -5 << "ABHGBOAB00000000";
    }

    void storedNamePartsRefused()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, counter);
        QFETCH(int, number);
        QFETCH(QString, name);
        CMFileNameAgreement names(identifier, counter, number);
        QCOMPARE(names.MakeFileName(), name);
    }

    // A stored identifier that is refused is made anew, as on a first start.
    void storedIdentifierRefusedAtStart()
    {
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->InitData();
        // The identifier is stored without saving (false), so Initialize reads it the way it would
        // at a start.
        status->SetValue(STATUS_FILENAME_APP_IDENTIFIER, QStringLiteral("ab/cd"), false);
        CMFileNameAgreement names;
        names.Initialize(status);
        // The refused text must not begin the name; the name is printed if the check fails.
        QVERIFY2(!names.MakeFileName().startsWith("ab/cd"), qPrintable(names.MakeFileName()));
        QVERIFY(KxLogText().contains("File name identifier refused [ab/cd], a new one is made"));
        // Either the new identifier was written back to the status, or none could be made because
        // no network interface was found, which the log then records.
        QVERIFY(status->GetValue(STATUS_FILENAME_APP_IDENTIFIER).toString() != QStringLiteral("ab/cd") ||
                KxLogText().contains("Not Found Network Interface."));
    }
};

KX_TEST_GUILESS_MAIN(TestCMFileNameAgreement)
#include "tst_CMFileNameAgreement.moc"
