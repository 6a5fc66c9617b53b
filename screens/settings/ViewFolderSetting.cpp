/*
 * Lets the user choose a folder on the unit's internal or external storage, starting from the
 * choice saved in CMStatusManager. Picking a storage clears the tree and asks the unit for that
 * storage's listing over the control connection. Each answer adds folder items and asks for each
 * new child's listing in turn. The queue, the per-path pending counts and the timed send list
 * together decide when the listing is over. Once no request is outstanding, the tree's current
 * item becomes the saved folder. The saved folder is also restored as the current item when its
 * path shows up in the tree.
 */
#include "screens/settings/ViewFolderSetting.h"

#include "ui_ViewFolderSetting.h"

#include "core/CMCommonDef.h"
#include "core/CMDisplayText.h"
#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "device/CMTcpConnectionApl.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSet>

namespace
{
const QString INTERNAL_ROOT_TEXT = QStringLiteral("<KX-M9 Internal Memory>");
const QString STORAGE_BUTTON_STYLE = QStringLiteral(
    "QPushButton {  background-color:rgb(48,48,48);  color:rgb( 244 , 244 , 244 );}QPushButton:checked {  "
    "background: qradialgradient(cx:0.5, cy:1.0, radius: 0.5, fx:0.5, fy:1.0, stop:0 rgb(187,200,206), stop:1 "
    "rgb(48,48,48));}");
// Paths are sorted by storage by comparing their first STORAGE_NAME_LENGTH characters (path.left)
// with STORAGE_INTERNAL or STORAGE_EXTERNAL.
const int STORAGE_NAME_LENGTH = 8;
// Names of one answer written to the debug log at most.
const int MAX_LOGGED_NAMES = 100;

// The closed and open branch arrows are images spliced into the sheet between its literal parts.
QString TreeStyleSheet()
{
    return QStringLiteral("QTreeView {  show-decoration-selected: 1;}QTreeView {  color:rgba(55,71,79,255);  "
                          "background-color:rgba(228,231,232,255);  alternate-background-color: "
                          "rgba(236,239,240,255);}QTreeView::item:selected {  background: rgba(208, 224, 110, 255);  "
                          "color:rgba(55,71,79,255);}QTreeView::branch:selected {  background: rgba(208, 224, 110, "
                          "255);  color:rgba(55,71,79,255);}QTreeView::branch:closed:has-children:has-siblings "
                          ",QTreeView::branch:has-children:!has-siblings:closed {  border-image: url(") +
           IMG_ARROW_RIGHT_BLACK +
           QStringLiteral(") 0;}QTreeView::branch:open:has-children:has-siblings "
                          ",QTreeView::branch:open:has-children:!has-siblings {  border-image: url(") +
           IMG_ARROW_DOWN + QStringLiteral(") 0;}");
}

// A name from the unit becomes one part of a child path made by ChildPath. A '/' or '\\' would
// make the path read as a deeper folder, and "." or ".." would name the folder itself or its
// parent. For example "a/b", "..", an empty name or one holding a control character are all
// refused.
bool IsValidFolderName(const QString& name)
{
    if (name.isEmpty() || name.size() > ViewFolderSetting::MAX_FOLDER_NAME_LENGTH || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}
}

ViewFolderSetting::ViewFolderSetting(QWidget* parent, CMTcpConnectionApl* connection)
    : CMBaseWidget(parent)
{
    m_pUi = new Ui::ViewFolderSetting;
    m_pUi->setupUi(this);
    m_pTcpConnection = connection;
    CMScale::MarginZero(this);

    m_FolderIcon.addFile(IMG_SETTING_FOLDER, QSize(128, 128), QIcon::Normal, QIcon::Off);

    m_pPopupMessage = new CMPopupMessage(WIDGET_VIEW_FOLDER_SETTING, this);
    m_pPopupMessage->SetBaseWidget(this);
    m_pPopupMessage->SetOffset(-CMScale::DpToPxX(80), 0);

    // The widgets are styled first. The connection is linked before any request can be sent. The
    // clock runs before SendQueuedRequests stamps send times from it.
    ApplyLayout();
    SetTcpConnection(m_pTcpConnection);
    m_Clock.start();
    m_DirListTimer.setSingleShot(true);
    connect(&m_DirListTimer, &QTimer::timeout, this, &ViewFolderSetting::ExpireDirRequests);

    CMStatusManager* status = CMStatusManager::GetInstance();
    const int view = status->GetValue(STATUS_SELECT_VIEW).toInt();
    // STATUS_SELECT_VIEW is 0 for internal and 1 for external storage. Any other saved value is
    // reset to internal storage and its root folder.
    if (view == 0 || view == 1) {
        SetViewDirectory(status->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString());
    } else {
        status->SetValue(STATUS_SELECT_VIEW, 0, false);
        SetViewDirectory(STORAGE_INTERNAL);
    }
}

ViewFolderSetting::~ViewFolderSetting()
{
    // The answer signal is cut first, so a listing arriving during teardown no longer reaches this
    // widget. ClearFolderTree runs while m_pUi still exists, so it can reset the tree's header.
    disconnect(m_DirListConnection);
    ClearFolderTree();
    delete m_pUi;
    m_pUi = nullptr;
    delete m_pPopupMessage;
    m_pPopupMessage = nullptr;
}

void ViewFolderSetting::SetTcpConnection(CMTcpConnectionApl* connection)
{
    // Only one connection feeds answers at a time. With null, requests are still counted and
    // queued but never sent, so they end by expiring.
    disconnect(m_DirListConnection);
    m_pTcpConnection = connection;
    if (m_pTcpConnection != nullptr) {
        m_DirListConnection = connect(m_pTcpConnection, &CMTcpConnectionApl::RecvDirListRes, this,
                                      &ViewFolderSetting::OnRecvDirListRes);
    }
}

void ViewFolderSetting::ApplyLayout()
{
    Ui::ViewFolderSetting* ui = m_pUi;
    CMScale::SetFrameBackgroundColor(ui->frameTitle, 30, 30, 30, 255);
    CMScale::SetFixedHeightDp(ui->frameTitle, 48);
    ui->btnBack->setFlat(true);
    CMScale::SetButtonStyleMarginLR(ui->btnBack, 60, 48, false);
    CMScale::SetButtonIcon(ui->btnBack, IMG_ARROW_BACK, true);
    CMScale::SetTextColor(ui->lblTitle, 244, 244, 244, 255);
    CMScale::CopyBackgroundColor(ui->lblTitle, ui->frameTitle);
    CMScale::SetFontSize(ui->lblTitle, 20, false);
    CMScale::SetFixedHeightDp(ui->lblTitle, 48);

    for (QPushButton* button : {ui->btnKXM9In, ui->btnKXM9Ext}) {
        button->setCheckable(true);
        button->setAutoFillBackground(true);
        CMScale::SetFixedHeightDp(button, 84);
        CMScale::SetFontSize(button, 20, false);
        button->setStyleSheet(STORAGE_BUTTON_STYLE);
    }

    CMScale::SetBackgroundColor(ui->widgetFolder, 0, 0, 0, 255);
    CMScale::SetFixedHeightDp(ui->widgetFolder, 32);
    m_pFolderShadow = new QGraphicsDropShadowEffect(this);
    CMScale::SetShadowEffect(ui->widgetFolder, m_pFolderShadow, QColor(0, 0, 0, 61), 4, 0, 4);
    CMScale::ChangeSpacerSizeDp(ui->hsFolderLeft, 24);
    CMScale::ChangeSpacerSizeDp(ui->hsFolderGap, 16);

    // A disabled indicator, checked by SetViewDirectory whenever the folder is not on internal
    // storage; its icon swaps with the checked state.
    ui->btnInExt->setEnabled(false);
    ui->btnInExt->setCheckable(true);
    ui->btnInExt->setText(QString());
    CMScale::SetFixedSizeDp(ui->btnInExt, 48, 24);
    CMScale::SetIconSizeDp(ui->btnInExt, 48, 24);
    CMScale::SetButtonIconOnOff(ui->btnInExt, IMG_SETTING_STORAGE_NAME_EXT, IMG_SETTING_STORAGE_NAME_INT, true);

    // Folder names come from the unit, so the label shows them literally instead of reading them
    // as rich text.
    ui->lblFolder->setTextFormat(Qt::PlainText);
    CMScale::SetFixedHeightDp(ui->lblFolder, 32);
    CMScale::CopyBackgroundColor(ui->lblFolder, ui->widgetFolder);
    CMScale::CopyTextColor(ui->lblFolder, ui->lblTitle);
    CMScale::SetFontSize(ui->lblFolder, 16, false);

    ui->tvFolder->setAlternatingRowColors(true);
    ui->tvFolder->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->tvFolder->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->tvFolder->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tvFolder->setHeaderHidden(true);
    CMScale::SetViewIconSizeDp(ui->tvFolder, 48, 48);
    CMScale::SetIndentationDp(ui->tvFolder, 48);
    ui->tvFolder->setStyleSheet(TreeStyleSheet());
    // Every row has the folder icon and one line: the tree need not measure
    // every row to lay itself out.
    ui->tvFolder->setUniformRowHeights(true);
    ui->tvFolder->setModel(&m_FolderModel);
}

// ---- the chosen folder

QString ViewFolderSetting::ItemPath(const QStandardItem* item)
{
    // NewFolderItem keeps the full path in AccessibleTextRole. Items made by AddRootItem or
    // AddLocalDirTree, and a null item, give an empty string.
    return item != nullptr ? item->data(Qt::AccessibleTextRole).toString() : QString();
}

QString ViewFolderSetting::ShownFolder(const QString& path, const QString& storage)
{
    // Only the leading storage name gives way to "/"; folder names keep theirs.
    if (path == storage) {
        return QStringLiteral("/");
    }
    // With storage S, "S" shows as "/" and "S/a/b" as "/a/b". A path such as "Sx/a" only shares
    // the prefix and is returned whole.
    if (path.startsWith(storage + QLatin1Char('/'))) {
        return path.mid(storage.size());
    }
    return path;
}

void ViewFolderSetting::SetViewDirectory(QString strPath)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, strPath, false);
    // Anything whose first characters are not the internal storage's name counts as external, an
    // empty path included.
    const bool internal = strPath.left(STORAGE_NAME_LENGTH) == STORAGE_INTERNAL;
    m_pUi->btnInExt->setChecked(!internal);
    // The label shows the folder relative to its storage, shortened by CMDisplayText::Tail to
    // MAX_SHOWN_FOLDER_LENGTH.
    m_pUi->lblFolder->setText(
        CMDisplayText::Tail(ShownFolder(strPath, internal ? STORAGE_INTERNAL : STORAGE_EXTERNAL), MAX_SHOWN_FOLDER_LENGTH));
}

