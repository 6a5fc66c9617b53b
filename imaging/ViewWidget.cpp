/*
 * Shows one picture scaled to fit the widget, times a zoom step, with neighbouring pictures beside
 * it at the base zoom. computeFit takes the fit scale from CMPictureFit, and _drawScale (fit times
 * zoom) maps the picture's frame pixels to widget pixels. Pans live in _offset during a drag and
 * are committed to _settledOffset when it ends; both are widget pixels from the centre. Mouse
 * drags pan when zoomed in and swipe at the base zoom, where a timer carries a long swipe on
 * before goNextImage or goPrevImage is emitted. Touch events are replayed as mouse and wheel
 * events, so touch follows the same paths.
 */
#include "imaging/ViewWidget.h"

#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMPictureFit.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QLineF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTime>
#include <QTimerEvent>
#include <QTouchEvent>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>

// Shared by every instance. TouchBegin sets it and a pinch clears it; while it is false, TouchEnd
// sends no release and one-point updates send no move.
bool ViewWidget::s_singleTouch = false;

namespace
{
// Halves go toward plus infinity: 2.5 gives 3, but -2.5 gives floor(-2.0) = -2.
int RoundHalfUp(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}
}

ViewWidget::ViewWidget(QWidget* parent)
    : QWidget(parent)
    , _scaleFactor(1.0)
    , _touchScaleFactor(1.0)
    , _fitScale(1.0)
    , _drawScale(1.0)
    , _moveTimerId(-1)
    , _moveCount(0)
    , _moveType(0)
{
    // wheelEvent steps through these by index; the first entry is the base zoom, where swiping and
    // neighbours apply.
    _scaleList << 1.0 << 1.4 << 2.0 << 2.8 << 4.0 << 6.0 << 8.0 << 10.0 << 16.0;
    // No slot can be connected during construction, so the signal it emits reaches nobody; only
    // the fields matter here.
    resetScaleFactor();
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_MouseTracking);
    // Touch events arrive in event(), which turns them into mouse and wheel calls.
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Every pixel is painted here: nothing under it is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ViewWidget::~ViewWidget() = default;

QPoint ViewWidget::roundPoint(const QPointF& point)
{
    return QPoint(RoundHalfUp(point.x()), RoundHalfUp(point.y()));
}

bool ViewWidget::isBaseZoom() const
{
    // Exact equality: a factor near 1.0 set through setScaleFactor is not the base zoom.
    return _scaleFactor == _scaleList.first();
}

void ViewWidget::computeFit(const QSize& size)
{
    // Without a picture the fit is 1, so _drawScale equals the zoom factor.
    if (_image.isNull() || _imageSize.isEmpty()) {
        _fitScale = 1.0;
    } else {
        _fitScale = CMPictureFit::FitScale(_imageSize, size);
    }
    // Example: fit 0.25 at zoom 2.0 gives a draw scale of 0.5, so a 4000-pixel-wide frame is drawn
    // 2000 pixels wide.
    _drawScale = _fitScale * _scaleFactor;
}

void ViewWidget::resizeEvent(QResizeEvent* e)
{
    // Only the scales follow a resize; the offset is not clamped again until it next changes.
    computeFit(e->size());
}

void ViewWidget::updateImage(QImage* image)
{
    updateImage(image, QSize());
}

void ViewWidget::updateImage(QImage* image, const QSize& frameSize)
{
    if (image != nullptr && !image->isNull()) {
        _image = *image;
        // A 1000x750 decode of a 4000x3000 frame keeps _imageSize at 4000x3000, so fit, clamp and
        // hit tests all work in frame pixels.
        _imageSize = frameSize.isEmpty() ? _image.size() : frameSize;
        computeFit(size());
    } else {
        // A null picture is kept as null; the fit returns to 1.
        _image = image != nullptr ? *image : QImage();
        _imageSize = QSize();
        _fitScale = 1.0;
        _drawScale = _scaleFactor;
    }
    // The black around an unmoved picture is still in the backing store.
    const QRectF target = _image.isNull() ? QRectF() : pictureTarget();
    // Neighbours lie outside the target, so they also need a full repaint.
    if (!target.isEmpty() && target == _paintedTarget && _prevImage.isNull() && _nextImage.isNull()) {
        update(target.toAlignedRect());
    } else {
        update();
    }
}

