#include "screens/settings/SettingMenu.h"

#include "core/CMCommonDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "ui/CMMainFormWidget.h"

#include <QPushButton>
#include <QVBoxLayout>

SettingMenu::SettingMenu(QWidget* parent)
    : CMBaseWidget(parent)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    auto* layout = new QVBoxLayout(this);
    const auto addButton = [this, layout](const char* name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        button->setStyleSheet(STYLE_BUTTON);
        layout->addWidget(button);
        return button;
    };
    connect(addButton("btnViewFolder", QStringLiteral("Folder")), &QPushButton::clicked, this,
            [this] { emit changedFormEvent(WIDGET_VIEW_FOLDER_SETTING); });
    connect(addButton("btnConnect", QStringLiteral("Connection")), &QPushButton::clicked, this,
            [this] { emit changedFormEvent(WIDGET_CONNECT_SETTING); });
    connect(addButton("btnHigh", QStringLiteral("High")), &QPushButton::clicked, this, &SettingMenu::on_btnHigh_clicked);
    connect(addButton("btnLow", QStringLiteral("Low")), &QPushButton::clicked, this, &SettingMenu::on_btnLow_clicked);
    layout->addStretch(1);
}

SettingMenu::~SettingMenu() = default;

void SettingMenu::on_btnHigh_clicked()
{
    StoreLiveSpeed(false);
}

void SettingMenu::on_btnLow_clicked()
{
    StoreLiveSpeed(true);
}

void SettingMenu::StoreLiveSpeed(bool low)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_LIVE_SPEED, low, false);
    if (!m_bReplaying) {
        if (auto* mainForm = qobject_cast<CMMainFormWidget*>(parentWidget())) {
            emit mainForm->TCPReConnectEvent();
        }
    }
}
