// The frozen disk thaws by itself after its time, also when the test's other
// threads read the environment and allocate all the while, as the program's
// threads do. Skipped where the machine cannot mount one (not root, no loop
// devices).
#include "testsupport/KxAwait.h"
#include "testsupport/KxFrozenDisk.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Runs `work` on a thread of its own; true once it has ended, false when it
// is still blocked after the hang guard (it is then left behind).
template <typename Work>
bool EndsOnItsOwn(Work work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([work, done]() {
        work();
        done->store(true);
    }).detach();
    return QTest::qWaitFor([&done]() { return done->load(); }, KX_AWAIT_MSEC);
}
}

class TestKxFrozenDisk : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    std::unique_ptr<KxFrozenDisk> m_pDisk;

    QString Folder() const { return m_Dir.path() + QStringLiteral("/disk"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Dir.isValid());
        m_pDisk.reset(new KxFrozenDisk(Folder()));
        QString why;
        if (!m_pDisk->Mount(&why)) {
            QSKIP(qPrintable(why));
        }
    }

    void cleanupTestCase() { m_pDisk.reset(); }

    void thawsWhileOtherThreadsUseTheEnvironment()
    {
        for (int round = 0; round < 10; ++round) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> busy;
            for (int i = 0; i < 2; ++i) {
                busy.emplace_back([&stop, i]() {
                    while (!stop.load()) {
                        qgetenv("PATH");
                        delete[] new char[size_t(1) << (4 + i * 12)];
                    }
                });
            }
            // Shared with the freezing thread, which outlives this round when it hangs.
            auto frozen = std::make_shared<std::pair<bool, QString>>(false, QString());
            KxFrozenDisk* disk = m_pDisk.get();
            const bool returned = EndsOnItsOwn([disk, frozen]() { frozen->first = disk->FreezeFor(1, &frozen->second); });
            stop = true;
            for (std::thread& thread : busy) {
                thread.join();
            }
            QVERIFY2(returned, qPrintable(QStringLiteral("round %1: freezing did not return").arg(round)));
            QVERIFY2(frozen->first, qPrintable(frozen->second));
            const QString name = Folder() + QStringLiteral("/round%1").arg(round);
            QVERIFY2(EndsOnItsOwn([name]() {
                         QFile file(name);
                         if (file.open(QIODevice::WriteOnly)) {
                             file.write("thawed");
                         }
                     }),
                     qPrintable(QStringLiteral("round %1: the disk did not thaw").arg(round)));
            QFile written(name);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), QByteArray("thawed"));
        }
    }
};

KX_TEST_GUILESS_MAIN(TestKxFrozenDisk)
#include "tst_KxFrozenDisk.moc"