void ViewWidget::updateImage(QImage* image, QImage* prev, QImage* next)
{
    // A null image returns here, before the neighbours are replaced, so the earlier neighbour
    // pictures stay.
    updateImage(image);
    if (image == nullptr) {
        return;
    }
    // A neighbour is scaled when drawn, never here: the current picture may
    // be 100 megapixels, a neighbour's picture a thumbnail.
    const auto neighbour = [this](QImage* source, QSize* drawn) {
        if (source == nullptr || source->isNull()) {
            *drawn = QSize();
            return QImage();
        }
        *drawn = _image.isNull() ? source->size()
                                 : source->size().scaled(_imageSize, Qt::KeepAspectRatioByExpanding);
        return *source;
    };
    _prevImage = neighbour(prev, &_prevSize);
    _nextImage = neighbour(next, &_nextSize);
    update();
}

QImage ViewWidget::getCurrentImage()
{
    return _image;
}

QPointF ViewWidget::getOffsetPosition()
{
    if (_scaleFactor == 0.0) {
        return QPointF();
    }
    // This is the settled offset, so during a drag it reports where the last drag ended. Example:
    // settled (200, 0) at zoom 2 gives (100, 0).
    return _settledOffset / _scaleFactor;
}

void ViewWidget::setOffsetPosition(QPointF point)
{
    // The inverse of getOffsetPosition, at the current zoom.
    _offset = point * _scaleFactor;
    clampOffset(_offset);
    _settledOffset = _offset;
    update();
}

double ViewWidget::getScaleFactor()
{
    return _scaleFactor;
}

void ViewWidget::setScaleFactor(double scale)
{
    if (scale == _scaleFactor) {
        return;
    }
    // The offset grows by the ratio of draw scales, so the same picture point stays at the centre.
    // Example: offset 100 at draw scale 0.5 becomes 200 at 1.0.
    if (scale > 1.0) {
        const double e0 = _drawScale;
        _scaleFactor = scale;
        _drawScale = scale * _fitScale;
        const double e1 = _drawScale;
        if (e0 != 0.0) {
            _offset = QPointF(_offset.x() * e1 / e0, _offset.y() * e1 / e0);
        } else {
            _offset = QPointF();
        }
        clampOffset(_offset);
    } else {
        _scaleFactor = scale;
        _drawScale = scale * _fitScale;
        _offset = QPointF();
    }
    _settledOffset = _offset;
    update();
    qDebug() << "ViewWidget::setScaleFactor changedScaleFactor(_scaleFactor)" << _scaleFactor;
    emit changedScaleFactor(_scaleFactor);
}

void ViewWidget::resetScaleFactor()
{
    _scaleFactor = 1.0;
    _drawScale = _fitScale;
    _offset = QPointF();
    _settledOffset = QPointF();
    emit changedScaleFactor(1.0);
}

bool ViewWidget::GetScaledImageSize(QSizeF* size, double scale)
{
    if (size == nullptr) {
        return false;
    }
    *size = QSizeF(0, 0);
    // scale is a zoom factor applied to the fitted size, not the current zoom. Example: a
    // 4000x3000 frame, fit 0.25, scale 2 gives 2000x1500.
    if (scale > 0 && _fitScale > 0 && !_image.isNull()) {
        *size = QSizeF(static_cast<float>(_imageSize.width() * scale * _fitScale),
                       static_cast<float>(_imageSize.height() * scale * _fitScale));
        return true;
    }
    return false;
}

