/*
 * Drives the zoomable image view with synthetic mouse, wheel and touch input, and checks its zoom
 * factor, offset, signals and painted pixels. Events are delivered with sendEvent, so state can be
 * read as soon as a helper returns. Most worked numbers rest on a 400 x 300 view holding an 800 x
 * 600 image: it fits at 0.5, and an offset is stored as screen pixels divided by the zoom factor.
 * The ViewCtrlWidget tests give the controller a list of CMImageData records and step through it
 * by emitting the view's goPrevImage and goNextImage signals. They check the file name, neighbour
 * visibility, scroll bars, the zoom label and full-image loading. The last test covers the range
 * and labels of VSliderCtrl.
 */
#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMImageData.h"
#include "imaging/CMImageIO.h"
#include "imaging/VSliderCtrl.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "imaging/tests/ImagingTestSupport.h"
#include "resources/KxResources.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMScale.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTouchDevice>

// The zoomable view under synthetic mouse, wheel and touch input, its
// controller with scroll bars, zoom indicator and list stepping, and the
// vertical slider control.
class TestViewWidget : public QObject
{
    Q_OBJECT

private:
    // Replaced by every MakeView call and destroyed in cleanup, so no view carries over from one
    // test to the next.
    std::unique_ptr<ViewWidget> m_View;
    // Red, green and blue make it possible to tell from grabbed pixels whether the current,
    // previous or next image is drawn.
    QImage m_Current = ImagingTest::Picture(800, 600, Qt::red);
    QImage m_Prev = ImagingTest::Picture(800, 600, Qt::green);
    QImage m_Next = ImagingTest::Picture(800, 600, Qt::blue);

    static void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The global position comes from the widget, so events land where the view expects even
        // after it is shown.
        QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    static void Drag(QWidget* w, QPoint from, QPoint to, bool release = true)
    {
        Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // The midpoint move gives the view two move events per drag, which dragPansWhenZoomed
        // counts.
        Mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        Mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // Leaving the button down lets a test inspect the preview mid-drag and release it later.
        if (release) {
            Mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        }
    }

    static void Wheel(QWidget* w, QPoint pos, int delta, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // delta 120 is one standard wheel notch; it goes in the angle delta, with no pixel delta.
        QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), buttons, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    // A shown 400 x 300 view with the red image and, when asked, neighbours.
    ViewWidget* MakeView(bool prev, bool next)
    {
        m_View.reset(new ViewWidget(nullptr));
        m_View->resize(400, 300);
        m_View->show();
        // Returns null when the window never shows, so each caller's QVERIFY(view) stops the test.
        if (!QTest::qWaitForWindowExposed(m_View.get())) {
            return nullptr;
        }
        m_View->updateImage(&m_Current, prev ? &m_Prev : nullptr, next ? &m_Next : nullptr);
        return m_View.get();
    }

    static QSharedPointer<CMImageData> Item(const QString& name, QColor colour)
    {
        // The record is built in a temporary object and copied into shared ownership.
        CMImageData temp;
        temp.m_strFileName = name;
        temp.m_baThumbData = ImagingTest::Encode(ImagingTest::Picture(80, 60, colour));
        QSharedPointer<CMImageData> item(new CMImageData(temp));
        // Item then decodes the thumbnail bytes so getCurrentImage can return an 80 x 60 picture.
        item->SetDataStatus(0);
        // As the storage access objects hand records over: decoded.
        CMImageIO::PrepareThumbnail(item.data());
        return item;
    }

    // The controller on a list, shown 800 x 600.
    static bool ShowController(ViewCtrlWidget& ctrl, QList<QSharedPointer<CMImageData> >* list)
    {
        // A null connection means no storage is reached, so stepping shows thumbnails only.
        ctrl.CreateDataAccess(list, nullptr, false, false);
        ctrl.updateLayout();
        ctrl.resize(800, 600);
        ctrl.show();
        return QTest::qWaitForWindowExposed(&ctrl);
    }

private slots:
    void initTestCase()
    {
        ImagingTest::LoadCodecs();
        KxInitResources();
        // DPI scaling is computed once before any widget is built.
        CMScale::GetInstance()->CalcDPI();
    }

