// Leaks on purpose from code of ours, reached each way the program's own code
// is reached: a widget's slot in a QApplication (mouse input through Qt Gui
// and Qt Widgets), a widget's paintEvent (the platform's expose event), an
// event dispatched by glib's main loop, and the secret store's completion
// (libsecret through QtKeychain). The test command passes
// only when LeakSanitizer reports the leak, so the suppressions cannot hide it.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <qt5keychain/keychain.h>

#include <cstdio>
#include <cstring>

namespace
{
char* volatile g_Kept = nullptr;

// Not inlined, so that each leak names its own way in; the allocation sits in
// each function itself, so that no tail call hides its frame.
#define KX_CANARY_LEAK(bytes)     \
    g_Kept = new char[bytes];     \
    g_Kept[0] = 1;                \
    g_Kept = nullptr

__attribute__((noinline)) void LeakFromWidgetSlot() { KX_CANARY_LEAK(4242); }
__attribute__((noinline)) void LeakFromGlibEvent() { KX_CANARY_LEAK(4243); }
__attribute__((noinline)) void LeakFromSecretStore() { KX_CANARY_LEAK(4244); }
__attribute__((noinline)) void LeakFromPaintEvent() { KX_CANARY_LEAK(4245); }

void Quit()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

int Widget(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("canary"));
    button.resize(200, 100);
    QObject::connect(&button, &QPushButton::clicked, &button, [] { LeakFromWidgetSlot(); });
    button.show();
    if (!QTest::qWaitForWindowExposed(&button)) {
        std::printf("button not shown\n");
        return 1;
    }
    // Through the window system interface: Qt Gui hands the click to Qt Widgets.
    QTest::mouseClick(button.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    return 0;
}

class PaintCanary : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_Painted) {
            m_Painted = true;
            LeakFromPaintEvent();
            Quit();
        }
    }

private:
    bool m_Painted = false;
};

int Paint(int argc, char** argv)
{
    QApplication app(argc, argv);
    PaintCanary widget;
    widget.resize(200, 100);
    // Painted when the platform exposes the window.
    widget.show();
    return app.exec();
}

int Glib(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        std::printf("no glib event dispatcher\n");
        return 1;
    }
    QTimer::singleShot(0, &app, [] {
        LeakFromGlibEvent();
        Quit();
    });
    return app.exec();
}

int Secret(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("KX_SECRET_STORE_EXPECTED")) {
        std::printf("run under with-keyring.sh\n");
        return 1;
    }
    auto* job = new QKeychain::WritePasswordJob(QStringLiteral("KXM9ViewerCanary"), &app);
    job->setInsecureFallback(false);
    job->setKey(QStringLiteral("canary"));
    job->setTextData(QStringLiteral("canary"));
    int result = 1;
    QObject::connect(job, &QKeychain::Job::finished, &app, [job, &result] {
        if (job->error() == QKeychain::NoError) {
            LeakFromSecretStore();
            result = 0;
        } else {
            std::printf("secret store: %s\n", qPrintable(job->errorString()));
        }
        Quit();
    });
    job->start();
    app.exec();
    return result;
}
}

int main(int argc, char** argv)
{
    const char* way = argc > 1 ? argv[1] : "";
    int result = 2;
    if (std::strcmp(way, "widget") == 0) {
        result = Widget(argc, argv);
    } else if (std::strcmp(way, "paint") == 0) {
        result = Paint(argc, argv);
    } else if (std::strcmp(way, "glib") == 0) {
        result = Glib(argc, argv);
    } else if (std::strcmp(way, "secret") == 0) {
        result = Secret(argc, argv);
    } else {
        std::printf("usage: %s widget|paint|glib|secret\n", argv[0]);
    }
    std::printf("canary %s done (%d)\n", way, result);
    return result;
}
