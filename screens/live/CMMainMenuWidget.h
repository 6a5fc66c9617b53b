/*
 * Declares the side menu widget. CMMainWidget drives it through SetButtonEnable, ShowMenu and the
 * public brightness flag, and listens to its two signals.
 */
#pragma once

#include "ui/CMBaseWidget.h"

#include <QMap>

class QPushButton;
class QTimer;

namespace Ui
{
class CMMainMenuWidget;
}

// The narrow panel at the right of the live view with the shoot and
// brightness buttons.
class CMMainMenuWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMMainMenuWidget(QWidget* parent);
    ~CMMainMenuWidget() override;

    // Index 0 is shoot and 1 is brightness; any other index does nothing.
    void SetButtonEnable(int index, bool enable);
    void SetAllButtonsEnable(bool enable);
    void ShowMenu(bool show);
    void SetAutoHide(bool run, int step);
    static void SetButtonIcon(QPushButton* button, const QString& file, int unused, bool flat);

    // For tests and diagnostics.
    QPushButton* Button(int index) const { return m_mapButton.value(index, nullptr); }

    // This is the brightness toggle state. It flips on each brightness press and is read and reset
    // by CMMainWidget.
    bool m_bBrightnessOn = false;

signals:
    void onShootEvent();
    void onBrightnessEvent(bool on);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
    void updateLayout() override;
    void retranslateUi() override;
    void ReservedHook() override;

private slots:
    void on_m_btnBrightness_clicked();
    void on_m_btnShoot_clicked();
    void OnAutoHideStep();

private:
    QMap<int, QPushButton*> m_mapButton;
    // Milliseconds counted since the last mouse move while auto-hide runs.
    int m_iIdleTime = 0;
    // The amount added to the idle counter per timer tick, and the limit that, once passed, hides
    // the menu.
    int m_iHideStep = 100;
    int m_iHideLimit = 5000;
    Ui::CMMainMenuWidget* ui = nullptr;
    QTimer* m_pHideTimer = nullptr;
};