void ViewFolderSetting::SetLastDir(QString strPath)
{
    m_strLastDir = strPath;
    // Deeper parts can never match a folder of the tree.
    m_lstLastDir = strPath.split(QLatin1Char('/'), Qt::KeepEmptyParts).mid(0, MAX_FOLDER_DEPTH + 1);
    for (int i = 0; i < m_lstLastDir.size(); ++i) {
        LogDebug(QStringLiteral("Split %1 : %2").arg(i).arg(CMLogText::Escape(m_lstLastDir.at(i))), Q_FUNC_INFO,
                 LOG_INDENT);
    }
}

// For the parts ["S","a","b"], the paths "S", "S/a" and "S/a/b" match, so every ancestor of the
// last folder matches too. Since deeper folders are answered later, the tree's current item ends
// on the deepest match found. An empty part list matches nothing.
bool ViewFolderSetting::IsLastDirPath(QString strPath)
{
    QString prefix;
    for (int i = 0; i < m_lstLastDir.size(); ++i) {
        if (i > 0) {
            prefix += QLatin1Char('/');
        }
        prefix += m_lstLastDir.at(i);
        if (strPath == prefix) {
            return true;
        }
    }
    return false;
}

// ---- the folder tree

void ViewFolderSetting::ClearFolderTree()
{
    // removeRow deletes each row's items. Every queue, count and map is then reset, so answers to
    // requests from before the clear find no pending entry and are dropped as not requested.
    while (m_FolderModel.rowCount() > 0) {
        m_FolderModel.removeRow(0);
    }
    if (m_pUi != nullptr) {
        m_pUi->tvFolder->setModel(&m_FolderModel);
    }
    m_iDirListReqCount = 0;
    m_iFolderCount = 0;
    m_PendingDirs.clear();
    m_QueuedDirs.clear();
    m_iDirsInFlight = 0;
    m_SentDirs.clear();
    m_GivenUpDirs.clear();
    m_DirListTimer.stop();
    m_FoldersByPath.clear();
    // The column width is tracked only upward by FitColumnTo, so both the record and the header
    // section restart from zero.
    m_iColumnWidth = 0;
    if (m_pUi != nullptr) {
        m_pUi->tvFolder->header()->resizeSection(0, 0);
    }
}

