/*
 * Connects the main window's tree commands to the network editor: add, delete, delete stored data,
 * the polling switch and auto-search. It also handles drag and drop inside the device tree.
 * Editor() creates the editor lazily from the window's run context, so each handler calls it first
 * and stops when it returns null. The selected node's level picks the action. Level 0 adds a
 * domain and level 1 adds a device. Deletion works on level 1 (domains) and level 2 (devices), and
 * the polling switch works on levels 1 to 3. Drag events reach the controller through an event
 * filter on the tree's viewport.
 */
#include "TreeEditController.h"

#include "DeletionProgress.h"
#include "IDeviceSearch.h"
#include "TNDAForm.h"
#include "TNewDomainForm.h"
#include "TZAV_MAIN.h"
#include "MessageBoxes.h"

#include "edit/PollingSwitch.h"
#include "frames/TChanOptions.h"
#include "frames/TDeviceOptions.h"
#include "frames/TDomainOptions.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include "Globals.h"

#include <QAction>
#include <QCheckBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Texts of this controller are looked up under the main window's language section; shared captions
// use "Common".
const QString kSection = QStringLiteral("TZAV_MAIN");

QString commonText(const QString &key, const QString &def)
{
    return LangText(QStringLiteral("Common"), key, def);
}

} // namespace

// Parented to the window, the controller is destroyed with it. Every menu action and tool button
// leads to one of the handlers.
TreeEditController::TreeEditController(TZAV_MAIN *window) : QObject(window), m_window(window)
{
    connect(window->NAddTreeNode, &QToolButton::clicked, this, &TreeEditController::NAddTreeNodeClick);
    for (QAction *a : {window->MAddDomain, window->MAddDev, window->NTreeAdd})
        connect(a, &QAction::triggered, this, &TreeEditController::NAddTreeNodeClick);
    connect(window->NDelTreeNode, &QToolButton::clicked, this, &TreeEditController::NDelTreeNodeClick);
    for (QAction *a : {window->MDelDomain, window->MDelDev, window->NTreeDel})
        connect(a, &QAction::triggered, this, &TreeEditController::NDelTreeNodeClick);
    connect(window->NTreeDelData, &QAction::triggered, this, &TreeEditController::NTreeDelDataClick);
    connect(window->NTreeEnable, &QAction::triggered, this, &TreeEditController::NTreeEnableClick);
    for (QAction *a : {window->NTreeSearch, window->FAutoSearch, window->NAutoSearch})
        connect(a, &QAction::triggered, this, &TreeEditController::FAutoSearchClick);
    // The filter goes on the viewport, not the tree itself, because a scroll area delivers drag
    // and drop events to its viewport.
    m_viewport = window->DevicesList->viewport();
    m_viewport->installEventFilter(this);
}

// Returns null while the window has no run context. The first call that finds one creates the
// editor and a DeletionProgress owned by the window. Later calls reuse that editor for the
// controller's lifetime.
NetworkEditor *TreeEditController::Editor()
{
    RunContext *run = m_window->Run();
    if (!run)
        return nullptr;
    if (!m_editor) {
        m_editor = std::make_unique<NetworkEditor>(*run);
        // Deletions of stored data run on after the command: the window
        // shows how far they are and says when one failed.
        new DeletionProgress(run->Deletions(), m_window);
    }
    return m_editor.get();
}

void TreeEditController::NAddTreeNodeClick()
{
    TreeNode *node = m_window->SelectedNode();
    if (!node || !Editor())
        return;
    if (node->Level() == 0)
        addDomain();
    else if (node->Level() == 1)
        addDevice(node);
    // The selected node is read again because a successful add selects the new node.
    m_window->UpdateTreeCommands(m_window->SelectedNode());
}

void TreeEditController::addDomain()
{
    TNewDomainForm form(m_window);
    if (form.exec() != QDialog::Accepted)
        return;
    // A null domain means the write failed; the editor's LastWriteError becomes part of the
    // message.
    TLDomain *domain = Editor()->AddDomain(form.Name(), form.Description());
    if (!domain) {
        sayNotStored(NetworkEditor::DomainNotAddedText(Editor()->LastWriteError));
        return;
    }
    // Sets the network node's caption again from networkName() after the domain was added.
    if (TreeNode *net = Editor()->NetworkNode())
        net->SetText(m_window->networkName());
    m_window->SelectNode(domain->GetNode());
}