    void cleanup() { m_View.reset(); }

    void wheelSteps()
    {
        ViewWidget* view = MakeView(false, false);
        QVERIFY(view);
        QSignalSpy spy(view, &ViewWidget::changedScaleFactor);
        const QPoint centre(200, 150);
        Wheel(view, centre, 120);
        // One notch up from the base 1.0 gives 1.4, and the signal carries the same value.
        QCOMPARE(view->getScaleFactor(), 1.4);
        QCOMPARE(spy.last().at(0).toDouble(), 1.4);

        view->setScaleFactor(16.0);
        spy.clear();
        Wheel(view, centre, 120);
        // At 16 the factor does not rise any further, yet the signal is still emitted once.
        QCOMPARE(view->getScaleFactor(), 16.0);
        QCOMPARE(spy.count(), 1);

        view->setScaleFactor(1.4);
        Wheel(view, QPoint(300, 100), -120);
        // Zooming back to the base recentres the image wherever the pointer is.
        QCOMPARE(view->getScaleFactor(), 1.0);
        QCOMPARE(view->getOffsetPosition(), QPointF(0, 0));

        view->setScaleFactor(3.0);   // not a step: one notch up goes back to the base
        Wheel(view, centre, 120);
        QCOMPARE(view->getScaleFactor(), 1.0);

        spy.clear();
        Wheel(view, centre, 120, Qt::LeftButton);
        // A wheel turned while a button is held is ignored.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(view->getScaleFactor(), 1.0);
    }

    void wheelZoomsAboutThePointer()
    {
        ViewWidget* view = MakeView(false, false);
        QVERIFY(view);
        // Fit 0.5; the pointer 100 px right of the centre stays over the
        // same image point: offset -100 x (0.7 - 0.5) / 0.5 = -40 px.
        Wheel(view, QPoint(300, 150), 120);
        // Multiplying by the factor turns the stored offset back into screen pixels, so the stored
        // x is about -40 / 1.4, or -28.6.
        const QPointF offset = view->getOffsetPosition() * view->getScaleFactor();
        QCOMPARE(qRound(offset.x()), -40);
        QCOMPARE(qRound(offset.y()), 0);
    }

    void dragPansWhenZoomed()
    {
        ViewWidget* view = MakeView(true, true);
        QVERIFY(view);
        view->setScaleFactor(2.0);   // 800 x 600 drawn in 400 x 300: 200 / 150 px to spare
        QSignalSpy moved(view, &ViewWidget::changedOffsetPosition);
        Drag(view, QPoint(200, 150), QPoint(300, 150));
        QVERIFY(moved.count() >= 2);
        // A 100 px drag at factor 2 moves the offset by 100 / 2 = 50.
        QCOMPARE(view->getOffsetPosition(), QPointF(50, 0));
        Drag(view, QPoint(200, 60), QPoint(395, 295));
        // The 195 x 145 px drag would add 97.5 and 72.5, making 147.5 and 72.5; x is held at 200 /
        // 2 = 100 and y stays below its limit of 150 / 2 = 75.
        QCOMPARE(view->getOffsetPosition(), QPointF(100, 75));   // held at the edges
        QCOMPARE(view->getScaleFactor(), 2.0);

        QImage narrow = ImagingTest::Picture(200, 600, Qt::red);
        view->updateImage(&narrow, nullptr, nullptr);
        view->setOffsetPosition(QPointF(0, 0));
        Drag(view, QPoint(200, 150), QPoint(150, 100));
        // The narrow image fits at 0.5, so at factor 2 it is drawn 200 x 600 px: no width to spare
        // keeps x at 0, while y moves by -50 / 2 = -25.
        QCOMPARE(view->getOffsetPosition(), QPointF(0, -25));
    }