void ViewFolderSetting::AddRootItem(QString strText)
{
    // This item carries no path data, so ItemPath reads it as empty.
    auto* item = new QStandardItem(m_FolderIcon, strText);
    m_FolderModel.appendRow(item);
    m_pUi->tvFolder->setModel(&m_FolderModel);
}

void ViewFolderSetting::AddLocalDirTree(QStandardItem* item, QString strPath)
{
    if (item == nullptr) {
        return;
    }
    item->setEditable(false);
    item->setIcon(m_FolderIcon);
    item->setText(strPath);
    // A path with more than MAX_FOLDER_DEPTH slashes is still labelled but not descended into.
    if (strPath.count(QLatin1Char('/')) > MAX_FOLDER_DEPTH) {
        return;
    }
    // With QDir::AllDirs the name filter is not applied to folders, so every subfolder is listed,
    // sorted by name. Symbolic links are skipped, so a link cannot lead the walk back into its own
    // parent.
    const QStringList names = QDir(strPath).entryList({QStringLiteral("*.*")},
                                                      QDir::AllDirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                      QDir::Name);
    int row = 0;
    for (const QString& name : names) {
        auto* child = new QStandardItem;
        AddLocalDirTree(child, strPath + QLatin1Char('/') + name);
        item->setChild(row++, 0, child);
    }
}

