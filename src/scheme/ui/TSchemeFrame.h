#pragma once

#include "poll/ISchemeLiveUpdate.h"
#include "SchemeJournal.h"
#include "SchemeMenu.h"
#include "SchemeControl.h"
#include "SchemeShape.h"
#include "SchemeLoader.h"
#include "SchemeUpdateJobs.h"

#include <QFrame>
#include <QHash>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;

class SchemeInspector;
class SchemeSheet;

class TLChannel;

// The mimic diagram: one instance for the run, laid over the chart and
// monitor panes of the main window and shown while its scheme view button is
// down. Pages of controls, the palette and inspector of the adjuster mode,
// the scheme files, and the live update that the RTU worker runs.
class TSchemeFrame : public QFrame, public ISchemeLiveUpdate, private ISchemeControlFactory
{
    Q_OBJECT
public:
    explicit TSchemeFrame(QWidget *parent = nullptr);
    ~TSchemeFrame() override;

    // --- pages
    int PageCount() const;
    SchemeSheet *Page(int index) const;
    SchemeSheet *ActivePage() const;
    bool FindPageByName(const QString &name) const;
    QString NewPageName() const;
    // Every widget of the page not connected: ids -1, links and names empty,
    // grey, the not-connected hint.
    void UnbindPage(SchemeSheet *page);
    // Removes every page with its widgets.
    void ClearPages();
    void Button_SchemeTabAddClick();
    void Button_SchemeTabDelClick();
    void Button_SchemeTabLeftClick();
    void Button_SchemeTabRightClick();
    void Button_SchemeClearClick();
    void LEdit_NameTabSheetChange();
    void RzPageControl_SchemePageChange();
    void PaletteClick(QToolButton *button);

    // --- files
    // Loads a scheme into the frame after the present pages (the caller
    // clears them first). A broken record shows ErrorBox. The files are read
    // on a worker and the controls made in slices of LoadSliceMs with
    // LoadProgress shown, other events (timers, polling) served between
    // them; user input waits until the load is over.
    SchemeLoader::Result LoadScheme(const QString &indexPath);
    bool IsLoading() const { return m_loading; }
    static constexpr int LoadSliceMs = 8;
    // Binds every widget of every page again by its stored names.
    void RebindAll();
    void RebindWidget(SchemeControl *control);
    // The pages as records, and their saving under indexPath.
    SchemeDocument Document() const;
    bool SaveScheme(const QString &indexPath, QString *error = nullptr);
    void Button_SchemeSaveClick();
    void Button_SchemeLoadClick();
    // Load = reset the journal, clear the pages, load, rebind.
    void LoadAndRebind(const QString &indexPath);

    // --- editing
    void OnPageMouseUp(SchemeSheet *page, Qt::MouseButton button, QPoint pos);
    void OnWidgetMouseDown(SchemeControl *sender, Qt::MouseButton button, QPoint pos);
    void OnWidgetMouseMove(SchemeControl *sender, Qt::MouseButtons buttons, QPoint pos);
    void OnWidgetMouseUp(SchemeControl *sender, Qt::MouseButton button, QPoint pos);
    void TimerSelectTimer();
    // Ends the selection: no tool, no selected control, inspector empty.
    void EndSelection();
    // A new control of className on page (owned by its canvas, appended to
    // its list) with the frame's handlers.
    SchemeControl *MakeControl(SchemeSheet *page, const QString &className);
    // Leaving administrator mode drops a chosen palette tool.
    void DropTool();
    // Operator control ended: settings of controls that no update has
    // written yet are dropped, never written later, and an update under way
    // writes nothing more (a write on the line ends); the next update shows
    // the device's values in them again.
    void DropPendingSettings();
    // After a language switch: the texts of the interface language that the
    // frame gives its controls (the sensors' placeholder, the palette's
    // pictures of new widgets).
    Q_INVOKABLE void LanguageApplied();

    // --- context menu
    // Builds pm for control (adjuster mode only) and opens it at global.
    void PopupMenu(SchemeControl *control, QPoint global);
    // Fills pm from the menu model of control; false outside adjuster mode,
    // where the menu stays as it was.
    bool pmPopup(SchemeControl *control);
    // The item with code (commands) or entry index acts on the menu's
    // control; channel entries carry their channel.
    void OnMenuCommand(int code);
    void OnMenuRegister(int index);
    void OnMenuChannel(TLChannel *channel);
    const SchemeMenu::Model &MenuModel() const { return m_menu; }
    SchemeControl *MenuControl() const { return m_menuControl.data(); }

