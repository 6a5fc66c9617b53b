/*
 * Builds the start-up splash screen from its form and lays it out in dp through CMScale, choosing
 * one of two layouts by m_OSType. Both constructors run Initialize, which sets up the form, then
 * the layout, then the texts; Reset repeats the last two after setting m_OSType to 0. The desktop
 * layout (types 0 and 3) is a fixed 600 x 330 dp window with a background image stretched over it,
 * and other types get scaled icons on black. ShowSplash centres the desktop window on the first
 * screen and shows other types full screen.
 */
#include "ui/CMSplashScreen.h"

#include "ui_CMSplashScreen.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "ui/CMScale.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

namespace
{
const QString NOTICE_TEXT = QStringLiteral("Copyright (C) ORVEX Corporation. All rights reserved.");
}

// The parent-widget constructor of QSplashScreen is deprecated, but start-up
// hands the main window as parent.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
CMSplashScreen::CMSplashScreen(QWidget* parent, const QPixmap& pixmap, Qt::WindowFlags f)
    : QSplashScreen(parent, pixmap, f)
    , m_OSType(0)
    , ui(new Ui::CMSplashScreen)
{
    // Runs only after the initialiser list has created ui, which Initialize uses at once.
    Initialize();
}
QT_WARNING_POP

CMSplashScreen::CMSplashScreen(const QPixmap& pixmap, Qt::WindowFlags f)
    : QSplashScreen(pixmap, f)
    , m_OSType(0)
    , ui(new Ui::CMSplashScreen)
{
    Initialize();
}

CMSplashScreen::~CMSplashScreen()
{
    // ui is allocated in both constructors and owned only by this object.
    delete ui;
}

void CMSplashScreen::Initialize()
{
    // Must come first, because the layout and text steps reach the form's widgets through ui.
    ui->setupUi(this);
    m_OSType = 0;
    updateLayout();
    UpdateText();
}

bool CMSplashScreen::IsDesktop(int osType)
{
    // Any other value takes the full-screen layout in updateLayout and ShowSplash.
    return osType == 0 || osType == 3;
}

void CMSplashScreen::updateLayout()
{
    if (IsDesktop(m_OSType)) {
        UpdateLayoutDesktop();
    } else {
        UpdateLayoutOther();
    }
}

void CMSplashScreen::UpdateLayoutDesktop()
{
    qDebug() << "OS TYPE" << m_OSType;

    ui->m_lblOrvexIcon->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    ui->m_lblIcon->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    ui->m_AppNameIcon->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);

    CMScale::SetFixedHeightDp(ui->m_lblOrvexIcon, 142);
    CMScale::SetFixedHeightDp(ui->m_wdtBottom0, 142);
    CMScale::SetFixedSizeDp(ui->m_AppNameIcon, 10, 85);
    CMScale::SetFixedSizeDp(ui->m_lblIcon, 10, 10);
    // The window size is fixed before the pixmap is set, because the image below is scaled to
    // size().
    CMScale::SetFixedSizeDp(this, 600, 330);

    // Either image is stretched to the window size, so the choice only changes the source
    // resolution.
    const QString resource = CMScale::IsHighDpi() ? IMG_SPLASH_2X : IMG_SPLASH;
    qDebug() << "resource name =" << resource;
    LogTrace(QStringLiteral("resource name = %1 ").arg(resource), "void CMSplashScreen::updateLayout()", LOG_INDENT);

    const QImage image(resource);
    // IgnoreAspectRatio stretches the image to exactly the window's pixel size, whatever the
    // image's own proportions.
    setPixmap(QPixmap::fromImage(image).scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));

    CMScale::SetFontSize(ui->m_lblMsg, 9, false);
    ui->m_lblMsg->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    SetWidgetColor(ui->m_lblMsg, QPalette::WindowText, QColor(255, 255, 255, 255));

    CMScale::SetFontSize(ui->m_lblVersion, 20, false);
    ui->m_lblVersion->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    SetWidgetColor(ui->m_lblVersion, QPalette::WindowText, QColor(255, 255, 255, 255));

    CMScale::ChangeSpacerSizeDp(ui->spacerVersionGap, 25);
    CMScale::ChangeSpacerSizeDp(ui->spacerNoticeGap, 25);
    CMScale::ChangeSpacerHeightDp(ui->spacerBottomGap, 25);
    // Makes the layout recompute with the new fixed sizes and spacer sizes; skipped when no layout
    // is set.
    if (layout() != nullptr) {
        layout()->invalidate();
    }
}

