#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "resources/KxResources.h"
#include "screens/live/LiveViewWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>

// What happens to the pane between two frames.
using PaneStep = std::function<void(LiveViewWidget&, ViewCtrlWidget*, QWidget*)>;
Q_DECLARE_METATYPE(PaneStep)

// The live pane between two states: frames that arrive while the pane is
// resized, turned, zoomed, panned, hidden, covered or fed another frame
// size. A frame in the place of the last whole paint repaints only the
// picture; after each step the window must show what a whole new drawing
// of the view shows, with no strip of an earlier picture beside it.
class TestLivePaneMoments : public QObject
{
    Q_OBJECT

private:
    struct PaintCounter : QObject
    {
        QObject* view = nullptr;
        int paints = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == view && event->type() == QEvent::Paint) {
                ++paints;
            }
            return false;
        }
    };

    // A frame of its own look: stripes of a colour that changes each time,
    // so that a strip left from an earlier one shows.
    static QImage Frame(const QSize& size, int n)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 67) % 360, 200, 220));
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromHsv((n * 67 + 180) % 360, 255, 120));
        for (int x = (n * 13) % 40; x < size.width(); x += 80) {
            painter.drawRect(x, 0, 30, size.height());
        }
        return image;
    }

    // The window's own pixels where the view is, against a whole new drawing
    // of the view; widgets drawn over the view (the zoom badge) are left out
    // of both.
    static bool ShowsTheWholeDrawing(LiveViewWidget& live, ViewWidget* view, QString* why)
    {
        QImage window =
            live.screen()->grabWindow(live.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect inWindow(view->mapTo(&live, QPoint(0, 0)), view->size());
        QImage shown = window.copy(inWindow);
        QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QWidget* other : live.findChildren<QWidget*>()) {
            if (other == view || other->isAncestorOf(view) || view->isAncestorOf(other) || !other->isVisible()) {
                continue;
            }
            const QRect over = QRect(other->mapTo(&live, QPoint(0, 0)), other->size()).intersected(inWindow);
            if (!over.isEmpty()) {
                const QRect local = over.translated(-inWindow.topLeft());
                QPainter(&shown).fillRect(local, Qt::magenta);
                QPainter(&drawn).fillRect(local, Qt::magenta);
            }
        }
        if (shown.size() != drawn.size()) {
            *why = QStringLiteral("sizes %1x%2 and %3x%4")
                       .arg(shown.width())
                       .arg(shown.height())
                       .arg(drawn.width())
                       .arg(drawn.height());
            return false;
        }
        int differ = 0;
        QRect where;
        for (int y = 0; y < shown.height(); ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x) {
                if (a[x] != b[x]) {
                    ++differ;
                    where |= QRect(x, y, 1, 1);
                }
            }
        }
        *why = QStringLiteral("%1 pixels differ within (%2,%3) %4x%5 of a %6x%7 view")
                   .arg(differ)
                   .arg(where.x())
                   .arg(where.y())
                   .arg(where.width())
                   .arg(where.height())
                   .arg(view->width())
                   .arg(view->height());
        return differ == 0;
    }

