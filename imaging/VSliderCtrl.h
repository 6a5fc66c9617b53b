#pragma once

#include <QStringList>
#include <QWidget>

class QSlider;
class QPaintEvent;

// A framed vertical slider whose positions index a list of label texts: the
// first text at the bottom end, the last at the top. Changes made by code are
// not reported.
class VSliderCtrl : public QWidget
{
    Q_OBJECT
public:
    VSliderCtrl(QStringList labels, QWidget* parent);

    int pageStep() const;
    void setPageStep(int step);
    int singleStep() const;
    void setSingleStep(int step);
    int value() const;
    int minimum() const;
    int maximum() const;
    void setValue(int value);
    void setRange(int minimum, int maximum);

signals:
    void valueChanged(int);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ConnectSlider();
    void DisconnectSlider();

    QSlider* m_pSlider;
};