void TreeEditController::addDevice(TreeNode *domainNode)
{
    TLDomain *domain = domainNode->Domain();
    if (!domain)
        return;
    TNDAForm form(m_window);
    if (form.Execute() != QDialog::Accepted)
        return;
    TLDevice *device = Editor()->AddDevice(domain, form.Params());
    // A null device with an empty LastWriteError ends silently with no message. A device without a
    // tree node is not selected.
    if (!device && !Editor()->LastWriteError.isEmpty())
        sayNotStored(NetworkEditor::DeviceNotAddedText(Editor()->LastWriteError));
    if (!device || !device->GetNode())
        return;
    m_window->SelectNode(device->GetNode());
    // The new device's item is expanded so its children are visible right away.
    if (QTreeWidgetItem *item = m_window->ItemOf(device->GetNode()))
        item->setExpanded(true);
}

// Cases are tried in order. Example: dataOnly false on a level-2 node that has a device gives the
// device question with its NAME_SHORT. Any other combination, a null node included, gets the
// generic question.
QString TreeEditController::DeletionQuestion(const TreeNode *node, bool dataOnly)
{
    const TLDomain *domain = node ? node->Domain() : nullptr;
    const TLDevice *device = node ? node->Device() : nullptr;
    const TLChannel *channel = node ? node->Channel() : nullptr;
    if (!dataOnly && node && node->Level() == 1 && domain)
        return LangText(kSection, QStringLiteral("MsgReallyDeleteDomain"),
                        QStringLiteral("Удалить домен «%1», все его приборы и все их сохранённые значения и события?"))
            .arg(domain->NAME);
    if (!dataOnly && node && node->Level() == 2 && device)
        return LangText(kSection, QStringLiteral("MsgReallyDeleteDevice"),
                        QStringLiteral("Удалить прибор «%1» и все его сохранённые значения и события?"))
            .arg(device->NAME_SHORT);
    if (dataOnly && device)
        return LangText(kSection, QStringLiteral("MsgReallyDeleteDeviceData"),
                        QStringLiteral("Удалить все сохранённые значения и события прибора «%1»? Сам прибор останется."))
            .arg(device->NAME_SHORT);
    if (dataOnly && channel && channel->Device)
        return LangText(kSection, QStringLiteral("MsgReallyDeleteChannelData"),
                        QStringLiteral("Удалить все сохранённые значения и события канала «%1» прибора «%2»? Сам канал "
                                       "останется."))
            .arg(channel->GetName(), channel->Device->NAME_SHORT);
    return LangText(kSection, QStringLiteral("MsgReallyDelete"), QStringLiteral("Действительно удалить?"));
}

