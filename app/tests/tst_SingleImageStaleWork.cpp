#include "app/tests/BrowserWindowTest.h"
#include "app/tests/HeldRemovals.h"
#include "core/CMCommonDef.h"
#include "screens/browser/CMThumListView.h"
#include "ui/CMMessageDialog.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxHostileFolder.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <memory>

// Stale work in the single image: quick swipes past large local pictures
// (a decode under way stops when a newer picture is asked for),
// and the screen left and entered again while the unit's picture and
// thumbnails are still on their way. Simulated unit on 127.0.0.223.
class TestSingleImageStaleWork : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    ImageViewWidget* Screen() const { return m_Window->ImageView(); }

    void ChangeForm(int id) { QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, id))); }

    int Requests(const QString& kind) const { return m_Unit->ReceivedOfKind(kind).size(); }

    // Local pictures P0.jpg... in these colours, listed with their
    // thumbnails; their names in the grid's order, none when that failed.
    QStringList ListLocalPictures(const QVector<QColor>& colours)
    {
        for (int i = 0; i < colours.size(); ++i) {
            if (!BrowserTest::WriteExifPicture(LocalFolder(), QStringLiteral("P%1.jpg").arg(i), colours.at(i))) {
                return QStringList();
            }
        }
        StartListing(WIDGET_THUMBNAIL_APL);
        if (!QTest::qWaitFor([this, &colours]() { return List().size() == colours.size() && AllThumbnails(); },
                             KX_AWAIT_MSEC)) {
            return QStringList();
        }
        return ListNames();
    }

    // The grid's first tile deleted (its removal held by the disk), then
    // the third picture opened in the single image.
    void DeleteFirstOpenThird()
    {
        Panel()->SetSelectable(true);
        View()->selectionModel()->select(View()->model()->index(0, 0), QItemSelectionModel::Select);
        QVERIFY(Panel()->DeleteSelectedThumbFile());
        m_Window->ThumbView()->setActivedFile(2);
        ChangeForm(WIDGET_IMAGE);
    }

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void init()
    {
        MakeFolders(4);
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
        MakeWindow();
    }

    void cleanup() { Release(); }

    // Five swipes while a large picture is decoded: only the picture shown
    // at the end is decoded after it, so the wait is one decode.
    void swipesDecodeOnlyTheLast()
    {
        const QByteArray large = KxHostileFolder::DeclaredSizeJpeg(4000, 3000);
        QVERIFY(!large.isEmpty());
        List().clear();
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("L%1.jpg").arg(i);
            QFile file(LocalFolder() + '/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(large), qint64(large.size()));
            List().append(BrowserTest::Record(name, file.fileName()));
        }
        Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_APL), false);
        CMDataAccessBase* access = Screen()->Viewer()->GetDataAccess(1);
        QSignalSpy loaded(access, &CMDataAccessBase::GetNormalImageEvent);
        // The first call gives the records their rows, the second picks one.
        m_Window->ThumbView()->setActivedFile(0);
        m_Window->ThumbView()->setActivedFile(0);
        ChangeForm(WIDGET_IMAGE);
        QCOMPARE(Screen()->GetCurrentIndex(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, KX_AWAIT_MSEC);
        const int before = access->NormalDecodesStarted();

        // The worker is busy (as with a large decode) while the operator swipes.
        QSemaphore gate;
        QMetaObject::invokeMethod(access, [&gate]() { gate.acquire(); }, Qt::QueuedConnection);
        QPushButton* next = Screen()->findChild<QPushButton*>("m_btnRight");
        for (int i = 1; i <= 5; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!Screen()->Viewer()->GetViewWidget()->isMoving(), KX_AWAIT_MSEC);
            next->click();
            QCOMPARE(Screen()->GetCurrentIndex(), i);
        }
        gate.release();
        // Two pictures may come in one turn of the loop: a wait for exactly
        // two would then wait for nothing.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 2, KX_AWAIT_MSEC);
        QCOMPARE(access->NormalDecodesStarted() - before, 1);
        QString key;
        QImage image;
        access->GetImage(image, key);
        QCOMPARE(key, QStringLiteral("?L5.jpg"));
        // Nothing else is on its way.
        QVERIFY(KxRunTimersDueWithin(50));
        QCOMPARE(loaded.count(), 2);
    }

    // Swipes while a picture is being decoded stop that decode before its
    // end: after any number of swipes the wait is the wanted picture's decode.
    void swipesStopTheDecodeUnderWay()
    {
        List().clear();
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("D%1.jpg").arg(i);
            QFile file(LocalFolder() + '/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(BrowserTest::Jpeg(BrowserTest::Picture(64, 480, QColor::fromHsv(i * 50, 200, 200)))) >
                    0);
            List().append(BrowserTest::Record(name, file.fileName()));
        }
        Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_APL), false);
        CMDataAccessBase* access = Screen()->Viewer()->GetDataAccess(1);
        // Holds the worker inside the next decode, before its first lines.
        struct Hold
        {
            std::atomic<bool> armed{false};
            QSemaphore entered;
            QSemaphore gate;
        };
        const auto hold = std::make_shared<Hold>();
        access->SetNormalDecodeBatchHook([hold]() {
            if (hold->armed.exchange(false)) {
                hold->entered.release();
                hold->gate.acquire();
            }
        });
        const auto open = qScopeGuard([hold] { hold->gate.release(); });
        QSignalSpy loaded(access, &CMDataAccessBase::GetNormalImageEvent);
        m_Window->ThumbView()->setActivedFile(0);
        m_Window->ThumbView()->setActivedFile(0);
        ChangeForm(WIDGET_IMAGE);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, KX_AWAIT_MSEC);
        const int started = access->NormalDecodesStarted();
        const int stopped = access->NormalDecodesStopped();

        hold->armed = true;
        QPushButton* next = Screen()->findChild<QPushButton*>("m_btnRight");
        next->click();
        QVERIFY(hold->entered.tryAcquire(1, KX_AWAIT_MSEC));
        for (int i = 2; i <= 5; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!Screen()->Viewer()->GetViewWidget()->isMoving(), KX_AWAIT_MSEC);
            next->click();
            QCOMPARE(Screen()->GetCurrentIndex(), i);
        }
        hold->gate.release();
        // Two pictures may come in one turn of the loop: a wait for exactly
        // two would then wait for nothing.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 2, KX_AWAIT_MSEC);
        // The first decode was stopped; only the picture shown was decoded to its end.
        QVERIFY2(access->NormalDecodesStopped() - stopped == 1,
                 "the decode under way went on to its end after a newer picture was asked for");
        QCOMPARE(access->NormalDecodesStarted() - started, 2);
        QString key;
        QImage image;
        access->GetImage(image, key);
        QCOMPARE(key, QStringLiteral("?D5.jpg"));
        QCOMPARE(image.size(), QSize(64, 480));
        QVERIFY(KxRunTimersDueWithin(50));
        QCOMPARE(loaded.count(), 2);
    }

    // The single image left and entered again five times while the unit's
    // picture (3 s late) and the grid's thumbnails (1 s late each) are on
    // their way: nothing under way is asked for again.
    void reentryAsksNothingTwice()
    {
        ConnectUnit(QStringLiteral("127.0.0.223"));
        m_Unit->Config().iDownloadDelayMsec = 3000;
        m_Unit->Config().iThumbnailDelayMsec = 1000;
        ChangeForm(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(Requests(KIND_THUMBNAIL_REQ), 1, KX_AWAIT_MSEC);
        auto* unitView = static_cast<CMDataAccessVemra*>(Screen()->Viewer()->GetDataAccess(0));
        QSignalSpy shown(unitView, &CMDataAccessBase::GetNormalImageEvent);
        for (int i = 0; i < 5; ++i) {
            m_Window->ThumbView()->setActivedFile(0);
            ChangeForm(WIDGET_IMAGE);
            QTRY_COMPARE_WITH_TIMEOUT(unitView->NormalImageRequestsSent(), 1, KX_AWAIT_MSEC);
            ChangeForm(WIDGET_IMAGE_TO_THUMBNAIL);
        }
        m_Window->ThumbView()->setActivedFile(0);
        ChangeForm(WIDGET_IMAGE);
        QVERIFY(shown.wait(KX_AWAIT_MSEC) || !shown.isEmpty());
        for (const auto& record : List()) {
            QTRY_COMPARE_WITH_TIMEOUT(record->GetDataStatus(), 0, KX_AWAIT_MSEC);
        }
        QCOMPARE(Requests(KIND_DOWNLOAD_REQ), 1);
        QCOMPARE(unitView->NormalImageRequestsSent(), 1);
        QCOMPARE(Requests(KIND_THUMBNAIL_REQ), 4);
        auto* grid = static_cast<CMDataAccessVemra*>(m_Window->ThumbView()->UnitAccess());
        QCOMPARE(grid->ThumbnailRequestsSent(), 4);
    }

    void deleteEndsAfterAStep_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("step");
        QTest::newRow("next, in the middle") << 1 << 1;
        QTest::newRow("next, to the last") << 2 << 1;
        QTest::newRow("previous, to the first") << 1 << -1;
        QTest::newRow("previous, from the last") << 3 << -1;
    }

    // A delete asked from the single image ends (its disk was slow) after
    // the operator stepped on to a neighbour: the screen goes on showing
    // that neighbour, and the steps from it reach its own neighbours in
    // the list left, none twice and none skipped.
    void deleteEndsAfterAStep()
    {
        QFETCH(int, deleted);
        QFETCH(int, step);
        const QStringList names = ListLocalPictures({Qt::red, Qt::green, Qt::blue, Qt::yellow});
        QCOMPARE(names.size(), 4);

        HeldRemovals removals;
        m_Window->ThumbView()->setActivedFile(deleted);
        ChangeForm(WIDGET_IMAGE);
        QCOMPARE(Screen()->CurrentFileName(), names.at(deleted));
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Browser()->ConfirmDelete(Screen(), deleted, QStringLiteral("?") + names.at(deleted));
        QVERIFY(ShownDialog() != nullptr);
        ShownDialog()->findChild<QPushButton*>("m_btnOK")->click();
        QPushButton* next = Screen()->findChild<QPushButton*>("m_btnRight");
        QPushButton* previous = Screen()->findChild<QPushButton*>("m_btnLeft");
        const auto tap = [this](QPushButton* button) {
            QTRY_VERIFY_WITH_TIMEOUT(!Screen()->Viewer()->GetViewWidget()->isMoving(), KX_AWAIT_MSEC);
            QVERIFY(button->isVisible());
            button->click();
        };
        tap(step > 0 ? next : previous);
        const QString shown = names.at(deleted + step);
        QCOMPARE(Screen()->CurrentFileName(), shown);

        removals.Let();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(done.first().at(0).toBool());
        QVERIFY(!QFileInfo::exists(LocalFolder() + QLatin1Char('/') + names.at(deleted)));
        QStringList left = names;
        left.removeAt(deleted);
        QCOMPARE(ListNames(), left);

        QCOMPARE(Screen()->CurrentFileName(), shown);
        const int at = left.indexOf(shown);
        QCOMPARE(previous->isVisible(), at > 0);
        QCOMPARE(next->isVisible(), at < left.size() - 1);
        if (at > 0) {
            tap(previous);
            QCOMPARE(Screen()->CurrentFileName(), left.at(at - 1));
            tap(next);
            QCOMPARE(Screen()->CurrentFileName(), shown);
        }
        if (at < left.size() - 1) {
            tap(next);
            QCOMPARE(Screen()->CurrentFileName(), left.at(at + 1));
        }
    }

    // A delete from the grid and then one from the single image, both held
    // by the disk, end one after the other: once the picture shown is gone
    // the screen shows the one after it in the list left, not one more on.
    void deleteEndsAfterRowsBeforeItWent()
    {
        const QStringList names = ListLocalPictures(QVector<QColor>(5, Qt::red));
        QCOMPARE(names.size(), 5);

        HeldRemovals removals;
        DeleteFirstOpenThird();
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(Screen()->CurrentFileName(), names.at(2));
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Browser()->ConfirmDelete(Screen(), 2, QStringLiteral("?") + names.at(2));
        QVERIFY(ShownDialog() != nullptr);
        ShownDialog()->findChild<QPushButton*>("m_btnOK")->click();

        removals.Let();
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains(names.at(0)), KX_AWAIT_MSEC);
        QCOMPARE(Screen()->CurrentFileName(), names.at(2));
        removals.Let();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(ListNames(), QStringList({names.at(1), names.at(3), names.at(4)}));
        QCOMPARE(Screen()->CurrentFileName(), names.at(3));
    }

    // The delete question of the picture shown is open while a delete from
    // the grid ends and moves that picture up a row; then the picture
    // behind the question changes: the question is withdrawn, as it is for
    // any other picture, and nothing more is deleted.
    void deleteQuestionFollowsItsPicture()
    {
        const QStringList names = ListLocalPictures(QVector<QColor>(4, Qt::red));
        QCOMPARE(names.size(), 4);

        HeldRemovals removals;
        DeleteFirstOpenThird();
        if (QTest::currentTestFailed()) {
            return;
        }
        Screen()->Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QPointer<CMMessageDialog> question = ShownDialog();
        QVERIFY(question != nullptr);
        removals.Let();
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains(names.at(0)), KX_AWAIT_MSEC);
        QCOMPARE(Screen()->CurrentFileName(), names.at(2));
        QVERIFY(question->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(!Screen()->Viewer()->GetViewWidget()->isMoving(), KX_AWAIT_MSEC);
        QVERIFY(QMetaObject::invokeMethod(Screen()->Viewer(), "clickedNextImage"));
        QCOMPARE(Screen()->CurrentFileName(), names.at(3));
        QVERIFY(!question->isVisible());
        removals.Let(10);
        QVERIFY(KxRunTimersDueWithin(50));
        for (int i = 1; i < names.size(); ++i) {
            QVERIFY2(QFileInfo::exists(LocalFolder() + QLatin1Char('/') + names.at(i)), qPrintable(names.at(i)));
        }
    }

    // A local picture's delete, asked from the single image and held by the
    // disk, ends while the single image shows the unit's picture of the same
    // name (a download keeps the unit's names): that picture stays shown.
    void localDeleteEndsOverUnitPicture()
    {
        ConnectUnit(QStringLiteral("127.0.0.223"));
        ChangeForm(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        const QStringList unitNames = ListNames();
        const QString name = unitNames.at(1);
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, Qt::red));
        QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), QStringLiteral("other.jpg"), Qt::blue));
        // Older: the local picture of the unit's name comes first, at
        // another place than the unit's.
        QFile older(LocalFolder() + QStringLiteral("/other.jpg"));
        QVERIFY(older.open(QIODevice::ReadWrite));
        QVERIFY(older.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        older.close();

        ChangeForm(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 2, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(AllThumbnails(), KX_AWAIT_MSEC);
        HeldRemovals removals;
        QCOMPARE(ListNames().indexOf(name), 0);
        m_Window->ThumbView()->setActivedFile(0);
        ChangeForm(WIDGET_IMAGE);
        QCOMPARE(Screen()->CurrentFileName(), name);
        QSignalSpy done(Browser(), &ThumbViewWidget::CompleteDeleteFileEvent);
        Screen()->Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QVERIFY(ShownDialog() != nullptr);
        ShownDialog()->findChild<QPushButton*>("m_btnOK")->click();

        ChangeForm(WIDGET_IMAGE_TO_THUMBNAIL);
        ChangeForm(WIDGET_THUMBNAIL_VEMRA);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), 4, KX_AWAIT_MSEC);
        auto* unitView = Screen()->Viewer()->GetDataAccess(0);
        QSignalSpy shown(unitView, &CMDataAccessBase::GetNormalImageEvent);
        m_Window->ThumbView()->setActivedFile(1);
        ChangeForm(WIDGET_IMAGE);
        QCOMPARE(Screen()->CurrentFileName(), name);
        QVERIFY(shown.wait(KX_AWAIT_MSEC) || !shown.isEmpty());
        QCOMPARE(Requests(KIND_DOWNLOAD_REQ), 1);
        removals.Let();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(done.first().at(0).toBool());
        QVERIFY(!QFileInfo::exists(LocalFolder() + QLatin1Char('/') + name));
        QCOMPARE(ListNames(), unitNames);
        QCOMPARE(Screen()->CurrentFileName(), name);
        QCOMPARE(Screen()->GetCurrentIndex(), 1);
        // Nor is the unit's picture asked for again.
        QVERIFY(KxRunTimersDueWithin(50));
        QCOMPARE(Requests(KIND_DOWNLOAD_REQ), 1);
    }
};

KX_TEST_MAIN(TestSingleImageStaleWork)
#include "tst_SingleImageStaleWork.moc"
