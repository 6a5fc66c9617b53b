#pragma once

#include "ui/CMBaseWidget.h"

#include <QPoint>
#include <QString>

namespace Ui
{
class MoveMainWidget;
}

// A strip with one flat button: reports a click on the button, or a vertical
// swipe of at least 20 pixels in the configured direction, as one signal.
class MoveMainWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    // Swipe directions: 0 any vertical, 1 downwards only, 2 upwards only.
    MoveMainWidget(QWidget* parent, const QString& buttonStyleSheet, int moveDirection);
    ~MoveMainWidget() override;

    void updateLayout() override;
    void retranslateUi() override;

    // Shows or hides the panel; with an anchor, centres its top edge on it.
    void ShowAt(bool visible, const QPoint* anchor);

signals:
    void changedpushButtonEvent();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void on_pushButton_clicked();

private:
    static constexpr int SWIPE_THRESHOLD = 20;

    Ui::MoveMainWidget* ui;
    int m_MoveDirection;
    int m_PressX;
    int m_PressY;
};