bool ViewWidget::isMoving() const
{
    // Non-zero from startMove until timerEvent ends the swipe.
    return _moveType != 0;
}

void ViewWidget::drawFrame(QPainter* painter)
{
    if (painter == nullptr) {
        return;
    }
    // The pen is centred on the rectangle, which is inset by half the pen's width, so the stroke
    // reaches the widget's edge.
    painter->setPen(QPen(QBrush(QColor(220, 220, 220)), CMScale::DpToPxX(4), Qt::SolidLine, Qt::SquareCap,
                         Qt::MiterJoin));
    const int m = CMScale::DpToPxX(2);
    painter->drawRect(QRect(QPoint(m, m), QPoint(width() - 1 - m, height() - 1 - m)));
}

void ViewWidget::stopMoveTimer()
{
    if (_moveTimerId != -1) {
        killTimer(_moveTimerId);
    }
    _moveTimerId = -1;
    _moveCount = 0;
}

void ViewWidget::clampOffset(QPointF& offset) const
{
    if (_image.isNull()) {
        offset = QPointF();
        return;
    }
    // On an axis where the scaled picture is wider than the widget, the offset is limited to half
    // the overflow, truncated; otherwise it is 0. Example: 2000 pixels in a 1200-pixel widget
    // gives a limit of 400, so -550 becomes -400.
    const auto clampAxis = [](double value, double imageSize, double widgetSize) {
        if (imageSize > widgetSize) {
            const double limit = std::trunc(std::fabs(imageSize - widgetSize) * 0.5);
            if (std::fabs(value) > limit) {
                return value < 0 ? -limit : limit;
            }
            return value;
        }
        return 0.0;
    };
    offset.setX(clampAxis(offset.x(), _imageSize.width() * _drawScale, width()));
    offset.setY(clampAxis(offset.y(), _imageSize.height() * _drawScale, height()));
}

bool ViewWidget::isInsideImage(int x, int y) const
{
    if (_image.isNull()) {
        return false;
    }
    // This is the same mapping paintEvent uses for the neighbours, and it uses the live offset, so
    // hits follow a drag in progress.
    QTransform transform;
    transform.translate(width() / 2, height() / 2);
    transform.translate(_offset.x(), _offset.y());
    transform.scale(_drawScale, _drawScale);
    transform.translate(-(_imageSize.width() / 2), -(_imageSize.height() / 2));
    const QRectF mapped = transform.mapRect(QRectF(QPointF(), QSizeF(_imageSize)));
    return mapped.contains(QPointF(x, y));
}

// Where the whole picture goes, in the widget's coordinates.
QRectF ViewWidget::pictureTarget() const
{
    return CMPictureFit::Target(_imageSize, size(), _drawScale, _offset);
}

