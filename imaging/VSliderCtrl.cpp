/*
 * Wraps a vertical QSlider in a framed widget with two labels beside its ends: the first and last
 * texts of the given list. The slider's range covers the list's indices. Its own valueChanged is
 * forwarded as this widget's signal only while connected. setValue and setRange disconnect it
 * around the change, so moves made by code are silent, while the user's drags and steps are
 * reported.
 */
#include "imaging/VSliderCtrl.h"

#include "ui/CMScale.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>

namespace
{
const QString SLIDER_STYLE = QStringLiteral(
    "QLabel{font:bold 12px; color:#0d5ca6;}QSlider{width: 36px;}"
    "QSlider::groove:vertical{background:#2198c0; border:1px solid #0d5ca6; width:8px;}"
    "QSlider::handle:vertical{height:10px;background:#2198c0; border:1px solid #0d5ca6; margin:0 -10px;}");
}

VSliderCtrl::VSliderCtrl(QStringList labels, QWidget* parent)
    : QWidget(parent)
    , m_pSlider(nullptr)
{
    setStyleSheet(SLIDER_STYLE);
    // An empty list still gives a usable control with one empty position.
    if (labels.isEmpty()) {
        labels.append(QString());
    }
    m_pSlider = new QSlider(Qt::Vertical, this);
    QLabel* first = new QLabel(this);
    QLabel* last = new QLabel(this);
    // With n labels the positions run from 0 to n-1. A single label, or the empty list padded
    // above, gives a range of 0 to 0.
    m_pSlider->setRange(0, labels.size() - 1);
    m_pSlider->setSingleStep(1);
    m_pSlider->setPageStep(1);
    first->setText(labels.first());
    last->setText(labels.last());
    ConnectSlider();

    QGridLayout* inner = new QGridLayout();
    inner->setContentsMargins(CMScale::DpToPxX(0), CMScale::DpToPxY(0), CMScale::DpToPxX(0), CMScale::DpToPxY(0));
    inner->setSpacing(CMScale::DpToPxX(0));
    inner->addWidget(m_pSlider, 0, 0);
    // Both labels share the cell to the right of the slider. Their alignments push the first to
    // the bottom and the last to the top.
    inner->addWidget(first, 0, 1, Qt::AlignBottom);
    inner->addWidget(last, 0, 1, Qt::AlignTop);

    QGridLayout* outer = new QGridLayout();
    outer->setContentsMargins(CMScale::DpToPxX(8), CMScale::DpToPxY(8), CMScale::DpToPxX(8), CMScale::DpToPxY(8));
    outer->setSpacing(CMScale::DpToPxX(0));
    outer->addLayout(inner, 0, 0, Qt::AlignHCenter);
    setLayout(outer);
}

void VSliderCtrl::ConnectSlider()
{
    connect(m_pSlider, &QSlider::valueChanged, this, &VSliderCtrl::valueChanged);
}

void VSliderCtrl::DisconnectSlider()
{
    disconnect(m_pSlider, &QSlider::valueChanged, this, &VSliderCtrl::valueChanged);
}

int VSliderCtrl::pageStep() const
{
    return m_pSlider->pageStep();
}

void VSliderCtrl::setPageStep(int step)
{
    m_pSlider->setPageStep(step);
}

int VSliderCtrl::singleStep() const
{
    return m_pSlider->singleStep();
}

void VSliderCtrl::setSingleStep(int step)
{
    m_pSlider->setSingleStep(step);
}

int VSliderCtrl::value() const
{
    return m_pSlider->value();
}

int VSliderCtrl::minimum() const
{
    return m_pSlider->minimum();
}

int VSliderCtrl::maximum() const
{
    return m_pSlider->maximum();
}

void VSliderCtrl::setValue(int value)
{
    // Qt emits valueChanged during setValue itself, so the forwarding is cut just around the call
    // and restored after it.
    DisconnectSlider();
    m_pSlider->setValue(value);
    ConnectSlider();
}

void VSliderCtrl::setRange(int minimum, int maximum)
{
    DisconnectSlider();
    m_pSlider->setRange(minimum, maximum);
    ConnectSlider();
}

void VSliderCtrl::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    const QPen oldPen = painter.pen();
    const QBrush oldBrush = painter.brush();
    // The 2-pixel border is drawn one pixel in from each edge, so it is not clipped. The painter's
    // earlier pen and brush are put back afterwards.
    painter.setPen(QPen(QBrush(QColor(13, 92, 166)), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(QBrush(QColor(QStringLiteral("azure"))));
    painter.drawRect(1, 1, width() - 2, height() - 2);
    painter.setPen(oldPen);
    painter.setBrush(oldBrush);
}
