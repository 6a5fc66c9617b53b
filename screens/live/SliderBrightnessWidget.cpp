/*
 * A side panel with a vertical slider of fixed steps: gain in mode 0, exposure compensation
 * otherwise. Presses on the slider or its plus and minus buttons only move the slider; while the
 * panel is shown a repeating timer sends the slider's step to the unit whenever it differs from
 * the step last sent or shown. Values the unit reports come through SetValue, are held back during
 * a guard after each send, and are shown when m_GuardEnd fires.
 */
#include "screens/live/SliderBrightnessWidget.h"

#include "core/CMLog.h"
#include "device/CMTcpConnectionApl.h"
#include "ui/CMScale.h"

#include "ui_SliderBrightnessWidget.h"

#include <QTimerEvent>
#include <cmath>

namespace
{
const QString STYLE_VALUE_LABEL = QStringLiteral("background-color : rgba(160,160,160,1.0);color : rgb(0,0,0);");
const QString STYLE_RANGE_LABEL = QStringLiteral("background-color : rgba(65,65,65,0.0);color : rgba(244,244,244,1.0);");

// 25 gain steps, slider positions 0 to 24; each value is also its own label.
const int GAIN_STEPS[] = {100,  120,  140,  170,  200,  240,  280,  340,  400,  480,  560,  680, 800,
                          960,  1130, 1360, 1600, 1920, 2250, 2700, 3200, 3840, 4600, 5520, 6400};

struct EvStep
{
    int value;
    const char* label;
};
// 13 steps, positions 0 to 12, position 6 being 0Ev; the value sent is the step number, the label
// is what is shown.
const EvStep EV_STEPS[] = {{-6, "-1Ev"},  {-5, "-5/6Ev"}, {-4, "-2/3Ev"}, {-3, "-1/2Ev"}, {-2, "-1/3Ev"},
                           {-1, "-1/6Ev"}, {0, "0Ev"},     {1, "1/6Ev"},   {2, "1/3Ev"},   {3, "1/2Ev"},
                           {4, "2/3Ev"},  {5, "5/6Ev"},   {6, "1Ev"}};
}

SliderBrightnessWidget::SliderBrightnessWidget(int mode, CMTcpConnectionApl* connection, QWidget* parent)
    : CMBaseWidget(parent)
    , m_pUi(new Ui::SliderBrightnessWidget)
    , m_nMode(mode)
{
    m_pTcpConnection = connection;
    // No send yet: reported values are taken at once.
    m_LastSend.invalidate();
    // Fires once, when the guard after a send has run out, to show a held report; precise so it
    // does not fire early and need re-arming.
    m_GuardEnd.setSingleShot(true);
    m_GuardEnd.setTimerType(Qt::PreciseTimer);
    // Before setupUi and updateLayout: updateLayout ends in InitSliderRange, which reads the first
    // and last step and cannot work on an empty list.
    InitItems();
    m_pUi->setupUi(this);
    const QString what = m_nMode == 0 ? QStringLiteral("Gain") : QStringLiteral("Exposure compensation");
    m_pUi->verticalSlider->setAccessibleName(what);
    m_pUi->verticalSlider->setToolTip(what);
    updateLayout();
    hide();
    SignalSlotConnect();
    m_nTimerId = -1;
}

SliderBrightnessWidget::~SliderBrightnessWidget()
{
    SetSendTimer(false);
    SignalSlotDisconnect();
    delete m_pUi;
}

void SliderBrightnessWidget::SignalSlotConnect()
{
    connect(m_pUi->verticalSlider, &QSlider::valueChanged, this, &SliderBrightnessWidget::OnValueChanged);
    connect(m_pUi->m_btnMinus, &QPushButton::clicked, this, &SliderBrightnessWidget::OnMinusClick);
    connect(m_pUi->m_btnPlus, &QPushButton::clicked, this, &SliderBrightnessWidget::OnPulsClick);
    connect(&m_GuardEnd, &QTimer::timeout, this, &SliderBrightnessWidget::OnSendGuardEnd);
}

void SliderBrightnessWidget::SignalSlotDisconnect()
{
    disconnect(m_pUi->verticalSlider, nullptr, this, nullptr);
    disconnect(m_pUi->m_btnMinus, nullptr, this, nullptr);
    disconnect(m_pUi->m_btnPlus, nullptr, this, nullptr);
}

