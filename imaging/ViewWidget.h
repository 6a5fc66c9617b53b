#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

class QPainter;

// Shows one image fitted to the widget (it paints every pixel of its own: the
// picture, black where the picture does not reach, the neighbours), zoomed in fixed steps (wheel or
// pinch), panned by dragging while zoomed in, and at the base zoom swiped
// sideways to the neighbouring images, which are drawn beside it. Offsets
// cross the interface in offset units: widget pixels divided by the zoom.
class ViewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ViewWidget(QWidget* parent);
    ~ViewWidget() override;

    bool GetScaledImageSize(QSizeF* size, double scale);
    bool isMoving() const;
    void drawFrame(QPainter* painter);
    void stopMoveTimer();
    // Paints that scaled the picture (it did not have the size drawn), for
    // tests and diagnostics.
    int ScaledPaints() const { return _scaledPaints; }

public slots:
    void updateImage(QImage* image);
    // A picture decoded at a reduced size: it stands for a picture of
    // frameSize (its own size when that is empty) in every position, offset
    // and zoom.
    void updateImage(QImage* image, const QSize& frameSize);
    void updateImage(QImage* image, QImage* prev, QImage* next);
    QImage getCurrentImage();
    // The neighbours as kept: their own pictures, drawn at the size of the
    // current picture.
    QImage getPrevImage() const { return _prevImage; }
    QImage getNextImage() const { return _nextImage; }
    QPointF getOffsetPosition();
    void setOffsetPosition(QPointF point);
    double getScaleFactor();
    void setScaleFactor(double scale);
    void resetScaleFactor();

signals:
    void changedScaleFactor(double);
    void changedOffsetPosition(QPointF);
    void goPrevImage();
    void goNextImage();
    void goThumbnail();

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool isBaseZoom() const;
    void computeFit(const QSize& size);
    QRectF pictureTarget() const;
    void clampOffset(QPointF& offset) const;
    bool isInsideImage(int x, int y) const;
    void moveByDrag(int dx, int dy);
    void finishDrag(int dx, int dy);
    void startMove(int type, int interval);
    void startMoveTimer(int interval);
    static QPoint roundPoint(const QPointF& point);

    QList<double> _scaleList;
    QImage _image;
    QSize _imageSize;  // the picture's own size, which _image may be a reduction of
    QImage _prevImage;
    QImage _nextImage;
    QSize _prevSize;  // where each neighbour is drawn, in the picture's pixels
    QSize _nextSize;
    // Where the last paint of the whole widget put the picture: a next
    // picture in the same place repaints only its own area.
    QRectF _paintedTarget;
    double _scaleFactor;
    double _touchScaleFactor;
    double _fitScale;
    double _drawScale;
    QPointF _pressPos;
    QPointF _offset;
    QPointF _settledOffset;
    QPointF _pressOffset;
    int _moveTimerId;
    int _moveCount;
    int _moveType;
    int _scaledPaints = 0;

    static bool s_singleTouch;
};
