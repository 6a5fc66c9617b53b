/*
 * Qt Test cases for CMFocusMark, a single ring that follows keyboard focus. They check that the
 * ring appears only for focus reached by the keyboard, that it is a child of the focused widget's
 * window and encloses the widget, that it contrasts at least 3:1 with light and dark panels, that
 * a press hides it, that hiding its target moves it off, and that it survives the deletion of a
 * window it was in. initTestCase applies the palette and scale and installs the instance, which
 * every case then shares until cleanupTestCase deletes it. Grabs of each step are saved as
 * pictures.
 */
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMFocusMark.h"
#include "ui/CMPalette.h"
#include "ui/CMScale.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// The keyboard focus mark on the program's two kinds of panel, the light one
// (settings, questions) and the dark one (live view, browser), each with a
// button styled as the screens style theirs (no focus frame of the style's
// own). Pictures go to <build>/ui-render/focus-mark-*.png.
class TestCMFocusMark : public QObject
{
    Q_OBJECT

private:
    // The object-name selector keeps the background on the panel itself. WA_StyledBackground is
    // needed for a plain QWidget to paint a style-sheet background.
    static QWidget* Panel(QWidget* parent, const QColor& colour, const QString& name)
    {
        auto* panel = new QWidget(parent);
        panel->setObjectName(name);
        panel->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; }").arg(name, colour.name()));
        panel->setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(panel);
        auto* button = new QPushButton(QStringLiteral("Connect Test"), panel);
        button->setObjectName(name + QStringLiteral("Button"));
        // A panel lighter than 128 gets dark text, and a darker one gets light text. outline: 0
        // removes the style's own focus frame, so only the mark can account for the measured
        // contrast.
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: transparent; border: 0px; color: %1; }"
                                             "QPushButton:focus { outline: 0; }")
                                  .arg(colour.lightness() > 128 ? QStringLiteral("#212121") : QStringLiteral("#f4f4f4")));
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
        auto* edit = new QLineEdit(QStringLiteral("192.168.0.10"), panel);
        edit->setObjectName(name + QStringLiteral("Edit"));
        layout->addWidget(edit);
        return panel;
    }

    // The lowest contrast between the ring, half its width out from the
    // control, and the panel behind it.
    static double RingContrast(QWidget* window, QWidget* target, const QColor& panel)
    {
        // RGB32 gives plain pixel values to pass to ContrastRatio.
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect rect(target->mapTo(window, QPoint(0, 0)), target->size());
        // The ring width in px is divided by 3, with a floor of 1. Each sample point sits just
        // outside one edge's midpoint. For example, a 6 px ring gives out = 2, so the top sample
        // is 3 px above the widget.
        const int out = qMax(1, CMScale::GetInstance()->DpToPxX(CMFocusMark::RING_DP) / 3);
        const QPoint points[] = {QPoint(rect.center().x(), rect.top() - 1 - out),
                                 QPoint(rect.center().x(), rect.bottom() + 1 + out),
                                 QPoint(rect.left() - 1 - out, rect.center().y()),
                                 QPoint(rect.right() + 1 + out, rect.center().y())};
        // 21:1 is the highest possible contrast ratio, so any sample lowers it.
        double lowest = 21.0;
        for (const QPoint& p : points) {
            lowest = qMin(lowest, CMPalette::ContrastRatio(QColor(image.pixel(p)), panel));
        }
        return lowest;
    }

    static void Save(QWidget* window, const QString& name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/ui-render");
        // mkpath creates the folder, with any missing parents, if it does not exist.
        QDir().mkpath(dir);
        QVERIFY(window->grab().save(dir + QStringLiteral("/focus-mark-") + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase()
    {
        CMPalette::Apply();
        CMScale::GetInstance()->CalcDPI();
        QVERIFY(CMFocusMark::Install() != nullptr);
    }

    void cleanupTestCase() { delete CMFocusMark::Instance(); }

    void tabShowsTheFocusOnEveryPanel()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        const QColor light(244, 244, 244);
        const QColor dark(30, 30, 30);
        layout->addWidget(Panel(&window, light, QStringLiteral("light")));
        layout->addWidget(Panel(&window, dark, QStringLiteral("dark")));
        window.resize(640, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), KX_AWAIT_MSEC);
        CMFocusMark* mark = CMFocusMark::Instance();

        // Focus given by a tap shows no mark.
        auto* first = window.findChild<QPushButton*>(QStringLiteral("lightButton"));
        // Focus set with MouseFocusReason must leave the mark without a target.
        first->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        QVERIFY(mark->Target() == nullptr);

        struct Step
        {
            const char* name;
            QColor panel;
        };
        // Each Tab moves along the layout order, from the light edit to the dark button and on to
        // the dark edit, with the panel colour to check against at each step.
        const Step steps[] = {{"lightEdit", light}, {"darkButton", dark}, {"darkEdit", dark}};
        for (const Step& step : steps) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* target = window.findChild<QWidget*>(QLatin1String(step.name));
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), target, KX_AWAIT_MSEC);
            QCOMPARE(mark->Target(), target);
            QVERIFY(mark->isVisible());
            // The mark is placed in the target's window, and its rectangle must contain the
            // target's.
            QCOMPARE(mark->parentWidget(), &window);
            const QRect around(mark->mapTo(&window, QPoint(0, 0)), mark->size());
            QVERIFY(around.contains(QRect(target->mapTo(&window, QPoint(0, 0)), target->size())));
            // Lets the mark paint before the grab is taken.
            QCoreApplication::processEvents();
            Save(&window, QLatin1String(step.name));
            // Non-text contrast (WCAG): at least 3:1 against the panel.
            const double ratio = RingContrast(&window, target, step.panel);
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: %2:1").arg(QLatin1String(step.name)).arg(ratio)));
        }

        // A press ends the keyboard's turn; the next Tab brings the mark back.
        QTest::mouseClick(first, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!mark->isVisible(), KX_AWAIT_MSEC);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY_WITH_TIMEOUT(mark->Target() != nullptr, KX_AWAIT_MSEC);

        // A marked control that goes away takes the mark with it.
        QWidget* marked = mark->Target();
        // Hiding the marked widget must move the mark off it.
        marked->hide();
        QTRY_VERIFY_WITH_TIMEOUT(mark->Target() != marked, KX_AWAIT_MSEC);
    }

    // A window (a dialog) that the mark was in goes away, with the mark shown
    // or after a press hid it: the mark stays for the windows after it.
    void markOutlivesTheWindowsItWasIn()
    {
        // Runs once with a press that hides the mark before the dialog is deleted, and once with
        // the mark still showing.
        for (const bool pressFirst : {true, false}) {
            auto* dialog = new QWidget();
            auto* layout = new QHBoxLayout(dialog);
            layout->addWidget(Panel(dialog, QColor(244, 244, 244), QStringLiteral("dialog")));
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QApplication::setActiveWindow(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), KX_AWAIT_MSEC);
            auto* button = dialog->findChild<QPushButton*>(QStringLiteral("dialogButton"));
            button->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(button, Qt::Key_Tab);
            QVERIFY(CMFocusMark::Instance() != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(CMFocusMark::Instance()->Target() != nullptr, KX_AWAIT_MSEC);
            // The mark now sits in the dialog. The check after the deletion proves that deleting
            // the dialog did not take the mark with it.
            QCOMPARE(CMFocusMark::Instance()->window(), dialog);
            if (pressFirst) {
                QTest::mouseClick(button, Qt::LeftButton);
                QTRY_VERIFY_WITH_TIMEOUT(CMFocusMark::Instance()->Target() == nullptr, KX_AWAIT_MSEC);
            }
            delete dialog;

            QVERIFY2(CMFocusMark::Instance() != nullptr, pressFirst ? "after a press" : "shown");
            QWidget window;
            auto* windowLayout = new QHBoxLayout(&window);
            windowLayout->addWidget(Panel(&window, QColor(30, 30, 30), QStringLiteral("after")));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QApplication::setActiveWindow(&window);
            QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), KX_AWAIT_MSEC);
            auto* first = window.findChild<QPushButton*>(QStringLiteral("afterButton"));
            first->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(first, Qt::Key_Tab);
            QWidget* edit = window.findChild<QWidget*>(QStringLiteral("afterEdit"));
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), edit, KX_AWAIT_MSEC);
            QTRY_COMPARE_WITH_TIMEOUT(CMFocusMark::Instance()->Target(), edit, KX_AWAIT_MSEC);
            // On the next keyboard focus, the mark moves into the new window.
            QCOMPARE(CMFocusMark::Instance()->parentWidget(), &window);
        }
    }
};

KX_TEST_MAIN(TestCMFocusMark)
#include "tst_CMFocusMark.moc"
