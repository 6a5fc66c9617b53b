/*
 * Checks which message the error table shows for a set of display groups and raised codes, and
 * that codes and indexes outside the table are logged and ignored, reading the log through
 * KxLogText.
 */
#include "core/CMErrorInfo.h"
#include "core/CMLog.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QFile>

// The error table: which message shows, and codes it does not know.
class TestCMErrorInfo : public QObject
{
    Q_OBJECT

private slots:
    // The log must be ready before the unknown-code test looks for its lines.
    void initTestCase() { EnsureLogInitialized(); }

    void errorDisplayMessage_data()
    {
        QTest::addColumn<QList<int>>("groups");
        QTest::addColumn<QList<int>>("raised");
        QTest::addColumn<QString>("shown");
        // Rows: the groups to enable, the codes to raise and the message expected; an empty
        // message means IsOccurDisplayGroup must be false.
        QTest::newRow("nothing raised") << QList<int>{0, 1, 2, 3} << QList<int>{} << "";
        QTest::newRow("no display groups") << QList<int>{} << QList<int>{1} << "";
        QTest::newRow("group order decides") << QList<int>{0, 1, 2, 3} << QList<int>{10, 5} << "Connecting KX-M9...";
        QTest::newRow("table order within group") << QList<int>{3} << QList<int>{10, 9} << "No Image";
        QTest::newRow("code 8 only where group 4 shows") << QList<int>{0, 1, 2, 3} << QList<int>{8} << "";
        QTest::newRow("code 8 on local folder") << QList<int>{4, 0} << QList<int>{8} << "No Image";
        QTest::newRow("code 9 needs group 3") << QList<int>{4, 0} << QList<int>{9} << "";
        QTest::newRow("all raised") << QList<int>{2, 1} << QList<int>{11} << "Connecting KX-M9...";
        QTest::newRow("group 0 matches nothing") << QList<int>{0} << QList<int>{11} << "";
    }

    void errorDisplayMessage()
    {
        QFETCH(QList<int>, groups);
        QFETCH(QList<int>, raised);
        QFETCH(QString, shown);
        CMErrorInfo info;
        // Cleared first so that only the row's groups count, whatever the constructor enables.
        info.ClearDisplayGroups();
        for (int g : groups) {
            info.AddDisplayGroup(g);
        }
        for (int code : raised) {
            info.SetOccur(static_cast<EN_ERROR_INFO_DETAIL>(code));
        }
        QCOMPARE(info.GetDisplayMessage(), shown);
        QCOMPARE(info.IsOccurDisplayGroup(), !shown.isEmpty());
    }

    void errorReleaseAndUnknownCodes()
    {
        CMErrorInfo info;
        for (int g : {0, 1, 2, 3}) {
            info.AddDisplayGroup(g);
        }
        info.SetOccur(ERROR_INFO_DETAIL_TCP_CONNECTING);
        info.SetOccur(ERROR_INFO_DETAIL_RECEIVING);
        QCOMPARE(info.GetDisplayMessage(), QString("Connecting KX-M9..."));
        // Once the connecting entry is released, the receiving entry, still raised, becomes the
        // message.
        info.Release(ERROR_INFO_DETAIL_TCP_CONNECTING);
        QCOMPARE(info.GetDisplayMessage(), QString("Recieving..."));
        info.ReleaseGroup(CMErrorInfo::GROUP_ANY); // no entry has group 5
        // Receiving is still raised, because the group release matched nothing.
        QVERIFY(info.IsOccurGroup(3));
        info.Release(ERROR_INFO_DETAIL_ALL);
        QVERIFY(!info.IsOccurGroup(CMErrorInfo::GROUP_ANY));
        QCOMPARE(info.GetOccurIndex(CMErrorInfo::GROUP_ANY), -1);

        // One past CAPTURE_LINK_LOST, outside the table like code 0 and index 99. Each must be
        // logged and must raise nothing.
        const int pastLast = ERROR_INFO_DETAIL_CAPTURE_LINK_LOST + 1;
        info.SetOccurStatus(static_cast<EN_ERROR_INFO_DETAIL>(pastLast), true);
        info.SetOccurStatus(static_cast<EN_ERROR_INFO_DETAIL>(0), true);
        info.SetOccurStatusIndex(99, true);
        QVERIFY(!info.IsOccurGroup(CMErrorInfo::GROUP_ANY));
        // The checks use the log text, because out-of-range input is reported there and has no
        // other visible effect.
        const QString log = KxLogText();
        QVERIFY(log.contains(QStringLiteral("Unknown Error Code[%1]").arg(pastLast)));
        QVERIFY(log.contains("Unknown Error Code[0]"));
        QVERIFY(log.contains("Index Error [99]"));
        QCOMPARE(info.GetCodeMessage(8), QString("No Image"));
        QCOMPARE(info.GetCodeMessage(42), QString("Unknown Mssage Code[42]"));
    }
};

KX_TEST_GUILESS_MAIN(TestCMErrorInfo)
#include "tst_CMErrorInfo.moc"