namespace
{
// A folder of the tree that counts the answers in whose handling its name or
// path is read (what a search compares; the view reads its flags at will).
template <typename Visits>
class FolderItem : public QStandardItem
{
public:
    FolderItem(const QIcon& icon, const QString& text, Visits* visits)
        : QStandardItem(icon, text)
        , m_pVisits(visits)
    {
    }

    QVariant data(int role) const override
    {
        const bool named = role == Qt::DisplayRole || role == Qt::AccessibleTextRole;
        // Only reads of the name or path count, and only while an answer is being handled.
        // m_iSeenIn keeps one item from counting twice in the same answer.
        if (named && m_pVisits->counting && m_iSeenIn != m_pVisits->answer) {
            m_iSeenIn = m_pVisits->answer;
            ++m_pVisits->visited;
        }
        return QStandardItem::data(role);
    }

private:
    Visits* m_pVisits;
    // It is mutable because data() is const. It starts at -1 so the first answer always counts.
    mutable qint64 m_iSeenIn = -1;
};
} // namespace

QStandardItem* ViewFolderSetting::NewFolderItem(const QString& text, const QString& path)
{
    auto* item = new FolderItem<FolderVisits>(m_FolderIcon, text, &m_Visits);
    item->setEditable(false);
    // Lookups, IsLastDirPath matching and the saved folder all work from this path rather than
    // from the shown text, which for the internal root differs from its path.
    item->setData(path, Qt::AccessibleTextRole);
    ++m_iFolderCount;
    // A repeated path replaces the older map entry. ForgetFolders removes an entry only while it
    // still points at the item being dropped.
    m_FoldersByPath.insert(path, item);
    return item;
}

QStandardItem* ViewFolderSetting::FindFolder(const QString& path)
{
    return m_FoldersByPath.value(path, nullptr);
}

// Without this, m_FoldersByPath would keep pointers to deleted items, and m_iFolderCount would
// keep counting them against MAX_FOLDER_COUNT. The whole subtree is walked, and a null child (a
// row not yet filled) is skipped.
void ViewFolderSetting::ForgetFolders(QStandardItem* item)
{
    // Called for items about to be replaced: the model deletes them.
    if (item == nullptr) {
        return;
    }
    const QString path = ItemPath(item);
    if (m_FoldersByPath.value(path) == item) {
        m_FoldersByPath.remove(path);
    }
    --m_iFolderCount;
    for (int row = 0; row < item->rowCount(); ++row) {
        ForgetFolders(item->child(row));
    }
}

