/*
 * Renders real widgets on the xcb platform at 1024 by 768 and checks pixels of the grabbed images:
 * a message dialog dimming a FakeMainWindow, an error popup raised by a status event, and the
 * splash screen. Each grab is saved as a PNG under RenderDir for inspection. The checks sample
 * colours at known points with a small tolerance, and count distinct colours to catch a blank
 * render. initTestCase stops on any other platform or screen size, because the expected positions
 * and the 1:1 scale depend on them.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMSplashScreen.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

using namespace UiTest;

namespace
{
// A stand-in for the main window: the dark tab bar with the lit indicator of
// the selected tab on the left, a screen with a dark title bar on the right.
class FakeMainWindow : public QWidget
{
public:
    // The pane colour fills the area under the title, so each test can tell the box apart from its
    // surroundings.
    explicit FakeMainWindow(const QColor& pane)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* bar = new QFrame(this);
        // Sizes go through CMScale; at the 1:1 scale checked in initTestCase, 80 stays 80.
        bar->setFixedWidth(CMScale::DpToPxX(80));
        bar->setStyleSheet(QStringLiteral("QFrame { background-color: rgb(65, 65, 65); }"));
        m_Indicator = new QFrame(bar);
        // The indicator is 4 wide and 60 tall, at the bar's right edge and 32 down.
        m_Indicator->setGeometry(CMScale::DpToPxX(76), CMScale::DpToPxY(32), CMScale::DpToPxX(4), CMScale::DpToPxY(60));
        m_Indicator->setStyleSheet(QStringLiteral("QFrame { background-color: rgba(208, 224, 110, 255); }"));
        row->addWidget(bar);

        m_Screen = new QWidget(this);
        m_Screen->setStyleSheet(QStringLiteral("background-color: rgb(30, 30, 30);"));
        auto* column = new QVBoxLayout(m_Screen);
        column->setContentsMargins(0, 0, 0, 0);
        m_Title = new QLabel(QStringLiteral("Setting"), m_Screen);
        m_Title->setAlignment(Qt::AlignCenter);
        m_Title->setFixedHeight(CMScale::DpToPxY(48));
        m_Title->setStyleSheet(QStringLiteral("background-color: rgb(30, 30, 30); color: rgb(244, 244, 244);"));
        column->addWidget(m_Title);
        m_Pane = new QWidget(m_Screen);
        m_Pane->setStyleSheet(QStringLiteral("background-color: %1;").arg(pane.name()));
        column->addWidget(m_Pane, 1);
        row->addWidget(m_Screen, 1);
    }

    // The members are public so the tests can find the indicator, title and pane in the grabbed
    // image.
    QFrame* m_Indicator = nullptr;
    QWidget* m_Screen = nullptr;
    QLabel* m_Title = nullptr;
    QWidget* m_Pane = nullptr;
};

QString RenderDir()
{
    // KX_RENDER_DIR is used when set; otherwise /ui-render goes under KX_BINARY_DIR or the working
    // directory. mkpath creates the directory before any save.
    QString dir = qEnvironmentVariable("KX_RENDER_DIR");
    if (dir.isEmpty()) {
        dir = qEnvironmentVariable("KX_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/ui-render");
    }
    QDir().mkpath(dir);
    return dir;
}

QImage Save(QWidget* w, const QString& name)
{
    // Converting to RGB32 drops alpha, so sampled pixels carry the composed colour.
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = RenderDir() + QLatin1Char('/') + name;
    // A failed write only warns, and the returned image is still checked.
    if (!image.save(path, "PNG")) {
        qWarning("could not write %s", qPrintable(path));
    }
    qInfo("rendered %s", qPrintable(path));
    return image;
}

int DistinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    // Every second pixel in each direction is sampled, a quarter of the image, which is enough to
    // tell a blank render from a drawn one.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

// Each channel is compared separately and alpha is ignored; for example, (68, 62, 65) is near (65,
// 65, 65) at the default tolerance of 3.
bool Near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
           && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// 30 % of the colour shows through the 70 % black backdrop.
QColor Dimmed(const QColor& c)
{
    // Example: the tab bar's 65 becomes qRound(19.5) = 20.
    return QColor(qRound(c.red() * 0.3), qRound(c.green() * 0.3), qRound(c.blue() * 0.3));
}

void Settle()
{
    // Several passes let posted layout and paint events run, and the short wait lets timers fire.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    QTest::qWait(50);
}
} // namespace

class TestUiRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // CalcDPI must report a 1:1 scale before FakeMainWindow sizes anything through CMScale.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        KxInitResources();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.0"));
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        QCOMPARE(screen->size(), QSize(1024, 768));
        CMScale::GetInstance()->CalcDPI();
        QCOMPARE(CMScale::DpToPxX(600), 600);
    }

    void messageBoxOverItsParent()
    {
        FakeMainWindow window(QColor(244, 244, 244));
        window.resize(1024, 768);
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CMMessageDialog dialog(&window);
        dialog.ShowMessage(0, QStringLiteral("Do you want to exit the application ?"), QStringLiteral("Exit"), 0,
                           0x2100);
        Settle();
        const QImage image = Save(&window, QStringLiteral("messagebox.png"));
        // More than 20 colours shows that the window and the dialog were drawn.
        QVERIFY(DistinctColours(image) > 20);

        // The 70 % backdrop over the tab bar, its lit indicator and the title.
        QVERIFY(Near(image.pixelColor(10, 700), Dimmed(QColor(65, 65, 65))));
        const QPoint lit = window.m_Indicator->mapTo(&window, window.m_Indicator->rect().center());
        QVERIFY(Near(image.pixelColor(lit), Dimmed(QColor(208, 224, 110))));
        QVERIFY(Near(image.pixelColor(window.m_Title->mapTo(&window, QPoint(10, 10))), Dimmed(QColor(30, 30, 30))));

        // The light box in the middle, with its shadow below it.
        QWidget* box = dialog.findChild<QWidget*>(QStringLiteral("widget"));
        const QRect boxRect(box->mapTo(&window, QPoint(0, 0)), box->size());
        QVERIFY(Near(image.pixelColor(boxRect.left() + 5, boxRect.top() + 5), QColor(244, 244, 244)));
        // The backdrop is sampled 80 pixels below the box and the shadow 10 below it. The shadow
        // must be darker by more than 5 lightness, and the side sample 2 pixels left of the box by
        // more than 3.
        const QColor backdrop = image.pixelColor(boxRect.center().x(), boxRect.bottom() + 80);
        QVERIFY(Near(backdrop, Dimmed(QColor(244, 244, 244))));
        const QColor shadow = image.pixelColor(boxRect.center().x(), boxRect.bottom() + 10);
        QVERIFY2(shadow.lightness() < backdrop.lightness() - 5, "no shadow under the box");
        const QColor sideShadow = image.pixelColor(boxRect.left() - 2, boxRect.center().y() + 15);
        QVERIFY2(sideShadow.lightness() < backdrop.lightness() - 3, "no shadow beside the box");

        // The OK and Cancel pictures are drawn in the box.
        QPushButton* ok = dialog.findChild<QPushButton*>(QStringLiteral("m_btnOK"));
        // More than three colours in the OK button's area shows that a picture was drawn, not a
        // flat fill.
        const QImage okImage = image.copy(QRect(ok->mapTo(&window, QPoint(0, 0)), ok->size()));
        QVERIFY(DistinctColours(okImage) > 3);
    }

    void errorPopup()
    {
        FakeMainWindow window(QColor(0, 0, 0));
        window.resize(1024, 768);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CMPopupMessage popup(0, window.m_Screen);
        // The popup belongs to the screen area but is centred on the pane set here.
        popup.SetBaseWidget(window.m_Pane);
        // Raising the error status must show the popup with its message, and releasing it hides
        // the popup. That is why the grab and the rectangles are taken first.
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, 1);
        Settle();
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.text(), QStringLiteral("KX-M9 not Connect"));
        const QImage image = Save(&window, QStringLiteral("errorpopup.png"));
        const QRect pane(window.m_Pane->mapTo(&window, QPoint(0, 0)), window.m_Pane->size());
        const QRect shown(popup.mapTo(&window, QPoint(0, 0)), popup.size());
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, 11);
        QVERIFY(!popup.isVisible());

        QVERIFY(DistinctColours(image) > 10);
        // The popup must be centred on the pane within one pixel either way.
        QVERIFY(qAbs(shown.center().x() - pane.center().x()) <= 1);
        QVERIFY(qAbs(shown.center().y() - pane.center().y()) <= 1);
        QVERIFY(Near(image.pixelColor(shown.left() + 4, shown.top() + 4), QColor(244, 244, 244)));
        // A corner of the pane stays black, so the popup neither dims nor covers the whole pane.
        QVERIFY(Near(image.pixelColor(pane.left() + 5, pane.bottom() - 5), QColor(0, 0, 0)));
        // Dark text inside the light box.
        const QImage inside = image.copy(shown.adjusted(24, 24, -24, -24));
        bool dark = false;
        for (int y = 0; y < inside.height() && !dark; ++y) {
            for (int x = 0; x < inside.width() && !dark; ++x) {
                dark = inside.pixelColor(x, y).lightness() < 100;
            }
        }
        QVERIFY(dark);
    }

    void splash()
    {
        CMSplashScreen splash(nullptr, QPixmap());
        splash.ShowSplash();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        Settle();
        QCOMPARE(splash.size(), QSize(600, 330));
        // Centred on the screen: (1024 - 600) / 2 = 212 and (768 - 330) / 2 = 219.
        QCOMPARE(splash.pos(), QPoint(212, 219));
        const QImage image = Save(&splash, QStringLiteral("splash.png"));
        QVERIFY(DistinctColours(image) > 20);

        // The version is written in white at the top right.
        QLabel* version = splash.findChild<QLabel*>(QStringLiteral("m_lblVersion"));
        QCOMPARE(version->text(), QStringLiteral("Ver1.0.2.0"));
        const QImage versionImage = image.copy(QRect(version->mapTo(&splash, QPoint(0, 0)), version->size()));
        bool white = false;
        for (int y = 0; y < versionImage.height() && !white; ++y) {
            for (int x = 0; x < versionImage.width() && !white; ++x) {
                // A tolerance of 10 allows for antialiased glyph edges.
                white = Near(versionImage.pixelColor(x, y), QColor(255, 255, 255), 10);
            }
        }
        QVERIFY(white);
        // The label's right edge must stay at least 25 pixels inside the window's right edge.
        QVERIFY(version->mapTo(&splash, QPoint(version->width(), 0)).x() <= 600 - 25);
        splash.close();
    }
};

KX_TEST_MAIN(TestUiRender)
#include "tst_UiRender.moc"
