#pragma once

#include <QLabel>
#include <QString>

// A label that reports mouse presses and moves with their position, in place
// of the label's own mouse handling.
class CMLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CMLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit CMLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

signals:
    void mousePressSignal(int iX, int iY);
    void mouseMoveSignal(int iX, int iY);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
