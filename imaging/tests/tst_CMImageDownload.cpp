#include "core/CMCommonDef.h"
#include "imaging/CMImageDownload.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
    bool m_bTwice = false;     // the "dialog" hands every answer on twice
    struct Answer
    {
        QString path;
        bool enable;
        QDateTime stamp;
        QByteArray data;
    };
    QList<Answer> m_Held;      // the swallowed answers, to hand on later

    void HandOn(const Answer& answer)
    {
        m_pJob->OnRecvDownloadRes(answer.path, answer.enable, answer.stamp, answer.data);
    }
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
    bool Run(const QStringList& names, int timeoutMsec = KX_AWAIT_MSEC)
    {
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent(names);
        return QTest::qWaitFor([this]() { return !m_Results.isEmpty(); }, timeoutMsec);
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
                    const Answer answer{path, enable, stamp, data};
                    if (m_Swallow.contains(path)) {
                        m_Held.append(answer);
                        return;
                    }
                    HandOn(answer);
                    if (m_bTwice) {
                        HandOn(answer);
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
        m_Held.clear();
        m_bTwice = false;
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
        // The next run's request is answered, so the unit has seen every
        // request sent before it on the link: the run ended at the time-out.
        m_pJob->SetDownloadWaitMsec(CMImageDownload::DOWNLOAD_WAIT_MSEC);
        m_Swallow.clear();
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results.first().first, 1);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 2);
    }

    void stopWhileWaiting()
    {
        // Far longer than the hang guard below: only the stop ends the wait.
        m_pJob->SetDownloadWaitMsec(120000);
        m_Swallow = {QStringLiteral("Internal/IMG_0002.tif")};
        m_Progress.clear();
        m_Results.clear();
        const int requests = m_Link->Requests(KIND_DOWNLOAD_REQ);
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Progress.size(), 2, KX_AWAIT_MSEC);
        // The second picture is asked for: the run waits for its answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 2, KX_AWAIT_MSEC);
        m_pJob->OnStopImageDownload();
        QTRY_COMPARE_WITH_TIMEOUT(m_Results.size(), 1, KX_AWAIT_MSEC);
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
        // Used up: the next run goes through. Its request is answered, so
        // the unit has seen every request sent before it: only this one.
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results.first().first, 1);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 1);
    }

    // A stop that lands after the run checked the flag and before the wait
    // is reset (here: from the progress signal, in the job's thread) still
    // ends the run at once: no request, no wait.
    void stopBeforeTheResetIsKept()
    {
        m_pJob->SetDownloadWaitMsec(120000);
        const int requests = m_Link->Requests(KIND_DOWNLOAD_REQ);
        CMImageDownload* job = m_pJob;
        const QMetaObject::Connection stopper = connect(
            m_pJob, &CMDataTransferBase::DownloadProcessEvent, m_pJob, [job]() { job->OnStopImageDownload(); },
            Qt::DirectConnection);
        const bool ended = Run({"?IMG_0001.jpg", "?IMG_0003.jpg"});
        disconnect(stopper);
        if (!ended) {
            // Let the stuck run go before failing.
            m_pJob->OnStopImageDownload();
            QTRY_VERIFY_WITH_TIMEOUT(!m_Results.isEmpty(), 130000);
        }
        QVERIFY(ended);
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{4, "?IMG_0001.jpg"}}));
        // The next run's answered request shows the unit every request sent
        // before it: the stopped run sent none.
        m_pJob->SetDownloadWaitMsec(CMImageDownload::DOWNLOAD_WAIT_MSEC);
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results.first().first, 1);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 1);
    }

    void fileThatCannotBeSavedIsAnError()
    {
        // A missing folder is made; one under a file cannot be.
        QFile blocker(m_Dir.path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path() + "/blocker/missing", false);
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{2, "?IMG_0001.jpg"}}));
        QCOMPARE(QFileInfo(m_Dir.path() + "/blocker").size(), 0);
        QVERIFY(blocker.remove());
    }

    // The answer of a stopped download comes after the stop: nothing saved,
    // neither then nor by the next run.
    void lateAnswerAfterStopIsDropped()
    {
        m_pJob->SetDownloadWaitMsec(8000);
        m_Swallow = {QStringLiteral("Internal/IMG_0002.tif")};
        const QStringList before = Saved();
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Held.size(), 1, KX_AWAIT_MSEC);
        m_pJob->OnStopImageDownload();
        QTRY_COMPARE_WITH_TIMEOUT(m_Results.size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Results.first().first, 4);
        QCOMPARE(Saved().size(), before.size() + 1);
        HandOn(m_Held.first());
        QCOMPARE(Saved().size(), before.size() + 1);
        // Nor does the next run take it for its own file.
        m_Swallow = {QStringLiteral("Internal/IMG_0003.jpg")};
        m_pJob->SetDownloadWaitMsec(1000);
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Held.size(), 2, KX_AWAIT_MSEC);
        HandOn(m_Held.first());
        QTRY_COMPARE_WITH_TIMEOUT(m_Results.size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Results.first(), qMakePair(3, QStringLiteral("?IMG_0003.jpg")));
        QCOMPARE(Saved().size(), before.size() + 1);
    }

    // The unit drops the link while the job waits for a file: the wait ends
    // at once with the lost link and the file (not a time-out 30 s later).
    void linkDropEndsTheWait()
    {
        m_pJob->SetDownloadWaitMsec(120000);
        m_Swallow = {QStringLiteral("Internal/IMG_0002.tif")};
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Held.size(), 1, KX_AWAIT_MSEC);
        m_Link->unit->CloseClient();
        const bool ended = QTest::qWaitFor([this]() { return !m_Results.isEmpty(); }, KX_AWAIT_MSEC);
        if (!ended) {
            m_pJob->OnStopImageDownload();
            QTRY_VERIFY_WITH_TIMEOUT(!m_Results.isEmpty(), KX_AWAIT_MSEC);
        }
        QVERIFY(m_Link->LogIn());
        QVERIFY(ended);
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{CMImageDownload::RESULT_LINK_LOST, "?IMG_0002.tif"}}));
        QCOMPARE(m_Progress.size(), 2);
    }

    // Without a log-in the request is never sent: the run fails at once on
    // the first file instead of waiting for an answer that cannot come.
    void requestThatCannotBeSentFails()
    {
        m_pJob->SetDownloadWaitMsec(120000);
        const int requests = m_Link->Requests(KIND_DOWNLOAD_REQ);
        m_Link->connection->SetAuthentication(false);
        const bool ended = Run({"?IMG_0001.jpg", "?IMG_0003.jpg"});
        if (!ended) {
            m_pJob->OnStopImageDownload();
            QTRY_VERIFY_WITH_TIMEOUT(!m_Results.isEmpty(), KX_AWAIT_MSEC);
        }
        m_Link->connection->SetAuthentication(true);
        QVERIFY(ended);
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{CMImageDownload::RESULT_LINK_LOST, "?IMG_0001.jpg"}}));
        // Logged in again, the next run goes through. Its request is answered,
        // so the unit has seen every request sent before it on the link:
        // only this one.
        QVERIFY(Run({"?IMG_0003.jpg"}));
        QCOMPARE(m_Results.first().first, 1);
        QCOMPARE(m_Link->Requests(KIND_DOWNLOAD_REQ), requests + 1);
    }

    // Every answer handed on twice: one file per name, and the run completes.
    void duplicateAnswerSavedOnce()
    {
        m_bTwice = true;
        const int before = Saved().size();
        QVERIFY(Run({"?IMG_0001.jpg", "?IMG_0002.tif", "?IMG_0003.jpg"}));
        QCOMPARE(m_Results, (QList<QPair<int, QString> >{{1, QString()}}));
        QCOMPARE(Saved().size(), before + 3);
    }

    // An answer for another path (also one differing only in case) is no
    // answer to the file asked for: nothing saved, the run times out on it.
    void answerForAnotherPathDropped_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("other file") << "Internal/IMG_0003.jpg";
        QTest::newRow("other case") << "Internal/img_0001.jpg";
        QTest::newRow("other folder") << "External/IMG_0001.jpg";
    }

    void answerForAnotherPathDropped()
    {
        QFETCH(QString, path);
        m_pJob->SetDownloadWaitMsec(1000);
        m_Swallow = {QStringLiteral("Internal/IMG_0001.jpg")};
        const int before = Saved().size();
        m_Progress.clear();
        m_Results.clear();
        emit m_pJob->start_StartImageDownloadEvent({"?IMG_0001.jpg", "?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(m_Held.size(), 1, KX_AWAIT_MSEC);
        HandOn(Answer{path, true, QDateTime::currentDateTime(), ReadFile(UnitDir() + "/IMG_0003.jpg")});
        QCOMPARE(Saved().size(), before);
        QTRY_COMPARE_WITH_TIMEOUT(m_Results.size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Results.first(), qMakePair(3, QStringLiteral("?IMG_0001.jpg")));
        QCOMPARE(m_Progress.size(), 1);
        QCOMPARE(Saved().size(), before);
    }
};

KX_TEST_GUI_MAIN(TestCMImageDownload)
#include "tst_CMImageDownload.moc"
