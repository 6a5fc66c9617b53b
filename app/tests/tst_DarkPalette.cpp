#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/InProgramTest.h"
#include "screens/live/CMMainWidget.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxDarkDesktop.h"
#include "testsupport/KxTestEnvironment.h"
#include "ui/CMPalette.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace
{
QString g_DesktopError;
const char* const DESKTOP_PALETTE_ARGUMENT = "--desktop-palette";

// The pixels of the window's rectangle, as drawn now.
QImage Grab(QWidget* window, const QRect& rect)
{
    return window->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

// The part of the widget that its ancestors leave on the window.
QRect VisibleRect(QWidget* window, QWidget* widget)
{
    QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (QWidget* p = widget->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
        rect &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    }
    return rect & window->rect();
}

// Takes the widget's text away (the same blank space kept) and back.
bool SwapText(QWidget* widget, QString* text)
{
    const QString other = *text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        *text = label->text();
        label->setText(other);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        *text = button->text();
        button->setText(other);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        *text = edit->text();
        edit->setText(other);
    } else {
        return false;
    }
    return true;
}

QString TextOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->pixmap(Qt::ReturnByValue).isNull() ? label->text() : QString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    return QString();
}
}

// A dark desktop under the program: qt5ct with its "darker" scheme picks the
// palette before the program starts, as on a desktop set to dark. The program
// starts as it does for a user (qMain, in this process), and the test runs
// inside its event loop once the main window shows. Each screen
// with light panels (the error popup, the exit question, the settings menu,
// the connection fields while an address is typed) is drawn, and every text
// on it must stand out from what is drawn behind it by at least 4.5:1 (WCAG
// AA for text). The text's pixels are those that change when the text is
// taken away; the contrast is that of the glyphs' cores against the same
// pixels without them. Pictures go to <build>/dark-desktop/.
class TestDarkPalette : public QObject
{
    Q_OBJECT

private:
    CMMainFormWidget* m_Window = nullptr;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    void Click(const char* name)
    {
        auto* button = m_Window->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(button != nullptr && button->isVisible(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Save(const QString& name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/dark-desktop");
        QDir().mkpath(dir);
        QVERIFY(m_Window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    // The contrast of the widget's text against its background, as drawn.
    double TextContrast(QWidget* widget, const QRect& rect)
    {
        QWidget* window = m_Window;
        const QImage with = Grab(window, rect);
        QString text = QString(TextOf(widget).size(), QLatin1Char(' '));
        SwapText(widget, &text);
        QLineEdit* edit = qobject_cast<QLineEdit*>(widget);
        const QString placeholder = edit != nullptr ? edit->placeholderText() : QString();
        if (edit != nullptr) {
            edit->setPlaceholderText(QString());
        }
        const QImage without = Grab(window, rect);
        SwapText(widget, &text);
        if (edit != nullptr) {
            edit->setPlaceholderText(placeholder);
        }
        double best = 0.0;
        for (int y = 0; y < with.height() && y < without.height(); ++y) {
            for (int x = 0; x < with.width() && x < without.width(); ++x) {
                const QRgb a = with.pixel(x, y);
                const QRgb b = without.pixel(x, y);
                if (a != b) {
                    best = qMax(best, CMPalette::ContrastRatio(QColor(a), QColor(b)));
                }
            }
        }
        return best;
    }

    // Every text under root that a user sees.
    void CheckTexts(QWidget* root, const QString& picture)
    {
        QCoreApplication::processEvents();
        Save(picture);
        int checked = 0;
        QStringList faults;
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : qAsConst(widgets)) {
            if (!widget->isVisible() || !widget->isEnabled() || TextOf(widget).trimmed().isEmpty()) {
                continue;
            }
            const QRect rect = VisibleRect(m_Window, widget);
            if (rect.width() < 4 || rect.height() < 4) {
                continue;
            }
            const double ratio = TextContrast(widget, rect);
            ++checked;
            if (ratio < 4.5) {
                faults << QStringLiteral("%1 \"%2\": %3:1")
                              .arg(widget->objectName(), TextOf(widget).left(40))
                              .arg(ratio, 0, 'f', 2);
            }
        }
        QVERIFY2(checked > 0, "no text found");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(g_DesktopError.isEmpty(), qPrintable(g_DesktopError));
        // The desktop really is dark, its line edits included, for a program
        // that does nothing about it: asked of this test's own binary, started
        // again on the same desktop without the program's start.
        QProcess desktop;
        desktop.start(QCoreApplication::applicationFilePath(), {QLatin1String(DESKTOP_PALETTE_ARGUMENT)});
        QVERIFY(desktop.waitForFinished(KX_AWAIT_MSEC));
        const QByteArray lightness = desktop.readAllStandardOutput().trimmed();
        QCOMPARE(lightness.split(' ').size(), 3);
        QVERIFY2(lightness.split(' ').at(0).toInt() < 100 && lightness.split(' ').at(1).toInt() > 200 &&
                     lightness.split(' ').at(2).toInt() > 200,
                 ("the desktop's palette is not dark: " + lightness).constData());

        m_Window = InProgramTest::MainWindow();
        QVERIFY2(m_Window != nullptr && m_Window->isVisible(), "the program shows no main window");
        // The program's own palette, over the desktop's.
        QVERIFY2(QApplication::palette().color(QPalette::Window) == CMPalette::PANEL &&
                     QApplication::palette().color(QPalette::WindowText) == CMPalette::TEXT &&
                     QApplication::palette("QLineEdit").color(QPalette::Text) == CMPalette::TEXT,
                 qPrintable(QStringLiteral("the program kept the desktop's palette: window %1, text %2")
                                .arg(QApplication::palette().color(QPalette::Window).name(),
                                     QApplication::palette().color(QPalette::WindowText).name())));
        m_Window->showNormal();
        m_Window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(m_Window));
        // qt5ct applies its settings once the event loop runs.
        KxRunTimersDueWithin(50);
    }

    void errorPopup()
    {
        CMPopupMessage* popup = m_Window->MainWidget()->PopupMessage();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible() && !popup->text().isEmpty(), KX_AWAIT_MSEC);
        CheckTexts(popup, QStringLiteral("error-popup"));
    }

    void exitQuestion()
    {
        Click("btnExit");
        QTRY_VERIFY_WITH_TIMEOUT(m_Window->ExitDialog() != nullptr && m_Window->ExitDialog()->isVisible(),
                                 KX_AWAIT_MSEC);
        CheckTexts(m_Window->ExitDialog(), QStringLiteral("exit-question"));
        QTest::keyClick(m_Window->ExitDialog(), Qt::Key_Escape);
        if (m_Window->ExitDialog()->isVisible()) {
            auto* cancel = m_Window->ExitDialog()->findChild<QPushButton*>(QStringLiteral("m_btnCancel"));
            QVERIFY(cancel != nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_Window->ExitDialog()->isVisible(), KX_AWAIT_MSEC);
    }

    void settingsMenu()
    {
        Click("btnSetting");
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(m_Window->CurrentScreen()->metaObject()->className()),
                                  QStringLiteral("SettingMenu"), KX_AWAIT_MSEC);
        CheckTexts(m_Window->CurrentScreen(), QStringLiteral("settings-menu"));
    }

    void connectionFields()
    {
        Click("btnConnectSetting");
        QWidget* screen = m_Window->CurrentScreen();
        QCOMPARE(QString::fromLatin1(screen->metaObject()->className()), QStringLiteral("ConnectSetting"));
        auto* address = screen->findChild<QLineEdit*>(QStringLiteral("txtIP1"));
        QVERIFY(address != nullptr);
        address->setFocus(Qt::MouseFocusReason);
        address->selectAll();
        QTest::keyClicks(address, QStringLiteral("192.168.10.7"));
        auto* name = screen->findChild<QLineEdit*>(QStringLiteral("txtName1"));
        QVERIFY(name != nullptr);
        name->setText(QStringLiteral("Microscope 1"));
        CheckTexts(screen, QStringLiteral("connection-settings"));
    }
};

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    KxDarkDesktop::Prepare(&g_DesktopError);
    if (argc == 2 && qstrcmp(argv[1], DESKTOP_PALETTE_ARGUMENT) == 0) {
        // The desktop's palette as any program gets it.
        QApplication app(argc, argv);
        std::printf("%d %d %d\n", QApplication::palette().color(QPalette::Window).lightness(),
                    QApplication::palette().color(QPalette::WindowText).lightness(),
                    QApplication::palette("QLineEdit").color(QPalette::Text).lightness());
        return 0;
    }
    TestDarkPalette test;
    QTEST_SET_MAIN_SOURCE_PATH
    // Connection 1 at an address where no unit answers: the live view shows
    // its error popup.
    return InProgramTest::Run(&test, argc, argv, "[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=127.0.0.252\n");
}

#include "tst_DarkPalette.moc"
