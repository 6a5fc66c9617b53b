#pragma once

#include "ui/CMBaseWidget.h"
#include "ui/CMMessageDialog.h"

#include <QList>
#include <QSharedPointer>

class CMImageData;
class CMTcpConnectionApl;
class QLabel;

// Thumbnail browser (stand-in): the interface the main window drives. The
// thumbnail list, storage access and downloads come with the full screen.
class ThumbViewWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    ThumbViewWidget(QWidget* parent, QList<QSharedPointer<CMImageData> >* imageList);
    ~ThumbViewWidget() override;

    void StopTimer();
    void StopGetFileList();
    void StopAll();
    void StartGetFileList(int widgetID);
    void setActivedFile(int index);
    int getActivedFile() const;
    void OnStartReadThumbnail();
    void ClearSelection();
    void ReadThumbnail(int startReadIndex);
    void ConfirmDelete(QWidget* parent, int no, QString fileName);

    int CurrentStorageId() const { return m_iWidgetID; }

signals:
    void changedFormEvent(int widgetID);
    void CompleteDeleteFileEvent(bool result, int no, QString fileName);

private slots:
    void OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn);

private:
    QList<QSharedPointer<CMImageData> >* m_pImageList = nullptr;
    CMTcpConnectionApl* m_pTcpSocket = nullptr;
    CMMessageDialog* m_pMessageDialog = nullptr;
    QLabel* m_pLabel = nullptr;
    int m_iWidgetID = 1;
    int m_iActiveIndex = 0;
    int m_iDeleteNo = -1;
    QString m_DeleteFileName;
};
