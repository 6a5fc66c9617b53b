#pragma once

#include "core/CMCommonDef.h"
#include "ui/CMBaseWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

// Plain pages for the screens that still stand in for the full ones.

// A centred caption on the given background; returns the caption label.
inline QLabel* BuildStandInPage(QWidget* screen, const QColor& background)
{
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(screen);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    CMBaseWidget::SetBackgroundColor(screen, QPalette::Window, background);
    screen->setAutoFillBackground(true);
    return label;
}

// A back button at the top of the page.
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