void SliderBrightnessWidget::InitItems()
{
    m_lstItems.clear();
    if (m_nMode == 0) {
        for (int value : GAIN_STEPS) {
            m_lstItems.append({QVariant(value), QString::number(value)});
        }
    } else {
        for (const EvStep& step : EV_STEPS) {
            m_lstItems.append({QVariant(step.value), QString::fromLatin1(step.label)});
        }
    }
}

void SliderBrightnessWidget::InitSliderRange()
{
    m_pUi->verticalSlider->setMinimum(0);
    // Positions are step indexes, one per click or page: 0 to 24 for gain, 0 to 12 for exposure
    // compensation.
    m_pUi->verticalSlider->setMaximum(m_lstItems.size() - 1);
    m_pUi->verticalSlider->setSingleStep(1);
    m_pUi->verticalSlider->setPageStep(1);
    m_pUi->m_lblMax->setText(m_lstItems.last().label);
    m_pUi->m_lblMin->setText(m_lstItems.first().label);
}

void SliderBrightnessWidget::updateLayout()
{
    for (QLabel* label : {m_pUi->m_lblBrightnessPercent, m_pUi->m_lblMax, m_pUi->m_lblMin}) {
        CMScale::SetFontSize(label, 18, false);
        CMScale::SetFixedSizeDp(label, 74, 22);
    }
    // All texts are cleared here; the range labels are refilled by InitSliderRange at the end, the
    // value label only when a step is shown or sent.
    m_pUi->m_lblBrightnessPercent->setText(QString());
    m_pUi->m_lblMax->setText(QString());
    m_pUi->m_lblMin->setText(QString());
    m_pUi->m_lblIcon->setText(QString());
    m_pUi->m_btnMinus->setText(QString());
    m_pUi->m_btnPlus->setText(QString());
    CMScale::SetFixedSizeDp(m_pUi->m_lblIcon, 74, 22);

    CMScale::SetButtonStyleMargin(m_pUi->m_btnPlus, 76, 76, false);
    CMScale::SetButtonIconNormal(m_pUi->m_btnPlus, QStringLiteral(":/Img/(Main)slider_up_76x76_4x.png"),
                                 QStringLiteral(":/Img/(Main)slider_up_76x76_4x.png"), true);
    CMScale::SetButtonIconDisabled(m_pUi->m_btnPlus, QStringLiteral(":/Img/(Main)slider_up_Black_76x76_4x.png"),
                                   QStringLiteral(":/Img/(Main)slider_up_Black_76x76_4x.png"), true);
    CMScale::SetButtonStyleMargin(m_pUi->m_btnMinus, 76, 76, false);
    CMScale::SetButtonIconNormal(m_pUi->m_btnMinus, QStringLiteral(":/Img/(Main)slider_down_76x76_4x.png"),
                                 QStringLiteral(":/Img/(Main)slider_down_76x76_4x.png"), true);
    CMScale::SetButtonIconDisabled(m_pUi->m_btnMinus, QStringLiteral(":/Img/(Main)slider_down_Black_76x76_4x.png"),
                                   QStringLiteral(":/Img/(Main)slider_down_Black_76x76_4x.png"), true);

    CMScale::ChangeSpacerHeightDp(m_pUi->vsTop, 12);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsIcon, 8);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsValue, 24);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsPlus, 4);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsMax, 12);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsMin, 12);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsMinus, 4);
    CMScale::ChangeSpacerHeightDp(m_pUi->vsBottom, 32);

    SetTitleImage(true);
    m_pUi->m_lblIcon->setStyleSheet(QStringLiteral("background-color: Transparent;"));

    const int grooveWidth = CMScale::DpToPxX(12);
    const int grooveBorder = CMScale::DpToPxX(0);
    const int grooveRadius = CMScale::DpToPxX(6);
    const int handleBorder = CMScale::DpToPxX(1);
    const int handleDiameter = CMScale::DpToPxX(24) - handleBorder;
    const int handleRadius = handleDiameter / 2;
    // The negative horizontal margin lets the handle stick out on both sides of the narrower
    // groove: where 24 dp is 24 px, the groove is 12 px, the handle 23 px with radius 11, and (24
    // - 12 + 1) / 2 = 6 gives -6px.
    const int handleMargin = (CMScale::DpToPxX(24) - grooveWidth + 1) / 2;
    LogDebug(QStringLiteral("SliderWidth  %1").arg(grooveWidth), Q_FUNC_INFO, LOG_INDENT);
    LogDebug(QStringLiteral("SliderRadius %1").arg(grooveRadius), Q_FUNC_INFO, LOG_INDENT);
    LogDebug(QStringLiteral("SliderHandleDiameter %1").arg(handleDiameter), Q_FUNC_INFO, LOG_INDENT);
    LogDebug(QStringLiteral("SliderHandleborder   %1").arg(handleBorder), Q_FUNC_INFO, LOG_INDENT);
    const QString style =
        QStringLiteral("QSlider::vertical{background-color: Transparent;}") + QStringLiteral("QSlider::groove:vertical") +
        QStringLiteral("{") +
        QStringLiteral("background:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #000000, stop: 1 #000000);") +
        QStringLiteral("border:%1px;").arg(grooveBorder) + QStringLiteral("border-radius:%1px;").arg(grooveRadius) +
        QStringLiteral("width:%1px;").arg(grooveWidth) + QStringLiteral("}") + QStringLiteral("QSlider::handle:vertical") +
        QStringLiteral("{") + QStringLiteral("background : rgba(160,160,160,1.0);") +
        QStringLiteral("width:%1px;").arg(handleDiameter) + QStringLiteral("height:%1px;").arg(handleDiameter) +
        QStringLiteral("border:%1px solid rgba(38,38,38,1.0);").arg(handleBorder) +
        QStringLiteral("border-radius : %1px;").arg(handleRadius) + QStringLiteral("margin: 0px -%1px;").arg(handleMargin) +
        QStringLiteral("}");
    m_pUi->verticalSlider->setStyleSheet(style);
    LogDebug(QStringLiteral("styleBrightnessSlider") + style, Q_FUNC_INFO, LOG_INDENT);

    CMScale::SetFixedWidthDp(this, 108);
    SetBackgroundColor(this, QPalette::Window, QColor(65, 65, 65, 178));
    setAutoFillBackground(true);

    m_pUi->m_lblBrightnessPercent->setStyleSheet(STYLE_VALUE_LABEL);
    m_pUi->m_lblMax->setStyleSheet(STYLE_RANGE_LABEL);
    m_pUi->m_lblMin->setStyleSheet(STYLE_RANGE_LABEL);
    m_pUi->m_lblMax->setAlignment(Qt::AlignCenter);
    m_pUi->m_lblMin->setAlignment(Qt::AlignCenter);
    InitSliderRange();
}

