/*
 * Connects every instance to the status manager's change signal for its whole life and forwards
 * each change through OnChangeStatus to the virtual OnStatusChanged, whose default ignores it. The
 * other virtuals do nothing here. The two static helpers recolour a widget's palette and place a
 * widget inside its parent.
 */
#include "ui/CMBaseWidget.h"

#include "core/CMLog.h"
#include "core/CMStatusManager.h"

CMBaseWidget::CMBaseWidget(QWidget* parent)
    : QWidget(parent)
{
    connect(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent, this, &CMBaseWidget::OnChangeStatus);
}

CMBaseWidget::~CMBaseWidget()
{
    disconnect(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent, this,
               &CMBaseWidget::OnChangeStatus);
}

void CMBaseWidget::updateLayout()
{
}

void CMBaseWidget::retranslateUi()
{
}

void CMBaseWidget::ReservedHook()
{
}

void CMBaseWidget::OnStatusChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void CMBaseWidget::OnChangeStatus(QString id, QVariant value)
{
    OnStatusChanged(id, value);
}

void CMBaseWidget::SetBackgroundColor(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    if (widget == nullptr) {
        return;
    }
    // The palette is copied, changed and set back, because palette() gives a const reference and
    // only setPalette applies a change.
    QPalette palette = widget->palette();
    palette.setBrush(role, QBrush(colour));
    widget->setPalette(palette);
}

QPoint CMBaseWidget::AlignWidget(QWidget* widget, int alignment, int x, int y)
{
    if (widget == nullptr) {
        return QPoint();
    }
    QWidget* parent = widget->parentWidget();
    // Without a parent there is no box to align in, so the widget stays where it is and its
    // current position is returned.
    if (parent == nullptr) {
        LogWarn("No parent widget", Q_FUNC_INFO, LOG_INDENT);
        return widget->pos();
    }
    const int pw = parent->width();
    const int ph = parent->height();
    const int w = widget->width();
    const int h = widget->height();

    int px = 0;
    // Centre is tested before left and right, so a value that carries both is centred. x is a
    // margin from the chosen edge. With a parent 800 wide, a widget 200 wide and x at 10,
    // AlignLeft gives 10, AlignRight gives 590 and AlignHCenter gives 300, ignoring x. With no
    // horizontal flag, px stays 0. The vertical flags work the same way with y.
    if ((alignment & Qt::AlignHCenter) != 0) {
        px = (pw - w) / 2;
    } else if ((alignment & Qt::AlignLeft) != 0) {
        px = x;
    } else if ((alignment & Qt::AlignRight) != 0) {
        px = pw - w - x;
    }

    int py = 0;
    if ((alignment & Qt::AlignVCenter) != 0) {
        py = (ph - h) / 2;
    } else if ((alignment & Qt::AlignTop) != 0) {
        py = y;
    } else if ((alignment & Qt::AlignBottom) != 0) {
        py = ph - h - y;
    }

    const QPoint point(px, py);
    widget->move(point);
    return point;
}
