/*
 * Checks that every style sheet the application uses parses. A message handler catches Qt's
 * style-sheet parse warnings, and a self-test proves that an invalid declaration is caught. Then
 * each main screen, the on-demand dialogs and panels, and the splash screen are laid out, polished
 * and grabbed, and any warning collected fails the test. The handler is installed in initTestCase
 * and restored in cleanupTestCase, and TakeWarnings takes the warnings and clears them.
 */
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/bluetooth/CMBluetoothItemWidget.h"
#include "screens/browser/CMChangeThumbnailSize.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/settings/ConnectTest.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMBaseWidget.h"
#include "ui/CMEULA.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMScale.h"
#include "ui/CMSplashScreen.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace
{
// Qt drops a declaration it cannot parse and says so only on the message
// channel, so the warnings are collected here.
QMutex g_Lock;
QStringList g_CssWarnings;
// The handler installed before ours: it is chained to so that messages still reach their usual
// output, and it is put back at cleanup.
QtMessageHandler g_Previous = nullptr;

void CollectCssWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Matched by text, so only messages that mention the parser or a failed parse are kept; the
    // lock is held only while appending, since messages can arrive from any thread.
    if (message.contains(QLatin1String("QCssParser")) || message.contains(QLatin1String("Could not parse"))) {
        QMutexLocker locker(&g_Lock);
        g_CssWarnings << message;
    }
    if (g_Previous != nullptr) {
        g_Previous(type, context, message);
    }
}

QStringList TakeWarnings()
{
    QMutexLocker locker(&g_Lock);
    QStringList taken;
    // Swapping empties the shared list under the lock, so each warning is returned only once.
    taken.swap(g_CssWarnings);
    return taken;
}

// Laying out sets the scaled style texts; polishing applies (and so parses)
// the style sheet of the widget and of every child, shown or not; grabbing
// draws what is shown.
void PolishAll(QWidget* widget)
{
    if (auto* base = qobject_cast<CMBaseWidget*>(widget)) {
        base->updateLayout();
    }
    for (CMBaseWidget* child : widget->findChildren<CMBaseWidget*>()) {
        child->updateLayout();
    }
    widget->ensurePolished();
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->ensurePolished();
    }
    // Grabbing renders the widget into a pixmap, which forces painting even when the widget is not
    // on screen.
    widget->grab();
}
}

class TestStyleSheets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        CMStatusManager::GetInstance()->InitData();
        // Installed after the data and DPI setup, so only messages raised during the tests are
        // collected.
        g_Previous = qInstallMessageHandler(CollectCssWarnings);
    }

    void cleanupTestCase() { qInstallMessageHandler(g_Previous); }

    void collectorSeesInvalidStyle()
    {
        QWidget widget;
        // rgba given three arguments is invalid, so this must produce a parse warning; an empty
        // list later then means the sheets parsed, not that the collector missed them.
        widget.setStyleSheet(QStringLiteral("QWidget { background-color: rgba(1, 2, 3); }"));
        PolishAll(&widget);
        QVERIFY(!TakeWarnings().isEmpty());
    }

    void everyScreenParses()
    {
        CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_CONNECT_NO, 1, false);
        CMStatusManager::GetInstance()->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("127.0.0.180"),
                                                 false);
        std::unique_ptr<CMMainFormWidget> window(new CMMainFormWidget(nullptr));
        window->resize(1280, 800);
        window->Initialize();
        window->show();
        for (int id : {WIDGET_MAIN, WIDGET_THUMBNAIL_APL, WIDGET_THUMBNAIL_VEMRA, WIDGET_IMAGE, WIDGET_SETTING,
                       WIDGET_VIEW_FOLDER_SETTING, WIDGET_CONNECT_SETTING, WIDGET_BLUETOOTH_SEND}) {
            // ChangeForm is called by name through the meta-object system; after polishing,
            // pending events are processed before the next screen.
            QMetaObject::invokeMethod(window.get(), "ChangeForm", Q_ARG(int, id));
            PolishAll(window.get());
            QCoreApplication::processEvents();
        }

        // Dialogs and panels that the screens open on demand.
        auto* message = new CMMessageDialog(window.get());
        message->ShowMessage(1, QStringLiteral("Message"), QStringLiteral("Title"), 0,
                             CMMessageDialog::EN_BUTTON_OK | CMMessageDialog::EN_BUTTON_CANCEL);
        QList<QWidget*> opened;
        opened << message << new CMDownloadDialog(window.get())
               << new ConnectTest(window.get()) << new CMChangeThumbnailSize(window.get())
               << new CMBluetoothItemWidget(window.get()) << new CMEULA(window.get());
        for (QWidget* widget : qAsConst(opened)) {
            widget->show();
            PolishAll(widget);
        }
        CMSplashScreen splash;
        splash.show();
        PolishAll(&splash);

        QStringList warnings = TakeWarnings();
        // The same sheet parsed on several widgets repeats its warning, so duplicates are dropped
        // and the failure message lists each one once.
        warnings.removeDuplicates();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

KX_TEST_MAIN(TestStyleSheets)
#include "tst_StyleSheets.moc"
