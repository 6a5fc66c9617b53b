// The connection settings on small screens, in the states that add lines
// above the connections: the first start's guide, the line on a data folder
// open to a shared group, the note on an address from a settings file that
// was not trusted. Every field must be on the screen or reachable by a drag
// of the finger (the form has no scroll bars), and the two columns of a
// connection stay equal, a long note wrapping in its own. Pictures of each
// size and state go to <build>/settings-render/reach-<state>-<size>.png.
#include "app/CMMainFormWidget.h"
#include "app/tests/MainWindowTestSupport.h"
#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestEnvironment.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxTouchDrag.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The chown to this group happens only when running as root; otherwise only the mode is changed.
constexpr gid_t SHARED_GID = 100;  // users

// These names build the object names "widget<Field><n>" for boxes and "lbl<Field><n>" for
// captions, for connections 1 to 3.
const char* const FIELDS[] = {"Name", "IP", "UserID", "Password"};

// As root, the owner is set to root and the group to SHARED_GID or 0 before the mode. A failed
// chown returns false without changing the mode.
bool SetMode(const QString& path, mode_t mode, bool sharedGroup)
{
    const QByteArray name = QFile::encodeName(path);
    if (::geteuid() == 0 && ::chown(name.constData(), 0, sharedGroup ? SHARED_GID : 0) != 0) {
        return false;
    }
    return ::chmod(name.constData(), mode) == 0;
}
}