void ViewFolderSetting::FitColumnTo(QStandardItem* item)
{
    CMTreeView* tree = m_pUi->tvFolder;
    int level = 0;
    // The level is the number of ancestors: a top-level row is 0 and a child of the internal root
    // is 1.
    for (const QStandardItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) {
        ++level;
    }
    // With a size hint of 200, an indentation of 48, level 2 and root decorations shown, the width
    // is 200 + 48 * 3 = 344. The section only grows, so it fits the widest row seen since the last
    // clear.
    const int width = tree->sizeHintForIndex(item->index()).width() +
                      tree->indentation() * (level + (tree->rootIsDecorated() ? 1 : 0));
    if (width > m_iColumnWidth) {
        m_iColumnWidth = width;
        tree->header()->resizeSection(0, width);
    }
}

QString ViewFolderSetting::ChildPath(const QString& parentPath, const QString& name)
{
    // "S/" plus "a" gives "S/a", and "S/a" plus "b" gives "S/a/b", so no doubled slash appears.
    if (parentPath.endsWith(QLatin1Char('/'))) {
        return parentPath + name;
    }
    return parentPath + QLatin1Char('/') + name;
}

void ViewFolderSetting::RequestDirList(const QString& path, const char* countText)
{
    // The count covers queued requests as well as sent ones. CompleteListing treats zero as the
    // end of the whole listing.
    ++m_iDirListReqCount;
    LogDebug(QStringLiteral("m_iDirListReqCount=%1").arg(m_iDirListReqCount) + QLatin1String(countText), Q_FUNC_INFO,
             LOG_INDENT);
    m_QueuedDirs.enqueue(path);
    SendQueuedRequests();
}

void ViewFolderSetting::SendQueuedRequests()
{
    // A few at a time: the unit answers at its pace, and each answer costs
    // the window only its own folders.
    while (m_iDirsInFlight < MAX_DIR_REQUESTS_IN_FLIGHT && !m_QueuedDirs.isEmpty()) {
        const QString path = m_QueuedDirs.dequeue();
        // The count is per path, so a path asked for twice needs two answers or two expiries
        // before its entry goes away.
        ++m_PendingDirs[path];
        ++m_iDirsInFlight;
        // m_SentDirs is filled in send order, so its head is always the oldest request still
        // waiting.
        m_SentDirs.enqueue({path, m_Clock.elapsed()});
        if (m_pTcpConnection != nullptr) {
            m_pTcpConnection->SendDirListReq(path);
        }
    }
    ArmDirListTimer();
}

void ViewFolderSetting::ArmDirListTimer()
{
    if (m_SentDirs.isEmpty()) {
        m_DirListTimer.stop();
        return;
    }
    // With a wait of 3000 ms, a head sent at 1000 ms and a clock at 2500 ms, the timer is set to
    // 1500 ms. An overdue head gives 0, so the timer fires at once, and the bound also keeps the
    // delay within one wait.
    const qint64 left = m_SentDirs.head().sentMsec + m_iDirListWaitMsec - m_Clock.elapsed();
    m_DirListTimer.start(static_cast<int>(qBound<qint64>(0, left, m_iDirListWaitMsec)));
}

void ViewFolderSetting::ExpireDirRequests()
{
    // A unit that never answers a listing would hold its place for good.
    const qint64 now = m_Clock.elapsed();
    // The list is in send order, so the scan can stop at the first request whose wait has not yet
    // run out.
    while (!m_SentDirs.isEmpty() && now - m_SentDirs.head().sentMsec >= m_iDirListWaitMsec) {
        const QString path = m_SentDirs.dequeue().path;
        const auto pending = m_PendingDirs.find(path);
        // A path with no pending entry has nothing left to release and is just taken off the list.
        if (pending == m_PendingDirs.end()) {
            continue;
        }
        if (--pending.value() <= 0) {
            m_PendingDirs.erase(pending);
        }
        --m_iDirsInFlight;
        --m_iDirListReqCount;
        // Remembered so a late answer is logged as having come after its wait and not as
        // unrequested.
        m_GivenUpDirs.insert(path);
        LogWarn(QStringLiteral("Folder listing not answered in %1 ms, given up: %2")
                    .arg(m_iDirListWaitMsec)
                    .arg(CMLogText::Escape(path)),
                Q_FUNC_INFO, LOG_INDENT);
    }
    // The freed slots let queued requests go out, and the timer is re-armed for the new head. The
    // listing may also end here.
    CompleteListing();
}

