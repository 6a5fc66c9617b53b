#pragma once

#include "ui/CMBaseWidget.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariant>

class CMTcpConnectionApl;
class QTimerEvent;

namespace Ui
{
class SliderBrightnessWidget;
}

// One step of the slider: the value sent to the unit and its text.
struct BrightnessStepItem
{
    QVariant value;
    QString label;
};

// Vertical slider panel over the live image that sets the camera's gain
// (mode 0) or exposure compensation (any other mode). Position changes are
// sent by a polling timer; values reported by the unit move the slider
// without being sent back.
class SliderBrightnessWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    static constexpr int NO_VALUE = -99999;
    static constexpr int SEND_INTERVAL_MSEC = 100;
    static constexpr int SEND_IDLE_MSEC = 3000;

    SliderBrightnessWidget(int mode, CMTcpConnectionApl* connection, QWidget* parent);
    ~SliderBrightnessWidget() override;

    void ShowSlider(bool visible, QVariant value, const QPoint* anchor);
    void SetControlsEnabled(bool enabled);
    void SetValue(QVariant value);

    static double RoundToDigits(double value, int digits);

    // Durations, for tests; the defaults are the ones above.
    void SetSendInterval(int msec) { m_iSendIntervalMsec = msec; }
    void SetSendIdle(int msec) { m_iSendIdleMsec = msec; }

    // For tests and diagnostics.
    int Mode() const { return m_nMode; }
    int StepCount() const { return m_lstItems.size(); }
    int SliderIndex() const;
    QString ValueText() const;
    QVariant StoredValue() const { return m_vValue; }
    // Times the title picture was read and scaled.
    int TitleImageLoads() const { return m_iTitleLoads; }
    int CnvValueToSliderValue(QVariant value);

public slots:
    void OnValueChanged(int value);
    void OnMinusClick();
    void OnPulsClick();

protected:
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    void updateLayout() override;
    void retranslateUi() override;
    void ReservedHook() override;
    void OnStatusChanged(const QString& key, const QVariant& value) override;

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void SendBrightValue(int index);
    void ApplyValue(QVariant value);
    void SetSliderIndex(int index, QVariant value);
    void InitItems();
    void InitSliderRange();
    bool IsSendIdle() const;
    // The guard after a send has passed: the unit's last report is shown.
    void OnSendGuardEnd();
    void SetSendTimer(bool run);
    void SetTitleImage(bool enabled);

    Ui::SliderBrightnessWidget* m_pUi = nullptr;
    QElapsedTimer m_LastSend;   // since the last send; invalid before the first
    int m_nMode = 0;
    QList<BrightnessStepItem> m_lstItems;
    QVariant m_vValue;
    int m_nLastIndex = -1;
    int m_nTimerId = -1;
    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    int m_iSendIntervalMsec = SEND_INTERVAL_MSEC;
    int m_iSendIdleMsec = SEND_IDLE_MSEC;
    // The last value the unit reported within the guard after a send.
    QVariant m_vHeldReport;
    QTimer m_GuardEnd;
    int m_iTitleEnabled = -1;   // the state the title picture shows; -1: none yet
    int m_iTitleLoads = 0;
};