void ViewWidget::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    if (_image.isNull()) {
        painter.fillRect(e->rect(), Qt::black);
        _paintedTarget = QRectF();
        return;
    }
    const QRectF target = pictureTarget();
    // Only a paint of the whole widget records the target; a partial paint leaves older pixels
    // outside its region, and updateImage depends on this.
    if (e->region().contains(rect())) {
        _paintedTarget = target;
    }
    // Black only where the picture does not cover: it is opaque.
    const QRect covered(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                        QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
    const QRegion uncovered = e->region().subtracted(QRegion(covered));
    for (const QRect& rect : uncovered) {
        painter.fillRect(rect, Qt::black);
    }
    // A picture already at the size drawn (scaled for this view ahead of
    // time, or a frame as large as its place) is copied as it is onto the
    // device pixels a scaled drawing would cover; else it is scaled here,
    // smoothly.
    const qreal ratio = devicePixelRatioF();
    const QRect pixels = CMPictureFit::Covered(target, ratio);
    // When the image has exactly the size of that device-pixel rectangle, setting the ratio makes
    // drawImage place it pixel for pixel at the logical top-left of pixels.
    if (!pixels.isEmpty() && _image.size() == pixels.size()) {
        QImage shown = _image;
        shown.setDevicePixelRatio(ratio);
        painter.drawImage(QPointF(pixels.left() / ratio, pixels.top() / ratio), shown);
    } else {
        ++_scaledPaints;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, _image);
    }
    // Neighbours show only at the base zoom.
    if (isBaseZoom() && (!_prevImage.isNull() || !_nextImage.isNull())) {
        // The neighbours, in the picture's own coordinates.
        QTransform transform;
        transform.translate(width() * 0.5, height() * 0.5);
        transform.translate(_offset.x(), _offset.y());
        transform.scale(_drawScale, _drawScale);
        transform.translate(-_imageSize.width() * 0.5, -_imageSize.height() * 0.5);
        painter.setTransform(transform);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (!_prevImage.isNull()) {
            // The previous picture ends one eighth of its own width left of the picture, and the
            // next starts one eighth of the picture's width right of it. Example: for a 4000-wide
            // frame the next picture starts at x 4500.
            painter.drawImage(QRect(-(9 * _prevSize.width()) / 8, 0, _prevSize.width(), _prevSize.height()),
                              _prevImage);
        }
        if (!_nextImage.isNull()) {
            painter.drawImage(QRect((9 * _imageSize.width()) / 8, 0, _nextSize.width(), _nextSize.height()),
                              _nextImage);
        }
    }
}

void ViewWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // Any left press reports this, whether or not it lands on the picture.
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, 0);
    }
    const QPoint pos = roundPoint(e->localPos());
    _pressPos = pos;
    // A press outside the picture leaves _pressOffset from the earlier press, and the drag still
    // starts from it.
    if (e->button() == Qt::LeftButton && isInsideImage(pos.x(), pos.y())) {
        _pressOffset = _settledOffset;
    }
}

void ViewWidget::mouseMoveEvent(QMouseEvent* e)
{
    setCursor(Qt::ArrowCursor);
    const QPoint pos = roundPoint(e->localPos());
    if ((e->buttons() & Qt::LeftButton) && isInsideImage(pos.x(), pos.y())) {
        // _pressPos holds whole pixels, so this is the displacement since the press.
        moveByDrag(pos.x() - RoundHalfUp(_pressPos.x()), pos.y() - RoundHalfUp(_pressPos.y()));
    }
}

void ViewWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = roundPoint(e->localPos());
    finishDrag(pos.x() - RoundHalfUp(_pressPos.x()), pos.y() - RoundHalfUp(_pressPos.y()));
    _pressPos = pos;
}

void ViewWidget::moveByDrag(int dx, int dy)
{
    if (isBaseZoom()) {
        // A leftward drag (dx < 0) reveals the next picture and a rightward one the previous; the
        // picture follows only toward a neighbour that exists, within one widget width.
        if ((dx < 0 && !_nextImage.isNull()) || (dx > 0 && !_prevImage.isNull())) {
            _offset.setX(qBound(-width(), dx, width()));
        } else {
            _offset.setX(0);
        }
        update();
    } else if (_scaleFactor > _scaleList.first()) {
        _offset = _pressOffset + QPointF(dx, dy);
        clampOffset(_offset);
        emit changedOffsetPosition(_offset / _scaleFactor);
        update();
    }
}

void ViewWidget::finishDrag(int dx, int dy)
{
    if (isBaseZoom()) {
        // Example: in an 800-wide widget, a release more than 100 pixels to the left starts a
        // swipe to the next picture (type 1).
        if (std::abs(dx) > width() / 8) {
            if (_moveTimerId != -1) {
                stopMoveTimer();
            }
            startMove(dx < 0 ? 1 : 2, 2);
            return;
        }
        // An upward drag of more than an eighth of the height asks for the thumbnails; it is
        // checked only when no sideways swipe started.
        if (std::abs(dy) > height() / 8 && dy < 0) {
            emit goThumbnail();
        }
        _offset = QPointF();
        _settledOffset = QPointF();
        update();
    } else if (_scaleFactor > _scaleList.first()) {
        // Committed the same way moveByDrag computed the live offset.
        _settledOffset = _pressOffset + QPointF(dx, dy);
        clampOffset(_settledOffset);
        emit changedOffsetPosition(_settledOffset / _scaleFactor);
    }
}

