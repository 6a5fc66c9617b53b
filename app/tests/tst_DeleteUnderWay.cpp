#include "app/tests/BrowserWindowTest.h"
#include "app/tests/HeldRemovals.h"
#include "core/CMStatusKeyDef.h"
#include "imaging/CMDataAccessBase.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <memory>

// A delete from the grid whose removal the disk holds while the operator
// leaves the local pictures and comes back: the listing taken meanwhile
// still shows the file, which the removal then takes away. No unit.
class TestDeleteUnderWay : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    static constexpr int PICTURES = 120;

    CMThumbnailGeneralButtons* Buttons() const
    {
        return Browser()->findChild<CMThumbnailGeneralButtons*>("m_pCMThumbnailGeneralButtons");
    }

    static QString NameOf(int i) { return QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')); }

private slots:
    void initTestCase() { BrowserTest::InitTestCase(); }

    void init()
    {
        MakeFolders(0);
        // The oldest last: its tile is the grid's last, far below the first screen.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < PICTURES; ++i) {
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), NameOf(i), Qt::red));
            QFile file(LocalFolder() + QLatin1Char('/') + NameOf(i));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-i), QFileDevice::FileModificationTime));
        }
        Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
        MakeWindowOnBrowser();
    }

    void cleanup() { Release(); }

    // The tile of the file removed goes from the listing taken while its
    // removal was under way, also where that listing has not read the
    // file's thumbnail (its tile not shown yet).
    void removalEndsInALaterListing()
    {
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), PICTURES, KX_AWAIT_MSEC);
        const QString name = NameOf(PICTURES - 1);
        const int row = ListNames().indexOf(name);
        QCOMPARE(row, PICTURES - 1);
        // Scrolled to it: its thumbnail is read.
        Browser()->ReadThumbnail(row);
        QTRY_VERIFY_WITH_TIMEOUT(List().at(row)->IsThumbReceived(), KX_AWAIT_MSEC);

        HeldRemovals removals;
        Browser()->findChild<QPushButton*>("m_btnSelect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        View()->selectionModel()->select(View()->model()->index(row, 0), QItemSelectionModel::Select);
        Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QVERIFY(ShownDialog() != nullptr);
        ShownDialog()->findChild<QPushButton*>("m_btnOK")->click();
        QCOMPARE(Panel()->DeletesUnderWay(), 1);

        // Left and entered again: listed anew while the disk holds the removal.
        StartListing(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), PICTURES, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(List().first()->IsThumbReceived(), KX_AWAIT_MSEC);
        QCOMPARE(ListNames().indexOf(name), row);
        QVERIFY(!List().at(row)->IsThumbReceived());

        removals.Let();
        QTRY_COMPARE_WITH_TIMEOUT(Panel()->DeletesUnderWay(), 0, KX_AWAIT_MSEC);
        QVERIFY(!QFileInfo::exists(LocalFolder() + QLatin1Char('/') + name));
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains(name), KX_AWAIT_MSEC);
        QCOMPARE(List().size(), PICTURES - 1);
        QCOMPARE(View()->GetRowCount(), PICTURES - 1);
    }

    // A tile tapped and deleted while its thumbnail is still to be read (the
    // disk is slow to give thumbnails): its file is removed, and no failure
    // is told.
    void deleteBeforeItsThumbnail()
    {
        // The storage's thread, once it has handed over the listing, waits:
        // no thumbnail is read meanwhile. The gate is shared with it, and
        // the wait goes with the test: later listings pass.
        const auto gate = std::make_shared<QSemaphore>();
        StartListing(WIDGET_THUMBNAIL_APL);
        const QMetaObject::Connection held = connect(Browser()->LocalAccess(), &CMDataAccessBase::GetFileListEvent,
                                                     this, [gate]() { gate->acquire(); }, Qt::DirectConnection);
        auto open = qScopeGuard([gate, held]() {
            QObject::disconnect(held);
            gate->release(100);
        });
        QTRY_COMPARE_WITH_TIMEOUT(List().size(), PICTURES, KX_AWAIT_MSEC);
        const QString name = ListNames().first();
        QVERIFY(!List().first()->IsThumbReceived());
        QSignalSpy ended(Panel(), &ThumbnailWidget::ThumbFileDeletedEvent);
        Browser()->findChild<QPushButton*>("m_btnSelect")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->IsSelectable(), KX_AWAIT_MSEC);
        View()->selectionModel()->select(View()->model()->index(0, 0), QItemSelectionModel::Select);
        Buttons()->Button(CMThumbnailGeneralButtons::BUTTON_DELETE)->click();
        QVERIFY(ShownDialog() != nullptr);
        ShownDialog()->findChild<QPushButton*>("m_btnOK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(ended.first().at(0).toString(), QStringLiteral("?") + name);
        QVERIFY(ended.first().at(1).toBool());
        QVERIFY(!QFileInfo::exists(LocalFolder() + QLatin1Char('/') + name));
        QVERIFY(!ListNames().contains(name));
        QVERIFY(ShownDialog() == nullptr);
    }
};

KX_TEST_MAIN(TestDeleteUnderWay)
#include "tst_DeleteUnderWay.moc"
