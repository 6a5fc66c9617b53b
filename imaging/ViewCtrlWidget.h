#pragma once

#include "ui/CMBaseWidget.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSharedPointer>
#include <QSizeF>

class CMDataAccessBase;
class CMImageData;
class CMTcpConnectionApl;
class QFrame;
class QLabel;
class QScrollBar;
class CMThreadOwner;
class QVBoxLayout;
class ViewWidget;

// The panel where screens show an image: a framed zoomable view with scroll
// bars and a zoom indicator. Over the shared image list it steps from item to
// item, shows the item's thumbnail at once and replaces it by the full image
// that a storage access object (unit: key 0, local folder: key 1), each in a
// worker thread of its own, loads.
class ViewCtrlWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit ViewCtrlWidget(QWidget* parent);
    ~ViewCtrlWidget() override;

    void CreateDataAccess(QList<QSharedPointer<CMImageData> >* list, CMTcpConnectionApl* connection, bool flag,
                          bool liveLayout);
    int GetCurrentIndex();
    void SetCurrentIndex(int index);
    // The item shown is now at index (rows before it went): its picture
    // stays, its neighbours and the step buttons follow the list.
    void FollowCurrent(int index);
    void RequestNormalImage();
    bool GetScaledImageSize(QSizeF* size, double scale);
    bool IsDefaultScale();

    bool m_bShowLeftRightButton;

    // For tests: the parts the panel is made of.
    ViewWidget* GetViewWidget() const { return m_pViewWidget; }
    QScrollBar* GetVScrollBar() const { return m_pVScrollBar; }
    QScrollBar* GetHScrollBar() const { return m_pHScrollBar; }
    QLabel* GetZoomLabel() const { return lblIconZoom; }
    CMDataAccessBase* GetDataAccess(int key) const { return m_DataAccessMap.value(key, nullptr); }

signals:
    void updatedOffsetPosition(QPointF);
    QPointF getOffsetPosition();
    double getScaleFactor();
    void setScaleFactor(double);
    QImage getCurrentImage();
    void thumbButtonEvent();
    void ChangeFileEvent(QString);
    void ChangedScaleFactorEvent(double factor);
    void ChangeVisibleEvent(bool btnLeft, bool btnRight);
    void changedDisplayImageEvent(int);

public slots:
    void retranslateUi() override;
    void updateLayout() override;
    void setActiveView(bool active);
    void setOffsetPosition(QPointF point);
    void reset();
    void updateImageData(QImage* image);
    // A picture decoded at a reduced size of a frame of frameSize.
    void updateImageData(QImage* image, const QSize& frameSize);
    void updateImageData(QImage* image, QImage* prev, QImage* next);
    void updateViewImage(QImage* imag = nullptr);
    void updateFileInfoList();
    void OnChangeThumbToNormalImage(QImage* image);
    void OnGetNormalImage();
    void OnSendDownloadReq(QString strFilePath);

protected slots:
    void changedScaleFactor(double factor);
    void changedOffsetPosition(QPointF point, bool signal = true);
    void clickedPrevImage();
    void clickedNextImage();
    void clickedThumbnail();
    void valueChangedOffsetSlider(int value);
    void ChangedScrollPos();

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void SetZoomIcon(double factor);
    void MoveZoomLabel();
    void ConnectScrollBars();
    void DisconnectScrollBars();
    int CurrentKey() const;
    bool showImage(QImage* image, QImage* prev, QImage* next, const QSize& frameSize);

    QFrame* m_pFrame;
    QVBoxLayout* m_pFrameLayout;
    ViewWidget* m_pViewWidget;
    QScrollBar* m_pVScrollBar;
    QScrollBar* m_pHScrollBar;
    QLabel* lblIconZoom;
    QList<QSharedPointer<CMImageData> >* m_pFileList;
    int m_nCurrentIndex;
    double m_dImageWidth;
    double m_dImageHeight;
    bool m_bHasImage;
    bool m_bLeftVisible;
    bool m_bRightVisible;
    bool m_bActiveView;
    bool m_bLiveLayout;
    bool m_bFlag;
    CMTcpConnectionApl* m_pTcpConnection;
    QMap<int, CMDataAccessBase*> m_DataAccessMap;
    QMap<int, CMThreadOwner*> m_ThreadMap;
    QMetaObject::Connection m_ConnDownload;
};