    void setOffsetPositionIsClamped()
    {
        ViewWidget* view = MakeView(false, false);
        QVERIFY(view);
        view->setScaleFactor(2.0);
        view->setOffsetPosition(QPointF(10, 0));
        QCOMPARE(view->getOffsetPosition(), QPointF(10, 0));
        view->setOffsetPosition(QPointF(1000, -1000));
        // Held at the edges: +/-100 by +/-75 at factor 2.
        QCOMPARE(view->getOffsetPosition(), QPointF(100, -75));
        view->setScaleFactor(1.0);
        // At the base factor the image fits, so no offset remains.
        QCOMPARE(view->getOffsetPosition(), QPointF(0, 0));
    }

    void swipe_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<bool>("prev");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("expected");
        // Every drag starts at the centre (200, 150): 100 px left goes to the next image, 100 px
        // right to the previous one, 40 px does nothing, and 50 px up goes to the thumbnails while
        // 50 px down does nothing.
        QTest::newRow("left to next") << QPoint(100, 150) << true << true << "next";
        QTest::newRow("left without next") << QPoint(100, 150) << true << false << "";
        QTest::newRow("right to previous") << QPoint(300, 150) << true << true << "prev";
        QTest::newRow("short") << QPoint(160, 150) << true << true << "";
        QTest::newRow("up") << QPoint(200, 100) << true << true << "thumbnail";
        QTest::newRow("down") << QPoint(200, 200) << true << true << "";
    }

    // A large picture beside small neighbours: the neighbours keep their own
    // pixels, scaled only as they are drawn.
    void neighboursKeptAtTheirOwnSize()
    {
        ViewWidget* view = MakeView(false, false);
        QVERIFY(view);
        QImage large(4000, 3000, QImage::Format_RGB32);
        large.fill(Qt::darkGreen);
        QImage prev(80, 60, QImage::Format_RGB32);
        prev.fill(Qt::red);
        QImage next(60, 80, QImage::Format_RGB32);
        next.fill(Qt::blue);
        view->updateImage(&large, &prev, &next);
        // Each image keeps its own pixel size; scaling happens only when it is drawn.
        QCOMPARE(view->getCurrentImage().size(), QSize(4000, 3000));
        QCOMPARE(view->getPrevImage().size(), QSize(80, 60));
        QCOMPARE(view->getNextImage().size(), QSize(60, 80));
        // Drawn at rest, beside the picture and out of sight.
        const QImage shown = view->grab().toImage();
        // At rest the neighbours lie outside the view, so the centre shows the current image.
        QCOMPARE(QColor(shown.pixel(200, 150)), QColor(Qt::darkGreen));
    }

    void swipe()
    {
        QFETCH(QPoint, to);
        QFETCH(bool, prev);
        QFETCH(bool, next);
        QFETCH(QString, expected);
        ViewWidget* view = MakeView(prev, next);
        QVERIFY(view);
        QSignalSpy goPrev(view, &ViewWidget::goPrevImage);
        QSignalSpy goNext(view, &ViewWidget::goNextImage);
        QSignalSpy goThumb(view, &ViewWidget::goThumbnail);
        Drag(view, QPoint(200, 150), to);
        if (expected == QLatin1String("next") || expected == QLatin1String("prev")) {
            // The view is still animating after the release, and the step signal comes when the
            // animation ends.
            QVERIFY(view->isMoving());
            QSignalSpy& spy = expected == QLatin1String("next") ? goNext : goPrev;
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, KX_AWAIT_MSEC);
            QVERIFY(!view->isMoving());
        } else {
            // Runs the timers due within 100 ms so that a settle-back finishes before isMoving is
            // read.
            QVERIFY(KxRunTimersDueWithin(100));
            QVERIFY(!view->isMoving());
        }
        QCOMPARE(goNext.count(), expected == QLatin1String("next") ? 1 : 0);
        QCOMPARE(goPrev.count(), expected == QLatin1String("prev") ? 1 : 0);
        QCOMPARE(goThumb.count(), expected == QLatin1String("thumbnail") ? 1 : 0);
        // Whatever the outcome, the offset ends back at the centre.
        QCOMPARE(view->getOffsetPosition(), QPointF(0, 0));
    }

    void pinchZooms()
    {
        ViewWidget* view = MakeView(false, false);
        QVERIFY(view);
        QTouchDevice* device = QTest::createTouchDevice();
        QTest::touchEvent(view, device).press(0, QPoint(150, 150), static_cast<QWidget*>(view)).press(1, QPoint(250, 150), static_cast<QWidget*>(view));
        QTest::touchEvent(view, device).move(0, QPoint(100, 150), static_cast<QWidget*>(view)).move(1, QPoint(300, 150), static_cast<QWidget*>(view));
        // Repeating the same finger positions below leaves 8, because the zoom is computed from
        // the distance at touch begin.
        QCOMPARE(view->getScaleFactor(), 8.0);
        // Measured from the touch begin, not accumulated.
        QTest::touchEvent(view, device).move(0, QPoint(100, 150), static_cast<QWidget*>(view)).move(1, QPoint(300, 150), static_cast<QWidget*>(view));
        QCOMPARE(view->getScaleFactor(), 8.0);
        QTest::touchEvent(view, device).release(0, QPoint(100, 150), static_cast<QWidget*>(view)).release(1, QPoint(300, 150), static_cast<QWidget*>(view));
        QCOMPARE(view->getScaleFactor(), 8.0);

        // One finger at zoom 8 pans.
        QTest::touchEvent(view, device).press(0, QPoint(200, 150), static_cast<QWidget*>(view));
        QTest::touchEvent(view, device).move(0, QPoint(250, 150), static_cast<QWidget*>(view));
        QTest::touchEvent(view, device).release(0, QPoint(250, 150), static_cast<QWidget*>(view));
        // The 50 px one-finger move at factor 8 is stored as 50 / 8 offset units.
        QCOMPARE(view->getOffsetPosition(), QPointF(50.0 / 8.0, 0));
    }

    // Two fingers moved together drag like one; lifted together, the drag
    // ends and the image settles back.
    void twoFingersLiftedTogetherEndTheDrag()
    {
        ViewWidget* view = MakeView(true, true);
        QVERIFY(view);
        QTouchDevice* device = QTest::createTouchDevice();
        auto* target = static_cast<QWidget*>(view);
        QTest::touchEvent(view, device).press(0, QPoint(180, 150), target).press(1, QPoint(220, 150), target);
        QTest::touchEvent(view, device).move(0, QPoint(150, 150), target).move(1, QPoint(190, 150), target);
        // Shifted left: the right edge shows the gap before the next image.
        QVERIFY(view->grab().toImage().pixelColor(395, 150) != QColor(Qt::red));
        QTest::touchEvent(view, device).release(0, QPoint(150, 150), target).release(1, QPoint(190, 150), target);
        QTRY_VERIFY_WITH_TIMEOUT(!view->isMoving(), KX_AWAIT_MSEC);
        QCOMPARE(view->getOffsetPosition(), QPointF(0, 0));
        QCOMPARE(view->grab().toImage().pixelColor(395, 150), QColor(Qt::red));
    }

    void paintsImageAndNeighbour()
    {
        ViewWidget* view = MakeView(false, true);
        QVERIFY(view);
        Drag(view, QPoint(200, 150), QPoint(50, 150), false);   // preview only
        const QImage shot = view->grab().toImage();
        // The left part still shows the current red image, and the right part already shows the
        // blue next image.
        QCOMPARE(shot.pixelColor(100, 150), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(350, 150), QColor(Qt::blue));
        Mouse(view, QEvent::MouseButtonRelease, QPoint(50, 150), Qt::LeftButton, Qt::NoButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->isMoving(), KX_AWAIT_MSEC);

        view->updateImage(nullptr);
        // With no image set, the view paints black and has no scaled size to report.
        QCOMPARE(view->grab().toImage().pixelColor(200, 150), QColor(Qt::black));
        QSizeF size;
        QVERIFY(!view->GetScaledImageSize(&size, 1.0));
    }

    void controllerStepsThroughTheList()
    {
        QList<QSharedPointer<CMImageData> > list{Item("?a.jpg", Qt::red), Item("?b.jpg", Qt::green),
                                                 Item("?c.jpg", Qt::blue)};
        ViewCtrlWidget ctrl(nullptr);
        QVERIFY(ShowController(ctrl, &list));
        QSignalSpy files(&ctrl, &ViewCtrlWidget::ChangeFileEvent);
        QSignalSpy visible(&ctrl, &ViewCtrlWidget::ChangeVisibleEvent);
        QSignalSpy shown(&ctrl, &ViewCtrlWidget::changedDisplayImageEvent);

        ctrl.SetCurrentIndex(0);
        // The names are built with a leading "?", which the file name notice leaves out.
        QCOMPARE(files.last().at(0).toString(), QStringLiteral("a.jpg"));
        // The pair is (previous visible, next visible); the first item has no previous image.
        QCOMPARE(visible.last(), (QVariantList{false, true}));
        QVERIFY(ctrl.GetZoomLabel()->isVisible());

        emit ctrl.GetViewWidget()->goPrevImage();
        // Stepping back from the first item does nothing and emits no notice.
        QCOMPARE(shown.count(), 0);
        QCOMPARE(ctrl.GetCurrentIndex(), 0);

        emit ctrl.GetViewWidget()->goNextImage();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.last().at(0).toInt(), 1);
        QCOMPARE(files.last().at(0).toString(), QStringLiteral("b.jpg"));
        QCOMPARE(visible.last(), (QVariantList{true, true}));
        // Without a connection the view shows the 80 x 60 thumbnail, not the full image.
        QCOMPARE(ctrl.GetViewWidget()->getCurrentImage().size(), QSize(80, 60));

        emit ctrl.GetViewWidget()->goNextImage();
        emit ctrl.GetViewWidget()->goNextImage();
        // The second emit at the last item is ignored, so the index stays at 2.
        QCOMPARE(ctrl.GetCurrentIndex(), 2);
        QCOMPARE(visible.last(), (QVariantList{true, false}));

        // The list shrinks under the panel: the index follows it.
        list.removeLast();
        list.removeLast();
        ctrl.updateFileInfoList();
        // Only one item is left, so the index falls to 0 and neither neighbour is shown.
        QCOMPARE(ctrl.GetCurrentIndex(), 0);
        QCOMPARE(visible.last(), (QVariantList{false, false}));
        emit ctrl.GetViewWidget()->goPrevImage();
        emit ctrl.GetViewWidget()->goNextImage();
        QCOMPARE(ctrl.GetCurrentIndex(), 0);

        list.clear();
        ctrl.updateFileInfoList();
        // An empty list gives -1, disables the view and hides the zoom label.
        QCOMPARE(ctrl.GetCurrentIndex(), -1);
        QVERIFY(!ctrl.GetViewWidget()->isEnabled());
        QVERIFY(!ctrl.GetZoomLabel()->isVisible());
    }

    // A neighbour whose thumbnail bytes do not decode keeps its step button
    // and is shown as "No Thumbnail".
    void undecodableNeighbourStaysReachable()
    {
        QList<QSharedPointer<CMImageData> > list{Item("?a.jpg", Qt::red), Item("?b.jpg", Qt::green),
                                                 Item("?c.jpg", Qt::blue)};
        list.at(0)->SetThumbData(QByteArray("not a picture"));
        // The bytes start like a JPEG but are cut short, so decoding still fails.
        list.at(2)->SetThumbData(QByteArray("\xFF\xD8\xFF broken"));
        CMImageIO::PrepareThumbnail(list.at(0).data());
        CMImageIO::PrepareThumbnail(list.at(2).data());
        ViewCtrlWidget ctrl(nullptr);
        QVERIFY(ShowController(ctrl, &list));
        QSignalSpy visible(&ctrl, &ViewCtrlWidget::ChangeVisibleEvent);
        ctrl.SetCurrentIndex(1);
        // Both neighbours stay reachable even though their thumbnails did not decode.
        QCOMPARE(visible.last(), (QVariantList{true, true}));
        emit ctrl.GetViewWidget()->goNextImage();
        QCOMPARE(ctrl.GetCurrentIndex(), 2);
        // A thumbnail that does not decode is replaced by the shared "No Thumbnail" image.
        QCOMPARE(ctrl.GetViewWidget()->getCurrentImage(), CMImageIO::GetNoThumbnailImage());
        emit ctrl.GetViewWidget()->goPrevImage();
        emit ctrl.GetViewWidget()->goPrevImage();
        QCOMPARE(ctrl.GetCurrentIndex(), 0);
    }

    void controllerScrollBars()
    {
        ViewCtrlWidget ctrl(nullptr);
        ctrl.GetViewWidget()->resize(1000, 500);
        QImage image = ImagingTest::Picture(4000, 3000, Qt::gray);
        ctrl.updateImageData(&image, nullptr, nullptr);
        QSignalSpy scale(&ctrl, &ViewCtrlWidget::ChangedScaleFactorEvent);
        QSignalSpy visible(&ctrl, &ViewCtrlWidget::ChangeVisibleEvent);
        emit ctrl.setScaleFactor(2.0);
        QCOMPARE(scale.last().at(0).toDouble(), 2.0);
        // No list is set, so no neighbour buttons are shown.
        QCOMPARE(visible.last(), (QVariantList{false, false}));

        QScrollBar* h = ctrl.GetHScrollBar();
        QScrollBar* v = ctrl.GetVScrollBar();
        QVERIFY(!h->isHidden() && !v->isHidden());
        // 4000 x 3000 fits 1000 x 500 at 1/6, and factor 2 draws it at about 1333 x 1000 px; the
        // spare 333 and 500 px divided by 2 give ranges of 167 and 250, and pages of 1000 / 2 and
        // 500 / 2.
        QCOMPARE(h->maximum(), 167);
        QCOMPARE(h->pageStep(), 500);
        // The middle value of each bar means an offset of 0.
        QCOMPARE(h->value(), 83);
        QCOMPARE(v->maximum(), 250);
        QCOMPARE(v->pageStep(), 250);
        QCOMPARE(v->value(), 125);

        h->setValue(0);   // left edge in view
        // Moving to the left end gives the largest positive x offset, 333 / 2 / 2, or about 83.
        QCOMPARE(emit ctrl.getOffsetPosition(), QPointF(83, 0));

        emit ctrl.setScaleFactor(1.0);
        QVERIFY(h->isHidden() && v->isHidden());
        QCOMPARE(visible.last(), (QVariantList{false, false}));
    }

    void controllerLiveFrames()
    {
        ViewCtrlWidget ctrl(nullptr);
        ctrl.CreateDataAccess(nullptr, nullptr, false, true);
        // Set before updateLayout so the layout is built without the step buttons.
        ctrl.m_bShowLeftRightButton = false;
        ctrl.updateLayout();
        ctrl.resize(640, 480);
        ctrl.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ctrl));
        QImage frame = ImagingTest::Picture(640, 480, Qt::red);
        ctrl.updateImageData(&frame);
        QVERIFY(ctrl.GetViewWidget()->isEnabled());
        QVERIFY(ctrl.GetZoomLabel()->isVisible());
        // The pixmap's cache key identifies the image the zoom label shows, so a change in the key
        // shows the label was redrawn.
        const qint64 oneX = ctrl.GetZoomLabel()->pixmap(Qt::ReturnByValue).cacheKey();

        emit ctrl.setScaleFactor(2.0);
        QVERIFY(ctrl.GetZoomLabel()->pixmap(Qt::ReturnByValue).cacheKey() != oneX);
        QImage second = ImagingTest::Picture(640, 480, Qt::blue);
        ctrl.updateImageData(&second);
        // A new live frame keeps the zoom and the scroll bars.
        QCOMPARE(emit ctrl.getScaleFactor(), 2.0);
        QVERIFY(ctrl.GetHScrollBar()->isVisible());
        QCOMPARE((emit ctrl.getCurrentImage()).pixelColor(0, 0), QColor(Qt::blue));

        // A null frame disables the view, hides the zoom label and both bars, and clears the
        // image.
        ctrl.updateImageData(nullptr);
        QVERIFY(!ctrl.GetViewWidget()->isEnabled());
        QVERIFY(!ctrl.GetZoomLabel()->isVisible());
        QVERIFY(!ctrl.GetHScrollBar()->isVisible() && !ctrl.GetVScrollBar()->isVisible());
        QVERIFY((emit ctrl.getCurrentImage()).isNull());
    }

    void controllerLoadsTheFullImage()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(ImagingTest::Picture(320, 240, Qt::magenta).save(dir.filePath("a.jpg"), "JPG"));
        QVERIFY(ImagingTest::Picture(320, 240, Qt::cyan).save(dir.filePath("b.jpg"), "JPG"));
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, dir.path(), false);
        // Chooses which widget's storage the data access reads full images from.
        status->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_APL), false);
        QList<QSharedPointer<CMImageData> > list{Item("?a.jpg", Qt::red), Item("?b.jpg", Qt::green)};
        CMTcpConnectionApl connection(nullptr);

        auto* ctrl = new ViewCtrlWidget(nullptr);
        ctrl->CreateDataAccess(&list, &connection, false, false);
        QVERIFY(ctrl->GetDataAccess(0) && ctrl->GetDataAccess(1));
        ctrl->GetViewWidget()->resize(400, 300);
        QSignalSpy files(ctrl, &ViewCtrlWidget::ChangeFileEvent);
        ctrl->SetCurrentIndex(1);
        // The thumbnail shows first; the full image replaces it after RequestNormalImage.
        QCOMPARE(ctrl->GetViewWidget()->getCurrentImage().size(), QSize(80, 60));
        ctrl->RequestNormalImage();
        QTRY_COMPARE_WITH_TIMEOUT(ctrl->GetViewWidget()->getCurrentImage().size(), QSize(320, 240), KX_AWAIT_MSEC);
        // There are two file notices, one from SetCurrentIndex and one when the load ends, and
        // both name b.jpg.
        QCOMPARE(files.count(), 2);
        QCOMPARE(files.last().at(0).toString(), QStringLiteral("b.jpg"));

        // Destroyed while a load runs: the workers end before their objects go.
        ctrl->SetCurrentIndex(0);
        ctrl->RequestNormalImage();
        // Deleting while a load runs must wait for the workers, or they would outlive the objects
        // they use.
        delete ctrl;
    }

    void sliderControl()
    {
        VSliderCtrl slider({"Low", "Mid", "High"}, nullptr);
        QCOMPARE(slider.minimum(), 0);
        QCOMPARE(slider.maximum(), 2);
        QStringList texts;
        for (QLabel* label : slider.findChildren<QLabel*>()) {
            texts << label->text();
        }
        texts.sort();
        // Only the two end names become labels; the middle name does not.
        QCOMPARE(texts, (QStringList{"High", "Low"}));
        QSignalSpy changed(&slider, &VSliderCtrl::valueChanged);
        slider.setValue(1);
        slider.setRange(0, 2);
        QCOMPARE(slider.value(), 1);
        // Setting the value and an unchanged range from code emits no valueChanged; only a slider
        // action does.
        QCOMPARE(changed.count(), 0);
        slider.findChild<QSlider*>()->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.last().at(0).toInt(), 2);

        VSliderCtrl single({"Only"}, nullptr);
        // One name gives a range of 0 to 0, and every label shows that name.
        QCOMPARE(single.maximum(), 0);
        for (QLabel* label : single.findChildren<QLabel*>()) {
            QCOMPARE(label->text(), QStringLiteral("Only"));
        }
        VSliderCtrl empty({}, nullptr);
        // An empty list also gives a maximum of 0.
        QCOMPARE(empty.maximum(), 0);
    }
};

KX_TEST_MAIN(TestViewWidget)
#include "tst_ViewWidget.moc"