void CMSplashScreen::UpdateLayoutOther()
{
    // The device pixel ratio is passed to SetScaledImage together with the dp sizes of each label.
    const double ratio = devicePixelRatioF();
    CMScale::SetScaledImage(ui->m_lblIcon, IMG_KX_M9_VIEWER_ICON, 170, 170, ratio, Qt::KeepAspectRatio);
    CMScale::SetScaledImage(ui->m_lblOrvexIcon, IMG_BRAND_SYMBOL, 142, 142, ratio, Qt::KeepAspectRatio);
    CMScale::SetFixedHeightDp(ui->m_wdtBottom0, 142);
    CMScale::SetScaledImage(ui->m_AppNameIcon, IMG_KX_M9_VIEWER_LOGO, 85, 85, ratio, Qt::KeepAspectRatio);

    CMScale::SetFontSize(ui->m_lblMsg, 12, false);
    ui->m_lblMsg->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    SetWidgetColor(ui->m_lblMsg, QPalette::WindowText, QColor(255, 255, 255, 255));
    CMScale::SetFontSize(ui->m_lblVersion, 30, false);
    ui->m_lblVersion->setStyleSheet(STYLE_BACKGROUND_TRANSPARENT);
    SetWidgetColor(ui->m_lblVersion, QPalette::WindowText, QColor(255, 255, 255, 255));

    CMScale::ChangeSpacerSizeDp(ui->spacerVersionGap, 25);
    CMScale::ChangeSpacerSizeDp(ui->spacerNoticeGap, 25);
    CMScale::ChangeSpacerHeightDp(ui->spacerBottomGap, 25);

    // The splash itself is in the list, so any gap between the child widgets also paints black.
    const QList<QWidget*> blacks = {ui->m_wdtVersion, ui->m_wdtAppName, ui->m_wdtBottom0,
                                    ui->m_wdtBottom,  ui->m_wdtTop,     this};
    for (QWidget* widget : blacks) {
        SetWidgetColor(widget, QPalette::Window, QColor(0, 0, 0, 255));
        // Without auto-fill the Window colour set above would not be painted.
        widget->setAutoFillBackground(true);
    }
    if (layout() != nullptr) {
        layout()->invalidate();
    }
}

void CMSplashScreen::UpdateText()
{
    // Empties the image labels' text so only their pictures or backgrounds show.
    ui->m_lblIcon->setText(QString());
    ui->m_lblOrvexIcon->setText(QString());
    ui->m_AppNameIcon->setText(QString());
    // "Ver" is followed directly by the application version, with no space between them.
    ui->m_lblVersion->setText(QStringLiteral("Ver") + QCoreApplication::applicationVersion());
    ui->m_lblMsg->setText(NOTICE_TEXT);
}

void CMSplashScreen::Reset()
{
    m_OSType = 0;
    updateLayout();
    UpdateText();
}

void CMSplashScreen::ShowSplash()
{
    if (!IsDesktop(m_OSType)) {
        // Full screen needs no centring, so it returns here.
        showFullScreen();
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty() && screens.first() != nullptr) {
        const QSize screenSize = screens.first()->size();
        // Centres against the first screen's size: a 1920 x 1080 screen and a 600 x 330 px window
        // give (660, 375).
        move((screenSize.width() - width()) / 2, (screenSize.height() - height()) / 2);
    }
    show();
}

void CMSplashScreen::SetWidgetColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    // A null widget is ignored.
    if (widget == nullptr) {
        return;
    }
    // Changes one role of a copy of the palette, so all other roles stay as they were.
    QPalette palette = widget->palette();
    palette.setBrush(role, QBrush(colour));
    widget->setPalette(palette);
}
