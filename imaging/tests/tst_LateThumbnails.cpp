#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxQueuedSpy.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

// A unit that answers thumbnails only after the viewer's wait, then
// recovers. Each tile says "Time Out" within its wait, the late answers end
// no other tile's wait, and a tile shown again is asked again: the pictures
// come once the unit answers in time.
class TestLateThumbnails : public QObject
{
    Q_OBJECT

private:
    static constexpr int LATE_MSEC = 500;
    static constexpr unsigned int SHORT_WAIT_MSEC = 250;
    // The wait once the unit answers in time: no load makes it run out.
    static constexpr unsigned int ANSWER_WAIT_MSEC = 600000;

    QTemporaryDir m_Dir;
    std::unique_ptr<ImagingTest::SimLink> m_Link;
    QThread m_Thread;
    CMDataAccessVemra* m_pWorker = nullptr;
    ImagingTest::RecordSink m_Sink;

    // The batch the browser asks for the tiles in view, to its end mark.
    bool Batch(const QStringList& names)
    {
        m_Sink.entries.clear();
        emit m_pWorker->start_GetThumbImageEvent(names);
        return QTest::qWaitFor([this]() { return !m_Sink.entries.isEmpty() && m_Sink.entries.last().end; },
                               KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        EnsureLogInitialized();
        ImagingTest::LoadCodecs();
        QVERIFY(m_Dir.isValid());
        const QString unitDir = m_Dir.path() + QStringLiteral("/unit");
        QVERIFY(CMSimStorage::GenerateSampleImages(unitDir, 3));
        QVERIFY(QDir().mkpath(m_Dir.path() + QStringLiteral("/local")));
        ImagingTest::Status()->InitData();
        ImagingTest::Status()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL, false);
        ImagingTest::Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path() + QStringLiteral("/local"),
                                        false);
        m_Link.reset(new ImagingTest::SimLink(QStringLiteral("127.0.0.56"), unitDir));
        QVERIFY(m_Link->Start());

        m_pWorker = new CMDataAccessVemra(nullptr, m_Link->connection.get());
        connect(m_Link->connection.get(), &CMTcpConnectionApl::RecvFileListRes, m_pWorker,
                &CMDataAccessBase::OnRecvFileListRes);
        // As the browser does: the answer is handed over in the GUI thread.
        connect(m_Link->connection.get(), &CMTcpConnectionApl::RecvThumbnailJpgRes, this,
                [this](QString path, bool enable, QByteArray bytes) {
                    m_pWorker->OnRecvThumbnailJpgRes(path, enable, bytes);
                });
        ImagingTest::StartOnThread(m_pWorker, m_Thread, m_Sink, this);
    }

    void cleanupTestCase()
    {
        ImagingTest::StopOnThread(m_pWorker, m_Thread, this);
        m_Link.reset();
    }

    void lateUnitThenInTime()
    {
        KxQueuedSpy listed(m_pWorker, &CMDataAccessBase::GetFileListEvent);
        emit m_pWorker->start_GetFileNameListEvent();
        QVERIFY(QTest::qWaitFor([&listed]() { return !listed.isEmpty(); }, KX_AWAIT_MSEC));
        const QStringList names = listed.at(0).at(0).toStringList();
        QCOMPARE(names.size(), 3);

        // Every answer comes after its wait: each tile says "Time Out", one
        // request at a time, and no late answer fills or ends another's.
        m_Link->unit->Config().iThumbnailDelayMsec = LATE_MSEC;
        m_pWorker->SetThumbnailWaitMsec(SHORT_WAIT_MSEC);
        const int before = m_Link->Requests(KIND_THUMBNAIL_REQ);
        QVERIFY(Batch(names));
        QCOMPARE(m_Sink.Names(), names + QStringList{QStringLiteral("<end>")});
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(m_Sink.entries.at(i).status, int(CMImageIO::STATUS_TIME_OUT));
        }
        // The unit, served by this thread, may read the last request after
        // the worker has given up on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_THUMBNAIL_REQ), before + names.size(), KX_AWAIT_MSEC);

        // The unit answers in time again; the tiles come into view again and
        // are asked again, each with its own picture.
        m_Link->unit->Config().iThumbnailDelayMsec = 0;
        m_pWorker->SetThumbnailWaitMsec(ANSWER_WAIT_MSEC);
        QVERIFY(Batch(names));
        QCOMPARE(m_Sink.Names(), names + QStringList{QStringLiteral("<end>")});
        for (int i = 0; i < names.size(); ++i) {
            const ImagingTest::RecordSink::Entry& tile = m_Sink.entries.at(i);
            QCOMPARE(tile.status, 0);
            QVERIFY(!tile.picture.isNull());
            QCOMPARE(tile.filePath, QStringLiteral("Internal/") + names.at(i).mid(1));
        }
        // The last late answer of the first round may have filled the last
        // tile before the unit read its new request.
        QTRY_COMPARE_WITH_TIMEOUT(m_Link->Requests(KIND_THUMBNAIL_REQ), before + 2 * names.size(), KX_AWAIT_MSEC);
    }
};

KX_TEST_GUI_MAIN(TestLateThumbnails)
#include "tst_LateThumbnails.moc"
