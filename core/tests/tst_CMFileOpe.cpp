/*
 * Checks that ChangeTimeStamp sets a file's modification time. It must report failure, with a
 * matching log line, for an empty path, a missing file and an invalid time.
 */
#include "core/CMFileOpe.h"
#include "core/CMLog.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// A saved file's time.
class TestCMFileOpe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void changeTimeStamp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.Jpg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // Whole seconds in local time, so the exact comparison with lastModified is not upset by
        // sub-second precision.
        const QDateTime when(QDate(2020, 5, 17), QTime(8, 30, 15), Qt::LocalTime);
        QVERIFY(CMFileOpe::ChangeTimeStamp(path, when));
        QCOMPARE(QFileInfo(path).lastModified(), when);

        QVERIFY(!CMFileOpe::ChangeTimeStamp(QString(), when));
        QVERIFY(!CMFileOpe::ChangeTimeStamp(dir.filePath("missing.Jpg"), when));
        const QString log = KxLogText();
        QVERIFY(log.contains("File Name Error"));
        QVERIFY(log.contains("Not Exist File Open[" + dir.filePath("missing.Jpg") + "]"));

        // The file opens but its times cannot be set: the line says so.
        QVERIFY(!CMFileOpe::ChangeTimeStamp(path, QDateTime()));
        const QString after = KxLogText();
        QVERIFY(after.contains("File Time Set Error[" + path + "]"));
        QVERIFY(!after.contains("Not Exist File Open[" + path + "]"));
        // The failed call leaves the time set earlier in place.
        QCOMPARE(QFileInfo(path).lastModified(), when);
    }
};

KX_TEST_GUILESS_MAIN(TestCMFileOpe)
#include "tst_CMFileOpe.moc"