QStringList ViewFolderSetting::AcceptedNames(const QString& parentPath, const QStringList& names)
{
    // Serves as the function name in this method's log lines.
    static const char* const signature = "QStringList ViewFolderSetting::AcceptedNames(const QString&, const QStringList&)";
    QStringList accepted;
    if (names.isEmpty()) {
        return accepted;
    }
    // A parent with MAX_FOLDER_DEPTH slashes gets no children, so no accepted path ever has more
    // slashes than that.
    if (parentPath.count(QLatin1Char('/')) >= MAX_FOLDER_DEPTH) {
        LogWarn(QStringLiteral("Folders too deep, not listed: %1").arg(CMLogText::Escape(parentPath)), signature,
                LOG_INDENT);
        return accepted;
    }
    QSet<QString> seen;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        if (!IsValidFolderName(name)) {
            LogWarn(QStringLiteral("Bad folder name dropped: %1").arg(CMLogText::Escape(name)), signature,
                    LOG_INDENT);
            continue;
        }
        // Duplicates are checked only against names already accepted from this same answer.
        if (seen.contains(name)) {
            LogWarn(QStringLiteral("Repeated folder name dropped: %1").arg(CMLogText::Escape(name)), signature,
                    LOG_INDENT);
            continue;
        }
        // The cap counts folders already in the tree plus those accepted so far from this answer.
        // The logged number is everything left in this answer from that point, bad or repeated
        // names included.
        if (m_iFolderCount + accepted.size() >= MAX_FOLDER_COUNT) {
            LogWarn(QStringLiteral("Too many folders: %1 of %2 not listed").arg(names.size() - i).arg(
                        CMLogText::Escape(parentPath)),
                    signature, LOG_INDENT);
            break;
        }
        seen.insert(name);
        accepted << name;
    }
    return accepted;
}

