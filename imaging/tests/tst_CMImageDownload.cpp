#include "core/CMCommonDef.h"
#include "imaging/CMImageDownload.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

// The download job in its own thread against the simulated unit: progress,
// one result per run, the wait per file, stopping and saving.
class TestCMImageDownload : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    std::unique_ptr<ImagingTest::SimLink> m_Link;
    QThread m_Thread;
    CMImageDownload* m_pJob = nullptr;
    QSet<QString> m_Swallow;   // answers the "dialog" does not hand on
    QList<QPair<int, QString> > m_Progress;
    QList<QPair<int, QString> > m_Results;

    QString LocalDir() const { return m_Dir.path() + QStringLiteral("/local"); }
    QString UnitDir() const { return m_Dir.path() + QStringLiteral("/unit"); }
    QStringList Saved() const { return QDir(LocalDir()).entryList(QDir::Files, QDir::Name); }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the job over names and waits for its result.
    bool Run(const QStringList& names, int timeoutMsec = 5000)
    {
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent(names);
        QElapsedTimer timer;
        timer.start();
        while (m_Results.isEmpty() && timer.elapsed() < timeoutMsec) {
            QTest::qWait(10);
        }
        return !m_Results.isEmpty();
    }

private slots:
    void initTestCase()
    {
        ImagingTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        QVERIFY(CMSimStorage::GenerateSampleImages(UnitDir(), 3));
        QVERIFY(QDir().mkpath(LocalDir()));
        ImagingTest::Status()->InitData();
        ImagingTest::Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL, false);
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, LocalDir(), false);

        m_Link.reset(new ImagingTest::SimLink(QStringLiteral("127.0.0.51"), UnitDir()));
        QVERIFY(m_Link->Start());

        m_pJob = new CMImageDownload(nullptr, m_Link->connection.get());
        m_pJob->moveToThread(&m_Thread);
        connect(m_Link->connection.get(), &CMTcpConnectionApl::RecvDownloadRes, this,
                [this](QString path, bool enable, QDateTime stamp, QByteArray data) {
                    if (!m_Swallow.contains(path)) {
                        m_pJob->OnRecvDownloadRes(path, enable, stamp, data);
                    }
                });
        connect(m_pJob, &CMDataTransferBase::DownloadProcessEvent, this,
                [this](int count, QString name) { m_Progress.append(qMakePair(count, name)); });
        connect(m_pJob, &CMDataTransferBase::ResultDownloadEvent, this,
                [this](int result, QString name) { m_Results.append(qMakePair(result, name)); });
        m_Thread.start();
    }

    void cleanupTestCase()
    {
        m_pJob->OnStopImageDownload();
        m_Thread.quit();
        m_Thread.wait();
        delete m_pJob;
        m_Link.reset();
    }

    void cleanup()
    {
        m_Swallow.clear();
        m_pJob->SetDownloadWaitMsec(CMImageDownload::DOWNLOAD_WAIT_MSEC);
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, LocalDir(), false);
    }

    void emptyList()
    {
        QVERIFY(Run({}));
        QVERIFY(m_Progress.isEmpty());
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{1, QString()}}));
    }

    void downloadsEveryFile()
    {
        const QStringList before = Saved();
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0002.tif"}));
        QCOMPARE(m_Progress, (QList<QPair<int, QString> >{{1, "?IMG_0001.jpg"}, {2, "?IMG_0002.tif"}}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{1, QString()}}));
        const QStringList saved = Saved();
        QCOMPARE(saved.size(), before.size() + 2);
        QStringList added;
        for (const QString& name : saved) {
            if (!before.contains(name)) {
                added << name;
            }
        }
        QCOMPARE(added.size(), 2);
        QVERIFY(added.at(0).endsWith(".jpg"));
        QVERIFY(added.at(1).endsWith(".tif"));
        QCOMPARE(ReadFile(LocalDir() + "/" + added.at(0)), ReadFile(UnitDir() + "/IMG_0001.jpg"));
        QCOMPARE(ReadFile(LocalDir() + "/" + added.at(1)), ReadFile(UnitDir() + "/IMG_0002.tif"));
    }

    void missingFileEndsTheRun()
    {
        const int before = Saved().size();
        QVERIFY(Run({"?IMG_0001.jpg", "?gone.jpg", "?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{2, "?gone.jpg"}}));
        QCOMPARE(m_Progress.size(), 2);
        QCOMPARE(Saved().size(), before + 1);
    }

    void noAnswerTimesOut()
    {
        m_pJob->SetDownloadWaitMsec(400);
        m_Swallow = {QStringLiteral("Internal/IMG_0001.jpg")};
        const int requests = m_Link->Requests(KIND_DOWNLOAD_REQ);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0003.jpg"}));
        QVERIFY(timer.elapsed() >= 400);
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{3, "?IMG_0001.jpg"}}));
        QTest::qWait(100);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 1);
    }

    void stopWhileWaiting()
    {
        m_pJob->SetDownloadWaitMsec(8000);
        m_Swallow = {QStringLiteral("Internal/IMG_0002.tif")};
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"});
        QTRY_COMPARE(m_Progress.size(), 2);
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        m_pJob->OnStopImageDownload();
        QTRY_COMPARE_WITH_TIMEOUT(m_Results.size(), 1, 4000);
        QVERIFY(timer.elapsed() < 4000);
        QCOMPARE(m_Results.first(), qMakePair(4, QStringLiteral("?IMG_0002.tif")));
        QCOMPARE(m_Progress.size(), 2);
    }

    void stopBeforeTheRunBeginsIsKept()
    {
        const int requests = m_Link->Requests(KIND_DOWNLOAD_REQ);
        m_pJob->OnStopImageDownload();
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{4, "?IMG_0001.jpg"}}));
        QVERIFY(m_Progress.isEmpty());
        QTest::qWait(50);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests);
        // Used up: the next run goes through.
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results.first().first, 1);
    }

    void fileThatCannotBeSavedIsAnError()
    {
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path() + "/missing", false);
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{2, "?IMG_0001.jpg"}}));
        QVERIFY(!QFile::exists(m_Dir.path() + "/missing"));
    }

    void lateAnswerIsStillSaved()
    {
        const int before = Saved().size();
        m_pJob->OnRecvDownloadRes(QStringLiteral("Internal/IMG_0003.jpg"), true, QDateTime::currentDateTime(),
                                  ReadFile(UnitDir() + "/IMG_0003.jpg"));
        QCOMPARE(Saved().size(), before + 1);
        // The next run waits for its own answer again.
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{1, QString()}}));
        QCOMPARE(Saved().size(), before + 2);
    }
};

KX_TEST_GUI_MAIN(TestCMImageDownload)
#include "tst_CMImageDownload.moc"