// Both warnings must be answered Yes. No, or closing either box, returns false and nothing is
// deleted.
bool TreeEditController::confirmDeletion(const TreeNode *node, bool dataOnly)
{
    const QString caption = commonText(QStringLiteral("MsgConfirmation"), QStringLiteral("Подтверждение"));
    if (ShowMessageBox(m_window, QMessageBox::Warning, caption, DeletionQuestion(node, dataOnly),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    return ShowMessageBox(m_window, QMessageBox::Warning, caption,
                          LangText(kSection, QStringLiteral("MsgAllDataLost"),
                                   QStringLiteral("Все данные будут утеряны. Продолжить удаление?")),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TreeEditController::NDelTreeNodeClick()
{
    TreeNode *node = m_window->SelectedNode();
    if (!node || !Editor() || !confirmDeletion(node, false))
        return;
    const QString error = commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка"));
    // The level and the presence of the object both decide. A confirmed node matching neither
    // branch changes nothing.
    if (node->Level() == 1 && node->Domain()) {
        if (!Editor()->DeleteDomain(node))
            ShowMessageBox(m_window, QMessageBox::Critical, error,
                           LangText(kSection, QStringLiteral("MsgDomainError"),
                                    QStringLiteral("Ошибка удаления домена. Перезапустите программу")));
    } else if (node->Level() == 2 && node->Device()) {
        if (!Editor()->DeleteDevice(node))
            ShowMessageBox(m_window, QMessageBox::Critical, error,
                           LangText(kSection, QStringLiteral("MsgDeviceError"),
                                    QStringLiteral("Ошибка удаления прибора. Перезапустите программу")));
    }
}

void TreeEditController::NTreeDelDataClick()
{
    TreeNode *node = m_window->SelectedNode();
    if (!node || !Editor() || !confirmDeletion(node, true))
        return;
    // The outcome is not checked here: the DeletionProgress created in Editor() reports progress
    // and failures.
    Editor()->DeleteData(node);
}

void TreeEditController::NTreeEnableClick()
{
    TreeNode *node = m_window->SelectedNode();
    RunContext *run = m_window->Run();
    if (!node || !run)
        return;
    // The frame that shows the object flips its check box and switches, so
    // the box stays in step; otherwise the switch alone.
    switch (node->Level()) {
    case 1:
        if (TLDomain *domain = node->Domain()) {
            TDomainOptions *frame = m_window->DomainOptions;
            // The frame is used only when it currently shows this very object. For devices and
            // channels, it must also not be in the middle of Filling.
            if (frame->Domain == domain && !frame->isHidden()) {
                frame->DomRqst->setChecked(!domain->DoRequest);
                frame->DomRqstClick(frame->DomRqst);
            } else {
                PollingSwitch::SwitchDomain(*run, domain, !domain->DoRequest);
            }
        }
        break;
    case 2:
        if (TLDevice *device = node->Device()) {
            TDeviceOptions *frame = m_window->DeviceOptions;
            if (frame->Device == device && !frame->isHidden() && !frame->Filling) {
                frame->DevRqst->setChecked(!device->DoRequest);
                frame->DevRqstClick(frame->DevRqst);
            } else {
                PollingSwitch::SwitchDevice(*run, device, !device->DoRequest);
            }
        }
        break;
    case 3:
        if (TLChannel *channel = node->Channel()) {
            TChanOptions *frame = m_window->ChanOptions;
            if (frame->Channel == channel && !frame->isHidden() && !frame->Filling) {
                frame->ChRequest->setChecked(!channel->DoRequest);
                frame->ChRequestClick(frame->ChRequest);
            } else {
                // Unlike the domain and device switches, the channel switch needs no run context.
                PollingSwitch::SwitchChannel(channel, !channel->DoRequest);
            }
        }
        break;
    default:
        return;
    }
    // The item's caption follows the new flag.
    m_window->UpdateTreeCommands(node);
}

void TreeEditController::FAutoSearchClick()
{
    // Refused while automatic polling is on, before anything else is checked.
    if (m_window->IsPollingOn()) {
        ShowMessageBox(m_window, QMessageBox::Information,
                       commonText(QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                       LangText(kSection, QStringLiteral("MsgParameter"),
                                QStringLiteral("Считывание параметров прибора не доступно в автоматическом опросе")));
        return;
    }
    // Without a search object the command only reports that it is unavailable.
    if (!m_search) {
        ShowMessageBox(m_window, QMessageBox::Information,
                       commonText(QStringLiteral("MsgInformation"), QStringLiteral("Информация")),
                       LangText(QStringLiteral("TreeEdit"), QStringLiteral("MsgSearchNotAvailable"),
                                QStringLiteral("Автоматический поиск приборов пока не доступен")));
        return;
    }
    m_search->Execute(m_window);
}

// Reads m_editor directly instead of calling Editor(), so it stays const and never creates the
// editor. It is false until the editor exists, which is why the filter calls Editor() before
// judging a move.
bool TreeEditController::DevicesListDragOver(TreeNode *target) const
{
    return m_editor && m_window->TreeDragAutomatic() && m_editor->CanDrop(m_window->SelectedNode(), target);
}

void TreeEditController::DevicesListDragDrop(TreeNode *target)
{
    // The drop is checked again with the same rule, because the target under the cursor can differ
    // from the last judged move.
    if (!Editor() || !DevicesListDragOver(target))
        return;
    // An error box appears only when the drop failed with a write error recorded; a refused drop
    // without one is silent.
    if (!Editor()->Drop(m_window->SelectedNode(), target) && !Editor()->LastWriteError.isEmpty())
        sayNotStored(NetworkEditor::ChangeNotStoredText(Editor()->LastWriteError));
}

void TreeEditController::sayNotStored(const QString &text)
{
    ShowMessageBox(m_window, QMessageBox::Critical, commonText(QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                   text);
}

bool TreeEditController::eventFilter(QObject *watched, QEvent *event)
{
    // Events of any other object take the normal path.
    if (watched != m_viewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *e = static_cast<QDropEvent *>(event);
        Editor();
        TreeNode *target = m_window->NodeOf(m_window->DevicesList->itemAt(e->position().toPoint()));
        // Only drags that started in this tree can be dropped. Drags from elsewhere are ignored on
        // every move.
        const bool accept = e->source() == m_window->DevicesList && DevicesListDragOver(target);
        // Accepting the enter event is what lets Qt keep sending move events, where each position
        // is judged.
        if (event->type() == QEvent::DragEnter)
            e->accept(); // moves are judged on the way
        else if (accept)
            e->acceptProposedAction();
        else
            e->ignore();
        // Returning true keeps QTreeWidget's own drag handling from acting on the event.
        return true;
    }
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        TreeNode *target = m_window->NodeOf(m_window->DevicesList->itemAt(e->position().toPoint()));
        // A drop from another source still reaches the copy action below and is consumed without
        // change.
        if (e->source() == m_window->DevicesList)
            DevicesListDragDrop(target);
        // A copy as far as the view knows: the node has moved already and
        // the view must not remove anything itself.
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