void ViewFolderSetting::OnRecvDirListRes(QString strPath, QStringList lstDir)
{
    LogTrace(CMLogText::Escape(strPath), Q_FUNC_INFO, LOG_INDENT);
    // At most MAX_LOGGED_NAMES names are logged. The rest are reported as a count only.
    for (int i = 0; i < lstDir.size() && i < MAX_LOGGED_NAMES; ++i) {
        LogDebug(QStringLiteral(" >%1").arg(CMLogText::Escape(lstDir.at(i))), Q_FUNC_INFO, LOG_INDENT);
    }
    if (lstDir.size() > MAX_LOGGED_NAMES) {
        LogDebug(QStringLiteral(" >... %1 more").arg(lstDir.size() - MAX_LOGGED_NAMES), Q_FUNC_INFO, LOG_INDENT);
    }

    const int view = CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_VIEW).toInt();
    const QString storage = strPath.left(STORAGE_NAME_LENGTH);
    // A listing whose storage is not the one now selected is dropped. Such an answer still uses up
    // no pending entry, so the matching request stays in flight until it expires.
    if ((view == 0 && storage != STORAGE_INTERNAL) || (view == 1 && storage != STORAGE_EXTERNAL)) {
        LogWarn(QStringLiteral("Throw\uFF1A%1").arg(CMLogText::Escape(strPath)), Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    // Only answers to this listing's own requests count.
    const auto pending = m_PendingDirs.find(strPath);
    if (pending == m_PendingDirs.end()) {
        if (m_GivenUpDirs.remove(strPath)) {
            LogWarn(QStringLiteral("Folder listing came after its wait, dropped: %1").arg(CMLogText::Escape(strPath)),
                    Q_FUNC_INFO, LOG_INDENT);
        } else {
            LogWarn(QStringLiteral("Not requested: %1").arg(CMLogText::Escape(strPath)), Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    // The oldest sent entry for this path is removed, along with one pending count, so the
    // per-path bookkeeping stays in step.
    if (--pending.value() <= 0) {
        m_PendingDirs.erase(pending);
    }
    for (int i = 0; i < m_SentDirs.size(); ++i) {
        if (m_SentDirs.at(i).path == strPath) {
            m_SentDirs.removeAt(i);
            break;
        }
    }
    --m_iDirsInFlight;
    --m_iDirListReqCount;
    LogDebug(QStringLiteral("m_iDirListReqCount=%1 (Dec").arg(m_iDirListReqCount), Q_FUNC_INFO, LOG_INDENT);

    // Counting runs only while this answer is handled. The scope guard switches it off on every
    // exit, the early return for an empty external storage included.
    ++m_Visits.answer;
    m_Visits.counting = true;
    const auto counted = qScopeGuard([this]() { m_Visits.counting = false; });
    CMTreeView* tree = m_pUi->tvFolder;
    if (strPath == STORAGE_INTERNAL) {
        QStandardItem* root = NewFolderItem(INTERNAL_ROOT_TEXT, strPath);
        m_FolderModel.appendRow(root);
        // The root is made current first, so the listing commits the storage root when no child
        // lies on the saved folder's path.
        tree->setCurrentIndex(root->index());
        for (const QString& name : AcceptedNames(strPath, lstDir)) {
            const QString childPath = ChildPath(strPath, name);
            QStandardItem* child = NewFolderItem(name, childPath);
            root->appendRow(child);
            FitColumnTo(child);
            LogDebug(QStringLiteral("InRoot  %1 ... %2").arg(CMLogText::Escape(m_strLastDir), CMLogText::Escape(childPath)),
                     Q_FUNC_INFO, LOG_INDENT);
            if (IsLastDirPath(childPath)) {
                LogDebug(QStringLiteral("InRoot  %1 ... Matching ... %2")
                             .arg(CMLogText::Escape(m_strLastDir), CMLogText::Escape(childPath)),
                         Q_FUNC_INFO, LOG_INDENT);
                tree->setCurrentIndex(child->index());
            }
            RequestDirList(childPath, " (Add)");
        }
        FitColumnTo(root);
        // The root is always row 0, because the tree was cleared just before its request.
        tree->expand(m_FolderModel.index(0, 0));
    } else if (strPath == STORAGE_EXTERNAL) {
        const QStringList names = AcceptedNames(strPath, lstDir);
        // An external storage with no acceptable folders falls back to internal storage.
        // SelectStorage then clears the tree and starts a new listing, so CompleteListing is
        // skipped here.
        if (names.isEmpty()) {
            on_btnKXM9In_clicked();
            return;
        }
        // External folders are top-level rows with no root item above them.
        for (const QString& name : names) {
            const QString childPath = ChildPath(strPath, name);
            QStandardItem* item = NewFolderItem(name, childPath);
            m_FolderModel.appendRow(item);
            FitColumnTo(item);
            LogDebug(QStringLiteral("ExtRoot  %1 ... %2").arg(CMLogText::Escape(m_strLastDir), CMLogText::Escape(childPath)),
                     Q_FUNC_INFO, LOG_INDENT);
            if (IsLastDirPath(childPath)) {
                LogDebug(QStringLiteral("ExtRoot  %1 ... Matching ... %2")
                             .arg(CMLogText::Escape(m_strLastDir), CMLogText::Escape(childPath)),
                         Q_FUNC_INFO, LOG_INDENT);
                tree->setCurrentIndex(item->index());
            }
            RequestDirList(childPath, "");
        }
    } else {
        // The answered folder by its path: the cost does not grow with the tree.
        QStandardItem* folder = FindFolder(strPath);
        if (folder != nullptr) {
            if (IsLastDirPath(strPath)) {
                LogDebug(QStringLiteral("In/Ext  %1 ... Matching ... %2")
                             .arg(CMLogText::Escape(m_strLastDir), CMLogText::Escape(strPath)),
                         Q_FUNC_INFO, LOG_INDENT);
                tree->setCurrentIndex(folder->index());
            }
            const QStringList names = AcceptedNames(strPath, lstDir);
            for (int j = 0; j < names.size(); ++j) {
                const QString childPath = ChildPath(strPath, names.at(j));
                // The new child takes row j. setChild deletes whatever was there before, so the
                // old subtree is forgotten first.
                ForgetFolders(folder->child(j));
                QStandardItem* child = NewFolderItem(names.at(j), childPath);
                folder->setChild(j, 0, child);
                FitColumnTo(child);
                RequestDirList(childPath, " (Add)");
            }
            if (!names.isEmpty()) {
                tree->expand(folder->index());
            }
        }
    }
    CompleteListing();
}

void ViewFolderSetting::CompleteListing()
{
    // Queued requests are sent before the check, so the count reaches zero only once nothing is
    // queued, in flight or unanswered.
    SendQueuedRequests();
    if (m_iDirListReqCount != 0) {
        return;
    }
    // The saved folder becomes whatever the tree's current item is by now: the deepest match of
    // the saved path, a tapped folder, or the internal root.
    QStandardItem* item = m_FolderModel.itemFromIndex(m_pUi->tvFolder->currentIndex());
    if (item == nullptr) {
        return;
    }
    const QString path = ItemPath(item);
    LogDebug(QStringLiteral("Select_View_Directory Update [%1]").arg(CMLogText::Escape(path)), Q_FUNC_INFO,
             LOG_INDENT);
    SetViewDirectory(path);
}

// ---- storage buttons, taps, back

void ViewFolderSetting::SelectStorage(int view, const char* signature)
{
    LogInfo("[OP]", signature, LOG_INDENT);
    m_pUi->btnKXM9In->setChecked(view == 0);
    m_pUi->btnKXM9Ext->setChecked(view == 1);
    CMStatusManager* status = CMStatusManager::GetInstance();
    const QString storage = view == 0 ? STORAGE_INTERNAL : STORAGE_EXTERNAL;
    // Staying on the same storage keeps the saved folder as the one to match again. Switching
    // resets the saved folder to the new storage's root instead.
    if (status->GetValue(STATUS_SELECT_VIEW).toInt() == view) {
        SetLastDir(status->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString());
    } else {
        status->SetValue(STATUS_SELECT_VIEW, view, false);
        SetViewDirectory(storage);
    }
    // The clear must come before the root request, because it zeroes the counters that this
    // request starts again.
    ClearFolderTree();
    RequestDirList(storage, " (Add)");
}

void ViewFolderSetting::on_btnKXM9In_clicked()
{
    SelectStorage(0, Q_FUNC_INFO);
}

void ViewFolderSetting::on_btnKXM9Ext_clicked()
{
    SelectStorage(1, Q_FUNC_INFO);
}

void ViewFolderSetting::on_tvFolder_clicked(QModelIndex index)
{
    LogInfo(QStringLiteral("[OP]%1").arg(index.row()), Q_FUNC_INFO, LOG_INDENT);
    QStandardItem* item = m_FolderModel.itemFromIndex(index);
    if (item == nullptr) {
        return;
    }
    const QString path = ItemPath(item);
    LogDebug(QStringLiteral("OnClicked (%1 %2)").arg(index.row()).arg(CMLogText::Escape(path)), Q_FUNC_INFO,
             LOG_INDENT);
    // A tap commits its folder at once, without waiting for the listing to finish.
    SetViewDirectory(path);
}

void ViewFolderSetting::on_btnBack_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    emit changedFormEvent(WIDGET_SETTING);
}

void ViewFolderSetting::showEvent(QShowEvent* event)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    CMBaseWidget::showEvent(event);
    CMStatusManager* status = CMStatusManager::GetInstance();
    // Each time the widget is shown, the saved folder is reloaded and the saved storage is listed
    // afresh.
    SetLastDir(status->GetValue(STATUS_SELECT_VIEW_DIRECTORY).toString());
    if (status->GetValue(STATUS_SELECT_VIEW).toInt() == 1) {
        on_btnKXM9Ext_clicked();
    } else {
        on_btnKXM9In_clicked();
    }
    m_pPopupMessage->UpdateVisible();
}