void SliderBrightnessWidget::retranslateUi() {}

void SliderBrightnessWidget::ReservedHook() {}

void SliderBrightnessWidget::OnStatusChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(key)
    Q_UNUSED(value)
}

void SliderBrightnessWidget::SetTitleImage(bool enabled)
{
    QString file;
    if (m_nMode == 0) {
        file = enabled ? QStringLiteral(":/Img/(Main)slider_name_GAIN_yellow_74x22_4x.png")
                       : QStringLiteral(":/Img/(Main)slider_name_GAIN_74x22_4x.png");
    } else {
        file = enabled ? QStringLiteral(":/Img/(Main)slider_name_EXP-CMP_yellow_74x22_4x.png")
                       : QStringLiteral(":/Img/(Main)slider_name_EXP-CMP_74x22_4x.png");
    }
    CMScale::SetScaledImage(m_pUi->m_lblIcon, file, 74, 22, 2.0, Qt::IgnoreAspectRatio);
    // Remembered so that SetControlsEnabled reloads the picture only on a change; m_iTitleLoads
    // counts the loads.
    m_iTitleEnabled = enabled ? 1 : 0;
    ++m_iTitleLoads;
}

void SliderBrightnessWidget::ShowSlider(bool visible, QVariant value, const QPoint* anchor)
{
    // Visibility changes first; a value or position is taken only when showing with an anchor.
    setVisible(visible);
    if (anchor == nullptr || !visible) {
        return;
    }
    // NO_VALUE keeps the stored value.
    if (value != QVariant(int(NO_VALUE))) {
        m_vValue = value;
    }
    // The panel's right edge goes to the anchor's x; y is kept and the height is set in showEvent.
    move(anchor->x() - width(), y());
}

