#include "core/CMCommonDef.h"
#include "device/CMFrameAssembler.h"
#include "device/CMPictureFit.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "resources/KxResources.h"
#include "screens/live/LiveViewWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxThreadTurn.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cmath>

// The live pane with the reassembly as the live view wires them: each frame
// decoded for the pane's box, and the pane's pixels against the way the pane
// drew a frame before (Qt's reader at full size, the whole frame scaled
// smoothly at every paint).
class TestLivePicture : public QObject
{
    Q_OBJECT

private:
    // A picture with what a camera gives: shades, edges, lines, fine text
    // and a little grain.
    static QImage Scene(const QSize& size)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const int grain = int((quint32(x * 7919 + y * 104729) * 2654435761u) >> 29) - 4;
                line[x] = qRgb(qBound(0, 40 + x * 160 / size.width() + grain, 255),
                               qBound(0, 60 + y * 140 / size.height() + grain, 255),
                               qBound(0, 120 + grain, 255));
            }
        }
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const double unit = size.width() / 64.0;
        painter.setBrush(QColor(230, 200, 60));
        painter.setPen(QPen(QColor(20, 20, 20), unit / 4));
        painter.drawEllipse(QPointF(size.width() * 0.3, size.height() * 0.5), unit * 12, unit * 9);
        painter.setBrush(QColor(200, 40, 60));
        painter.drawRect(QRectF(size.width() * 0.6, size.height() * 0.2, unit * 14, unit * 10));
        painter.setPen(QPen(QColor(250, 250, 250), unit / 8));
        for (int i = 0; i < 12; ++i) {
            painter.drawLine(QPointF(unit * 4, unit * (4 + i * 2.5)), QPointF(unit * 20, unit * (6 + i * 2.5)));
        }
        QFont font;
        font.setPixelSize(int(unit * 2));
        painter.setFont(font);
        painter.drawText(QPointF(size.width() * 0.55, size.height() * 0.8), QStringLiteral("Cell 12 / 40 um"));
        return image;
    }

    static QByteArray Encode(const QImage& image) { return KxPicture::Encoded(image, "JPG", 90); }

    static void Feed(CMRebuildImage& rebuild, const QByteArray& jpeg, int stamp = 1)
    {
        const int pieces = (jpeg.size() + 32767) / 32768;
        const int piece = (jpeg.size() + pieces - 1) / pieces;
        for (int n = 1; n <= pieces; ++n) {
            const QByteArray data = jpeg.mid((n - 1) * piece, piece);
            QVariantMap map;
            map.insert(KEY_KIND, KIND_LIVE);
            map.insert(KEY_DATETIME, QStringLiteral("2025/04/01 09:30:%1").arg(stamp, 6, 10, QLatin1Char('0')));
            map.insert(KEY_COUNT, pieces);
            map.insert(KEY_NUMBER, n);
            map.insert(KEY_TOTAL_SIZE, jpeg.size());
            map.insert(KEY_START_POS, (n - 1) * piece);
            map.insert(KEY_DATA_SIZE, data.size());
            map.insert(KEY_DATA, data);
            if (n == pieces) {
                map.insert(KEY_CAMERA_MODE, 2);
                map.insert(KEY_CAMERA_GAIN, 100);
                map.insert(KEY_CAMERA_EV, 0);
                map.insert(KEY_CAMERA_AE_LOCK, false);
            }
            rebuild.GetLink()->Feed(map);
        }
    }

    // Each decoded frame to the pane, as the live view does; `shown` counts
    // them. The pane tells the reassembly its view and shows the last frame
    // made again for it.
    void Wire(CMRebuildImage& rebuild, LiveViewWidget& live, int& shown)
    {
        connect(&rebuild, &CMRebuildImage::NewImage, this, [&rebuild, &live, &shown] {
            ++shown;
            QImage image;
            QSize frameSize;
            rebuild.GetImage(image, frameSize);
            live.UpdateImage(&image, frameSize);
        });
        live.SetPictureSource(&rebuild);
    }

    // Returns once the reassembly has handled what the pane asked of it so
    // far (a picture made again for a changed view, or none) and the pane
    // has what came back; false when its thread is stuck.
    static bool Handled(CMRebuildImage& rebuild) { return KxAwaitThreadTurn(&rebuild); }

    // Resizes the pane so that its view gets `size`.
    static void ResizeView(LiveViewWidget& live, const QSize& size)
    {
        ViewWidget* view = live.GetViewCtrl()->GetViewWidget();
        live.resize(live.size() + (size - view->size()));
        QTRY_COMPARE_WITH_TIMEOUT(view->size(), size, KX_AWAIT_MSEC);
    }

    // The pane as it is drawn today: the frame decoded by Qt's reader (at
    // the reduced size the live view decodes it at), fitted, zoomed about
    // the centre and scaled smoothly by Qt's painter, on black.
    static QImage TodaysDrawing(const QByteArray& jpeg, const QSize& decoded, const QSize& frame, const QSize& view)
    {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        if (decoded != frame) {
            reader.setScaledSize(decoded);
        }
        const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
        if (picture.size() != decoded) {
            return QImage();
        }
        QImage out(view, QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter painter(&out);
        const double fit = qMin(double(view.width()) / frame.width(), double(view.height()) / frame.height());
        const QSizeF drawn = QSizeF(frame) * fit;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(QPointF((view.width() - drawn.width()) / 2, (view.height() - drawn.height()) / 2),
                                 drawn),
                          picture);
        return out;
    }

    // The pane as it was drawn before: the full frame from Qt's reader,
    // fitted, zoomed about the centre and scaled smoothly, on black.
    static QImage FormerDrawing(const QImage& frame, const QSize& view, double zoom)
    {
        QImage out(view, QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter painter(&out);
        const double fit = qMin(double(view.width()) / frame.width(), double(view.height()) / frame.height());
        QTransform transform;
        transform.translate(view.width() * 0.5, view.height() * 0.5);
        transform.scale(fit * zoom, fit * zoom);
        transform.translate(-frame.width() * 0.5, -frame.height() * 0.5);
        painter.setTransform(transform);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(0, 0, frame);
        return out;
    }


private slots:
    void initTestCase() { KxInitResources(); }
    // Signals that a test's threads queued for its lambdas, and that it
    // returned before taking, would reach the locals of the next one.
    void cleanup() { QCoreApplication::removePostedEvents(this, QEvent::MetaCall); }

    void looksAsBefore_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("pane");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<double>("minPsnr");
        // The pane's size is the view's inside the frame and scroll bars of
        // its panel; the divisor is the one expected of that view.
        QTest::newRow("1:1") << QSize(640, 360) << QSize(0, 0) << 1.0 << 1 << 45.0;
        QTest::newRow("down-scaled, a little") << QSize(1280, 720) << QSize(1100, 640) << 1.0 << 1 << 43.0;
        QTest::newRow("down-scaled, half") << QSize(1920, 1080) << QSize(900, 520) << 1.0 << 2 << 36.5;
        QTest::newRow("down-scaled, quarter") << QSize(3840, 2160) << QSize(900, 520) << 1.0 << 4 << 33.5;
        QTest::newRow("zoomed 2x") << QSize(1920, 1080) << QSize(900, 520) << 2.0 << 1 << 45.0;
        QTest::newRow("zoomed 1.4x, 4K") << QSize(3840, 2160) << QSize(900, 520) << 1.4 << 2 << 38.5;
    }

    // The pane's pixels against the former drawing of the same frame, zoomed
    // in too. Threshold, as PSNR over the whole pane: where the frame is
    // decoded at full size, 45 dB (no difference an eye can find; they are
    // equal here); 43 dB where it is also shown smaller, its colour taken
    // once for each 2 x 2 block (43.7 dB in this scene: the colour of
    // single-pixel grain, at the edges of the blocks, against the reader's
    // blend). Where it is decoded at 1/2 or 1/4, 33.5 to 38.5 dB: the
    // former drawing scaled below one half by sampling every second or
    // fourth pixel, and the differences are that sampling's grain on detail
    // finer than a screen pixel (this scene's noise), which the reduced
    // decode averages instead; shapes, edges and colours stay. Each bound
    // sits just under this scene's figure (38.1, 34.8, 40.0 dB): the same
    // drawing without smoothing falls below each (33.8, 32.7, 35.7 dB).
    void looksAsBefore()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, pane);
        QFETCH(double, zoom);
        QFETCH(int, divisor);
        QFETCH(double, minPsnr);
        const QByteArray jpeg = Encode(Scene(frame));
        QVERIFY(!jpeg.isEmpty());

        LiveViewWidget live(nullptr);
        ViewWidget* view = live.GetViewCtrl()->GetViewWidget();
        live.resize(pane.isEmpty() ? QSize(800, 500) : pane);
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        if (pane.isEmpty()) {
            // 1:1: the pane as large as the view inside its panel.
            const QSize inside = view->size();
            live.resize(live.size() + (frame - inside));
            QTRY_COMPARE_WITH_TIMEOUT(view->size(), frame, KX_AWAIT_MSEC);
        }

        CMRebuildImage rebuild(nullptr);
        int shown = 0;
        int remade = 0;
        Wire(rebuild, live, shown);
        connect(&rebuild, &CMRebuildImage::PictureRemade, this, [&remade] { ++remade; });
        Feed(rebuild, jpeg);
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
        int decodes = 1;
        if (zoom != 1.0) {
            // Zoomed in, the frame's picture is made again for the view: as
            // decoded, larger where it must be; the fitted picture was
            // scaled as it was decoded, so the frame is decoded again.
            ++decodes;
            view->setScaleFactor(zoom);
            QVERIFY(Handled(rebuild));
            QVERIFY2(remade == 1, qPrintable(QStringLiteral("zoomed in, the picture was made again %1 times, not once")
                                                 .arg(remade)));
        }
        QCOMPARE(rebuild.LastScaleDivisor(), divisor);
        QCOMPARE(rebuild.DecodedFrames(), decodes);
        if (zoom == 1.0) {
            // The view settles after it is shown: the frame made for its last size.
            QVERIFY(Handled(rebuild));
            const QSize covered = CMPictureFit::FittedCovered(frame, view->size(), view->devicePixelRatioF()).size();
            QVERIFY2(view->getCurrentImage().size() == covered,
                     qPrintable(QStringLiteral("the picture was not made again for the view's last size (%1 "
                                               "pictures made again)")
                                    .arg(remade)));
        }

        const QImage former = FormerDrawing(QImage::fromData(jpeg, "JPG"), view->size(), zoom);
        const QImage now = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(now.size(), former.size());
        const double psnr = KxPicture::Psnr(now, former);
        qInfo("%s: PSNR %.1f dB", QTest::currentDataTag(), psnr);
        QVERIFY2(psnr >= minPsnr, qPrintable(QStringLiteral("PSNR %1 dB").arg(psnr)));
    }

    void looksAsTodaysDrawing_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("resized");
        QTest::addColumn<QSize>("decoded");
        // The view of the full-screen live pane on 1920 x 1080, and a window
        // made smaller and larger while the frame is shown.
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(1670, 1077) << QSize() << QSize(1920, 1080);
        QTest::newRow("640 x 480") << QSize(640, 480) << QSize(1670, 1077) << QSize() << QSize(640, 480);
        QTest::newRow("3840 x 2160, decoded at half") << QSize(3840, 2160) << QSize(1670, 1077) << QSize()
                                                      << QSize(1920, 1080);
        QTest::newRow("1920 x 1080, resized smaller") << QSize(1920, 1080) << QSize(1670, 1077) << QSize(1001, 703)
                                                      << QSize(1920, 1080);
        QTest::newRow("640 x 480, resized larger") << QSize(640, 480) << QSize(900, 600) << QSize(1670, 1077)
                                                   << QSize(640, 480);
        QTest::newRow("3840 x 2160, resized") << QSize(3840, 2160) << QSize(1670, 1077) << QSize(1203, 801)
                                              << QSize(1920, 1080);
        // The fitted frame's edges on pixel centres (an odd number of pixels
        // beside it): Qt paints the pixel at its far edge, not at its near one.
        QTest::newRow("1920 x 1080, edges on pixel centres") << QSize(1920, 1080) << QSize(896, 517) << QSize()
                                                             << QSize(960, 540);
        // Made again from the frame for the new size, at the decode that
        // size takes (a quarter), as the frames after it are.
        QTest::newRow("3840 x 2160, resized to edges on pixel centres")
            << QSize(3840, 2160) << QSize(1670, 1077) << QSize(896, 517) << QSize(960, 540);
    }

    // The pane's pixels, with each frame scaled once where it is decoded,
    // against Qt's smooth drawing of the same decoded frame into the view (as
    // the view drew each frame before), after a resize too: at least 40 dB
    // (no difference an eye can find). Both are bilinear and sample at the
    // same places; they differ in the fractions' rounding.
    void looksAsTodaysDrawing()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, view);
        QFETCH(QSize, resized);
        QFETCH(QSize, decoded);
        const QByteArray jpeg = Encode(Scene(frame));
        QVERIFY(!jpeg.isEmpty());

        LiveViewWidget live(nullptr);
        ViewWidget* viewWidget = live.GetViewCtrl()->GetViewWidget();
        live.resize(view + QSize(40, 40));
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        ResizeView(live, view);

        CMRebuildImage rebuild(nullptr);
        int shown = 0;
        int remade = 0;
        Wire(rebuild, live, shown);
        connect(&rebuild, &CMRebuildImage::PictureRemade, this, [&remade] { ++remade; });
        Feed(rebuild, jpeg);
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
        if (resized.isValid()) {
            ResizeView(live, resized);
            // The frame is made again for the new size.
            QVERIFY(Handled(rebuild));
            QVERIFY2(remade == 1, qPrintable(QStringLiteral("resized, the picture was made again %1 times, not once")
                                                 .arg(remade)));
            view = resized;
        }
        QCOMPARE(viewWidget->size(), view);
        QCOMPARE(rebuild.LastScaleDivisor(), frame.width() / decoded.width());

        const QImage today = TodaysDrawing(jpeg, decoded, frame, view);
        QVERIFY(!today.isNull());
        const int paints = viewWidget->ScaledPaints();
        const QImage now = viewWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(viewWidget->ScaledPaints(), paints);
        QCOMPARE(now.size(), today.size());
        const double psnr = KxPicture::Psnr(now, today);
        qInfo("%s: PSNR %.1f dB", QTest::currentDataTag(), psnr);
        QVERIFY2(psnr >= 40.0, qPrintable(QStringLiteral("PSNR %1 dB").arg(psnr)));
    }

    // The work a frame costs: the reassembly scales each shown frame once to
    // the view's size; the window copies it and scales nothing, except the
    // one picture made for a size the view no longer has, drawn once as it
    // is. Zoomed in, frames come as decoded and the view scales them. Hidden,
    // nothing is scaled.
    void scaledOnceOffTheWindow()
    {
        const QByteArray first = Encode(Scene(QSize(1280, 720)));
        const QByteArray second = Encode(Scene(QSize(1280, 720)).mirrored(true, false));
        LiveViewWidget live(nullptr);
        ViewWidget* view = live.GetViewCtrl()->GetViewWidget();
        live.resize(940, 640);
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        ResizeView(live, QSize(900, 600));

        CMRebuildImage rebuild(nullptr);
        int shown = 0;
        Wire(rebuild, live, shown);
        int paintedFrames = 0;
        const auto paintNow = [&] {
            // What the window does with a frame: one paint of the view.
            view->repaint();
            ++paintedFrames;
        };
        connect(&rebuild, &CMRebuildImage::NewImage, this, paintNow, Qt::QueuedConnection);
        for (int i = 1; i <= 6; ++i) {
            Feed(rebuild, i % 2 ? first : second, i);
            QTRY_COMPARE_WITH_TIMEOUT(paintedFrames, i, KX_AWAIT_MSEC);
        }
        QCOMPARE(shown, 6);
        QCOMPARE(rebuild.DecodedFrames(), 6);
        QCOMPARE(rebuild.ScaledPictures(), 6);
        QCOMPARE(view->getCurrentImage().size(), QSize(900, 506));
        QVERIFY2(view->ScaledPaints() == 0,
                 qPrintable(QStringLiteral("the window scaled the picture in %1 paints").arg(view->ScaledPaints())));

        // Resized: the picture at hand may be drawn as it is (scaled by the
        // view) until the frame comes again for the new size, decoded and
        // scaled once more; from then on the window scales nothing.
        int remade = 0;
        connect(&rebuild, &CMRebuildImage::PictureRemade, this, [&remade] { ++remade; });
        ResizeView(live, QSize(700, 500));
        QVERIFY(Handled(rebuild));
        QVERIFY2(remade == 1, qPrintable(QStringLiteral("resized, the picture was made again %1 times, not once")
                                             .arg(remade)));
        QCOMPARE(view->getCurrentImage().size(), QSize(700, 394));
        QCOMPARE(rebuild.ScaledPictures(), 7);
        QCOMPARE(rebuild.DecodedFrames(), 7);
        const int afterResize = view->ScaledPaints();
        Feed(rebuild, first, 7);
        QTRY_COMPARE_WITH_TIMEOUT(paintedFrames, 7, KX_AWAIT_MSEC);
        QCOMPARE(view->ScaledPaints(), afterResize);
        QCOMPARE(rebuild.ScaledPictures(), 8);

        // Zoomed in: the decoded picture (the last frame decoded again, as
        // its whole picture was not kept), scaled by the view (its scroll
        // bars show, so the view is made again once or twice).
        view->setScaleFactor(2.0);
        QVERIFY(Handled(rebuild));
        QVERIFY2(view->getCurrentImage().size() == QSize(1280, 720),
                 "zoomed in after a resize, the picture was not made again as decoded");
        Feed(rebuild, second, 8);
        QTRY_COMPARE_WITH_TIMEOUT(paintedFrames, 8, KX_AWAIT_MSEC);
        QCOMPARE(rebuild.ScaledPictures(), 8);
        QVERIFY(view->ScaledPaints() > afterResize);
        view->setScaleFactor(1.0);
        QVERIFY(Handled(rebuild));
        QVERIFY2(view->getCurrentImage().size() == QSize(700, 394),
                 "zoomed back, the picture was not made again for the fitted view");
        const int scaled = rebuild.ScaledPictures();
        QVERIFY(scaled > 8);
        QCOMPARE(rebuild.DecodedFrames(), 10);

        // Hidden: frames are kept, neither decoded nor scaled.
        rebuild.SetDecoding(false);
        for (int i = 9; i <= 11; ++i) {
            Feed(rebuild, i % 2 ? first : second, i);
            QVERIFY(Handled(rebuild));
            QVERIFY2(rebuild.HeldFrames() == i - 8, qPrintable(QStringLiteral("frame %1, whole while hidden, was dropped, not held")
                                                   .arg(i)));
        }
        QCOMPARE(rebuild.DecodedFrames(), 10);
        QCOMPARE(rebuild.ScaledPictures(), scaled);
    }

    // A frame repaints the picture's own area and nothing else: not the
    // panel and frame around the view, not the black beside the picture;
    // what the window shows is still the whole drawing.
    void framePaintsOnlyThePicture()
    {
        LiveViewWidget live(nullptr);
        ViewWidget* view = live.GetViewCtrl()->GetViewWidget();
        live.resize(900, 600);
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));

        struct Painted : QObject
        {
            QList<QPair<QObject*, QRegion>> events;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) {
                    events.append({watched, static_cast<QPaintEvent*>(event)->region()});
                }
                return false;
            }
        } painted;
        qApp->installEventFilter(&painted);

        CMRebuildImage rebuild(nullptr);
        int shown = 0;
        Wire(rebuild, live, shown);
        const QImage scene = Scene(QSize(1280, 720));
        Feed(rebuild, Encode(scene));
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, KX_AWAIT_MSEC);
        const auto viewPainted = [&] {
            for (const auto& event : qAsConst(painted.events)) {
                if (event.first == view) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(viewPainted(), KX_AWAIT_MSEC);

        painted.events.clear();
        Feed(rebuild, Encode(scene.mirrored(true, false)));
        QTRY_COMPARE_WITH_TIMEOUT(shown, 2, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(viewPainted(), KX_AWAIT_MSEC);
        // The picture is wider than the view's shape: black above and below.
        const QRect picture(QPoint(0, (view->height() - view->width() * 720 / 1280) / 2),
                            QSize(view->width(), view->width() * 720 / 1280));
        QVERIFY(picture.top() > 1);
        for (const auto& event : qAsConst(painted.events)) {
            QObject* widget = event.first;
            QVERIFY2(widget == view, qPrintable(QStringLiteral("%1 \"%2\" painted with a frame")
                                                    .arg(QLatin1String(widget->metaObject()->className()),
                                                         widget->objectName())));
            const QRect bounds = event.second.boundingRect();
            QVERIFY2(bounds.top() >= picture.top() - 1 && bounds.bottom() <= picture.bottom() + 1,
                     qPrintable(QStringLiteral("rows %1 to %2 painted, the picture's are %3 to %4")
                                    .arg(bounds.top())
                                    .arg(bounds.bottom())
                                    .arg(picture.top())
                                    .arg(picture.bottom())));
        }
        qApp->removeEventFilter(&painted);

        // The window's pixels against a whole new drawing of the view.
        const QImage window = live.screen()->grabWindow(live.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect inWindow(view->mapTo(&live, QPoint(0, 0)), view->size());
        QCOMPARE(window.copy(inWindow), drawn);
    }
};

KX_TEST_MAIN(TestLivePicture)
#include "tst_LivePicture.moc"
