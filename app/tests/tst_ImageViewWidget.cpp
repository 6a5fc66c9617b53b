/*
 * Drives the single-image screen inside a main window made by BrowserWindowTest, and the download
 * dialog that screen opens. init makes the window with Bluetooth off and points m_pList at the
 * list returned by List(). Each test fills that list either with local pictures written to disk or
 * with bare records of names the simulated unit holds. It then drives the screen through Refresh
 * with a source (1 local, 7 unit), OnChangeFile and the button strip. Local tests go through the
 * browser listing, so names, thumbnails, full images, favourites and deletion follow one path;
 * download tests connect the unit and read result codes and labels off the dialog.
 */
#include "imaging/CMDataAccessBase.h"
#include "imaging/CMImageDownload.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "resources/KxResources.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMScale.h"
#include "app/tests/BrowserWindowTest.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

// The single-image screen in the main window and the download dialog it
// opens, against the simulated unit on 127.0.0.92.
class TestImageViewWidget : public QObject, public BrowserWindowTest
{
    Q_OBJECT

private:
    // Points at the list from List() once init has run; it is null before that, so no helper may
    // run earlier.
    QList<QSharedPointer<CMImageData> >* m_pList = nullptr;

    ImageViewWidget* Screen() const { return m_Window->ImageView(); }
    CMThumbnailGeneralButtons* Buttons() const { return Screen()->Buttons(); }
    QLabel* Title() const { return Screen()->findChild<QLabel*>("m_lblTitle"); }

