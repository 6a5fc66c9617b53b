#pragma once

#include "core/CMCommonDef.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

// A plain back button for the screens that still stand in for the full ones.
inline QPushButton* AddStandInBackButton(QWidget* screen, const std::function<void()>& onBack)
{
    auto* layout = new QVBoxLayout(screen);
    auto* button = new QPushButton(QStringLiteral("Back"), screen);
    button->setObjectName(QStringLiteral("btnBack"));
    button->setStyleSheet(STYLE_BUTTON);
    QObject::connect(button, &QPushButton::clicked, screen, onBack);
    layout->addWidget(button);
    layout->addStretch(1);
    return button;
}
