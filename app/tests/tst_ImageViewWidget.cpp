#include "imaging/CMImageDownload.h"
#include "imaging/ViewCtrlWidget.h"
#include "resources/KxResources.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMScale.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

// The single-image screen in the main window and the download dialog it
// opens, against the simulated unit on 127.0.0.92.
class TestImageViewWidget : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;
    QList<QSharedPointer<CMImageData> >* m_pList = nullptr;

    QString LocalFolder() const { return m_Dir->path() + QStringLiteral("/local"); }
    QString UnitFolder() const { return m_Dir->path() + QStringLiteral("/unit"); }
    static CMStatusManager* Status() { return BrowserTest::Status(); }
    ImageViewWidget* Screen() const { return m_Window->ImageView(); }
    CMThumbnailGeneralButtons* Buttons() const { return Screen()->Buttons(); }
    QLabel* Title() const { return Screen()->findChild<QLabel*>("m_lblTitle"); }

    void Fill(int count)
    {
        m_pList->clear();
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("P%1.jpg").arg(i);
            QVERIFY(BrowserTest::WriteExifPicture(LocalFolder(), name, QColor::fromHsv(i * 30, 200, 200)));
            m_pList->append(BrowserTest::Record(name, LocalFolder() + '/' + name));
        }
    }

    void ConnectUnit()
    {
        m_Unit = BrowserTest::StartUnit(QStringLiteral("127.0.0.92"), UnitFolder());
        QVERIFY(m_Unit);
        QVERIFY(BrowserTest::LogIn(*m_Window->GetTcpConnection(), QStringLiteral("127.0.0.92")));
    }

    void UnitRecords(const QStringList& names)
    {
        m_pList->clear();
        for (const QString& name : names) {
            m_pList->append(BrowserTest::Record(name));
        }
    }

    CMDownloadDialog* Dialog() const { return m_Window->findChild<CMDownloadDialog*>(); }
    QString DialogText(const char* name) const { return Dialog()->findChild<QLabel*>(name)->text(); }

private slots:
    void initTestCase()
    {
        BrowserTest::InitTestCase();
    }

    void init()
    {
        m_Dir.reset(new QTemporaryDir());
        QVERIFY(QDir().mkpath(LocalFolder()));
        QVERIFY(CMSimStorage::GenerateSampleImages(UnitFolder(), 3));
        BrowserTest::SetBrowserFolders(LocalFolder());
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        m_Window->show();
        Screen()->show();
        Screen()->raise();
        m_pList = m_Window->ThumbView()->m_pImageList;
    }

    void cleanup()
    {
        if (m_Window) {
            m_Window->GetTcpConnection()->TCPClose();
        }
        m_Window.reset();
        if (m_Unit) {
            m_Unit->Stop();
        }
        m_Unit.reset();
        m_Dir.reset();
    }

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
        Status()->SetValue(STATUS_BLUETOOTH_ENABLE, bluetooth, false);
        Screen()->Refresh(source);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(Buttons()->Button(i)->isVisible(), visible.at(i));
        }
        Screen()->OnChangeFile("X.jpg");
        QCOMPARE(Title()->text(), titled ? QString("X.jpg") : QString());
        QCOMPARE(Screen()->CurrentFileName(), QString("X.jpg"));
    }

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

    void zoomHidesArrowsAndLocalActions_data()
    {
        QTest::addColumn<int>("source");
        QTest::newRow("local") << 1;
        QTest::newRow("unit") << 7;
    }

    void zoomHidesArrowsAndLocalActions()
    {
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
        Screen()->OnChangeVisible(false, true);
        QVERIFY(!Screen()->findChild<QPushButton*>("m_btnLeft")->isVisible());
        QVERIFY(Screen()->findChild<QPushButton*>("m_btnRight")->isVisible());
    }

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
        QCOMPARE(form.count(), 1);
        QCOMPARE(form.first().at(0).toInt(), int(WIDGET_IMAGE_TO_THUMBNAIL));
    }

    void downloadShownImage()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg"});
        Screen()->Refresh(7);
        Screen()->SetDisplayFile(1);
        Buttons()->Button(2)->click();
        QPointer<CMDownloadDialog> first = Dialog();
        QVERIFY(first);
        QCOMPARE(first->Names(), QStringList{"?IMG_0003.jpg"});
        QTRY_COMPARE_WITH_TIMEOUT(DialogText("m_lblMessage"), QString("Completed Download."), KX_AWAIT_MSEC);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 1);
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
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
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
        QVERIFY(Dialog() == nullptr);
    }

    void dialogShowsProgressAndFailure()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "missing.jpg", "IMG_0002.tif"});
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
        QSignalSpy progress(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(Status()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 2, KX_AWAIT_MSEC);
        QCOMPARE(progress.count(), 2);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Failed to download.[missing.jpg]"));
        QVERIFY(dialog.findChild<QLabel*>("m_lblFileCount")->text().isEmpty());
        QVERIFY(!dialog.findChild<QProgressBar*>("m_progressBar")->isVisible());
        QCOMPARE(m_Unit->ReceivedOfKind("DownloadReq").size(), 2);
        QCOMPARE(QDir(LocalFolder()).entryList(QDir::Files).size(), 1);
    }

    void dialogCounter()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg"});
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
        QStringList counters;
        QStringList messages;
        // Connected before the job starts, so that no progress goes by unseen.
        connect(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent, &dialog, [&]() {
            counters << dialog.findChild<QLabel*>("m_lblFileCount")->text();
            messages << dialog.findChild<QLabel*>("m_lblMessage")->text();
        }, Qt::QueuedConnection);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 1, KX_AWAIT_MSEC);
        QCOMPARE(counters, QStringList({"[1/2]", "[2/2]"}));
        QCOMPARE(messages, QStringList({"Downloading...\nIMG_0001.jpg", "Downloading...\nIMG_0003.jpg"}));
    }

    void dialogStopThenClose()
    {
        ConnectUnit();
        UnitRecords({"IMG_0001.jpg", "IMG_0003.jpg", "IMG_0002.tif"});
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
        QSignalSpy progress(dialog.Job(), &CMDataTransferBase::DownloadProcessEvent);
        QCOMPARE(dialog.ShowDialog(80), 0);
        auto* button = dialog.findChild<QPushButton*>("m_btnAction");
        // Pressed while the job waits for its first file.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), KX_AWAIT_MSEC);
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
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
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
    }

    void resultShowsWholeButton()
    {
        QFETCH(int, result);
        CMDownloadDialog dialog(m_Window.get());
        dialog.resize(m_Window->size());
        dialog.show();
        dialog.OnResultDownload(result, "?IMG_0001.jpg");
        dialog.layout()->activate();
        auto* panel = dialog.findChild<QWidget*>("widget");
        auto* button = dialog.findChild<QPushButton*>("m_btnAction");
        panel->layout()->activate();
        QCOMPARE(panel->height(), CMScale::DpToPxY(216));
        QVERIFY(button->isVisible());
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
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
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
        CMDownloadDialog dialog(m_Window.get(), m_pList, m_Window.get());
        QCOMPARE(dialog.findChild<QProgressBar*>("m_progressBar")->maximum(), 0);
        QCOMPARE(dialog.ShowDialog(80), 0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.ResultCode(), 1, KX_AWAIT_MSEC);
        QCOMPARE(dialog.findChild<QLabel*>("m_lblMessage")->text(), QString("Completed Download."));
    }
};

KX_TEST_MAIN(TestImageViewWidget)
#include "tst_ImageViewWidget.moc"
