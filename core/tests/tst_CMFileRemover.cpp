#include "core/CMFileRemover.h"
#include "core/CMLog.h"
#include "core/CMThreadOwner.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPathGate.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

// Removals off the window's thread.
class TestCMFileRemover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    // Files are removed in the order asked, each reported once; a path
    // under way is not queued again; a remover that ends while the disk
    // holds a removal does not wait for it, and the removal still happens.
    void fileRemoverNeverWaitsForTheDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        KxPathGate gate([](const QString& path) { return path.endsWith("c.jpg"); });
        CMFileRemover::SetHook(gate.Hook());
        const auto unhook = qScopeGuard([&]() {
            gate.Release();
            CMFileRemover::SetHook(nullptr);
        });
        std::unique_ptr<CMFileRemover> remover(new CMFileRemover());
        QSignalSpy removed(remover.get(), &CMFileRemover::Removed);
        QVERIFY(remover->Remove(dir.filePath("a.jpg")));
        QVERIFY(remover->Remove(dir.filePath("missing.jpg")));
        QVERIFY(!remover->Remove(dir.filePath("a.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 2, KX_AWAIT_MSEC);
        QCOMPARE(removed.at(0).at(0).toString(), dir.filePath("a.jpg"));
        QCOMPARE(removed.at(0).at(1).toBool(), true);
        QCOMPARE(removed.at(1).at(1).toBool(), false);
        QCOMPARE(removed.at(1).at(2).toInt(), ENOENT);
        QVERIFY(!QFile::exists(dir.filePath("a.jpg")));

        QVERIFY(remover->Remove(dir.filePath("b.jpg")));
        QVERIFY(remover->Remove(dir.filePath("c.jpg")));
        QTRY_VERIFY_WITH_TIMEOUT(gate.Started().contains("c.jpg"), KX_AWAIT_MSEC);
        QVERIFY(remover->IsUnderWay(dir.filePath("c.jpg")));
        // An end that waited for the held removal would never return here.
        remover.reset();
        QVERIFY(QFile::exists(dir.filePath("c.jpg")));
        // Left to finish, still one an abrupt end waits for.
        QVERIFY(CMThreadOwner::Running().contains(QStringLiteral("file remover")));
        gate.Release();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir.filePath("c.jpg")), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(!CMThreadOwner::Running().contains(QStringLiteral("file remover")), KX_AWAIT_MSEC);
        QCOMPARE(gate.Started(), QStringList({"a.jpg", "missing.jpg", "b.jpg", "c.jpg"}));
    }
};

KX_TEST_GUILESS_MAIN(TestCMFileRemover)
#include "tst_CMFileRemover.moc"
