#include "app/tests/ProgramRunSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

// The moments between two states on a real desktop: the real program on an
// X server of its own with a real window manager (testsupport/
// with-desktop.sh, 1280 x 800; KX_TEST_WM names the manager, "none" for
// none). Its start maps the main window once; its own minimise, restored
// by the window manager as a task bar or Alt+Tab does, brings it back full
// screen; a second start gives it the keyboard focus, also away from a
// window the user typed in just before.
class TestDesktop : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    QString m_Shots;
    QString m_Manager;
    std::unique_ptr<QTemporaryDir> m_Home;
    xcb_connection_t* m_X = nullptr;
    xcb_window_t m_Root = 0;

    QString Home() const { return m_Home->path(); }
    QString Runtime() const { return Home() + "/runtime"; }
    QString LogText() const
    {
        QFile f(Home() + "/.local/share/KXM9Viewer/Log/KXM9Viewer.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool WithManager() const { return m_Manager != QLatin1String("none"); }

    void Start(QProcess& p) const
    {
        p.setProcessEnvironment(KxProgramEnvironment(Home(), Runtime()));
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
    }
    bool ReportHas(const QString& name) const
    {
        QFile f(Home() + "/widgets.txt");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(name.toUtf8());
    }
    // The centre of a reported widget, in screen coordinates.
    QPoint ReportedCentre(const QByteArray& name) const
    {
        QFile report(Home() + "/widgets.txt");
        if (!report.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const QByteArray& line : report.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 5 && parts[0].endsWith("/" + name)) {
                return {parts[1].toInt() + parts[3].toInt() / 2, parts[2].toInt() + parts[4].toInt() / 2};
            }
        }
        return {};
    }
    void AwaitWindow(QProcess& p) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(p.state() != QProcess::Running || ReportHas("btnExit"), KX_AWAIT_MSEC);
        QCOMPARE(p.state(), QProcess::Running);
    }
    static void End(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning) {
            return;
        }
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        QCOMPARE(p.exitCode(), 0);
    }
    void Screenshot(const QString& name) const
    {
        QProcess::execute("import", {"-window", "root", m_Shots + "/" + name + ".png"});
    }

    xcb_atom_t Atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_X, xcb_intern_atom(m_X, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    QByteArray Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(m_X, xcb_get_property(m_X, 0, window, property, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply != nullptr) {
            // The length in bytes.
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        }
        free(reply);
        return value;
    }
    QList<quint32> Atoms(xcb_window_t window, const char* property) const
    {
        const QByteArray value = Property(window, Atom(property), XCB_ATOM_ATOM);
        QList<quint32> atoms;
        for (int i = 0; i + 4 <= value.size(); i += 4) {
            quint32 atom = 0;
            memcpy(&atom, value.constData() + i, 4);
            atoms << atom;
        }
        return atoms;
    }
    bool Viewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_X, xcb_get_window_attributes(m_X, window), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable;
    }
    // Where the window lies on the screen.
    QRect ScreenRect(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_X, xcb_get_geometry(m_X, window), nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            m_X, xcb_translate_coordinates(m_X, window, m_Root, 0, 0), nullptr);
        QRect rect;
        if (geometry != nullptr && origin != nullptr) {
            rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
        free(geometry);
        free(origin);
        return rect;
    }
    QRect Screen() const
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_X)).data;
        return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    }
    // The program's main window: its class, at the screen's full size.
    xcb_window_t FindMainWindow(xcb_window_t parent) const
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_X, xcb_query_tree(m_X, parent), nullptr);
        if (tree == nullptr) {
            return 0;
        }
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
            const QByteArray cls = Property(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            if (cls.contains("KXM9Viewer") && ScreenRect(children[i]).size() == Screen().size()) {
                found = children[i];
            } else if (WithManager()) {
                found = FindMainWindow(children[i]);
            }
        }
        free(tree);
        return found;
    }
    xcb_window_t InputFocus() const
    {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(m_X, xcb_get_input_focus(m_X), nullptr);
        const xcb_window_t focus = reply != nullptr ? reply->focus : xcb_window_t(0);
        free(reply);
        return focus;
    }
    // The server's present time: the stamp of a property change of our own.
    xcb_timestamp_t ServerTime(xcb_window_t own)
    {
        const xcb_atom_t marker = Atom("KX_TEST_TIME");
        xcb_change_property(m_X, XCB_PROP_MODE_APPEND, own, marker, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_X);
        xcb_timestamp_t time = 0;
        while (time == 0) {
            xcb_generic_event_t* event = xcb_wait_for_event(m_X);
            if (event == nullptr) {
                break;
            }
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == own && notify->atom == marker) {
                    time = notify->time;
                }
            }
            free(event);
        }
        return time;
    }