void SliderBrightnessWidget::SetControlsEnabled(bool enabled)
{
    m_pUi->m_btnMinus->setEnabled(enabled);
    m_pUi->m_btnPlus->setEnabled(enabled);
    m_pUi->verticalSlider->setEnabled(enabled);
    // Each frame says it again: the picture is read only when it changes.
    if (m_iTitleEnabled != (enabled ? 1 : 0)) {
        SetTitleImage(enabled);
    }
}

void SliderBrightnessWidget::SetValue(QVariant value)
{
    if (!IsSendIdle()) {
        // Kept, not dropped: it may be the unit's own change rather than the
        // echo of a press, and is shown once the guard has passed.
        LogTrace("Slider Brightness is not Update... ", Q_FUNC_INFO, LOG_INDENT);
        m_vHeldReport = value;
        // Waits out the rest of the guard plus one millisecond, since hasExpired is true only once
        // the elapsed time exceeds it: were the guard 300 ms with 120 ms gone, the timer fires
        // after 181 ms. A newer report replaces the held one.
        m_GuardEnd.start(int(qMax<qint64>(0, m_iSendIdleMsec - m_LastSend.elapsed())) + 1);
        return;
    }
    // Shown now, so an older held report must not follow it.
    m_vHeldReport = QVariant();
    // The slider moves only when the whole-number value changes; the value is stored either way.
    if (m_vValue.toInt() != value.toInt()) {
        ApplyValue(value);
    }
    m_vValue = value;
}

void SliderBrightnessWidget::OnSendGuardEnd()
{
    // Nothing held: a send since cleared it, or it was shown already.
    if (!m_vHeldReport.isValid()) {
        return;
    }
    // Re-armed should the guard still run when the timer fires.
    if (!IsSendIdle()) {
        m_GuardEnd.start(int(qMax<qint64>(0, m_iSendIdleMsec - m_LastSend.elapsed())) + 1);
        return;
    }
    SetValue(m_vHeldReport);
}

bool SliderBrightnessWidget::IsSendIdle() const
{
    return !m_LastSend.isValid() || m_LastSend.hasExpired(m_iSendIdleMsec);
}

void SliderBrightnessWidget::ApplyValue(QVariant value)
{
    const int index = CnvValueToSliderValue(value);
    // -1 comes only from an empty step list or a value that fits no step; then nothing changes.
    if (index != -1) {
        SetSliderIndex(index, value);
    }
}

void SliderBrightnessWidget::SetSliderIndex(int index, QVariant value)
{
    if (index < 0 || index >= m_lstItems.size()) {
        return;
    }
    // Set first, so that the send timer does not send the unit's own value back.
    m_nLastIndex = index;
    m_pUi->verticalSlider->setValue(index);
    if (m_nMode == 0) {
        // Gain shows the reported number as it is, which may lie between steps; exposure
        // compensation shows the step's label.
        m_pUi->m_lblBrightnessPercent->setText(QStringLiteral("%1").arg(value.toInt()));
    } else {
        m_pUi->m_lblBrightnessPercent->setText(m_lstItems.at(index).label);
    }
    m_vValue = value;
}

int SliderBrightnessWidget::CnvValueToSliderValue(QVariant value)
{
    // Invalid values count as 0.0. Out-of-range values clamp to the first or last position;
    // otherwise the result is the first step at or above the value: a gain of 1000 lies between
    // 960 and 1130 and gives position 14, and an exposure value of 0 gives position 6.
    const double x = value.isValid() ? value.toDouble() : 0.0;
    const int count = m_lstItems.size();
    if (count == 0) {
        return -1;
    }
    if (x <= m_lstItems.first().value.toDouble()) {
        return 0;
    }
    if (x >= m_lstItems.last().value.toDouble()) {
        return count - 1;
    }
    for (int i = 1; i < count; ++i) {
        if (m_lstItems.at(i - 1).value.toDouble() < x && x <= m_lstItems.at(i).value.toDouble()) {
            return i;
        }
    }
    // Reached when no comparison holds, as for a NaN.
    LogError(QStringLiteral("Slider Convert Error vale = %1").arg(x, 0, 'g'), Q_FUNC_INFO, LOG_INDENT);
    return -1;
}

