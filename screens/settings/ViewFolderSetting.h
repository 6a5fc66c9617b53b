#pragma once

#include "ui/CMBaseWidget.h"

class CMTcpConnectionApl;

// Folder choice screen (stand-in): its back button returns to the
// settings menu.
class ViewFolderSetting : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit ViewFolderSetting(QWidget* parent);
    ~ViewFolderSetting() override;

signals:
    void changedFormEvent(int widgetID);

private:
    CMTcpConnectionApl* m_pTcpSocket = nullptr;
};