void ViewWidget::startMove(int type, int interval)
{
    // Type 1 needs a next picture and type 2 a previous one; any other type is ignored.
    if ((type == 1 && _nextImage.isNull()) || (type == 2 && _prevImage.isNull()) || (type != 1 && type != 2)) {
        return;
    }
    if (_moveTimerId != -1) {
        stopMoveTimer();
    }
    _moveType = type;
    _moveCount = 0;
    startMoveTimer(interval);
}

void ViewWidget::startMoveTimer(int interval)
{
    if (_moveTimerId != -1) {
        killTimer(_moveTimerId);
        _moveTimerId = -1;
        _moveCount = 0;
    }
    _moveTimerId = startTimer(interval, Qt::CoarseTimer);
}

void ViewWidget::timerEvent(QTimerEvent* e)
{
    // Other timers of this widget are ignored.
    if (e == nullptr || _moveTimerId == -1 || e->timerId() != _moveTimerId) {
        return;
    }
    const int w = width();
    // Each tick moves the offset a seventh of the width further the way it already points (0 goes
    // left) until it reaches the limit. Example: width 700 gives a step of 100 and a limit of 500,
    // so -150 goes to -250, -350, -450 and -550, and the next tick ends. A widget of 116 pixels or
    // less ends on the first tick.
    const double step = w / 7.0;
    const double limit = w - w / 7.0 - 100.0;
    double x = _offset.x();
    if (std::fabs(x) < limit) {
        x += x <= 0 ? -step : step;
        _offset.setX(x);
    } else {
        // 51 fails the test below and ends the swipe; nothing else in this file raises _moveCount.
        _moveCount = 51;
    }
    qDebug().noquote() << "ViewWidget::timerEvent " + QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                       << "iwidth=" << w << "AmountMove size = " << step << "Move Pos = " << x;
    if (_moveCount <= 50) {
        update();
        return;
    }
    killTimer(_moveTimerId);
    _moveTimerId = -1;
    _moveCount = 0;
    const int type = _moveType;
    // Cleared before the signal, so connected slots see isMoving() false.
    _moveType = 0;
    if (type == 1) {
        emit goNextImage();
    } else if (type == 2) {
        emit goPrevImage();
    }
    // The offsets are zeroed after the signal, so its slots run while the swiped offset is still
    // set.
    _offset = QPointF();
    _settledOffset = QPointF();
}

void ViewWidget::wheelEvent(QWheelEvent* e)
{
    // Left for the parent while a button is held.
    if (e->buttons() != Qt::NoButton) {
        e->ignore();
        return;
    }
    const QPoint angle = e->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // One notch of 120 is one zoom step; pinches send fractional steps.
    const double d = delta / 120.0;
    const QPointF centre(width() / 2, height() / 2);
    const double e0 = _drawScale;
    // anchor is the negated picture point under the cursor. Adding anchor*(e1 - e0) below keeps
    // that point under the cursor, unless clamping moves it.
    const QPointF anchor = e0 != 0.0 ? (centre - e->position() + _offset) / e0 : QPointF();
    // A factor not in the list gives -1, so every wheel step is counted from before the first
    // entry.
    const int index = _scaleList.indexOf(_scaleFactor);
    const double t = index + d;
    const int last = _scaleList.size() - 1;
    bool adjust = true;
    // Example: half a step up from index 0 gives t = 0.5 and stays at the base zoom; one step down
    // from 1.4 gives 0 and returns to it.
    if (t < 1) {
        _scaleFactor = _scaleList.first();
        _offset = QPointF();
        _settledOffset = QPointF();
        adjust = false;
    } else if (t >= last) {
        _scaleFactor = _scaleList.last();
    } else {
        // Example: t = 2.5 rounds to index 3, which is 2.8.
        _scaleFactor = _scaleList.at(qBound(0, RoundHalfUp(t), last));
    }
    const double e1 = _scaleFactor * _fitScale;
    _drawScale = e1;
    if (adjust) {
        _offset += anchor * (e1 - e0);
        clampOffset(_offset);
        _settledOffset = _offset;
    }
    qDebug() << "ViewWidget::wheelEvent changedScaleFactor(_scaleFactor)" << _scaleFactor;
    emit changedScaleFactor(_scaleFactor);
    update();
}

