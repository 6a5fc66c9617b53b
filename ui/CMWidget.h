#pragma once

#include <QWidget>

// A plain widget that reports mouse presses and releases as signals.
class CMWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CMWidget(QWidget* parent = nullptr);

signals:
    void OnMousePressEvent();
    void OnMouseReleaseEvent();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