private slots:
    void initTestCase() { KxInitResources(); }

    void moments_data()
    {
        using Step = PaneStep;
        QTest::addColumn<Step>("between");
        QTest::addColumn<QSize>("frameSize");
        const Step nothing = [](LiveViewWidget&, ViewCtrlWidget*, QWidget*) {};
        QTest::newRow("same place") << nothing << QSize(1280, 720);
        QTest::newRow("turned to portrait")
            << Step([](LiveViewWidget& live, ViewCtrlWidget*, QWidget*) { live.resize(500, 900); })
            << QSize(1280, 720);
        QTest::newRow("grown a little") << Step([](LiveViewWidget& live, ViewCtrlWidget*, QWidget*) {
            live.resize(live.width() + 3, live.height() + 1);
        }) << QSize(1280, 720);
        QTest::newRow("zoomed") << Step([](LiveViewWidget&, ViewCtrlWidget* ctrl, QWidget*) {
            ctrl->setScaleFactor(2.0);
        }) << QSize(1280, 720);
        QTest::newRow("panned") << Step([](LiveViewWidget&, ViewCtrlWidget* ctrl, QWidget*) {
            ctrl->setScaleFactor(2.0);
            ctrl->GetViewWidget()->setOffsetPosition(QPointF(60, -40));
        }) << QSize(1280, 720);
        QTest::newRow("zoomed back") << Step([](LiveViewWidget&, ViewCtrlWidget* ctrl, QWidget*) {
            ctrl->setScaleFactor(2.0);
            QCoreApplication::processEvents();
            ctrl->setScaleFactor(1.0);
        }) << QSize(1280, 720);
        QTest::newRow("another frame size") << nothing << QSize(3840, 2160);
        QTest::newRow("another shape") << nothing << QSize(640, 480);
        QTest::newRow("hidden and shown") << Step([](LiveViewWidget& live, ViewCtrlWidget*, QWidget*) {
            live.hide();
            live.resize(700, 700);
            live.show();
        }) << QSize(640, 480);
        QTest::newRow("covered, then uncovered") << Step([](LiveViewWidget& live, ViewCtrlWidget*, QWidget* cover) {
            cover->show();
            QCoreApplication::processEvents();
            live.resize(800, 560);
            QCoreApplication::processEvents();
            cover->hide();
        }) << QSize(1280, 720);
        QTest::newRow("no picture between") << Step([](LiveViewWidget& live, ViewCtrlWidget*, QWidget*) {
            QImage none;
            live.UpdateImage(&none);
        }) << QSize(1280, 720);
    }

    // A first frame before the pane is shown, frames before and after the
    // step, and a third one in the place the step left.
    void moments()
    {
        using Step = PaneStep;
        QFETCH(Step, between);
        QFETCH(QSize, frameSize);
        LiveViewWidget live(nullptr);
        ViewCtrlWidget* ctrl = live.GetViewCtrl();
        ViewWidget* view = ctrl->GetViewWidget();
        // Something over the right part of the pane, as a pop-up panel is.
        QWidget cover(&live);
        cover.setAutoFillBackground(true);
        cover.setPalette(QPalette(Qt::darkGreen));
        cover.setGeometry(560, 0, 300, 600);
        cover.hide();
        PaintCounter counter;
        counter.view = view;
        view->installEventFilter(&counter);
        live.resize(900, 600);

        // Until a turn of the event loop paints nothing more: what the
        // window shows then stays.
        const auto settle = [&counter] {
            for (int idle = 0; idle < 3;) {
                const int before = counter.paints;
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                idle = counter.paints == before ? idle + 1 : 0;
            }
        };
        int n = 0;
        QImage frame = Frame(QSize(1280, 720), ++n);
        live.UpdateImage(&frame, frame.size());
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, KX_AWAIT_MSEC);
        settle();
        QString why;
        QVERIFY2(ShowsTheWholeDrawing(live, view, &why), qPrintable(why));

        const auto feed = [&](const QSize& size) {
            const int before = counter.paints;
            frame = Frame(size, ++n);
            live.UpdateImage(&frame, frame.size());
            return before;
        };
        const int painted = feed(QSize(1280, 720));
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > painted, KX_AWAIT_MSEC);
        settle();
        QVERIFY2(ShowsTheWholeDrawing(live, view, &why), qPrintable(why));

        between(live, ctrl, &cover);
        // A frame at once, before the step's own repaint.
        const int stepped = feed(frameSize);
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > stepped, KX_AWAIT_MSEC);
        settle();
        QVERIFY2(ShowsTheWholeDrawing(live, view, &why), qPrintable(why));
        // And one in the place the step left: only its picture repainted.
        const int settled = feed(frameSize);
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > settled, KX_AWAIT_MSEC);
        settle();
        QVERIFY2(ShowsTheWholeDrawing(live, view, &why), qPrintable(why));
    }
};

KX_TEST_MAIN(TestLivePaneMoments)
#include "tst_LivePaneMoments.moc"
