#include "core/CMSettingsWriter.h"
#include "core/tests/SettingsWriteStall.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

// An exit lets the instance lock go after a bounded wait for a stalled
// settings disk. The write still waiting there must not replace the file
// that a start which took the lock meanwhile has written; with no such
// start, it still lands.
class TestLateSettingsWrite : public QObject
{
    Q_OBJECT

private:
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Another start's write: a new file under the settings' name.
    static bool ReplaceFile(const QString& path, const QByteArray& bytes)
    {
        const QString temp = path + ".other";
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            return false;
        }
        f.close();
        return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
    }

private slots:
    void cleanup() { CMSettingsWriter::SetStepHook(nullptr); }

    void lateWriteAfterTheLockIsLetGo_data()
    {
        QTest::addColumn<bool>("otherStartWrote");
        QTest::newRow("another start wrote the file meanwhile") << true;
        QTest::newRow("no other start") << false;
    }

    void lateWriteAfterTheLockIsLetGo()
    {
        QFETCH(bool, otherStartWrote);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ini = dir.filePath("KXM9Viewer.ini");
        QVERIFY(ReplaceFile(ini, "[Common]\nkey=before\n"));

        SettingsWriteStall stall;
        const auto release = [&stall]() { stall.Release(); };
        const auto releaseAtEnd = qScopeGuard(release);

        auto writer = std::make_unique<CMSettingsWriter>(ini);
        writer->PutValues({{"Common/key", "ours"}});
        // The exit's bounded wait: the disk holds the write.
        QVERIFY(!writer->Flush(0));
        QTRY_VERIFY_WITH_TIMEOUT(stall.Reached(), KX_AWAIT_MSEC);
        writer->LetGo();
        const QByteArray theirs = "[Common]\nkey=theirs\n";
        if (otherStartWrote) {
            QVERIFY(ReplaceFile(ini, theirs));
        }
        release();
        // Ends once every pending write has ended.
        writer.reset();

        const QByteArray after = ReadFile(ini);
        if (otherStartWrote) {
            QCOMPARE(after, theirs);
        } else {
            QVERIFY2(after.contains("key=ours"), after.constData());
        }
        QCOMPARE(QDir(dir.path()).entryList({"KXM9Viewer.ini.*"}, QDir::Files), QStringList());
    }
};

KX_TEST_GUILESS_MAIN(TestLateSettingsWrite)
#include "tst_LateSettingsWrite.moc"
