#pragma once

#include "ui/CMBaseWidget.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class CMDownloadDialog;
class CMImageData;
class CMTcpConnectionApl;
class CMThumbnailGeneralButtons;
class QLabel;
class ViewCtrlWidget;
namespace Ui
{
class ImageViewWidget;
}

// Single-image screen: one picture of the shared list in the zoomable view,
// with back, previous/next and the delete, download and favourite actions.
class ImageViewWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    // connection: the control connection of the unit's pictures (may be null).
    ImageViewWidget(QWidget* parent, CMTcpConnectionApl* connection, QList<QSharedPointer<CMImageData> >* imageList);
    ~ImageViewWidget() override;

    void Refresh(int thumbnailWidgetID);
    void SetDisplayFile(int index);
    // Rows of the list went: the picture shown, now at row, stays shown.
    void FollowShownPicture(int row);
    int GetCurrentIndex() const;
    // The picture of key ("?" and its name) is the one shown.
    bool IsShowing(const QString& key) const { return key == CurrentKey(); }
    QString CurrentKey() const { return QStringLiteral("?") + m_strCurrentFileName; }
    void SetSourceWidgetID(int id);
    void UpdateFileInfoList();
    bool HasImage() const;
    void CloseDownloadDialog();

    void updateLayout() override;

    QString CurrentFileName() const { return m_strCurrentFileName; }
    int SourceWidgetID() const { return m_nSourceWidgetID; }
    ViewCtrlWidget* Viewer() const { return m_pViewCtrl; }
    CMThumbnailGeneralButtons* Buttons() const { return m_pButtons; }
    CMDownloadDialog* DownloadDialog() const;

signals:
    void changedFormEvent(int widgetID);
    void DeleteThumbFileEvent(QWidget* parent, int no, QString fileName);
    void changedDisplayImageEvent(int index);

public slots:
    void OnUpdateThumb(int fileNo);
    void ClickedbtnBack();
    void OnChangeFile(const QString& fileName);
    void OnDeleteThumb();
    void OnSendBluetooth();
    void OnImageDownload();
    void OnMyFavorite(bool on);
    void OnChangedScaleFactor(double factor);
    void OnChangeVisible(bool btnLeft, bool btnRight);

private:
    friend class TestImageViewWidget;

    void ConnectSignals();
    void DisconnectSignals();

    Ui::ImageViewWidget* m_pUi;
    QList<QSharedPointer<CMImageData> >* m_pImageList;
    ViewCtrlWidget* m_pViewCtrl;
    CMThumbnailGeneralButtons* m_pButtons;
    QLabel* m_pTitle;
    QString m_strCurrentFileName;
    QPointer<CMDownloadDialog> m_pDownloadDialog;  // a child of the main window
    CMTcpConnectionApl* m_pTcpConnection;
    int m_nSourceWidgetID;
    QList<QMetaObject::Connection> m_Connections;
};
