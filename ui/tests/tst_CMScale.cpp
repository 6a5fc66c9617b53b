/*
 * Checks the CMScale singleton, which turns screen metrics into scale factors and uses them to
 * convert dp lengths, font sizes, widget geometry, margins, spacers, icons and pixmaps. Slots
 * either call CalcDPI with a list of ScreenMetrics or set a screen through the UiTest helpers
 * ApplyScreen and ApplyDesignScreen, then compare public fields and converted values. All slots
 * share one instance, so slot order matters: conversionsBeforeCalc has to run before anything
 * computes metrics. Most later slots set their own screen first, and the expected numbers are
 * traced from a 1024x768 design size.
 */
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

using namespace UiTest;

class TestCMScale : public QObject
{
    Q_OBJECT

private:
    // Every slot reads through this one shared instance, so fields written by one slot are still
    // present in the next.
    static const CMScale* S() { return CMScale::GetInstance(); }

    // Saves a solid ARGB32 image as PNG whatever the file extension, and returns the path so a
    // caller can build it inline.
    static QString WritePng(const QString& path, const QSize& size, const QColor& colour)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(path, "PNG");
        return path;
    }

private slots:
    // Must run first: nothing has computed the metrics yet.
    void conversionsBeforeCalc()
    {
        // Before any CalcDPI every factor is zero and the constructor has logged exactly once.
        // Even so, a nonzero dp still maps to one pixel of its own sign, and zero stays zero.
        QCOMPARE(S()->m_Scale, 0.0);
        QCOMPARE(S()->m_DensityX, 0.0);
        QCOMPARE(S()->m_DesignWidth, 0);
        QCOMPARE(CountLog(QStringLiteral("(CMScale::CMScale())")), 1);
        QCOMPARE(CMScale::DpToPxX(5), 1);
        QCOMPARE(CMScale::DpToPxY(-5), -1);
        QCOMPARE(CMScale::DpToPxX(0), 0);
        QCOMPARE(CMScale::PtToFontSize(20), 0.0);
        QVERIFY(!CMScale::IsHighDpi());
    }

    void noScreenKeepsFields()
    {
        // An empty screen list logs an initialisation error and leaves the fields as they were, so
        // 7 dp still gives the before-calc result of 1.
        CMScale::GetInstance()->CalcDPI(QList<CMScale::ScreenMetrics>());
        QCOMPARE(CountLog(QStringLiteral("ERROR - CMScale Class  Initialize Error. (void CMScale::CalcDPI())")), 1);
        QCOMPARE(S()->m_Scale, 0.0);
        QCOMPARE(CMScale::DpToPxX(7), 1);

        // Once a real screen is applied, another empty list again keeps the fields. The width
        // stays 1920, and 12 dp still converts at scale 1.40625 to 16.
        ApplyScreen(1920, 1080, 96.0);
        CMScale::GetInstance()->CalcDPI(QList<CMScale::ScreenMetrics>());
        QCOMPARE(S()->m_ScreenWidth, 1920);
        QCOMPARE(CMScale::DpToPxX(12), 16);
    }

    void workedNumbers_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("density");
        QTest::addColumn<int>("dp");
        QTest::addColumn<int>("px");
        // The rows follow one pattern. Scale is the smaller of width/1024 and height/768, and
        // density is dpi/160. A dp length maps to the larger of its two products, truncated toward
        // zero, and a nonzero length never drops below one pixel in size. For example, 1920x1080
        // gives 1.875 and 1.40625, so scale is 1.40625, and 12 dp gives 16.875 against 7.2, so the
        // result is 16.
        QTest::newRow("large screen, fitted wins") << 1920 << 1080 << 96.0 << 1.40625 << 0.6 << 12 << 16;
        QTest::newRow("small dense screen, density wins") << 800 << 480 << 200.0 << 0.625 << 1.25 << 16 << 20;
        QTest::newRow("never zero, positive") << 512 << 384 << 48.0 << 0.5 << 0.3 << 1 << 1;
        QTest::newRow("never zero, negative") << 512 << 384 << 48.0 << 0.5 << 0.3 << -1 << -1;
        QTest::newRow("zero stays zero") << 1920 << 1080 << 96.0 << 1.40625 << 0.6 << 0 << 0;
        // With scale 1.0 and density 0.5, -10 dp gives -10 and -5. The larger value, -5, wins,
        // while +10 gives 10 on the same screen.
        QTest::newRow("negative: the one nearer zero") << 1024 << 768 << 80.0 << 1.0 << 0.5 << -10 << -5;
        QTest::newRow("positive at the same screen") << 1024 << 768 << 80.0 << 1.0 << 0.5 << 10 << 10;
        QTest::newRow("density product 10 x 0.6") << 640 << 480 << 96.0 << 0.625 << 0.6 << 10 << 6;
        // At INT_MAX both products are beyond int range and the result clamps to INT_MAX. For
        // INT_MIN the products are about -3.02e9 and -1288490188.8; the larger one, truncated,
        // fits in an int.
        QTest::newRow("huge length clamps") << 1920 << 1080 << 96.0 << 1.40625 << 0.6 << INT_MAX << INT_MAX;
        QTest::newRow("huge negative clamps") << 1920 << 1080 << 96.0 << 1.40625 << 0.6 << INT_MIN << -1288490188;
    }

    void workedNumbers()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, dpi);
        QFETCH(double, scale);
        QFETCH(double, density);
        QFETCH(int, dp);
        QFETCH(int, px);
        ApplyScreen(width, height, dpi);
        QCOMPARE(S()->m_Scale, scale);
        // ScaleX and ScaleY both equal the single fitted scale, so X and Y conversions give the
        // same pixels.
        QCOMPARE(S()->m_ScaleX, scale);
        QCOMPARE(S()->m_ScaleY, scale);
        QCOMPARE(S()->m_DensityX, density);
        QCOMPARE(S()->m_DensityY, density);
        QCOMPARE(CMScale::DpToPxX(dp), px);
        QCOMPARE(CMScale::DpToPxY(dp), px);
    }

    void bothAxesAgree()
    {
        // Here the width and height ratios are unequal, 1.334 and 1.0. The loop checks that the
        // two axes still agree over 601 lengths, negatives included.
        ApplyScreen(1366, 768, 141.0);
        for (int dp = -300; dp <= 300; ++dp) {
            QCOMPARE(CMScale::DpToPxX(dp), CMScale::DpToPxY(dp));
        }
    }

    void fieldsAndLogLines()
    {
        CMScale::ScreenMetrics first;
        first.geometry = QRect(0, 0, 1920, 1080);
        first.logicalDpi = first.logicalDpiX = first.logicalDpiY = 120.0;
        first.physicalDpi = 96.0;
        first.physicalDpiX = 95.5;
        first.physicalDpiY = 96.5;
        first.physicalSize = QSizeF(508.0, 285.75);
        // The second screen differs only in geometry and overall physical DPI. Only screen 0 feeds
        // the fields, but both screens get a log line.
        CMScale::ScreenMetrics second = first;
        second.geometry = QRect(1920, 0, 800, 600);
        second.physicalDpi = 200.0;
        CMScale::GetInstance()->CalcDPI({first, second});

        QCOMPARE(S()->m_DesignWidth, 1024);
        QCOMPARE(S()->m_DesignHeight, 768);
        QCOMPARE(S()->m_ZoomX, 1.0);
        QCOMPARE(S()->m_ZoomY, 1.0);
        QCOMPARE(S()->m_ScreenWidth, 1920);
        QCOMPARE(S()->m_ScreenHeight, 1080);
        // The overall physical value goes into all three fields.
        QCOMPARE(S()->m_Dpi, 96.0);
        QCOMPARE(S()->m_DpiX, 96.0);
        QCOMPARE(S()->m_DpiY, 96.0);
        // The font factor is 96 over the logical DPI: 96 / 120 = 0.8.
        QCOMPARE(S()->m_FontFactor, 0.8);

        QCOMPARE(CountLog(QStringLiteral("ScreenNo=0  (1920x1080)  logical DPI=120 X=120 Y=120  physical DPI=96 X=95.5 "
                                         "Y=96.5 (508mm x 285.75mm) (void CMScale::CalcDPI())")),
                 1);
        QCOMPARE(CountLog(QStringLiteral("ScreenNo=1  (800x600)  logical DPI=120 X=120 Y=120  physical DPI=200 X=95.5 "
                                         "Y=96.5 (508mm x 285.75mm)")),
                 1);
        QVERIFY(CountLog(QStringLiteral("Use DPI is ScreenNo=0   (1920x1080)  physical DPI=96 X=96 Y=96")) >= 1);
    }

    void calcFromTheApplicationScreen()
    {
        QScreen* screen = QGuiApplication::screens().value(0);
        QVERIFY(screen != nullptr);
        // With no argument, CalcDPI reads the application's screens. The fields must match screen
        // 0: its physical DPI, and a font factor of 96 over its logical DPI.
        CMScale::GetInstance()->CalcDPI();
        QCOMPARE(S()->m_ScreenWidth, screen->geometry().width());
        QCOMPARE(S()->m_ScreenHeight, screen->geometry().height());
        QCOMPARE(S()->m_Dpi, screen->physicalDotsPerInch());
        QCOMPARE(S()->m_FontFactor, 96.0 / screen->logicalDotsPerInch());
    }

    void highDpi_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<bool>("high");
        // The threshold is inclusive: 96 is high DPI, 95.9 is not, and NaN is not.
        QTest::newRow("96.0") << 96.0 << true;
        QTest::newRow("95.9") << 95.9 << false;
        QTest::newRow("200") << 200.0 << true;
        QTest::newRow("not a number") << std::nan("") << false;
    }

    void highDpi()
    {
        QFETCH(double, dpi);
        QFETCH(bool, high);
        ApplyScreen(1024, 768, dpi);
        QCOMPARE(CMScale::IsHighDpi(), high);
    }

    void fontSize_data()
    {
        QTest::addColumn<double>("logicalDpi");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<double>("points");
        QTest::addColumn<int>("weight");
        // 20 pt becomes 12 at logical 120 and 15 at logical 96; the ratio 12/15 equals the font
        // factor 0.8. Bold gives weight 75 and normal gives 50.
        QTest::newRow("120 dpi") << 120.0 << false << 12.0 << 50;
        QTest::newRow("96 dpi") << 96.0 << false << 15.0 << 50;
        QTest::newRow("bold") << 96.0 << true << 15.0 << 75;
    }

    void fontSize()
    {
        QFETCH(double, logicalDpi);
        QFETCH(bool, bold);
        QFETCH(double, points);
        QFETCH(int, weight);
        ApplyScreen(1024, 768, 96.0, logicalDpi);
        QWidget w;
        CMScale::SetFontSize(&w, 20, bold);
        QCOMPARE(w.font().pointSizeF(), points);
        QCOMPARE(w.font().weight(), weight);
        QCOMPARE(CMScale::PtToFontSize(20), points);
        QCOMPARE(w.font().family(), QApplication::font().family());
    }

    void fixedSizeResetsLayout()
    {
        // 2048x1536 over 1024x768 gives scale 2, which beats density 0.6, so every dp doubles.
        ApplyScreen(2048, 1536, 96.0); // scale 2
        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        layout->setContentsMargins(5, 6, 7, 8);
        layout->setSpacing(9);
        w.setMinimumSize(500, 500);
        // Both minimum and maximum become 200x80, replacing the earlier 500x500 minimum, and the
        // widget's layout loses its margins and spacing.
        CMScale::SetFixedSizeDp(&w, 100, 40);
        QCOMPARE(w.minimumSize(), QSize(200, 80));
        QCOMPARE(w.maximumSize(), QSize(200, 80));
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(layout->spacing(), 0);

        QWidget copy;
        auto* copyLayout = new QHBoxLayout(&copy);
        copyLayout->setSpacing(4);
        // Pixel sizes are copied without rescaling, and the target layout's spacing is zeroed as
        // well.
        CMScale::CopyFixedSize(&copy, &w);
        QCOMPARE(copy.minimumSize(), QSize(200, 80));
        QCOMPARE(copy.maximumSize(), QSize(200, 80));
        QCOMPARE(copyLayout->spacing(), 0);

        QWidget widthOnly;
        widthOnly.setMinimumHeight(33);
        // The single-axis setters leave the other axis alone. The 33 px minimum height survives,
        // and CopyFixedHeight leaves the maximum width at QWIDGETSIZE_MAX.
        CMScale::SetFixedWidthDp(&widthOnly, 30);
        QCOMPARE(widthOnly.minimumWidth(), 60);
        QCOMPARE(widthOnly.maximumWidth(), 60);
        QCOMPARE(widthOnly.minimumHeight(), 33);
        CMScale::SetFixedHeightDp(&widthOnly, 12);
        QCOMPARE(widthOnly.minimumHeight(), 24);
        QCOMPARE(widthOnly.maximumHeight(), 24);
        QWidget heightCopy;
        CMScale::CopyFixedHeight(&heightCopy, &widthOnly);
        QCOMPARE(heightCopy.maximumHeight(), 24);
        QCOMPARE(heightCopy.maximumWidth(), QWIDGETSIZE_MAX);
    }

    void topAndLeftMoveOneEdge()
    {
        ApplyDesignScreen();
        QWidget parent;
        QWidget w(&parent);
        // This rect is 100 px high. SetTopDp moves only the top edge to 40 and keeps the bottom at
        // 119, so the height becomes 80; SetLeftDp likewise keeps the right edge.
        w.setGeometry(QRect(QPoint(10, 20), QPoint(109, 119)));
        CMScale::SetTopDp(&w, 40);
        QCOMPARE(w.geometry(), QRect(QPoint(10, 40), QPoint(109, 119)));
        QCOMPARE(w.height(), 80);
        CMScale::SetLeftDp(&w, 30);
        QCOMPARE(w.geometry(), QRect(QPoint(30, 40), QPoint(109, 119)));
    }

    void contentsMarginsAndIconSizes()
    {
        ApplyScreen(2048, 1536, 96.0);
        QLabel label;
        // At scale 2 each margin doubles, in left, top, right, bottom order, and the copy takes
        // the pixel values as they are.
        CMScale::SetContentsMarginsDp(&label, 1, 2, 3, 4);
        QCOMPARE(label.contentsMargins(), QMargins(2, 4, 6, 8));
        QLabel copy;
        CMScale::CopyContentsMargins(&copy, &label);
        QCOMPARE(copy.contentsMargins(), QMargins(2, 4, 6, 8));

        QPushButton b;
        CMScale::SetIconSizeDp(&b, 68, 36);
        QCOMPARE(b.iconSize(), QSize(136, 72));
        QPushButton b2;
        CMScale::CopyIconSize(&b2, &b);
        QCOMPARE(b2.iconSize(), QSize(136, 72));
    }

    void marginZero()
    {
        ApplyDesignScreen();
        QWidget window;
        window.setObjectName(QStringLiteral("window"));
        auto* top = new QVBoxLayout(&window);
        top->setContentsMargins(9, 9, 9, 9);
        top->setSpacing(6);
        auto* inner = new QHBoxLayout();
        inner->setObjectName(QStringLiteral("innerRow"));
        inner->setContentsMargins(5, 5, 5, 5);
        top->addLayout(inner);

        auto* child = new QWidget(&window);
        child->setContentsMargins(3, 3, 3, 3);
        top->addWidget(child);
        auto* grid = new QGridLayout(child);
        grid->setObjectName(QStringLiteral("gridOfChild"));
        grid->setContentsMargins(4, 4, 4, 4);
        auto* grandChild = new QLabel(child);
        grandChild->setContentsMargins(2, 2, 2, 2);
        grid->addWidget(grandChild, 0, 0);

        // Skip lines from earlier calls are counted first, so only the lines this call adds are
        // compared.
        const int skipsBefore = CountLog(QStringLiteral("Skip ..."));
        // MarginZero zeroes the margins and spacing of the window layout and of the child widgets.
        // It leaves the nested row layout and the child's grid untouched, and names the grid in
        // one debug line.
        CMScale::MarginZero(&window);

        QCOMPARE(top->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(top->spacing(), 0);
        // A layout inside a layout is not a child of the widget and is not visited.
        QCOMPARE(inner->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(child->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(grandChild->contentsMargins(), QMargins(0, 0, 0, 0));
        // The grid keeps its margins and is named in one skip line.
        QCOMPARE(grid->contentsMargins(), QMargins(4, 4, 4, 4));
        QCOMPARE(CountLog(QStringLiteral("Skip ...")) - skipsBefore, 1);
        QCOMPARE(CountLog(QStringLiteral("DEBUG - Skip ... gridOfChild (QGridLayout) "
                                         "(static void CMScale::MarginZero(QWidget*))")),
                 1);

        QWidget plain;
        auto* layout = new QHBoxLayout(&plain);
        layout->setSpacing(7);
        CMScale::SetLayoutMarginZero(layout);
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    }

    void spacers()
    {
        ApplyScreen(2048, 1536, 96.0);
        QSpacerItem a(40, 20, QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The width becomes 24 dp = 48 px and the height hint stays 20. Both policies turn
        // Minimum, so the former Expanding width no longer stretches.
        CMScale::ChangeSpacerSizeDp(&a, 24);
        QCOMPARE(a.sizeHint(), QSize(48, 20));
        QCOMPARE(a.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(a.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

        QSpacerItem b(40, 20, QSizePolicy::Fixed, QSizePolicy::Fixed);
        CMScale::ChangeSpacerHeightDp(&b, 25);
        QCOMPARE(b.sizeHint(), QSize(40, 50));
        QCOMPARE(b.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);

        QSpacerItem c(7, 9);
        // Each copy takes one axis in pixels from its source, first height 50 from b and then
        // width 48 from a, and keeps c's other axis.
        CMScale::CopySpacerHeight(&c, &b);
        QCOMPARE(c.sizeHint(), QSize(7, 50));
        CMScale::CopySpacerWidth(&c, &a);
        QCOMPARE(c.sizeHint(), QSize(48, 50));
        QCOMPARE(c.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }

    void colours()
    {
        QWidget w;
        // The colour fills Window and Base in every colour group and turns on auto-fill so the
        // background is painted.
        CMScale::SetBackgroundColor(&w, 36, 41, 47, 255);
        QVERIFY(w.autoFillBackground());
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(w.palette().color(group, QPalette::Window), QColor(36, 41, 47));
            QCOMPARE(w.palette().color(group, QPalette::Base), QColor(36, 41, 47));
        }
        QWidget copy;
        CMScale::CopyBackgroundColor(&copy, &w);
        QVERIFY(copy.autoFillBackground());
        QCOMPARE(copy.palette().color(QPalette::Disabled, QPalette::Window), QColor(36, 41, 47));

        QWidget text;
        // The text colour keeps alpha 4, covers WindowText and ButtonText, and does not turn on
        // auto-fill.
        CMScale::SetTextColor(&text, 1, 2, 3, 4);
        QVERIFY(!text.autoFillBackground());
        QCOMPARE(text.palette().color(QPalette::Inactive, QPalette::WindowText), QColor(1, 2, 3, 4));
        QCOMPARE(text.palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(1, 2, 3, 4));
        QWidget textCopy;
        CMScale::CopyTextColor(&textCopy, &text);
        QCOMPARE(textCopy.palette().color(QPalette::Disabled, QPalette::WindowText), QColor(1, 2, 3, 4));

        QWidget button;
        CMScale::SetButtonColor(&button, 9, 8, 7, 255);
        QVERIFY(button.autoFillBackground());
        QCOMPARE(button.palette().color(QPalette::Disabled, QPalette::Button), QColor(9, 8, 7));
    }

    void shadowEffect()
    {
        ApplyScreen(2048, 1536, 96.0);
        QWidget w;
        auto* effect = new QGraphicsDropShadowEffect();
        // The blur of 12.7 dp comes out as 24, not 25.4, because the fraction is dropped before
        // doubling. The offset (0, 15) becomes (0, 30).
        CMScale::SetShadowEffect(&w, effect, QColor(0, 0, 0, 56), 12.7, 0, 15);
        QCOMPARE(w.graphicsEffect(), effect);
        QCOMPARE(effect->blurRadius(), 24.0);
        QCOMPARE(effect->offset(), QPointF(0, 30));
        QCOMPARE(effect->color(), QColor(0, 0, 0, 56));
    }

    void buttonIconsPerState()
    {
        QTemporaryDir dir;
        const QString on = WritePng(dir.filePath(QStringLiteral("on.png")), QSize(8, 8), Qt::yellow);
        const QString off = WritePng(dir.filePath(QStringLiteral("off.png")), QSize(8, 8), Qt::blue);
        QPushButton b;
        // The first path is the On image and the second the Off image, each for all four icon
        // modes; the flag sets the button flat.
        CMScale::SetButtonIconOnOff(&b, on, off, true);
        QVERIFY(b.isFlat());
        for (const auto mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            QCOMPARE(b.icon().pixmap(QSize(8, 8), mode, QIcon::On).toImage().pixelColor(4, 4), QColor(Qt::yellow));
            QCOMPARE(b.icon().pixmap(QSize(8, 8), mode, QIcon::Off).toImage().pixelColor(4, 4), QColor(Qt::blue));
        }

        QPushButton single;
        CMScale::SetButtonIcon(&single, on, false);
        QVERIFY(!single.isFlat());
        QCOMPARE(single.icon().pixmap(QSize(8, 8)).toImage().pixelColor(4, 4), QColor(Qt::yellow));
    }

    void scaledPixmap()
    {
        ApplyScreen(2048, 1536, 96.0);
        QLabel label;
        // An empty path yields a fully transparent pixmap of the scaled size, 30x20 dp giving
        // 60x40 px, while an unreadable path leaves the pixmap null.
        CMScale::SetScaledPixmap(&label, QString(), 30, 20, Qt::IgnoreAspectRatio);
        const QImage empty = label.pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(empty.size(), QSize(60, 40));
        QCOMPARE(empty.pixelColor(10, 10).alpha(), 0);

        CMScale::SetScaledPixmap(&label, QStringLiteral("/no/such/picture.png"), 30, 20, Qt::IgnoreAspectRatio);
        QVERIFY(label.pixmap(Qt::ReturnByValue).isNull());

        QTemporaryDir dir;
        // Named .txt: the format comes from the contents.
        const QString file = WritePng(dir.filePath(QStringLiteral("picture.txt")), QSize(100, 50), Qt::red);
        // The 100x50 image, fitted into 60x60 px with its aspect ratio kept, becomes 60x30.
        CMScale::SetScaledPixmap(&label, file, 30, 30, Qt::KeepAspectRatio);
        QCOMPARE(label.pixmap(Qt::ReturnByValue).size(), QSize(60, 30));

        // The extra factor multiplies on top of the screen scale: 30x20 x 2 x 2 = 120x80. A NaN
        // factor gives no pixmap.
        CMScale::SetScaledImage(&label, file, 30, 20, 2.0, Qt::IgnoreAspectRatio);
        QCOMPARE(label.pixmap(Qt::ReturnByValue).size(), QSize(120, 80));
        CMScale::SetScaledImage(&label, file, 30, 20, std::nan(""), Qt::IgnoreAspectRatio);
        QVERIFY(label.pixmap(Qt::ReturnByValue).isNull());
    }

    void nullWidgetsAreIgnored()
    {
        // Each helper here returns without effect on a null widget, and the slot passes if nothing
        // crashes.
        CMScale::SetFixedSizeDp(nullptr, 1, 1);
        CMScale::MarginZero(nullptr);
        CMScale::SetFontSize(nullptr, 10, false);
        CMScale::SetShadowEffect(nullptr, nullptr, QColor(), 1, 1, 1);
        CMScale::ChangeSpacerSizeDp(nullptr, 3);
        CMScale::SetScaledPixmap(nullptr, QString(), 1, 1, Qt::KeepAspectRatio);
    }
};

KX_TEST_MAIN(TestCMScale)
#include "tst_CMScale.moc"
