/*
 * A strip that can be swiped. A left press records its local position, and the release measures
 * the vertical distance. A swipe in the configured direction emits the same signal as a click on
 * the button.
 */
#include "ui/MoveMainWidget.h"

#include "ui_MoveMainWidget.h"

#include "ui/CMScale.h"

#include <QMouseEvent>

#include <cstdlib>

MoveMainWidget::MoveMainWidget(QWidget* parent, const QString& buttonStyleSheet, int moveDirection)
    : CMBaseWidget(parent)
    , ui(new Ui::MoveMainWidget)
    , m_MoveDirection(0)
    , m_PressX(0)
    , m_PressY(0)
{
    ui->setupUi(this);
    hide();
    m_MoveDirection = moveDirection;
    updateLayout();
    if (!buttonStyleSheet.isEmpty()) {
        ui->pushButton->setStyleSheet(buttonStyleSheet);
    }
}

MoveMainWidget::~MoveMainWidget()
{
    delete ui;
}

void MoveMainWidget::updateLayout()
{
    // Computed once, on the first call, and reused by every later call and instance.
    static const QSize size(CMScale::DpToPxX(350), CMScale::DpToPxY(50));
    resize(size);
}

void MoveMainWidget::retranslateUi()
{
}

void MoveMainWidget::on_pushButton_clicked()
{
    emit changedpushButtonEvent();
}

void MoveMainWidget::ShowAt(bool visible, const QPoint* anchor)
{
    setVisible(visible);
    if (anchor != nullptr) {
        // An anchor at (500,300) with a width of 350 puts the top-left corner at (325,300).
        move(anchor->x() - width() / 2, anchor->y());
    }
}

void MoveMainWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->localPos().toPoint();
    m_PressX = pos.x();
    m_PressY = pos.y();
}

void MoveMainWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Positive when the finger moved down, and a distance of exactly 20 already counts. A press at
    // y 10 and a release at y 35 give 25, which direction 1 accepts.
    const long long distance = static_cast<long long>(event->localPos().toPoint().y()) - m_PressY;
    if (std::llabs(distance) < SWIPE_THRESHOLD) {
        return;
    }
    bool emitSignal = false;
    switch (m_MoveDirection) {
    case 0:
        emitSignal = true;
        break;
    case 1:
        emitSignal = distance > 0;
        break;
    case 2:
        emitSignal = distance < 0;
        break;
    // Any other direction value never emits.
    default:
        break;
    }
    if (emitSignal) {
        emit changedpushButtonEvent();
    }
}