    // --- undo journal
    void ResetUndo();
    void JournalAction(int action, SchemeControl *control);
    void Undo();
    void Redo();
    // Journals and frees a control; copies one on the active page (+20 px).
    void DeleteWidget(SchemeControl *control);
    SchemeControl *DuplicateWidget(SchemeControl *control);
    // Re-creates the control of a journal entry on the active page.
    SchemeControl *RestoreFromJournal(const SchemeJournal::Entry &entry);
    // The control of a serial id on the active page; null when gone.
    SchemeControl *ControlBySerial(int serial) const;
    // The main window's undo (128), redo (129) and delete (130) keys.
    void HotKey(int id);

    // --- live update
    void TimerUpdateTimer();
    void TimerBlinkTimer();
    // RTU thread: the active page's writes and reads.
    void UpdateActivePage() override;
    // GUI thread: the plan of the active page (clears the pending flags it
    // takes) and the showing of its results; a control the operator set
    // meanwhile keeps that setting for the next update to write.
    SchemeUpdate::Plan BuildPlan();
    void ApplyPlan(const SchemeUpdate::Plan &plan);
    // Drops every update under way: its results are not shown.
    void BumpGeneration() { m_generation.fetch_add(1); }
    quint64 Generation() const { return m_generation.load(); }
    // GUI thread: the devices' kept links are let go (the scheme is no
    // longer shown): at once, or by the update under way as it ends.
    void DropLinks();
    // The devices' links the live update keeps.
    int KeptLinks() const { return m_linkCount.load(); }

    // Whether the frame counts as shown (the main window's view button);
    // default: visible.
    std::function<bool()> IsShown;
    // The frame's message boxes (a page read in part, a failed save): by
    // default ShowMessageBox, which opens none once a close without
    // questions has begun. Tests may replace it.
    std::function<void(const QString &text, const QString &caption)> ErrorBox;
    // The file dialogs (tests replace them): a path, or empty when cancelled.
    std::function<QString()> AskSavePath;
    std::function<QString()> AskLoadPath;

    // Components.
    QTabWidget *RzPageControl_Scheme;
    // Null until made: the filter watching them sees events while the frame is built.
    QFrame *Splitter_SchemePalette = nullptr;
    QFrame *Panel_SchemePalette = nullptr;
    QWidget *CategoryPanelGroup1;
    QGroupBox *CategoryPanel_Figure;
    QGroupBox *CategoryPanel_Device;
    QList<QToolButton *> PaletteButtons; // figure group, then widget group
    SchemeInspector *cxRTTIInspectorScheme;
    QGroupBox *GroupBox_TabSheet;
    QPushButton *Button_SchemeTabAdd, *Button_SchemeTabDel, *Button_SchemeClear, *Button_SchemeTabLeft,
        *Button_SchemeTabRight;
    QLabel *Label_NameTabSheet;
    QLineEdit *LEdit_NameTabSheet;
    QGroupBox *GroupBox_File;
    QPushButton *Button_SchemeLoad, *Button_SchemeSave;
    QTimer *TimerSelect;
    QTimer *TimerUpdate;
    QTimer *TimerBlink;
    QMenu *pm;
    QProgressBar *LoadProgress;

    // Editing state.
    int CurrentTool = -1;
    QPointer<SchemeControl> SelectedControl;
    QPointer<SchemeShape> SelectionMarker;
    int ResizeCorner = 0;
    bool MarkerBlink = false;
    QPoint LastCursorPos;

    SchemeJournal *Journal() const { return m_journal.get(); }
    QToolButton *PaletteButton(int tool) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Adjuster mode as the palette shows it.
    bool editing() const;
    void buildPalette();
    void buildPageButtons();
    SchemeSheet *addPage(const QString &name);
    void connectControl(SchemeControl *control);
    void setInspected(QObject *object);
    void stepJournal(const std::optional<SchemeJournal::Entry> &entry, bool undo);
    QString className(const QObject *control) const;

    // ISchemeControlFactory
    void AddPage(const QString &name) override;
    QObject *CreateControl(const QString &className) override;
    void ShowError(const QString &text, const QString &caption) override;
    void SetActivePage(int index) override;

    std::unique_ptr<SchemeJournal> m_journal;
    bool m_loading = false;
    std::atomic<quint64> m_generation{0};
    // Counts the ends of operator control: a plan's writes go out only while
    // it is the one they were planned in.
    std::atomic<quint64> m_controlSession{0};
    // What the plan under way was built from (GUI thread only).
    QPointer<SchemeSheet> m_planPage;
    std::vector<QPointer<SchemeControl>> m_planControls;
    // The live update's links to the devices, one per device, kept from one
    // update to the next; used under m_linksLock, which the update holds
    // while it runs and the GUI thread only ever tries.
    std::mutex m_linksLock;
    SchemeUpdate::Links m_links;
    std::atomic<bool> m_dropLinks{false};
    std::atomic<int> m_linkCount{0};
    int m_splitterDragX = -1;
    SchemeMenu::Model m_menu;
    QPointer<SchemeControl> m_menuControl;
};
