/*
 * Builds the narrow side menu that holds two buttons: shoot and brightness. It reports presses
 * through the onShootEvent and onBrightnessEvent signals. ShowMenu docks the menu along the
 * parent's right edge at full height and starts an auto-hide timer. Each timer tick adds time to
 * an idle counter. Any mouse move over the menu resets that counter, and once the counter passes
 * the limit the menu hides and the timer stops. Buttons are looked up by index in m_mapButton: 0
 * is shoot and 1 is brightness.
 */
#include "screens/live/CMMainMenuWidget.h"

#include "core/CMLog.h"
#include "core/CMStatusManager.h"
#include "ui/CMScale.h"

#include "ui_CMMainMenuWidget.h"

#include <QIcon>
#include <QPushButton>
#include <QTimer>

CMMainMenuWidget::CMMainMenuWidget(QWidget* parent)
    : CMBaseWidget(parent)
    , ui(new Ui::CMMainMenuWidget)
{
    // The timer is created before setupUi so that SetAutoHide always finds a timer; it starts only
    // when ShowMenu asks for auto-hide.
    m_pHideTimer = new QTimer(this);
    // Mouse tracking makes move events arrive without a button held, which is what lets plain
    // hovering keep the menu open.
    setMouseTracking(true);
    ui->setupUi(this);
    // The keys 0 and 1 here are the indexes that SetButtonEnable and CMMainWidget use.
    m_mapButton.insert(0, ui->m_btnShoot);
    m_mapButton.insert(1, ui->m_btnBrightness);
    updateLayout();
    SetBackgroundColor(this, QPalette::Window, QColor(65, 65, 65, 255));
    setAutoFillBackground(true);
}

CMMainMenuWidget::~CMMainMenuWidget()
{
    delete ui;
    delete m_pHideTimer;
}

void CMMainMenuWidget::updateLayout()
{
    // Text is cleared so the buttons show icons only.
    for (QPushButton* button : qAsConst(m_mapButton)) {
        button->setText(QString());
    }
    // The normal and disabled states each get the same file twice; sizes and spacer heights are
    // given in dp and converted by CMScale.
    CMScale::SetButtonStyleMargin(ui->m_btnShoot, 76, 76, false);
    CMScale::SetButtonIconNormal(ui->m_btnShoot, QStringLiteral(":/Img/(Main)capture_76x76_4x.png"),
                                 QStringLiteral(":/Img/(Main)capture_76x76_4x.png"), true);
    CMScale::SetButtonIconDisabled(ui->m_btnShoot, QStringLiteral(":/Img/(Main)capture_Black_76x76_4x.png"),
                                   QStringLiteral(":/Img/(Main)capture_Black_76x76_4x.png"), true);
    CMScale::SetButtonStyleMargin(ui->m_btnBrightness, 60, 48, false);
    CMScale::SetButtonIconNormal(ui->m_btnBrightness, QStringLiteral(":/Img/(Main)brightness_yellow_48x48_4x.png"),
                                 QStringLiteral(":/Img/(Main)brightness_yellow_48x48_4x.png"), true);
    CMScale::SetButtonIconDisabled(ui->m_btnBrightness, QStringLiteral(":/Img/(Main)brightness_48x48_4x.png"),
                                   QStringLiteral(":/Img/(Main)brightness_48x48_4x.png"), true);
    CMScale::ChangeSpacerHeightDp(ui->vsTop, 92);
    CMScale::ChangeSpacerHeightDp(ui->vsBottom, 32);
    CMScale::SetFixedWidthDp(this, 108);
}

void CMMainMenuWidget::retranslateUi() {}

void CMMainMenuWidget::ReservedHook() {}

void CMMainMenuWidget::resizeEvent(QResizeEvent* event)
{
    Q_UNUSED(event)
}

void CMMainMenuWidget::mouseMoveEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    m_iIdleTime = 0;
}