    // Replaces the list with count pictures P0.jpg, P1.jpg, … written to disk with EXIF data, each
    // with its hue stepped 30 degrees (P0 hue 0, P3 hue 90), so neighbours differ in colour; the
    // list is filled directly, not through the browser listing.
    void Fill(int count)
    {
        m_pList->clear();
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("P%1.jpg").arg(i);
            // A failing QVERIFY here returns only from Fill, not from the calling test.
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, QColor::fromHsv(i * 30, 200, 200)));
            m_pList->append(BrowserTest::Record(name, LocalFolder() + '/' + name));
        }
    }

    // Every download test talks to the simulated unit at this address.
    void ConnectUnit() { BrowserWindowTest::ConnectUnit(QStringLiteral("127.0.0.92")); }

    // Replaces the list with records made from the names alone, with no local path given, as for
    // pictures on the unit.
    void UnitRecords(const QStringList& names)
    {
        m_pList->clear();
        for (const QString& name : names) {
            m_pList->append(BrowserTest::Record(name));
        }
    }

    // The first download dialog under the window, or null when none exists; downloadWithoutImage
    // relies on that null.
    CMDownloadDialog* Dialog() const { return m_Window->findChild<CMDownloadDialog*>(); }
    QString DialogText(const char* name) const { return Dialog()->findChild<QLabel*>(name)->text(); }

    // A local picture of the unit (EXIF thumbnail) of the given size and
    // colour under any name Linux allows, modified secondsAgo.
    void WriteLocal(const QString& name, QSize size, QColor colour, int secondsAgo)
    {
        ExifWriteInfo settings;
        settings.m_Quality = 90;
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        ExifReadWrite facade;
        // Saved under a plain staging name and then renamed, so only the rename sees the unusual
        // name; QFile::rename fails if the target exists, so each name may be written once per
        // test.
        const QString staging = QStringLiteral("staging.jpg");
        QVERIFY(facade.SaveExifFile(LocalFolder(), staging, BrowserTest::Picture(size.width(), size.height(), colour),
                                    settings, &camera) != nullptr);
        const QString path = LocalFolder() + '/' + name;
        QVERIFY(QFile::rename(LocalFolder() + '/' + staging, path));
        QFile file(path);
        // setFileTime needs an open file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The modification time orders the listing newest first: in localNamesThroughBrowser, the
        // tested name (10 s ago), its composed twin (50 s) and plain.jpg (100 s) are expected at
        // rows 0, 1 and 2.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }

    // Called by name through the meta-object system, so ChangeForm must stay invokable with an
    // int; the QVERIFY fails if its name or signature changes.
    void ChangeForm(int id) { QVERIFY(QMetaObject::invokeMethod(m_Window.get(), "ChangeForm", Q_ARG(int, id))); }

    // Read afresh on each call, so QTRY loops see a deletion as it lands.
    QStringList ListNames() const
    {
        QStringList names;
        for (const auto& record : qAsConst(*m_pList)) {
            names << record->GetFileName();
        }
        return names;
    }

    // Lists the local folder in the browser and waits for every thumbnail.
    void ListLocal(int count)
    {
        // Switching to the thumbnail form lists the folder asynchronously, hence the polled wait
        // for the count and then for each thumbnail.
        ChangeForm(WIDGET_THUMBNAIL_APL);
        QTRY_COMPARE_WITH_TIMEOUT(m_pList->size(), count, KX_AWAIT_MSEC);
        for (const auto& record : qAsConst(*m_pList)) {
            QTRY_VERIFY_WITH_TIMEOUT(record->IsThumbReceived(), KX_AWAIT_MSEC);
        }
    }

    // Read on each call, so QTRY waits see a load as it finishes.
    QImage Shown() const { return Screen()->Viewer()->getCurrentImage(); }

    static QColor Middle(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }
    // Only the centre pixel is compared, per channel, within 39 of the target to absorb JPEG loss:
    // a centre of (10, 20, 230) counts as blue (0, 0, 255). A null image never matches.
    static bool IsColour(const QImage& image, QColor colour)
    {
        const QColor c = Middle(image);
        return !image.isNull() && qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40 &&
               qAbs(c.blue() - colour.blue()) < 40;
    }

    // Opens row of the browser's grid in the single-image screen.
    void Open(int row)
    {
        // The row is selected in the browser before the form switch, so the single-image screen
        // opens on it; the QCOMPARE checks that the index came across.
        m_Window->ThumbView()->setActivedFile(row);
        ChangeForm(WIDGET_IMAGE);
        QCOMPARE(Screen()->GetCurrentIndex(), row);
    }

    // Answers the delete question of the browser with OK.
    void ConfirmQuestion()
    {
        // Reads the browser's own dialog member; the question must already be showing, as nothing
        // here waits for it.
        CMMessageDialog* question = m_Window->ThumbView()->m_pMsgDialog;
        QVERIFY(question != nullptr);
        QVERIFY(question->isVisible());
        question->findChild<QPushButton*>("m_btnOK")->click();
    }

    void Render(const QString& name, QWidget* screen)
    {
        // Screenshots are written only when KX_RENDER_DIR is set; otherwise Render neither saves
        // nor waits.
        const QString dir = qEnvironmentVariable("KX_RENDER_DIR");
        if (!dir.isEmpty()) {
            // The picture as it rests, not in the middle of a slide.
            QTRY_VERIFY_WITH_TIMEOUT(!Screen()->Viewer()->GetViewWidget()->isMoving(), KX_AWAIT_MSEC);
            QDir().mkpath(dir);
            screen->grab().save(QStringLiteral("%1/%2.png").arg(dir, name));
        }
    }

private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
    }

    void init()
    {
        MakeFolders(3);
        // Bluetooth starts off, so local rows show the strip without the Bluetooth button; one row
        // of sourceChoosesButtons turns it on.
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
        MakeWindow();
        // Shown and raised, so isVisible on the buttons depends on the strip's own choices and not
        // on a hidden parent.
        Screen()->show();
        Screen()->raise();
        m_pList = &List();
    }

    void cleanup() { Release(); }

    // visible lists buttons 0 to 3 in order. A local source shows Delete (0) and the star (3),
    // plus button 1 only with Bluetooth on. The unit source shows only button 2, the one the
    // download tests click. Only the unit source sets the title.
    void sourceChoosesButtons_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<QList<bool> >("visible");
        QTest::addColumn<bool>("titled");
        QTest::newRow("unit") << 7 << false << QList<bool>{false, false, true, false} << true;
        QTest::newRow("local") << 1 << false << QList<bool>{true, false, false, true} << false;
        QTest::newRow("local, bluetooth on") << 1 << true << QList<bool>{true, true, false, true} << false;
    }

    void sourceChoosesButtons()
    {
        QFETCH(int, source);
        QFETCH(bool, bluetooth);
        QFETCH(QList<bool>, visible);
        QFETCH(bool, titled);
        // Set before Refresh, which is where this test expects the strip to choose its buttons.
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, bluetooth, false);
        Screen()->Refresh(source);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(Buttons()->Button(i)->isVisible(), visible.at(i));
        }
        // The name is kept for either source but shown in the title only for the unit.
        Screen()->OnChangeFile("X.jpg");
        QCOMPARE(Title()->text(), titled ? QString("X.jpg") : QString());
        QCOMPARE(Screen()->CurrentFileName(), QString("X.jpg"));
    }

    // Favourite keys are the file name with a leading '?', as built here. A favourite shows a
    // checked star and a greyed Delete; one tap clears the stored mark and enables Delete again.
    // G.jpg is unmarked at the end so its mark does not reach later tests.
    void favourites()
    {
        Screen()->Refresh(1);
        Status()->SetFavorite("?F.jpg", true);
        Screen()->OnChangeFile("F.jpg");
        QVERIFY(Buttons()->Button(3)->isChecked());
        QVERIFY(!Buttons()->Button(0)->isEnabled());
        Buttons()->Button(3)->click();
        QVERIFY(!Status()->IsFavorite("?F.jpg"));
        QVERIFY(Buttons()->Button(0)->isEnabled());
        Screen()->OnChangeFile("G.jpg");
        Buttons()->Button(3)->click();
        QVERIFY(Status()->IsFavorite("?G.jpg"));
        Status()->SetFavorite("?G.jpg", false);
    }

    // Delete greyed for a favourite says why: on the screen (no hover on a
    // touch screen), in its tool tip and its accessible description; the
    // line goes with the reason.
    void favouriteSaysWhyDeleteIsGreyed_data()
    {
        // Each row starts from F.jpg shown as a favourite and takes one step; greyed says whether
        // Delete ends shown but disabled, with its reason line. Zooming hides Delete outright, so
        // no reason is shown; zooming back restores both.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("greyed");
        QTest::newRow("favourite shown") << "favourite" << true;
        QTest::newRow("another picture") << "other" << false;
        QTest::newRow("star tapped off") << "unmark" << false;
        QTest::newRow("zoomed in: Delete hidden") << "zoom" << false;
        QTest::newRow("zoomed back") << "unzoom" << true;
        QTest::newRow("unit's picture") << "unit" << false;
    }

    void favouriteSaysWhyDeleteIsGreyed()
    {
        QFETCH(QString, step);
        QFETCH(bool, greyed);
        Status()->SetFavorite("?F.jpg", true);
        // Unmarks F.jpg even when a check fails, so the mark never reaches later tests.
        const auto unmark = qScopeGuard([]() { Status()->SetFavorite("?F.jpg", false); });
        Screen()->Refresh(1);
        Screen()->OnChangeFile("F.jpg");
        if (step == "other") {
            Screen()->OnChangeFile("G.jpg");
        } else if (step == "unmark") {
            Buttons()->Button(3)->click();
        } else if (step == "zoom" || step == "unzoom") {
            // 2.0 zooms in and 1.0 returns, as zoomHidesArrowsAndLocalActions also relies on.
            Screen()->OnChangedScaleFactor(2.0);
            if (step == "unzoom") {
                Screen()->OnChangedScaleFactor(1.0);
            }
        } else if (step == "unit") {
            // Source 7 turns the same screen to the unit, where Delete is not shown at all.
            Screen()->Refresh(7);
        }
        QPushButton* del = Buttons()->Button(0);
        QLabel* line = Buttons()->DeleteReason();
        QVERIFY(line != nullptr);
        QCOMPARE(line->isVisible(), greyed);
        // Greyed means visible but disabled; a hidden Delete (zoomed, or the unit) does not count
        // as greyed.
        QCOMPARE(del->isVisible() && !del->isEnabled(), greyed);
        // The tool tip and accessible description carry the reason only while greyed, and are
        // emptied otherwise.
        const QString why = greyed ? CMThumbnailGeneralButtons::FavoriteKeptText() : QString();
        QCOMPARE(del->toolTip(), why);
        QCOMPARE(del->accessibleDescription(), why);
        if (greyed) {
            QCOMPARE(line->text(), QString("Favorite: tap the star off to delete"));
            // The whole line is drawn, beside Delete, inside the strip.
            QVERIFY2(line->width() >= line->sizeHint().width(), qPrintable(QString::number(line->width())));
            // To the right of Delete and inside the strip's own rect.
            QVERIFY(line->geometry().left() >= del->geometry().right());
            QVERIFY(Buttons()->rect().contains(line->geometry()));
            Render(QStringLiteral("favourite-delete-greyed-%1").arg(step), Screen());
        }
    }

    void zoomHidesArrowsAndLocalActions_data()
    {
        QTest::addColumn<int>("source");
        QTest::newRow("local") << 1;
        QTest::newRow("unit") << 7;
    }

    void zoomHidesArrowsAndLocalActions()
    {
        // Zooming hides both arrow panels and Delete for either source, while button 2 stays for
        // the unit only; back at 1.0, Delete and the star return for the local source only.
        QFETCH(int, source);
        Screen()->Refresh(source);
        auto* left = Screen()->findChild<QWidget*>("m_LeftWidget");
        auto* right = Screen()->findChild<QWidget*>("m_RightWidget");
        Screen()->OnChangedScaleFactor(2.0);
        QVERIFY(!left->isVisible());
        QVERIFY(!right->isVisible());
        QVERIFY(!Buttons()->Button(0)->isVisible());
        QCOMPARE(Buttons()->Button(2)->isVisible(), source == 7);
        Screen()->OnChangedScaleFactor(1.0);
        QVERIFY(left->isVisible());
        QVERIFY(right->isVisible());
        QCOMPARE(Buttons()->Button(0)->isVisible(), source == 1);
        QCOMPARE(Buttons()->Button(3)->isVisible(), source == 1);
        // The two flags set the left and right arrows separately: false hides the left one, true
        // keeps the right one.
        Screen()->OnChangeVisible(false, true);
        QVERIFY(!Screen()->findChild<QPushButton*>("m_btnLeft")->isVisible());
        QVERIFY(Screen()->findChild<QPushButton*>("m_btnRight")->isVisible());
    }

    // count pictures, the index deleted and the index expected afterwards. Deleting the middle of
    // 10 (5) keeps index 5, now the next picture. Deleting the last (9) steps back to 8. Deleting
    // the only picture leaves nothing, and -1 means the screen must ask to go back to the browser.
    void deleteRequestAndNextImage_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("shown");
        QTest::newRow("middle") << 10 << 5 << 5;
        QTest::newRow("last") << 10 << 9 << 8;
        QTest::newRow("only") << 1 << 0 << -1;
    }

    void deleteRequestAndNextImage()
    {
        QFETCH(int, count);
        QFETCH(int, deleted);
        QFETCH(int, shown);
        Fill(count);
        Screen()->Refresh(1);
        Screen()->SetDisplayFile(deleted);
        QCOMPARE(Screen()->GetCurrentIndex(), deleted);
        Screen()->OnChangeFile(m_pList->at(deleted)->GetFileName());
        QSignalSpy request(Screen(), &ImageViewWidget::DeleteThumbFileEvent);
        QSignalSpy form(Screen(), &ImageViewWidget::changedFormEvent);
        Buttons()->Button(0)->click();
        QCOMPARE(request.count(), 1);
        // The request carries the index as argument 1 and the '?'-prefixed name as argument 2.
        QCOMPARE(request.first().at(1).toInt(), deleted);
        QCOMPARE(request.first().at(2).toString(), "?" + m_pList->at(deleted)->GetFileName());
        // As after a successful delete on the browser.
        m_pList->removeAt(deleted);
        Screen()->OnUpdateThumb(deleted);
        if (shown < 0) {
            QCOMPARE(form.count(), 1);
            QCOMPARE(form.first().at(0).toInt(), int(WIDGET_IMAGE_TO_THUMBNAIL));
        } else {
            QCOMPARE(form.count(), 0);
            QCOMPARE(Screen()->GetCurrentIndex(), shown);
        }
    }

    // Names Linux allows in the local folder, through listing, thumbnail,
    // full image, favourite and delete.
    void localNamesThroughBrowser_data()
    {
        // Only the comma row cannot be held by the favourites, so its star tap must leave the star
        // off and Delete enabled.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("storable");   // the favourites can hold it
        QTest::newRow("backslash") << "back\\slash.jpg" << true;
        QTest::newRow("question mark") << "q?.jpg" << true;
        QTest::newRow("comma") << "comma,.jpg" << false;
        QTest::newRow("hash") << "h#1.jpg" << true;
        QTest::newRow("line feed") << "line\nfeed.jpg" << true;
        QTest::newRow("blanks") << " two  blanks .jpg" << true;
        QTest::newRow("NFD accent") << QString::fromUtf8("e\xcc\x81" "clair.jpg") << true;
    }

    void localNamesThroughBrowser()
    {
        QFETCH(QString, name);
        QFETCH(bool, storable);
        const QString key = "?" + name;
        WriteLocal("plain.jpg", QSize(96, 64), Qt::red, 100);
        // The same name composed is another file.
        const QString composed = name.normalized(QString::NormalizationForm_C);
        if (composed != name) {
            WriteLocal(composed, QSize(80, 120), Qt::green, 50);
        }
        WriteLocal(name, QSize(150, 90), Qt::blue, 10);
        // Three files for the NFD row (plain.jpg, the composed twin and the tested name), two for
        // every other row.
        const int files = composed != name ? 3 : 2;

        ListLocal(files);
        // The tested name, written last, lists first with its exact spelling, path and status 0.
        QCOMPARE(m_pList->at(0)->GetFileName(), name);
        QCOMPARE(m_pList->at(0)->GetFilePath(), LocalFolder() + '/' + name);
        QCOMPARE(m_pList->at(0)->GetDataStatus(), 0);
        // Blue is the tested file, green its composed twin and red plain.jpg, so a mix-up between
        // the two spellings shows as a wrong colour.
        QVERIFY(IsColour(m_pList->at(0)->GetImage(), Qt::blue));
        if (composed != name) {
            QCOMPARE(m_pList->at(1)->GetFileName(), composed);
            QVERIFY(IsColour(m_pList->at(1)->GetImage(), Qt::green));
        }
        // Spaces in the data tag become dashes in the file name.
        Render(QStringLiteral("local-names-grid-%1").arg(QTest::currentDataTag()).replace(' ', '-'),
               m_Window->ThumbView());

        Open(0);
        // 150x90 belongs only to the tested file (plain.jpg is 96x64, the twin 80x120), so the
        // size alone proves which file loaded.
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(150, 90), KX_AWAIT_MSEC);
        QVERIFY(IsColour(Shown(), Qt::blue));
        QCOMPARE(Screen()->CurrentFileName(), name);
        Render(QStringLiteral("local-names-image-%1").arg(QTest::currentDataTag()).replace(' ', '-'), Screen());

        // The star shows what the favourites hold; Delete follows it.
        Buttons()->Button(3)->click();
        // For a name the favourites cannot hold, the tap stores nothing, the star stays off and
        // Delete stays enabled.
        QCOMPARE(Status()->IsFavorite(key), storable);
        QCOMPARE(Buttons()->Button(3)->isChecked(), storable);
        QCOMPARE(Buttons()->Button(0)->isEnabled(), !storable);
        // A stored mark is tapped off again, since the delete below needs the star off.
        if (storable) {
            Buttons()->Button(3)->click();
            QVERIFY(!Status()->IsFavorite(key));
            QVERIFY(!Buttons()->Button(3)->isChecked());
        }
        QVERIFY(Buttons()->Button(0)->isEnabled());

        // Delete asks first; ConfirmQuestion answers OK on the browser's dialog.
        Buttons()->Button(0)->click();
        ConfirmQuestion();
        // The file goes off the GUI thread; its tile once it is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!ListNames().contains(name), KX_AWAIT_MSEC);
        QVERIFY(!QFileInfo::exists(LocalFolder() + '/' + name));
        QVERIFY(QFileInfo::exists(LocalFolder() + "/plain.jpg"));
        // The composed twin survives, so the file was removed by its exact spelling.
        QCOMPARE(QFileInfo::exists(LocalFolder() + '/' + composed), composed != name);
        QVERIFY(!ListNames().contains(name));
        QCOMPARE(m_pList->size(), files - 1);
        // The grid's row count follows the list, both one fewer.
        QCOMPARE(m_Window->ThumbView()->findChild<CMThumListView*>()->GetRowCount(), files - 1);
        // The next picture is shown, its own.
        QCOMPARE(Screen()->CurrentFileName(), m_pList->at(0)->GetFileName());
    }

    // After a good full image, the next file's full image is refused, fails
    // or comes late: the screen never shows the good picture under the other
    // file's name.
    void noPictureOfAnotherFile_data()
    {
        // other names the second file, and fault says what happens to it after the listing. none
        // leaves it whole, junk overwrites it with bytes that are not a picture, remove deletes
        // it, folder puts a directory in its place, and late lets it load and then hands over the
        // good file's image again.
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("fault");
        QTest::newRow("name with backslash") << "back\\slash.jpg" << "none";
        QTest::newRow("does not decode") << "junk.jpg" << "junk";
        QTest::newRow("gone since the listing") << "gone.jpg" << "remove";
        QTest::newRow("a folder since the listing") << "folder.jpg" << "folder";
        QTest::newRow("late image of the good one") << "late.jpg" << "late";
    }

    void noPictureOfAnotherFile()
    {
        QFETCH(QString, other);
        QFETCH(QString, fault);
        // good.jpg is the newer file, so it lists first and opens at row 0; the other file is
        // green and 90x150, the transpose of good's 150x90.
        WriteLocal("good.jpg", QSize(150, 90), Qt::blue, 100);
        WriteLocal(other, QSize(90, 150), Qt::green, 200);
        ListLocal(2);
        QCOMPARE(ListNames(), QStringList({"good.jpg", other}));
        Open(0);
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(150, 90), KX_AWAIT_MSEC);
        // Kept to compare with the picture shown after the switch.
        const QImage good = Shown();

        const QString path = LocalFolder() + '/' + other;
        // Faults come after the listing, so the browser saw a good picture and only the full-image
        // load meets the fault.
        if (fault == "junk") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a picture");
        } else if (fault == "remove" || fault == "folder") {
            QVERIFY(QFile::remove(path));
            if (fault == "folder") {
                QVERIFY(QDir().mkpath(path));
            }
        }
        // The data access of source 1; the test expects one GetNormalImageEvent for every fault,
        // failed loads included.
        CMDataAccessBase* access = Screen()->Viewer()->GetDataAccess(1);
        QSignalSpy loaded(access, &CMDataAccessBase::GetNormalImageEvent);
        // The right arrow makes row 1, the other file, current before any image arrives.
        Screen()->findChild<QPushButton*>("m_btnRight")->click();
        QCOMPARE(Screen()->GetCurrentIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, KX_AWAIT_MSEC);
        // For late, wait for the other file's own 90x150 picture, then run a fresh load of
        // good.jpg on the access's thread; BlockingQueuedConnection returns only after it has run,
        // and would deadlock if the access lived on this thread.
        if (fault == "late") {
            QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(90, 150), KX_AWAIT_MSEC);
            // The good file's image is loaded again and handed over while
            // the other file's own full image is shown.
            QVERIFY(QMetaObject::invokeMethod(access, [access]() { access->OnGetNormalImage("?good.jpg"); },
                                              Qt::BlockingQueuedConnection));
            // Two events: the other file's own image, then the good file's, which arrives later
            // and names another file.
            QCOMPARE(loaded.count(), 2);
        }
        // The view's slot was queued before the spy counted: deliver it.
        QCoreApplication::sendPostedEvents(Screen()->Viewer(), QEvent::MetaCall);
        QCOMPARE(Screen()->CurrentFileName(), other);
        // Whatever the fault, something other than the good picture is shown: not null, not equal
        // to it and not blue; it is the file's own 90x150 only where the file stayed readable.
        QVERIFY(!Shown().isNull());
        QVERIFY(Shown() != good);
        QVERIFY(!IsColour(Shown(), Qt::blue));
        if (fault == "none" || fault == "late") {
            QCOMPARE(Shown().size(), QSize(90, 150));
        }
        Render(QStringLiteral("other-file-%1").arg(fault), Screen());
    }

    // The reported case: the favourite h#1.jpg shown, then back\slash.jpg.
    // Picture, star and Delete always belong to one file, and Delete removes
    // the one shown.
    void deleteAfterSwitchingRemovesShownFile()
    {
        WriteLocal("h#1.jpg", QSize(150, 90), Qt::blue, 100);
        WriteLocal("back\\slash.jpg", QSize(90, 150), Qt::green, 200);
        // Marked before the listing, so the star is already checked when row 0 opens.
        Status()->SetFavorite("?h#1.jpg", true);
        const auto unmark = qScopeGuard([]() { Status()->SetFavorite("?h#1.jpg", false); });
        ListLocal(2);
        Open(0);
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(150, 90), KX_AWAIT_MSEC);
        QVERIFY(Buttons()->Button(3)->isChecked());
        QVERIFY(!Buttons()->Button(0)->isEnabled());

        // After switching to back\slash.jpg, the star and Delete must take that unmarked file's
        // state along with its picture.
        Screen()->findChild<QPushButton*>("m_btnRight")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(90, 150), KX_AWAIT_MSEC);
        QVERIFY(IsColour(Shown(), Qt::green));
        QCOMPARE(Screen()->CurrentFileName(), QString("back\\slash.jpg"));
        QVERIFY(!Buttons()->Button(3)->isChecked());
        QVERIFY(Buttons()->Button(0)->isEnabled());
        Render("switched-to-backslash", Screen());

        // Left and right again, so the delete below follows a round trip and not a single switch.
        Screen()->findChild<QPushButton*>("m_btnLeft")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(150, 90), KX_AWAIT_MSEC);
        QVERIFY(Buttons()->Button(3)->isChecked());
        Screen()->findChild<QPushButton*>("m_btnRight")->click();
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(90, 150), KX_AWAIT_MSEC);

        // Delete acts on the file shown, back\slash.jpg; the favourite h#1.jpg must stay on disk
        // and in the list.
        Buttons()->Button(0)->click();
        ConfirmQuestion();
        QTRY_COMPARE_WITH_TIMEOUT(ListNames(), QStringList{"h#1.jpg"}, KX_AWAIT_MSEC);
        QVERIFY(!QFileInfo::exists(LocalFolder() + "/back\\slash.jpg"));
        QVERIFY(QFileInfo::exists(LocalFolder() + "/h#1.jpg"));
        QCOMPARE(ListNames(), QStringList{"h#1.jpg"});
        // With the other picture gone, the screen falls back to h#1.jpg and loads its 150x90
        // image.
        QCOMPARE(Screen()->CurrentFileName(), QString("h#1.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown().size(), QSize(150, 90), KX_AWAIT_MSEC);
    }

    // A negative index is ignored, not clamped: the index stays at 2.
    void negativeDisplayFileChangesNothing()
    {
        Fill(3);
        Screen()->SetDisplayFile(2);
        Screen()->SetDisplayFile(-1);
        QCOMPARE(Screen()->GetCurrentIndex(), 2);
    }

    void backButton()
    {
        QSignalSpy form(Screen(), &ImageViewWidget::changedFormEvent);
        Screen()->findChild<QPushButton*>("m_btnBack")->click();
        // The back button asks for WIDGET_IMAGE_TO_THUMBNAIL, the same request as deleting the
        // only picture.
        QCOMPARE(form.count(), 1);
        QCOMPARE(form.first().at(0).toInt(), int(WIDGET_IMAGE_TO_THUMBNAIL));
    }

    void downloadShownImage()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg"});
        Screen()->Refresh(7);
        Screen()->SetDisplayFile(1);
        // Button 2 downloads only the picture shown: row 1 gives a dialog naming ?IMG_0003.jpg
        // alone.
        Buttons()->Button(2)->click();
        QPointer<CMDownloadDialog> first = Dialog();
        QVERIFY(first);
        QCOMPARE(first->Names(), QStringList{"?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(DialogText("m_lblMessage"), QString("Completed Download."), KX_AWAIT_MSEC);
        // One file per download in the local folder, which starts empty here.
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 1);
        // The action button closes the finished dialog; by the time of the next click the test
        // expects the QPointer to be null and a new dialog to add a second file.
        first->findChild<QPushButton*>("m_btnAction")->click();
        Buttons()->Button(2)->click();
        QVERIFY(first.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(Dialog()->ResultCode(), 1, KX_AWAIT_MSEC);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 2);
    }

    void downloadNeverOverwrites()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg"});
        // A file already has the next generated name.
        const QString taken = LocalFolder() + '/' + Status()->AplSetting()->GetFileName(false) + ".jpg";
        QFile existing(taken);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        // ShowDialog returns 0 once the job starts and -1 without a connection, as
        // dialogNeedsConnection checks.
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 1, KX_AWAIT_MSEC);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep"));
        const QStringList files = QDir(LocalFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 2);
    }

    void downloadWithoutImage()
    {
        ConnectUnit();
        m_pList->clear();
        Screen()->Refresh(7);
        Buttons()->Button(2)->click();
        // With an empty list, button 2 opens no dialog at all.
        QVERIFY(Dialog() == nullptr);
    }

    void dialogShowsProgressAndFailure()
    {
        ConnectUnit();
        // The job ends at the first failure: two progress events and two DownloadReq reach the
        // unit, IMG_0002.tif is never asked for, and only IMG_0001.jpg is saved.
        UnitRecords({"IMG_0001.jpg", "missing.jpg", "IMG_0002.tif"});
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        QSignalSpy progress(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QVERIFY(dialog.isVisible());
        // Set while the dialog shows; dialogStopThenClose checks that it is cleared on close.
        QVERIFY(Status()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 2, KX_AWAIT_MSEC);
        QCOMPARE(progress.count(), 2);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Failed to download.[missing.jpg]"));
        // After a failure the counter is emptied and the progress bar hidden.
        QVERIFY(dialog.findChild<QLabel*>("m_lblFileCount")->text().isEmpty());
        QVERIFY(!dialog.findChild<QProgressBar*>("m_progressBar")->isVisible());
        QCOMPARE(m_Unit->ReceivedOfKind("DownloadReq").size(), 2);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 1);
    }

    void dialogCounter()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg"});
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        QStringList counters;
        QStringList messages;
        // Connected before the job starts, so that no progress goes by unseen.
        connect(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent, &dialog, [&]() {
            counters << dialog.findChild<QLabel*>("m_lblFileCount")->text();
            messages << dialog.findChild<QLabel*>("m_lblMessage")->text();
        }, Qt::QueuedConnection);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 1, KX_AWAIT_MSEC);
        // The counter reads [done/total] and the message names the current file, one snapshot per
        // file.
        QCOMPARE(counters, QStringList({"[1/2]", "[2/2]"}));
        QCOMPARE(messages, QStringList({"Downloading...\nIMG_0001.jpg", "Downloading...\nIMG_0003.jpg"}));
    }

    void dialogStopThenClose()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg", "IMG_0002.tif"});
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        QSignalSpy progress(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent);
        QCOMPARE(dialog.ShowDialog(80), 0);
        auto* button = dialog.findChild<QPushButton*>("m_btnAction");
        // Pressed while the job waits for its first file.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), KX_AWAIT_MSEC);
        // Pressed mid-job, the action button stops the download with result 4; pressed again, it
        // closes the dialog with result 6.
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 4, KX_AWAIT_MSEC);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Stop the download."));
        button->click();
        QCOMPARE(dialog.ResultCode(), 6);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!Status()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
    }

    void dialogTimeout()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg"});
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        // A 300 ms wait keeps the timeout short; with the answer disconnected, the job must end
        // with result 3 naming the file.
        dialog.Job()->SetDownloadWaitMsec(300);
        // The answer is lost: it never reaches the job.
        dialog.DisconnectRecvDownloadRes();
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 3, KX_AWAIT_MSEC);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Timeout occurred.[IMG_0001.jpg]"));
    }

    // After every result the OK button shows whole inside the 216 dp panel.
    void resultShowsWholeButton_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("completed") << 1;
        QTest::newRow("failed") << 2;
        QTest::newRow("timeout") << 3;
        QTest::newRow("stopped") << 4;
        QTest::newRow("not an image") << 5;
        QTest::newRow("pictures folder not safe") << 8;
    }

    void resultShowsWholeButton()
    {
        QFETCH(int, result);
        CMDownloadDialog dialog(m_Window.get());
        dialog.resize(m_Window->size());
        dialog.show();
        // Each code is fed straight to OnResultDownload with no job running, so only the layout of
        // the result is tested.
        dialog.OnResultDownload(result, "?IMG_0001.jpg");
        dialog.layout()->activate();
        auto* panel = dialog.findChild<QWidget*>("widget");
        auto* button = dialog.findChild<QPushButton*>("m_btnAction");
        panel->layout()->activate();
        // The panel keeps its 216 dp height for every result, and the 56 dp button must lie wholly
        // inside it.
        QCOMPARE(panel->height(), CMScale::DpToPxY(216));
        QVERIFY(button->isVisible());
        // mapTo gives the button's corner in panel coordinates, so it is checked against
        // panel->rect().
        const QRect inPanel(button->mapTo(panel, QPoint(0, 0)), button->size());
        QCOMPARE(button->height(), CMScale::DpToPxY(56));
        QVERIFY2(panel->rect().contains(inPanel), qPrintable(QStringLiteral("button %1,%2 %3x%4 in %5x%6")
                                                                  .arg(inPanel.x())
                                                                  .arg(inPanel.y())
                                                                  .arg(inPanel.width())
                                                                  .arg(inPanel.height())
                                                                  .arg(panel->width())
                                                                  .arg(panel->height())));
        const QString shot = qEnvironmentVariable("KX_RENDER_DIR");
        if (!shot.isEmpty()) {
            dialog.grab().save(QStringLiteral("%1/download-result-%2.png").arg(shot).arg(result));
        }
    }

    void dialogNeedsConnection()
    {
        UnitRecords({"IMG_0001.jpg"});
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        // Without ConnectUnit, ShowDialog returns -1, the dialog stays hidden and its result is 7;
        // a dialog with no connection at all also returns -1.
        QCOMPARE(dialog.ShowDialog(80), -1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.ResultCode(), 7);
        CMDownloadDialog orphan(nullptr, m_pList, nullptr);
        QCOMPARE(orphan.ShowDialog(80), -1);
    }

    void dialogEmptyList()
    {
        ConnectUnit();
        m_pList->clear();
        CMDownloadDialog dialog(m_Window->GetTcpConnection(), m_pList, m_Window.get());
        // An empty list gives a progress bar with maximum 0, and the job still ends with result 1.
        QCOMPARE(dialog.findChild<QProgressBar*>("m_progressBar")->maximum(), 0);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 1, KX_AWAIT_MSEC);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Completed Download."));
    }
};

KX_TEST_MAIN(TestImageViewWidget)
#include "tst_ImageViewWidget.moc"
