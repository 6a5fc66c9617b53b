#pragma once

#include "ui/CMBaseWidget.h"

#include <QList>
#include <QSharedPointer>

class CMImageData;
class CMTcpConnectionApl;
class QLabel;

// Single-image screen (stand-in): the interface the main window drives.
class ImageViewWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    ImageViewWidget(QWidget* parent, QList<QSharedPointer<CMImageData> >* imageList);
    ~ImageViewWidget() override;

    void Refresh(int thumbnailWidgetID);
    void SetDisplayFile(int index);
    int GetCurrentIndex() const;

signals:
    void changedFormEvent(int widgetID);
    void DeleteThumbFileEvent(QWidget* parent, int no, QString fileName);
    void changedDisplayImageEvent(int index);

public slots:
    void OnUpdateThumb(int fileNo);

private:
    QList<QSharedPointer<CMImageData> >* m_pImageList = nullptr;
    CMTcpConnectionApl* m_pTcpSocket = nullptr;
    QLabel* m_pLabel = nullptr;
    int m_iThumbnailWidgetID = 1;
    int m_iCurrentIndex = -1;
};
