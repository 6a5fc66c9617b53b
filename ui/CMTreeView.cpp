/*
 * Tells a tap from a swipe in a tree view by watching which entries become current while a press
 * lasts. A press clears the recorded rows, and then the base press handler moves the current
 * index. currentChanged stores the first change as the press entry and any later change as the
 * release entry. On release the two are compared: the same entry is made current and a different
 * one is logged as a swipe. Both are cleared before the base handler runs.
 */
#include "ui/CMTreeView.h"

#include "core/CMLog.h"
#include "ui/CMTreeViewScrollBarStyle.h"

#include <QScrollBar>
#include <QStyleFactory>

CMTreeView::CMTreeView(QWidget* parent)
    : QTreeView(parent)
    , m_PressRow(-1)
    , m_ReleaseRow(-1)
    , m_IsPressed(false)
{
    LogTrace("", "CMTreeView::CMTreeView(QWidget*)", LOG_INDENT);

    const QList<QScrollBar*> bars = {verticalScrollBar(), horizontalScrollBar()};
    for (QScrollBar* bar : bars) {
        // Parented to the view, so the style goes with it (after its scroll bars).
        auto* style = new CMTreeViewScrollBarStyle(QStyleFactory::create(QStringLiteral("fusion")));
        style->setParent(this);
        bar->setStyle(style);
        bar->setStyleSheet(CMTreeViewScrollBarStyle::ScrollBarStyleSheet());
    }

    connect(this, &QAbstractItemView::clicked, this, &CMTreeView::OnClicked);
}

CMTreeView::~CMTreeView()
{
    LogTrace("", "virtual CMTreeView::~CMTreeView()", LOG_INDENT);
    disconnect(this, &QAbstractItemView::clicked, this, &CMTreeView::OnClicked);
}

void CMTreeView::OnClicked(const QModelIndex& index)
{
    // The release handler clears both rows before it calls the base handler. A clicked signal
    // emitted from there therefore always finds them at -1 and sets the current index.
    if (m_PressRow == -1 || m_ReleaseRow == -1) {
        setCurrentIndex(index);
    }
}

void CMTreeView::mousePressEvent(QMouseEvent* event)
{
    m_IsPressed = true;
    m_PressRow = -1;
    LogTrace(QStringLiteral("[OP]mousePress=%1").arg(m_PressRow), "virtual void CMTreeView::mousePressEvent(QMouseEvent*)",
             LOG_INDENT);
    QTreeView::mousePressEvent(event);
}

void CMTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    static const char* const signature = "virtual void CMTreeView::mouseReleaseEvent(QMouseEvent*)";
    m_IsPressed = false;

    const QString click = QStringLiteral("[OP]Click/Tap  Press=%1  Release=%2").arg(m_PressRow).arg(m_ReleaseRow);
    // The press changed no current entry, so the release is only logged.
    if (m_PressRow == -1) {
        LogInfo(click, signature, LOG_INDENT);
    } else if (m_ReleaseRow != -1 && m_PressIndex == m_ReleaseIndex) {
        // The same entry, not only the same row number under another parent.
        LogInfo(click, signature, LOG_INDENT);
        setCurrentIndex(m_ReleaseIndex);
    } else {
        LogInfo(QStringLiteral("[OP]Swype  Press=%1  Release=%2").arg(m_PressRow).arg(m_ReleaseRow), signature,
                LOG_INDENT);
    }

    m_PressRow = -1;
    m_ReleaseRow = -1;
    QTreeView::mouseReleaseEvent(event);
}

void CMTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (m_PressRow == -1) {
        m_PressRow = current.row();
        m_PressIndex = current;
    } else {
        m_ReleaseRow = current.row();
        m_ReleaseIndex = current;
    }
    LogTrace(QStringLiteral("current=%1  previous=%2  %3->%4")
                 .arg(current.row())
                 .arg(previous.row())
                 .arg(m_PressRow)
                 .arg(m_ReleaseRow),
             "virtual void CMTreeView::currentChanged(const QModelIndex&, const QModelIndex&)", LOG_INDENT);
    QTreeView::currentChanged(current, previous);
}

void CMTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    // While a finger is down, presses and moves select nothing through this path. The selection
    // changes only through setCurrentIndex.
    if (m_IsPressed) {
        return;
    }
    QTreeView::setSelection(rect, command);
}
