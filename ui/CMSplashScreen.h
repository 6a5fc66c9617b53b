#pragma once

#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QSplashScreen>

namespace Ui
{
class CMSplashScreen;
}

// Start-up window: a picture filling the window, the version at the top right
// and a notice at the bottom left.
class CMSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    explicit CMSplashScreen(QWidget* parent, const QPixmap& pixmap = QPixmap(),
                            Qt::WindowFlags f = Qt::WindowFlags());
    explicit CMSplashScreen(const QPixmap& pixmap = QPixmap(), Qt::WindowFlags f = Qt::WindowFlags());
    ~CMSplashScreen() override;

    void updateLayout();
    void UpdateText();
    void Reset();
    void ShowSplash();

    // The role's brush becomes a solid brush of colour in all colour groups.
    static void SetWidgetColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

private:
    void Initialize();
    void UpdateLayoutDesktop();
    void UpdateLayoutOther();
    static bool IsDesktop(int osType);

    int m_OSType;
    Ui::CMSplashScreen* ui;
};
