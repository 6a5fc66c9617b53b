#pragma once

#include "core/CMErrorInfo.h"
#include "ui/CMBaseWidget.h"

namespace Ui
{
class CMInfoErrMsgWidget;
}

// Banner of a screen: the first raised operator message of the screen's
// error groups, or a progress bar in its place.
class CMInfoErrMsgWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    CMInfoErrMsgWidget(QWidget* parent, int widgetID);
    ~CMInfoErrMsgWidget() override;

    void SetWidgetID(int id);
    void OnStatusChanged(const QString& key, const QVariant& value) override;

    void SetProgressRange(int minimum, int maximum);
    void SetProgressValue(int value);
    void SetProgressMode(bool progress);
    bool IsProgressComplete() const;
    bool IsConnectErrorOccurred() const;

signals:
    void changedpushButtonEvent();
    void OccurrEvent(int OccurrKind, bool Occurred);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_btnError_clicked();

private:
    friend class TestCMInfoErrMsgWidget;

    Ui::CMInfoErrMsgWidget* ui;
    int m_WidgetID;
    CMErrorInfo m_ErrorInfo;
};