private slots:
    void initTestCase()
    {
        KxFindProgram(m_Program, m_Shots);
        m_Manager = qEnvironmentVariable("KX_TEST_WM", QStringLiteral("none"));
        m_X = xcb_connect(nullptr, nullptr);
        QVERIFY(m_X != nullptr && xcb_connection_has_error(m_X) == 0);
        m_Root = xcb_setup_roots_iterator(xcb_get_setup(m_X)).data->root;
    }
    void cleanupTestCase()
    {
        if (m_X != nullptr) {
            xcb_disconnect(m_X);
        }
    }
    void init()
    {
        m_Home.reset(new QTemporaryDir(QDir::tempPath() + "/kx-desktop-XXXXXX"));
        QVERIFY(m_Home->isValid());
        QVERIFY(QDir().mkpath(Runtime()));
        QVERIFY(QFile::setPermissions(Runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(Home() + "/.local/share"));
    }

    // The start builds the window whole before it shows it: mapped once,
    // never unmapped on the way. Seen on the root window, without a
    // window manager, which would map a frame of its own instead.
    void mappedOnceAtStart()
    {
        if (WithManager()) {
            QSKIP("seen without a window manager");
        }
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_X, m_Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_X);
        QProcess p;
        Start(p);
        AwaitWindow(p);
        xcb_window_t window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = FindMainWindow(m_Root)) != 0, KX_AWAIT_MSEC);
        // Everything up to here has reached this connection.
        free(xcb_get_input_focus_reply(m_X, xcb_get_input_focus(m_X), nullptr));
        int maps = 0;
        int unmaps = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_X)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window) {
                ++maps;
            } else if (type == XCB_UNMAP_NOTIFY &&
                       reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window) {
                ++unmaps;
            }
            free(event);
        }
        const uint32_t none = 0;
        xcb_change_window_attributes(m_X, m_Root, XCB_CW_EVENT_MASK, &none);
        xcb_flush(m_X);
        QCOMPARE(unmaps, 0);
        QCOMPARE(maps, 1);
        End(p);
    }

    // The program's own minimise, then a restore by the window manager (as
    // a task bar or Alt+Tab does): full screen again, so that no panel
    // covers the tab bar's Exit and the live view's buttons.
    void minimiseThenRestoreIsFullScreen()
    {
        if (!WithManager()) {
            QSKIP("needs a window manager");
        }
        QProcess p;
        Start(p);
        AwaitWindow(p);
        xcb_window_t window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = FindMainWindow(m_Root)) != 0, KX_AWAIT_MSEC);
        const xcb_atom_t fullScreen = Atom("_NET_WM_STATE_FULLSCREEN");
        QTRY_VERIFY_WITH_TIMEOUT(Atoms(window, "_NET_WM_STATE").contains(fullScreen), KX_AWAIT_MSEC);
        const QPoint minimise = ReportedCentre("btnMinimum");
        QVERIFY(!minimise.isNull());
        QCOMPARE(QProcess::execute("xdotool", {"mousemove", QString::number(minimise.x()),
                                               QString::number(minimise.y()), "click", "1"}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!Viewable(window), KX_AWAIT_MSEC);
        Screenshot(QStringLiteral("desktop-%1-minimised").arg(m_Manager));

        QCOMPARE(QProcess::execute("xdotool", {"windowactivate", QString::number(window)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Viewable(window), KX_AWAIT_MSEC);
        QTRY_VERIFY2_WITH_TIMEOUT(Atoms(window, "_NET_WM_STATE").contains(fullScreen),
                                  "restored without full screen", KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(ScreenRect(window), Screen(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(ReportHas("btnExit"), KX_AWAIT_MSEC);
        Screenshot(QStringLiteral("desktop-%1-restored").arg(m_Manager));
        End(p);
    }

    // A second start while the user types in another window: the program's
    // window comes to the front and takes the keyboard focus with it.
    void secondStartTakesTheFocus()
    {
        if (!WithManager()) {
            QSKIP("needs a window manager");
        }
        QProcess first;
        Start(first);
        AwaitWindow(first);
        xcb_window_t window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = FindMainWindow(m_Root)) != 0, KX_AWAIT_MSEC);

        // The user's terminal: it takes the focus, and the user types in it
        // (its last input is stamped now).
        const xcb_window_t terminal = xcb_generate_id(m_X);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_X)).data;
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(m_X, XCB_COPY_FROM_PARENT, terminal, m_Root, 100, 100, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const char title[] = "terminal";
        xcb_change_property(m_X, XCB_PROP_MODE_REPLACE, terminal, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof(title) - 1, title);
        xcb_map_window(m_X, terminal);
        xcb_flush(m_X);
        QTRY_VERIFY_WITH_TIMEOUT(Viewable(terminal), KX_AWAIT_MSEC);
        QCOMPARE(QProcess::execute("xdotool", {"windowactivate", QString::number(terminal)}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(InputFocus(), terminal, KX_AWAIT_MSEC);
        // The user types after the focus moved: later than anything the
        // window manager told the program about that move, as the
        // server's clock counts.
        const xcb_timestamp_t focused = ServerTime(terminal);
        QVERIFY(focused != 0);
        xcb_timestamp_t typed = 0;
        QTRY_VERIFY_WITH_TIMEOUT((typed = ServerTime(terminal)) > focused, KX_AWAIT_MSEC);
        xcb_change_property(m_X, XCB_PROP_MODE_REPLACE, terminal, Atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                            &typed);
        xcb_flush(m_X);

        QProcess second;
        Start(second);
        QVERIFY(second.waitForFinished(KX_AWAIT_MSEC));
        QCOMPARE(second.exitCode(), 2);
        QCOMPARE(QString::fromLocal8Bit(second.readAllStandardOutput()),
                 QString("KX-M9 Viewer is already running: its window was brought to the front.\n"));
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("Window brought to the front by a second start"), KX_AWAIT_MSEC);
        QTRY_VERIFY2_WITH_TIMEOUT(InputFocus() == window, "the keyboard focus stayed behind", KX_AWAIT_MSEC);
        Screenshot(QStringLiteral("desktop-%1-second-start").arg(m_Manager));
        xcb_destroy_window(m_X, terminal);
        xcb_flush(m_X);
        End(first);
    }
};

KX_TEST_GUI_MAIN(TestDesktop)
#include "tst_Desktop.moc"