bool ViewWidget::event(QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type == QEvent::Polish || type == QEvent::StyleChange) {
        // A style sheet polishing this widget clears the attribute where a
        // rule draws a background; the parents would then be painted under
        // every frame.
        const bool handled = QWidget::event(e);
        setAttribute(Qt::WA_OpaquePaintEvent);
        return handled;
    }
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd) {
        return QWidget::event(e);
    }
    QTouchEvent* touch = static_cast<QTouchEvent*>(e);
    const QList<QTouchEvent::TouchPoint> points = touch->touchPoints();
    if (points.isEmpty()) {
        return true;
    }
    const QPointF first = points.first().pos();
    if (type == QEvent::TouchBegin) {
        _touchScaleFactor = _scaleFactor;
        s_singleTouch = true;
        QMouseEvent press(QEvent::MouseButtonPress, first, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        mousePressEvent(&press);
        return true;
    }
    // The last point has gone, however many went with it: the drag ends.
    if (type == QEvent::TouchEnd) {
        // After a pinch no release is sent, so finishDrag neither swipes nor snaps back.
        if (s_singleTouch) {
            QMouseEvent release(QEvent::MouseButtonRelease, first, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            mouseReleaseEvent(&release);
        }
        return true;
    }
    const int n = points.size();
    if (s_singleTouch && (n == 1 || n > 2)) {
        QMouseEvent move(QEvent::MouseMove, first, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    } else if (n == 2) {
        const QTouchEvent::TouchPoint& p0 = points.at(0);
        const QTouchEvent::TouchPoint& p1 = points.at(1);
        const QLineF line0(p0.startPos(), p0.pos());
        const QLineF line1(p1.startPos(), p1.pos());
        // Fingers moving 90 to 270 degrees apart count as a pinch; parallel motion, or a finger
        // that has not moved, counts as a drag.
        const double angle = (line0.length() == 0.0 || line1.length() == 0.0) ? 0.0 : line0.angleTo(line1);
        if (angle >= 90.0 && angle <= 270.0) {
            s_singleTouch = false;
            // Each update starts again from the zoom and offset at touch start, so the pinch is
            // applied once and never piles up.
            _scaleFactor = _touchScaleFactor;
            _offset = _pressOffset;
            _drawScale = _fitScale * _scaleFactor;
            const QPointF centre = (p0.startPos() + p1.startPos()) / 2.0;
            const double startDistance = QLineF(p0.startPos(), p1.startPos()).length();
            const double distance = QLineF(p0.pos(), p1.pos()).length();
            // Coinciding start points (or fingers on one spot) give no change.
            if (startDistance > 0.0 && distance > 0.0) {
                // wheelEvent divides by 120. Example: fingers twice as far apart give 693, or 5.78
                // steps, which takes base zoom to 8.0; half as far apart takes 4.0 back to the
                // base zoom.
                const int delta = RoundHalfUp(1000.0 * std::log(distance / startDistance));
                QWheelEvent wheel(centre, mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                wheelEvent(&wheel);
            }
        } else if (s_singleTouch) {
            QMouseEvent move(QEvent::MouseMove, first, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            mouseMoveEvent(&move);
        }
    }
    return true;
}