// The shoot button stays disabled after a press until the owner enables it again, such as when the
// capture answer or time-out arrives.
void CMMainMenuWidget::on_m_btnShoot_clicked()
{
    LogInfo("[OP]", "void CMMainMenuWidget::on_m_btnShoot_clicked()", LOG_INDENT);
    SetButtonEnable(0, false);
    emit onShootEvent();
}

void CMMainMenuWidget::on_m_btnBrightness_clicked()
{
    LogInfo("[OP]", "void CMMainMenuWidget::on_m_btnBrightness_clicked()", LOG_INDENT);
    // The flag is toggled before the emit, so receivers get the new state; CMMainWidget also
    // resets it when the link closes.
    m_bBrightnessOn = !m_bBrightnessOn;
    emit onBrightnessEvent(m_bBrightnessOn);
}

// An index with no button is ignored. Enabling shoot (index 0) is further gated by CMStatusManager
// being initialized, so SetButtonEnable(0, true) can still leave it disabled.
void CMMainMenuWidget::SetButtonEnable(int index, bool enable)
{
    QPushButton* button = m_mapButton.value(index, nullptr);
    if (button == nullptr) {
        return;
    }
    if (index == 0 && enable) {
        button->setEnabled(CMStatusManager::GetInstance()->IsInitialized());
        return;
    }
    button->setEnabled(enable);
}

void CMMainMenuWidget::SetAllButtonsEnable(bool enable)
{
    SetButtonEnable(0, enable);
    SetButtonEnable(1, enable);
}

void CMMainMenuWidget::ShowMenu(bool show)
{
    if (!show) {
        hide();
        return;
    }
    // Each ShowMenu(true) restarts the idle count, or starts the timer with a 100 ms interval if
    // it is not yet running.
    SetAutoHide(true, 100);
    if (QWidget* parent = parentWidget()) {
        // The menu takes the parent's full height and sits flush with its right edge; without a
        // parent it is shown where it is.
        resize(width(), parent->height());
        move(parent->width() - width(), 0);
    }
    this->show();
}

// The step only sets the timer interval; the idle counter always advances by m_iHideStep.
// Qt::UniqueConnection keeps repeated starts from connecting the slot twice. Stopping also hides
// the menu.
void CMMainMenuWidget::SetAutoHide(bool run, int step)
{
    if (m_pHideTimer == nullptr) {
        return;
    }
    if (run) {
        if (!m_pHideTimer->isActive()) {
            m_iIdleTime = 0;
            connect(m_pHideTimer, &QTimer::timeout, this, &CMMainMenuWidget::OnAutoHideStep, Qt::UniqueConnection);
            m_pHideTimer->setInterval(step);
            m_pHideTimer->start();
        } else {
            m_iIdleTime = 0;
        }
    } else if (m_pHideTimer->isActive()) {
        m_pHideTimer->stop();
        disconnect(m_pHideTimer, &QTimer::timeout, this, &CMMainMenuWidget::OnAutoHideStep);
        ShowMenu(false);
        m_iIdleTime = 0;
    }
}

void CMMainMenuWidget::OnAutoHideStep()
{
    // With the default 100 ms step and 5000 ms limit, the counter reaches 5100 on the 51st tick
    // after the last mouse move, so the menu hides about 5.1 s later.
    m_iIdleTime += m_iHideStep;
    if (static_cast<unsigned int>(m_iIdleTime) > static_cast<unsigned int>(m_iHideLimit)) {
        ShowMenu(false);
        SetAutoHide(false, 100);
    }
}

// The pixmap is scaled to the button's current icon size and set for both the Off and On states,
// so a checkable button looks the same in either state.
void CMMainMenuWidget::SetButtonIcon(QPushButton* button, const QString& file, int unused, bool flat)
{
    Q_UNUSED(unused)
    if (button == nullptr) {
        return;
    }
    QIcon icon;
    const QPixmap pixmap(file);
    icon.addPixmap(pixmap.scaled(button->iconSize()), QIcon::Normal, QIcon::Off);
    icon.addPixmap(pixmap.scaled(button->iconSize()), QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    button->setFlat(flat);
}