class TestConnectSettingReach : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CMMainFormWidget> m_Window;
    QString m_DataHome;
    QString m_SettingDir;

    // Global coordinates let a box deep in the scroll area be compared with the viewport whatever
    // its parents are.
    static QRect GlobalRect(const QWidget* widget)
    {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    }

    // Empty when the two columns of each connection are equal and each
    // caption shows all of its text, wrapped where it is longer than its
    // column; else what is wrong.
    static QString ColumnProblem(const ConnectSetting* page)
    {
        for (int n = 1; n <= 3; ++n) {
            for (const auto& pair : {std::make_pair("Name", "IP"), std::make_pair("UserID", "Password")}) {
                auto* left = page->findChild<QWidget*>(QStringLiteral("widget%1%2").arg(QLatin1String(pair.first)).arg(n));
                auto* right = page->findChild<QWidget*>(QStringLiteral("widget%1%2").arg(QLatin1String(pair.second)).arg(n));
                // One pixel of difference is allowed for layout rounding.
                if (qAbs(left->width() - right->width()) > 1) {
                    return QStringLiteral("connection %1: %2 column %3 px, %4 column %5 px")
                        .arg(n)
                        .arg(QLatin1String(pair.first))
                        .arg(left->width())
                        .arg(QLatin1String(pair.second))
                        .arg(right->width());
                }
            }
            for (const char* field : FIELDS) {
                auto* caption = page->findChild<QLabel*>(QStringLiteral("lbl%1%2").arg(QLatin1String(field)).arg(n));
                const QFontMetrics metrics = caption->fontMetrics();
                // The very tall rectangle keeps height from limiting the layout, so only the width
                // decides wrapping. Wrapping is asked for only when the caption wraps.
                const QRect needed = metrics.boundingRect(QRect(0, 0, caption->width(), 100000),
                                                          caption->wordWrap() ? int(Qt::TextWordWrap) : 0,
                                                          caption->text());
                // For example, a needed height of 45 px with a 15 px line spacing gives 3 lines.
                const int lines = needed.height() / metrics.lineSpacing();
                // The descent is added because the last line needs no leading below it. For
                // example, a 40 px caption with a 4 px descent and 15 px spacing shows (40+4)/15 =
                // 2 lines.
                const int shown = (caption->height() + metrics.descent()) / metrics.lineSpacing();
                // A caption fails if its text is wider than it or if it shows fewer lines than the
                // text needs.
                if (needed.width() > caption->width() || shown < lines) {
                    return QStringLiteral("caption %1 of connection %2 needs %3 px x %4 lines, has %5 px x %6: %7")
                        .arg(QLatin1String(field))
                        .arg(n)
                        .arg(needed.width())
                        .arg(lines)
                        .arg(caption->width())
                        .arg(shown)
                        .arg(caption->text());
                }
            }
        }
        return QString();
    }

    // The settings file of the state, read as a start reads it.
    void PrepareState(const QString& state)
    {
        // Both first-start states count as a first start, while the folder-open case is only the
        // second of them.
        const bool firstStart = state.startsWith(QLatin1String("first-start"));
        const bool folderOpen = state == QLatin1String("first-start-folder-open");
        const bool untrusted = state == QLatin1String("untrusted-note");
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->AplSetting()->Sync();
        // Every row starts private: data home 0755, settings folder 0700. Only the states below
        // open them to the group.
        QVERIFY(SetMode(m_DataHome, 0755, false));
        QVERIFY(QDir().mkpath(m_SettingDir));
        QVERIFY(SetMode(m_SettingDir, 0700, false));
        const QString ini = m_SettingDir + QStringLiteral("/KXM9Viewer.ini");
        // Removing first makes a new file. Opening an existing one for writing would keep the 0666
        // or 0664 mode left by an untrusted-note row.
        QFile::remove(ini);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Select_Connect_No is 0 in the first-start states and 1 otherwise.
        QByteArray content = "[ConnectSetting]\nSelect_Connect_No=" + QByteArray(firstStart ? "0" : "1") + "\n";
        for (int n = 1; n <= 3; ++n) {
            content += QStringLiteral("Connection%1Name=Microscope %1\nConnection%1IPAddress=192.168.0.1%1\n"
                                      "Connection%1UserID=operator%1\nConnection%1Password=\n")
                           .arg(n)
                           .toLatin1();
        }
        QVERIFY(file.write(content) == content.size());
        file.close();
        // Left open to the shared group by an earlier start under umask 002.
        if (untrusted) {
            // Root can set the group, so group-writable modes suffice. Without root the group
            // cannot change, so the modes are opened to all users instead.
            QVERIFY(SetMode(m_SettingDir, ::geteuid() == 0 ? 0775 : 0777, true));
            QVERIFY(SetMode(ini, ::geteuid() == 0 ? 0664 : 0666, true));
        }
        if (folderOpen) {
            QVERIFY(SetMode(m_DataHome, ::geteuid() == 0 ? 0775 : 0777, true));
        }
        // The settings are read again only after the file and its modes are in place. The window
        // is built only once connection 1's password is no longer pending.
        status->AplSetting()->Initialize();
        status->InitData();
        QTRY_VERIFY_WITH_TIMEOUT(!status->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        m_DataHome = KxTestEnvironment::Home() + QStringLiteral("/.local/share");
        m_SettingDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/Setting");
    }

    void cleanup()
    {
        m_Window.reset();
        // Putting data home back to 0755 keeps a folder-open row from reaching the next row.
        QVERIFY(SetMode(m_DataHome, 0755, false));
    }

    void everyFieldWithinReach_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("state");
        // Four sizes times four states make 16 rows, tagged like "untrusted-note-800x600".
        for (const QSize& size : {QSize(1920, 1080), QSize(1024, 768), QSize(800, 600), QSize(1024, 600)}) {
            for (const char* state : {"plain", "first-start", "first-start-folder-open", "untrusted-note"}) {
                const QString tag = QStringLiteral("%1-%2x%3").arg(QLatin1String(state)).arg(size.width()).arg(size.height());
                QTest::newRow(qPrintable(tag)) << size << QString::fromLatin1(state);
            }
        }
    }

    void everyFieldWithinReach()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, state);
        PrepareState(state);
        // The screen size and a 96 dpi density are applied before the window is built, so its
        // layout starts from them.
        UiTest::ApplyScreen(screen.width(), screen.height(), 96.0);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(screen);
        m_Window->Initialize();
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        // The main widget's signal switches to the connection settings page.
        emit m_Window->MainWidget()->changedFormEvent(WIDGET_CONNECT_SETTING);
        ConnectSetting* page = m_Window->ConnectSettingWidget();
        QTRY_COMPARE_WITH_TIMEOUT(m_Window->CurrentScreen(), static_cast<QWidget*>(page), KX_AWAIT_MSEC);
        // The window may take its size only after some events, so both the page and the size are
        // awaited.
        QTRY_COMPARE_WITH_TIMEOUT(m_Window->size(), screen, KX_AWAIT_MSEC);

        // The state shows as it should.
        auto* guide = page->findChild<QLabel*>(QStringLiteral("lblGuide"));
        auto* folderGuide = page->findChild<QLabel*>(QStringLiteral("lblFolderGuide"));
        QCOMPARE(guide->isVisible(), state.startsWith(QLatin1String("first-start")));
        QCOMPARE(folderGuide->isVisible(), state == QLatin1String("first-start-folder-open"));
        auto* ipCaption = page->findChild<QLabel*>(QStringLiteral("lblIP1"));
        if (state == QLatin1String("untrusted-note")) {
            // In the untrusted state, connection 1's address caption holds the note, which makes
            // its column the widest text.
            QCOMPARE(ipCaption->text(), ConnectSetting::UNTRUSTED_NOTE);
        }
        QCoreApplication::processEvents();
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("settings-render"),
                              QStringLiteral("reach-%1-%2").arg(state, size)));

        const QString settled = ColumnProblem(page);
        QVERIFY2(settled.isEmpty(), qPrintable(settled));
        // A fit made once more, as any resize of a caption makes it, keeps
        // what the last one made.
        for (int n = 1; n <= 3; ++n) {
            for (const char* field : FIELDS) {
                auto* caption = page->findChild<QLabel*>(QStringLiteral("lbl%1%2").arg(QLatin1String(field)).arg(n));
                // An event with equal old and new size makes the caption fit itself again without
                // a real resize.
                QResizeEvent again(caption->size(), caption->size());
                QCoreApplication::sendEvent(caption, &again);
                QCoreApplication::processEvents();
                const QString problem = ColumnProblem(page);
                QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after a fit once more (%1 %2): %3")
                                                           .arg(QLatin1String(field))
                                                           .arg(n)
                                                           .arg(problem)));
            }
        }

        // Each field box is in view, or a drag of the finger brings it there.
        auto* area = page->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        QWidget* viewport = area->viewport();
        const QRect view = GlobalRect(viewport);
        QVERIFY2(view.height() > 0 && GlobalRect(m_Window.get()).contains(view), "the form's viewport is off the window");
        // Between the two columns, where a press starts nothing.
        const int x = m_Window->mapFromGlobal(view.center()).x();
        // The drag runs between points an eighth in from each edge. For example, a 400 px view
        // gives a 300 px drag from y+50 to y+350.
        const int top = m_Window->mapFromGlobal(view.topLeft()).y() + view.height() / 8;
        const int bottom = m_Window->mapFromGlobal(view.bottomLeft()).y() - view.height() / 8;
        for (int n = 1; n <= 3; ++n) {
            for (const char* field : FIELDS) {
                auto* box = page->findChild<QWidget*>(QStringLiteral("widget%1%2").arg(QLatin1String(field)).arg(n));
                const QString name = QStringLiteral("connection %1 %2 box").arg(n).arg(QLatin1String(field));
                // At most 20 drags per box. Each drag must move the scroll bar, so a form that
                // cannot scroll fails at once rather than looping.
                for (int drags = 0; drags < 20 && !view.contains(GlobalRect(box)); ++drags) {
                    const int before = area->verticalScrollBar()->value();
                    // A box below the view needs the content moved up, so the drag runs from
                    // bottom to top; otherwise it runs the other way.
                    if (GlobalRect(box).bottom() > view.bottom()) {
                        KxTouchDrag(m_Window.get(), QPoint(x, bottom), QPoint(x, top), 12);
                    } else {
                        KxTouchDrag(m_Window.get(), QPoint(x, top), QPoint(x, bottom), 12);
                    }
                    QVERIFY2(area->verticalScrollBar()->value() != before,
                             qPrintable(QStringLiteral("a drag does not move the form (at %6 of 0-%7); %1 at y %2-%3, view %4-%5")
                                            .arg(name)
                                            .arg(GlobalRect(box).top())
                                            .arg(GlobalRect(box).bottom())
                                            .arg(view.top())
                                            .arg(view.bottom())
                                            .arg(before)
                                            .arg(area->verticalScrollBar()->maximum())));
                }
                QVERIFY2(view.contains(GlobalRect(box)),
                         qPrintable(QStringLiteral("%1 at y %2-%3 out of the view %4-%5 after dragging")
                                        .arg(name)
                                        .arg(GlobalRect(box).top())
                                        .arg(GlobalRect(box).bottom())
                                        .arg(view.top())
                                        .arg(view.bottom())));
            }
        }
        // The drags must not give any line edit the focus.
        QVERIFY2(!(page->focusWidget() != nullptr && page->focusWidget()->inherits("QLineEdit") &&
                   page->focusWidget()->hasFocus()),
                 "a drag opened a field");
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("settings-render"),
                              QStringLiteral("reach-%1-%2-dragged").arg(state, size)));
    }
};

KX_TEST_MAIN(TestConnectSettingReach)
#include "tst_ConnectSettingReach.moc"