void SliderBrightnessWidget::SendBrightValue(int index)
{
    // The step already sent or shown is not sent again, so each timer tick sends only a change.
    if (index == m_nLastIndex || index < 0 || index >= m_lstItems.size()) {
        return;
    }
    const BrightnessStepItem& item = m_lstItems.at(index);
    if (m_nMode == 0) {
        LogTrace(QStringLiteral("SliderBrightnessWidget OnValueChanged %1 ").arg(index), Q_FUNC_INFO, LOG_INDENT);
        if (m_pTcpConnection != nullptr) {
            m_pTcpConnection->SendCameraGainReq(item.value.toInt());
        }
    } else if (m_pTcpConnection != nullptr) {
        m_pTcpConnection->SendCameraEVReq(item.value.toInt());
    }
    // The guard starts even with no connection, so reports are held as after a real send.
    m_LastSend.start();
    // A report from before this press says nothing of the value after it.
    m_vHeldReport = QVariant();
    m_GuardEnd.stop();
    m_pUi->m_lblBrightnessPercent->setText(item.label);
    m_vValue = item.value;
    m_nLastIndex = index;
}

void SliderBrightnessWidget::SetSendTimer(bool run)
{
    // Any running timer is killed first, so at most one send timer runs; run false only stops it.
    if (m_nTimerId != -1) {
        killTimer(m_nTimerId);
        m_nTimerId = -1;
    }
    if (run) {
        m_nTimerId = startTimer(m_iSendIntervalMsec, Qt::CoarseTimer);
    }
}

void SliderBrightnessWidget::timerEvent(QTimerEvent* event)
{
    // Only this panel's current send timer counts; other timer ids are ignored.
    if (event->timerId() != m_nTimerId || m_nTimerId == -1) {
        return;
    }
    // Stopped around the send and started again, so the next tick comes a full interval after this
    // send.
    SetSendTimer(false);
    SendBrightValue(m_pUi->verticalSlider->value());
    SetSendTimer(true);
}

void SliderBrightnessWidget::resizeEvent(QResizeEvent* event)
{
    Q_UNUSED(event)
}

void SliderBrightnessWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event)
    const int h = parentWidget() != nullptr ? parentWidget()->height() : height();
    setMinimumSize(width(), h);
    setMaximumSize(width(), h);
    // Shows the stored value, then starts sending slider moves while visible.
    ApplyValue(m_vValue);
    SetSendTimer(true);
}

void SliderBrightnessWidget::hideEvent(QHideEvent* event)
{
    Q_UNUSED(event)
    SetSendTimer(false);
}

void SliderBrightnessWidget::OnValueChanged(int value)
{
    // Slider moves are not sent from here: the send timer picks them up from the slider's
    // position.
    Q_UNUSED(value)
}

void SliderBrightnessWidget::OnMinusClick()
{
    LogInfo("[OP]", "void SliderBrightnessWidget::OnMinusClick()", LOG_INDENT);
    // One step down; at position 0 nothing moves. The step reaches the unit on the next send tick.
    const int position = m_pUi->verticalSlider->value() - 1;
    if (position >= 0 && position < m_lstItems.size()) {
        m_pUi->verticalSlider->setValue(position);
    }
}

void SliderBrightnessWidget::OnPulsClick()
{
    LogInfo("[OP]", "void SliderBrightnessWidget::OnPulsClick()", LOG_INDENT);
    // One step up, stopping at the last position.
    const int position = m_pUi->verticalSlider->value() + 1;
    if (position >= 0 && position < m_lstItems.size()) {
        m_pUi->verticalSlider->setValue(position);
    }
}

int SliderBrightnessWidget::SliderIndex() const
{
    // The slider's position, which may be ahead of the step last sent until the next tick.
    return m_pUi->verticalSlider->value();
}

QString SliderBrightnessWidget::ValueText() const
{
    return m_pUi->m_lblBrightnessPercent->text();
}

double SliderBrightnessWidget::RoundToDigits(double value, int digits)
{
    // Rounds half away from zero at the given decimal place: 1.2345 with 2 digits gives 123.45,
    // rounded to 123, so 1.23; negative digits round to tens and more.
    const double factor = std::pow(10.0, digits);
    return std::round(value * factor) / factor;
}
