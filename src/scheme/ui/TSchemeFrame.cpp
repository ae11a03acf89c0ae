/*
 * Hosts the scheme: a tab widget of SchemeSheet pages, a palette panel with tool buttons, the
 * property inspector, page and file buttons, a blinking selection marker and three timers. In
 * adjuster mode the palette shows. A palette click picks a tool, a release on the active canvas
 * places a control of that class, and mouse events on controls drag, resize, select or open the
 * binding menu. Adds, deletes and duplicates go into the undo journal, keyed by control serial.
 * The live update builds a plan on the GUI thread, runs it through SchemeUpdate::Run from another
 * thread, and applies the results only if the generation hasn't changed.
 */
#include "TSchemeFrame.h"

#include "SchemeEditing.h"
#include "SchemeInspector.h"
#include "SchemeJournal.h"
#include "SchemeMenu.h"
#include "SchemeSheet.h"
#include "SchemeDocument.h"
#include "SchemeWidgetLinks.h"

#include "AppLog.h"
#include "poll/GuiCall.h"
#include "Globals.h"
#include "MessageBoxes.h"
#include "RecordMapper.h"
#include "SchemeClasses.h"
#include "SchemeControl.h"
#include "SchemeShape.h"
#include "SchemeValueDecoding.h"
#include "SchemeWidgets.h"
#include "TImage.h"
#include "TRzLabel.h"
#include "TShape.h"
#include "TZAV_Channel1.h"
#include "TZAV_Fan1.h"
#include "TZAV_Led1.h"
#include "TZAV_Led2.h"
#include "TZAV_Led3.h"
#include "TZAV_Sensor1.h"
#include "TZAV_Slider1.h"
#include "TZAV_Switch1.h"
#include "TZAV_Switch2.h"
#include "model/DDevice.h"
#include "model/Register.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDispatcher.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QProgressBar>
#include <QScopeGuard>

#include "OffGuiRun.h"

#include <climits>

#include <algorithm>
#include <cmath>

namespace {

// Interface text for key from the TSchemeFrame language section, with def as the fallback.
QString L(const char *key, const char *def)
{
    return LangText(QStringLiteral("TSchemeFrame"), QLatin1String(key), QString::fromUtf8(def));
}

// Dynamic property that holds each control's serial. Serials start at 1, so 0 means none.
const char *SerialProperty = "zavSerial";
// On a page surface: the file the page could not be read from.
const char *UnreadFileProperty = "zavUnreadFile";
// On a page surface: the end of its file that was not read, for the save.
const char *UnreadTailProperty = "zavUnreadTail";

// Gives 0 for null or for a control that never got a serial; ControlBySerial treats 0 as no match.
int serialOf(const QObject *o)
{
    return o ? o->property(SerialProperty).toInt() : 0;
}

// Buttons in a row of the palette: the nine widgets in two rows leave the
// inspector its height at the smallest window.
constexpr int PaletteColumns = 6;

// tool is a SchemeEditing tool id and is kept as the button's "tool" property; name becomes the
// object name and hint the tooltip.
struct PaletteEntry
{
    int tool;
    const char *name;
    const char *hint;
};

const PaletteEntry FigureButtons[] = {
    {SchemeEditing::ToolImage, "Button_ZAV_Image", "Изображение"},
    {SchemeEditing::ToolShape, "Button_ZAV_Shape", "Фигура"},
    {SchemeEditing::ToolLabel, "Button_ZAV_Label", "Метка"},
};

// With PaletteColumns 6, the nine widgets fill two grid rows: six, then three.
const PaletteEntry WidgetButtons[] = {
    {SchemeEditing::ToolChannel1, "Button_ZAV_Channel1", "Канал 1"},
    {SchemeEditing::ToolSensor1, "Button_ZAV_Sensor1", "Датчик"},
    {SchemeEditing::ToolSwitch1, "Button_ZAV_Switch1", "Переключатель"},
    {SchemeEditing::ToolLed1, "Button_ZAV_Led1", "Светодиодная панель"},
    {SchemeEditing::ToolLed2, "Button_ZAV_Led2", "Светодиод"},
    {SchemeEditing::ToolFan1, "Button_ZAV_Fan1", "Вентилятор 1"},
    {SchemeEditing::ToolSlider1, "Button_ZAV_Slider1", "Ползунок 1"},
    {SchemeEditing::ToolSwitch2, "Button_ZAV_Switch2", "Переключатель (многопозиционный)"},
    {SchemeEditing::ToolLed3, "Button_ZAV_Led3", "Светодиодная панель (многопозиционная)"},
};

// The figures look like nothing at their defaults (a picture without image,
// a white square, a small text shrunk further): each gets a drawing of its own.
QPixmap figureIcon(const QString &className)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (className == QLatin1String("TImage")) {
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
        p.setBrush(QColor(0xA6, 0xCA, 0xF0));
        p.drawRect(QRectF(2.5, 5.5, 27, 21));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xD0, 0x00));
        p.drawEllipse(QPointF(22, 11.5), 3, 3);
        p.setBrush(QColor(0x00, 0x80, 0x00));
        p.drawPolygon(QPolygonF({QPointF(3.5, 25.5), QPointF(12, 14), QPointF(18, 21), QPointF(22, 17),
                                 QPointF(28.5, 25.5)}));
    } else if (className == QLatin1String("TShape")) {
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(QColor(0xA6, 0xCA, 0xF0));
        p.drawRect(QRectF(2.5, 3.5, 18, 15));
        p.setBrush(QColor(0xFF, 0xD0, 0x00));
        p.drawEllipse(QRectF(11.5, 12.5, 18, 16));
    } else if (className == QLatin1String("TRzLabel")) {
        QFont f = p.font();
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("Aa"));
    } else {
        // Any other class gets a null pixmap, which makes paletteIcon draw the widget itself.
        return QPixmap();
    }
    return pixmap;
}

// A control just placed speaks the interface language where its constructor
// gave texts of its own; what a page stores is left as it is.
void applyNewTexts(SchemeControl *placed)
{
    // A property is set only when its interface text differs from the built-in one.
    for (const SchemeNewTexts::Text &t : SchemeNewTexts::Properties(QString::fromLatin1(placed->metaObject()->className())))
        if (t.text != t.builtIn)
            placed->setProperty(t.property, t.text);
    // Every lamp label is replaced by its indexed interface text, whatever the constructor gave.
    if (auto *lamps = qobject_cast<TZAV_Led3 *>(placed))
        for (int i = 0; i < lamps->LabelCount(); ++i)
            lamps->SetLabelText(i, SchemeNewTexts::LampLabel(i));
}

// The palette picture of a class: the widget itself, as it is placed.
QIcon paletteIcon(const QString &className)
{
    const QPixmap figure = figureIcon(className);
    if (!figure.isNull())
        return QIcon(figure);
    // A throwaway control with no parent, deleted by unique_ptr once its picture is grabbed. An
    // unknown class gives an empty icon.
    std::unique_ptr<SchemeControl> c(SchemeWidgets::Create(className));
    if (!c)
        return QIcon();
    // At the size it is placed with, so that it shows its texts whole; drawn
    // small in the middle of the picture.
    c->SetAlign(SchemeControl::alNone);
    applyNewTexts(c.get());
    // A new sensor is an empty grey panel: it shows a value here.
    if (auto *sensor = qobject_cast<TZAV_Sensor1 *>(c.get()))
        sensor->SetValue(QStringLiteral("25"), 1);
    // Scaled keeping the aspect ratio, then centred on a transparent 32x32 pixmap. For example, a
    // 120x60 grab becomes 32x16 and is drawn at y 8.
    const QPixmap small = c->grab().scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.drawPixmap((32 - small.width()) / 2, (32 - small.height()) / 2, small);
    p.end();
    return QIcon(pixmap);
}

// Non-finite values and values at or beyond the int limits give −1. Other values are cut toward
// zero, so 3.9 gives 3 and −3.9 gives −3.
int truncToInt(double v)
{
    if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0)
        return -1;
    return int(std::trunc(v));
}

} // namespace

// The layout runs left to right: the tab widget takes all spare width, then come the 5-pixel
// splitter strip and the palette panel, both hidden until adjuster mode shows them.
TSchemeFrame::TSchemeFrame(QWidget *parent) : QFrame(parent), m_journal(std::make_unique<SchemeJournal>(Globals::SettingsDir))
{
    setObjectName(QStringLiteral("SchemeFrame"));
    setProperty("langSection", QStringLiteral("TSchemeFrame"));
    setAutoFillBackground(true); // it lies over the chart and the monitor

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    RzPageControl_Scheme = new QTabWidget(this);
    RzPageControl_Scheme->setObjectName(QStringLiteral("RzPageControl_Scheme"));
    RzPageControl_Scheme->setProperty("keepText", true); // the page names are the scheme's own
    RzPageControl_Scheme->setUsesScrollButtons(true);
    layout->addWidget(RzPageControl_Scheme, 1);
    // A page change from the tab bar ends the selection and resets undo through
    // RzPageControl_SchemePageChange. Code that changes the page blocks this signal where it must
    // not run.
    connect(RzPageControl_Scheme, &QTabWidget::currentChanged, this, [this] { RzPageControl_SchemePageChange(); });

    Splitter_SchemePalette = new QFrame(this);
    Splitter_SchemePalette->setObjectName(QStringLiteral("Splitter_SchemePalette"));
    Splitter_SchemePalette->setFrameShape(QFrame::VLine);
    Splitter_SchemePalette->setFixedWidth(5);
    Splitter_SchemePalette->setCursor(Qt::SplitHCursor);
    // The frame's eventFilter turns mouse drags on this strip into palette width changes.
    Splitter_SchemePalette->installEventFilter(this);
    Splitter_SchemePalette->hide();
    layout->addWidget(Splitter_SchemePalette);

    Panel_SchemePalette = new QFrame(this);
    Panel_SchemePalette->setObjectName(QStringLiteral("Panel_SchemePalette"));
    Panel_SchemePalette->setFixedWidth(210);
    Panel_SchemePalette->hide();
    // Watched so that showing or hiding the palette switches the pictures' edit frames.
    Panel_SchemePalette->installEventFilter(this);
    layout->addWidget(Panel_SchemePalette);
    auto *panelLayout = new QVBoxLayout(Panel_SchemePalette);
    panelLayout->setContentsMargins(2, 2, 2, 2);
    // buildPalette creates CategoryPanelGroup1, which is added on the next line, so it must run
    // first.
    buildPalette();
    panelLayout->addWidget(CategoryPanelGroup1);
    cxRTTIInspectorScheme = new SchemeInspector(Panel_SchemePalette);
    cxRTTIInspectorScheme->setObjectName(QStringLiteral("cxRTTIInspectorScheme"));
    panelLayout->addWidget(cxRTTIInspectorScheme, 1);
    // Its classic width, or wider when the inspector needs it to show every
    // name and value whole.
    const QMargins margins = panelLayout->contentsMargins();
    // Measured once the inspector exists, with the panel layout's left and right margins added;
    // 210 is the floor.
    Panel_SchemePalette->setFixedWidth(
        std::max(210, cxRTTIInspectorScheme->NeededWidth() + margins.left() + margins.right()));
    buildPageButtons();
    panelLayout->addWidget(GroupBox_TabSheet);
    panelLayout->addWidget(GroupBox_File);

    // pmPopup refills this menu before each popup.
    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    LoadProgress = new QProgressBar(this);
    LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
    LoadProgress->hide();

    TimerSelect = new QTimer(this);
    TimerSelect->setObjectName(QStringLiteral("TimerSelect"));
    // The selection marker's tick; each tick flips its pen between white and black.
    TimerSelect->setInterval(333);
    connect(TimerSelect, &QTimer::timeout, this, &TSchemeFrame::TimerSelectTimer);
    // The main window sets the period from [Monitor] RefreshScheme.
    TimerUpdate = new QTimer(this);
    TimerUpdate->setObjectName(QStringLiteral("TimerUpdate"));
    TimerUpdate->setInterval(5000);
    connect(TimerUpdate, &QTimer::timeout, this, &TSchemeFrame::TimerUpdateTimer);
    TimerBlink = new QTimer(this);
    TimerBlink->setObjectName(QStringLiteral("TimerBlink"));
    // The channel blink tick; TimerBlinkTimer stops the timer and restarts it around its work.
    TimerBlink->setInterval(300);
    connect(TimerBlink, &QTimer::timeout, this, &TSchemeFrame::TimerBlinkTimer);

    ResetUndo();
    // The marker is a shape with no parent until TimerSelectTimer puts it on the active canvas. It
    // lets mouse events through to the control beneath. No parent owns it, so the destructor
    // deletes it.
    auto *marker = new TShape(nullptr);
    marker->setParent(nullptr);
    SelectionMarker = marker;
    SelectionMarker->setObjectName(QStringLiteral("Select"));
    SelectionMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    SelectionMarker->setEnabled(false);
    SelectionMarker->hide();
    // The marker's brush, pen and shape values are looked up by name in TShape's class table; a
    // missing name gives 0.
    if (const ClassSpec *shape = SchemeClasses::Find(QStringLiteral("TShape"))) {
        auto valueOf = [shape](const char *path, const char *name) {
            const PropertySpec *p = shape->find(QLatin1String(path));
            return p ? p->valueOf(QLatin1String(name)).value_or(0) : 0;
        };
        SelectionMarker->SetBrushColor(QColor()); // clNone
        SelectionMarker->SetBrushStyle(valueOf("Brush.Style", "bsClear"));
        SelectionMarker->SetPenStyle(valueOf("Pen.Style", "psDot"));
        SelectionMarker->SetPenWidth(1);
        SelectionMarker->SetShapeKind(valueOf("Shape", "stRectangle"));
    }

    // ErrorBox, AskSavePath and AskLoadPath are callables, and each use checks that they are set
    // before calling.
    ErrorBox = [this](const QString &text, const QString &caption) {
        ShowMessageBox(this, QMessageBox::Critical, caption, text);
    };
    AskSavePath = [this] {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("ini"));
        dialog.setNameFilter(QStringLiteral("*.ini"));
        dialog.setDirectory(Globals::SchemeDir);
        // An empty string means cancelled or nothing chosen, and the callers then do nothing.
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                      : QString();
    };
    AskLoadPath = [this] {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("ini"));
        dialog.setNameFilter(QStringLiteral("*.ini"));
        dialog.setDirectory(Globals::SchemeDir);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                      : QString();
    };

    TimerSelect->start();
    TimerUpdate->start();
    TimerBlink->start();
}

// Adjuster mode is read from the palette's visibility, not from a flag.
bool TSchemeFrame::editing() const
{
    return Panel_SchemePalette && !Panel_SchemePalette->isHidden();
}

bool TSchemeFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The palette is shown for exactly the adjuster mode, on every way in
    // and out of it: the pictures without an image follow it.
    if (watched == Panel_SchemePalette &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        for (int i = 0; i < PageCount(); ++i)
            for (SchemeControl *c : Page(i)->Controls())
                if (auto *picture = qobject_cast<TImage *>(c))
                    picture->SetEditFrame(editing());
    }
    // The splitter between the pages and the palette: dragging it left
    // widens the palette panel.
    if (watched == Splitter_SchemePalette) {
        // A mouse event only once its type says so: the splitter gets every
        // other kind too.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::LeftButton)
                return false;
            // The press records the global x. Returning true keeps the strip from handling the
            // press itself.
            m_splitterDragX = int(me->globalPosition().x());
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (!(me->buttons() & Qt::LeftButton) || m_splitterDragX < 0)
                return false;
            const int x = int(me->globalPosition().x());
            // Dragging left widens the panel. For example, width 210 with the press at x 500 and a
            // move to 480 gives 210+500−480 = 230, clamped to 150..600. The start x then shifts by
            // the width actually applied (500−20 = 480), so at a limit the panel doesn't jump when
            // the mouse comes back.
            const int width = std::clamp(Panel_SchemePalette->width() + m_splitterDragX - x, 150, 600);
            m_splitterDragX += Panel_SchemePalette->width() - width;
            Panel_SchemePalette->setFixedWidth(width);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            // The release ends the drag. A later move without a new press sees −1 and is ignored.
            m_splitterDragX = -1;
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

TSchemeFrame::~TSchemeFrame()
{
    // The generation bump comes first, so a plan that is still in flight applies to nothing.
    BumpGeneration();
    ResetUndo();
    delete SelectionMarker.data();
}

void TSchemeFrame::buildPalette()
{
    CategoryPanelGroup1 = new QWidget(Panel_SchemePalette);
    CategoryPanelGroup1->setObjectName(QStringLiteral("CategoryPanelGroup1"));
    auto *v = new QVBoxLayout(CategoryPanelGroup1);
    v->setContentsMargins(0, 0, 0, 0);
    // group builds one titled box of checkable tool buttons, placed row by row PaletteColumns wide
    // (index 7 goes to row 1, column 1), and adds each button to PaletteButtons in order.
    auto group = [this, v](const char *name, const char *caption, const auto &entries) {
        auto *box = new QGroupBox(QString::fromUtf8(caption), CategoryPanelGroup1);
        box->setObjectName(QLatin1String(name));
        auto *grid = new QGridLayout(box);
        grid->setSpacing(2);
        int i = 0;
        for (const PaletteEntry &e : entries) {
            auto *b = new QToolButton(box);
            b->setObjectName(QLatin1String(e.name));
            b->setToolTip(QString::fromUtf8(e.hint));
            b->setProperty("tool", e.tool);
            b->setCheckable(true);
            // Not auto-exclusive: PaletteClick decides which buttons stay down.
            b->setAutoExclusive(false);
            b->setFixedSize(40, 40);
            b->setIconSize(QSize(32, 32));
            // Each icon is drawn from the class its tool places; LanguageApplied redraws them.
            b->setIcon(paletteIcon(SchemeEditing::ClassOfTool(e.tool)));
            connect(b, &QToolButton::clicked, this, [this, b] { PaletteClick(b); });
            grid->addWidget(b, i / PaletteColumns, i % PaletteColumns);
            PaletteButtons.append(b);
            ++i;
        }
        v->addWidget(box);
        return box;
    };
    CategoryPanel_Figure = group("CategoryPanel_Figure", "Фигуры", FigureButtons);
    CategoryPanel_Device = group("CategoryPanel_Device", "Устройства", WidgetButtons);
}

void TSchemeFrame::buildPageButtons()
{
    GroupBox_TabSheet = new QGroupBox(QStringLiteral("Вкладка"), Panel_SchemePalette);
    GroupBox_TabSheet->setObjectName(QStringLiteral("GroupBox_TabSheet"));
    auto *grid = new QGridLayout(GroupBox_TabSheet);
    auto button = [this](QWidget *parent, const char *name, const char *caption) {
        auto *b = new QPushButton(QString::fromUtf8(caption), parent);
        b->setObjectName(QLatin1String(name));
        // A click on these buttons leaves keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    Button_SchemeTabAdd = button(GroupBox_TabSheet, "Button_SchemeTabAdd", "Добавить");
    Button_SchemeTabDel = button(GroupBox_TabSheet, "Button_SchemeTabDel", "Удалить");
    Button_SchemeClear = button(GroupBox_TabSheet, "Button_SchemeClear", "Очистить");
    Button_SchemeTabLeft = button(GroupBox_TabSheet, "Button_SchemeTabLeft", "<<");
    Button_SchemeTabRight = button(GroupBox_TabSheet, "Button_SchemeTabRight", ">>");
    Label_NameTabSheet = new QLabel(QStringLiteral("Название:"), GroupBox_TabSheet);
    Label_NameTabSheet->setObjectName(QStringLiteral("Label_NameTabSheet"));
    LEdit_NameTabSheet = new QLineEdit(GroupBox_TabSheet);
    LEdit_NameTabSheet->setObjectName(QStringLiteral("LEdit_NameTabSheet"));
    LEdit_NameTabSheet->setProperty("labeled", true);
    Label_NameTabSheet->setBuddy(LEdit_NameTabSheet);
    // Disabled until a page exists; adding a page or loading a scheme enables it.
    LEdit_NameTabSheet->setEnabled(false);
    // Two rows (the buttons; the name), so that the inspector above keeps
    // its height at the smallest window.
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {Button_SchemeTabAdd, Button_SchemeTabDel, Button_SchemeClear})
        buttons->addWidget(b, 2);
    for (QPushButton *b : {Button_SchemeTabLeft, Button_SchemeTabRight})
        buttons->addWidget(b, 1);
    grid->addLayout(buttons, 0, 0, 1, 2);
    grid->addWidget(Label_NameTabSheet, 1, 0);
    grid->addWidget(LEdit_NameTabSheet, 1, 1);
    connect(Button_SchemeTabAdd, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeTabAddClick);
    connect(Button_SchemeTabDel, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeTabDelClick);
    connect(Button_SchemeClear, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeClearClick);
    connect(Button_SchemeTabLeft, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeTabLeftClick);
    connect(Button_SchemeTabRight, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeTabRightClick);
    // textChanged also fires for setText, so code that sets the text renames the current tab
    // unless it blocks the signal.
    connect(LEdit_NameTabSheet, &QLineEdit::textChanged, this, &TSchemeFrame::LEdit_NameTabSheetChange);

    GroupBox_File = new QGroupBox(QStringLiteral("Файл"), Panel_SchemePalette);
    GroupBox_File->setObjectName(QStringLiteral("GroupBox_File"));
    auto *files = new QHBoxLayout(GroupBox_File);
    Button_SchemeLoad = button(GroupBox_File, "Button_SchemeLoad", "Загрузить");
    Button_SchemeSave = button(GroupBox_File, "Button_SchemeSave", "Сохранить");
    files->addWidget(Button_SchemeLoad);
    files->addWidget(Button_SchemeSave);
    connect(Button_SchemeLoad, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeLoadClick);
    connect(Button_SchemeSave, &QPushButton::clicked, this, &TSchemeFrame::Button_SchemeSaveClick);
}

// Null when no button carries the tool.
QToolButton *TSchemeFrame::PaletteButton(int tool) const
{
    for (QToolButton *b : PaletteButtons)
        if (b->property("tool").toInt() == tool)
            return b;
    return nullptr;
}

void TSchemeFrame::PaletteClick(QToolButton *button)
{
    // before lists the other buttons that were down; the clicked button's new checked state is
    // passed separately.
    const int tool = button->property("tool").toInt();
    SchemeEditing::PaletteState before;
    before.CurrentTool = CurrentTool;
    for (QToolButton *b : PaletteButtons)
        if (b != button && b->isChecked())
            before.Down.append(b->property("tool").toInt());
    const SchemeEditing::PaletteState after = SchemeEditing::Click(before, tool, button->isChecked());
    CurrentTool = after.CurrentTool;
    // A tool of one group releases every button of the other; a release
    // leaves the rest alone.
    if (button->isChecked())
        for (QToolButton *b : PaletteButtons)
            b->setChecked(after.Down.contains(b->property("tool").toInt()));
}

// ---------------------------------------------------------------------------
// Pages

int TSchemeFrame::PageCount() const
{
    return RzPageControl_Scheme->count();
}

SchemeSheet *TSchemeFrame::Page(int index) const
{
    return qobject_cast<SchemeSheet *>(RzPageControl_Scheme->widget(index));
}

SchemeSheet *TSchemeFrame::ActivePage() const
{
    return qobject_cast<SchemeSheet *>(RzPageControl_Scheme->currentWidget());
}

// The active tab is left out, so a page's own name never counts as a duplicate. With one page the
// result is always false.
bool TSchemeFrame::FindPageByName(const QString &name) const
{
    const int active = RzPageControl_Scheme->currentIndex();
    for (int i = 0; i < PageCount(); ++i)
        if (i != active && RzPageControl_Scheme->tabText(i) == name)
            return true;
    return false;
}

QString TSchemeFrame::NewPageName() const
{
    // SchemeEditing picks the name from the language's base text, testing each candidate with
    // FindPageByName.
    return SchemeEditing::NewPageName([] { return L("MsgTabSheet", "Вкладка"); },
                                      [this](const QString &name) { return FindPageByName(name); });
}

// The tab is added with the tab widget's signals blocked, so adding a page never runs the page
// change handler. The canvas's release is routed together with the page it came from.
SchemeSheet *TSchemeFrame::addPage(const QString &name)
{
    auto *page = new SchemeSheet;
    page->setProperty("keepText", true);
    connect(page->Surface(), &SchemeCanvas::MouseUp, this,
            [this, page](Qt::MouseButton button, QPoint pos) { OnPageMouseUp(page, button, pos); });
    const QSignalBlocker block(RzPageControl_Scheme);
    RzPageControl_Scheme->addTab(page, name);
    return page;
}

void TSchemeFrame::Button_SchemeTabAddClick()
{
    // Each change to the page structure resets the undo journal first.
    ResetUndo();
    SchemeSheet *page = addPage(QString());
    {
        const QSignalBlocker block(RzPageControl_Scheme);
        RzPageControl_Scheme->setCurrentWidget(page);
    }
    // The name is looked for with the new tab active, so it never meets
    // itself.
    RzPageControl_Scheme->setTabText(RzPageControl_Scheme->indexOf(page), NewPageName());
    // Called directly because the page was made current with signals blocked.
    RzPageControl_SchemePageChange();
    LEdit_NameTabSheet->setEnabled(true);
    LEdit_NameTabSheet->setText(RzPageControl_Scheme->tabText(RzPageControl_Scheme->currentIndex()));
}

void TSchemeFrame::Button_SchemeTabDelClick()
{
    ResetUndo();
    if (PageCount() == 0)
        return;
    // The selection ends before the page goes, which takes the marker off the canvas that is about
    // to be deleted.
    EndSelection();
    // The bump makes a plan in flight for this page apply to nothing.
    BumpGeneration();
    const int i = RzPageControl_Scheme->currentIndex();
    SchemeSheet *page = ActivePage();
    // Each widget's links are nulled before the page and its controls are deleted.
    UnbindPage(page);
    {
        const QSignalBlocker block(RzPageControl_Scheme);
        RzPageControl_Scheme->removeTab(i);
    }
    // removeTab doesn't delete the widget, so the page, with its canvas and controls, is deleted
    // here.
    delete page;
    if (PageCount() == 0) {
        LEdit_NameTabSheet->setEnabled(false);
        const QSignalBlocker block(LEdit_NameTabSheet);
        LEdit_NameTabSheet->clear();
        return;
    }
    {
        const QSignalBlocker block(RzPageControl_Scheme);
        // The next tab takes the deleted one's index, or the last tab when the deleted one was
        // last. For example, deleting index 2 of 3 selects index 1.
        RzPageControl_Scheme->setCurrentIndex(i < PageCount() ? i : PageCount() - 1);
    }
    RzPageControl_SchemePageChange();
}

void TSchemeFrame::Button_SchemeTabLeftClick()
{
    ResetUndo();
    const int i = RzPageControl_Scheme->currentIndex();
    if (i > 0) {
        const QSignalBlocker block(RzPageControl_Scheme);
        // The current page stays the same; only its position in the tab bar changes.
        RzPageControl_Scheme->tabBar()->moveTab(i, i - 1);
    }
}

void TSchemeFrame::Button_SchemeTabRightClick()
{
    ResetUndo();
    const int i = RzPageControl_Scheme->currentIndex();
    // i is −1 with no pages, and the first test rejects that.
    if (i >= 0 && i < PageCount() - 1) {
        const QSignalBlocker block(RzPageControl_Scheme);
        RzPageControl_Scheme->tabBar()->moveTab(i, i + 1);
    }
}

void TSchemeFrame::RzPageControl_SchemePageChange()
{
    ResetUndo();
    EndSelection();
    // This setText also renames the tab to the same text through LEdit_NameTabSheetChange.
    if (PageCount() > 0 && RzPageControl_Scheme->currentIndex() >= 0)
        LEdit_NameTabSheet->setText(RzPageControl_Scheme->tabText(RzPageControl_Scheme->currentIndex()));
}

// Runs on every text change of the line edit, including changes made by code that doesn't block
// the signal.
void TSchemeFrame::LEdit_NameTabSheetChange()
{
    const int i = RzPageControl_Scheme->currentIndex();
    if (PageCount() == 0 || i < 0) {
        LEdit_NameTabSheet->setEnabled(false);
        return;
    }
    const QString name = LEdit_NameTabSheet->text();
    RzPageControl_Scheme->setTabText(i, name);
    LEdit_NameTabSheet->setEnabled(true);
    // Duplicate names are allowed; the red text is the only consequence.
    QPalette p = LEdit_NameTabSheet->palette();
    p.setColor(QPalette::Text, FindPageByName(name) ? QColor(Qt::red) : QColor(Qt::black));
    LEdit_NameTabSheet->setPalette(p);
}

void TSchemeFrame::Button_SchemeClearClick()
{
    ResetUndo();
    EndSelection();
    SchemeSheet *page = ActivePage();
    if (!page)
        return;
    BumpGeneration();
    UnbindPage(page);
    // The page and its tab stay; only the controls are deleted, after their links are dropped.
    page->DeleteControls();
}

void TSchemeFrame::UnbindPage(SchemeSheet *page)
{
    if (!page)
        return;
    BumpGeneration();
    for (SchemeControl *c : page->Controls())
        SchemeWidgetLinks::Unbind(c, QStringLiteral("!!!"), -1);
}

void TSchemeFrame::ClearPages()
{
    // Removes tab 0 until none are left, unbinding each page before it is deleted.
    EndSelection();
    BumpGeneration();
    while (PageCount() > 0) {
        SchemeSheet *page = Page(0);
        UnbindPage(page);
        {
            const QSignalBlocker block(RzPageControl_Scheme);
            RzPageControl_Scheme->removeTab(0);
        }
        delete page;
    }
    // Cleared with signals blocked because, with no page, there is no tab to rename.
    const QSignalBlocker block(LEdit_NameTabSheet);
    LEdit_NameTabSheet->clear();
    LEdit_NameTabSheet->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Editing

QString TSchemeFrame::className(const QObject *control) const
{
    return control ? QString::fromLatin1(control->metaObject()->className()) : QString();
}

void TSchemeFrame::connectControl(SchemeControl *c)
{
    // One counter shared by every frame, counting up for the whole run. A serial names one control
    // until RestoreFromJournal gives the same serial to the control it recreates.
    static int nextSerial = 0;
    c->setProperty(SerialProperty, ++nextSerial);
    connect(c, &SchemeControl::MouseDown, this,
            [this, c](QWidget *, Qt::MouseButton b, Qt::KeyboardModifiers, QPoint pos) { OnWidgetMouseDown(c, b, pos); });
    connect(c, &SchemeControl::MouseMove, this,
            [this, c](QWidget *, Qt::MouseButtons b, Qt::KeyboardModifiers, QPoint pos) { OnWidgetMouseMove(c, b, pos); });
    connect(c, &SchemeControl::MouseUp, this,
            [this, c](QWidget *, Qt::MouseButton b, Qt::KeyboardModifiers, QPoint pos) { OnWidgetMouseUp(c, b, pos); });
    // The widgets record a command only for an operator's click in run mode.
    c->SetCommandGate([](Qt::MouseButton button) {
        return button == Qt::LeftButton && Globals::OperatorControlFlag && !Globals::AdjusterSessionFlag;
    });
    // A picture shows its edit frame only while the palette is visible.
    if (auto *picture = qobject_cast<TImage *>(c))
        picture->SetEditFrame(editing());
    const ClassSpec *info = SchemeClasses::Find(className(c));
    if (info && info->hasPopupMenu) {
        // The menu opens by itself only in adjuster mode.
        c->setContextMenuPolicy(Qt::CustomContextMenu);
        // The flag is tested at request time, so the same connection serves both modes.
        connect(c, &QWidget::customContextMenuRequested, this, [this, c](const QPoint &pos) {
            if (Globals::AdjusterSessionFlag)
                PopupMenu(c, c->mapToGlobal(pos));
        });
    }
}

// Creates the control as a child of the page's canvas, wires it, appends it to the page's list and
// shows it. Gives null for no page or an unknown class. The caller sets the position.
SchemeControl *TSchemeFrame::MakeControl(SchemeSheet *page, const QString &cls)
{
    if (!page)
        return nullptr;
    SchemeControl *c = SchemeWidgets::Create(cls, page->Surface());
    if (!c)
        return nullptr;
    if (auto *sensor = qobject_cast<TZAV_Sensor1 *>(c))
        sensor->SetPlaceholder(SchemeNewTexts::SensorPlaceholder());
    connectControl(c);
    page->Append(c);
    c->show();
    return c;
}

void TSchemeFrame::LanguageApplied()
{
    // The palette shows the widgets as they will be placed.
    for (QToolButton *b : PaletteButtons)
        b->setIcon(paletteIcon(SchemeEditing::ClassOfTool(b->property("tool").toInt())));
    // Here the placed sensors are found among each canvas's children, not through the page's
    // control list.
    const QString placeholder = SchemeNewTexts::SensorPlaceholder();
    for (int i = 0; i < PageCount(); ++i)
        for (TZAV_Sensor1 *sensor : Page(i)->Surface()->findChildren<TZAV_Sensor1 *>())
            sensor->SetPlaceholder(placeholder);
}

void TSchemeFrame::setInspected(QObject *object)
{
    cxRTTIInspectorScheme->SetObject(object);
}

// Drops the tool, releases every palette button, clears the selection, detaches the marker and
// empties the inspector.
void TSchemeFrame::EndSelection()
{
    CurrentTool = SchemeEditing::NoTool;
    for (QToolButton *b : PaletteButtons)
        b->setChecked(false);
    SelectedControl = nullptr;
    if (SelectionMarker) {
        SelectionMarker->hide();
        // With no parent, the marker is not deleted along with a page's canvas.
        SelectionMarker->setParent(nullptr);
    }
    setInspected(nullptr);
}

// Like EndSelection, but the selected control and the inspector stay.
void TSchemeFrame::DropTool()
{
    CurrentTool = SchemeEditing::NoTool;
    for (QToolButton *b : PaletteButtons)
        b->setChecked(false);
}

// A release on the canvas either places a control of the current tool at the release point or,
// when there is no tool, clears the tool and the selection.
void TSchemeFrame::OnPageMouseUp(SchemeSheet *page, Qt::MouseButton button, QPoint pos)
{
    Q_UNUSED(button);
    const QString cls = SchemeEditing::ClassOfTool(CurrentTool);
    SchemeControl *placed = nullptr;
    // Only the active page takes a placement; a release on any other page places nothing.
    if (!cls.isEmpty() && page == ActivePage())
        placed = MakeControl(page, cls);
    if (placed) {
        placed->move(pos);
        // A new label gets a fixed 100x30 box with centred, wrapped text instead of its defaults.
        if (cls == QLatin1String("TRzLabel")) {
            placed->setProperty("AutoSize", false);
            placed->setProperty("Caption", QStringLiteral("Label"));
            placed->SetWidth(100);
            placed->SetHeight(30);
            placed->setProperty("Alignment", 2);         // taCenter
            placed->setProperty("Layout", 1);            // tlCenter
            placed->setProperty("Font_Height", -24);     // 18 points
            placed->setProperty("WordWrap", true);
        }
        const QString hint = SchemeHints::NotConnected(cls);
        // A class with no not-connected hint keeps its own.
        if (!hint.isEmpty())
            placed->SetHint(hint);
        applyNewTexts(placed);
        // The canvas grows first, so a control placed near the edge can still be scrolled to.
        page->FitCanvas();
        if (QToolButton *b = PaletteButton(CurrentTool))
            b->setChecked(false);
        CurrentTool = SchemeEditing::NoTool;
        SelectedControl = placed;
        setInspected(placed);
        // Journalled after every default above has been set, so a redo recreates the control as it
        // was placed.
        JournalAction(SchemeJournal::Add, placed);
        return;
    }
    CurrentTool = SchemeEditing::NoTool;
    for (QToolButton *b : PaletteButtons)
        b->setChecked(false);
    SelectedControl = nullptr;
    setInspected(nullptr);
}

void TSchemeFrame::OnWidgetMouseDown(SchemeControl *sender, Qt::MouseButton button, QPoint pos)
{
    Q_UNUSED(button);
    if (!Globals::AdjusterSessionFlag)
        return;
    // Kept in global coordinates, because the control moves under the cursor and its local
    // positions shift with it.
    LastCursorPos = sender->mapToGlobal(pos);
}

void TSchemeFrame::OnWidgetMouseMove(SchemeControl *sender, Qt::MouseButtons buttons, QPoint pos)
{
    if (!Globals::AdjusterSessionFlag)
        return;
    if (buttons & Qt::LeftButton) {
        // Each step is the difference from the last event. For example, moving from (100,50) to
        // (103,48) gives dx 3 and dy −2.
        const QPoint p = sender->mapToGlobal(pos);
        const int dx = p.x() - LastCursorPos.x();
        const int dy = p.y() - LastCursorPos.y();
        LastCursorPos = p;
        sender->setGeometry(SchemeEditing::Drag(sender->geometry(), ResizeCorner, dx, dy));
        return;
    }
    // With no button held, the corner under the cursor is stored in ResizeCorner, so a drag that
    // starts there resizes from that corner.
    ResizeCorner = SchemeEditing::CornerAt(pos.x(), pos.y(), sender->width(), sender->height());
    if (ResizeCorner == SchemeEditing::Move)
        sender->setCursor(Qt::ArrowCursor);
    else
        sender->setCursor(SchemeEditing::CornerIsNwse(ResizeCorner) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
}

void TSchemeFrame::OnWidgetMouseUp(SchemeControl *sender, Qt::MouseButton button, QPoint pos)
{
    // Without operator control, a release does nothing in either mode.
    if (!Globals::OperatorControlFlag)
        return;
    const QString cls = className(sender);
    if (Globals::AdjusterSessionFlag) {
        if (auto *page = qobject_cast<SchemeSheet *>(sender->parentWidget() ? sender->parentWidget()->parentWidget() : nullptr))
            page->FitCanvas();
        // Shapes and single lamps open the binding menu from the release itself.
        if (button == Qt::RightButton && (cls == QLatin1String("TShape") || cls == QLatin1String("TZAV_Led2"))) {
            PopupMenu(sender, sender->mapToGlobal(pos));
            return;
        }
        if (button == Qt::LeftButton) {
            // A picture is inspected but never framed.
            SelectedControl = cls == QLatin1String("TImage") ? nullptr : sender;
            setInspected(sender);
            return;
        }
        SelectedControl = nullptr;
        setInspected(nullptr);
        return;
    }
    // In run mode only a left release counts. It sets Globals::SchemeCommandFlag, the same flag
    // the update timer sets.
    if (button != Qt::LeftButton)
        return;
    if (auto *w = qobject_cast<TZAV_Switch1 *>(sender)) {
        // A switch whose state is unknown (−1) ignores the click, so no write starts from a grey
        // state.
        if (w->State == -1)
            return;
        // Only the two-state switch is toggled by the frame.
        w->SetToggle();
        Globals::SchemeCommandFlag = 1;
    } else if (auto *w = qobject_cast<TZAV_Switch2 *>(sender)) {
        if (w->State == -1)
            return;
        Globals::SchemeCommandFlag = 1;
    } else if (qobject_cast<TZAV_Fan1 *>(sender) || qobject_cast<TZAV_Slider1 *>(sender)) {
        Globals::SchemeCommandFlag = 1;
    }
}

// The marker shows only while the selected control lies on the active canvas. It sits one pixel
// outside the control on each side and is raised over its siblings; otherwise it is hidden and
// detached.
void TSchemeFrame::TimerSelectTimer()
{
    SchemeControl *c = SelectedControl.data();
    SchemeSheet *page = ActivePage();
    if (c && page && SelectionMarker && c->parentWidget() == page->Surface()) {
        MarkerBlink = !MarkerBlink;
        SelectionMarker->SetPenColor(MarkerBlink ? QColor(Qt::white) : QColor(Qt::black));
        if (SelectionMarker->parentWidget() != page->Surface())
            SelectionMarker->setParent(page->Surface());
        SelectionMarker->setGeometry(c->x() - 1, c->y() - 1, c->width() + 2, c->height() + 2);
        SelectionMarker->show();
        SelectionMarker->raise();
    } else if (SelectionMarker) {
        SelectionMarker->hide();
        SelectionMarker->setParent(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Context menu and binding

void TSchemeFrame::PopupMenu(SchemeControl *control, QPoint global)
{
    if (pmPopup(control))
        pm->popup(global);
}

// The menu is rebuilt on every popup from the current run context. Without a run context or
// dispatcher, a static empty dispatcher is used.
bool TSchemeFrame::pmPopup(SchemeControl *control)
{
    if (!Globals::AdjusterSessionFlag || !control)
        return false;
    pm->clear();
    // A QPointer, so if the control is deleted while the menu is open, every handler returns.
    m_menuControl = control;
    RunContext *run = RunContext::current();
    const QString cls = className(control);
    static const TLDispatcher noDevices;
    const TLDispatcher &dispatcher = run && run->PollDispatcher ? *run->PollDispatcher : noDevices;
    // m_menu keeps the built items; OnMenuRegister indexes into its points list.
    m_menu = SchemeMenu::Build(cls, WidgetNames::FromControl(*control, cls), run ? run->RootDomain.get() : nullptr,
                               dispatcher);
    // fill calls itself for submenus; as a std::function captured by reference, the lambda can
    // refer to itself.
    std::function<void(QMenu *, const std::vector<SchemeMenu::Item> &)> fill =
        [this, &fill](QMenu *menu, const std::vector<SchemeMenu::Item> &items) {
            for (const SchemeMenu::Item &item : items) {
                using K = SchemeMenu::Item::Kind;
                if (item.kind == K::Separator) {
                    menu->addSeparator();
                    continue;
                }
                // A domain or device with children becomes a submenu whose check mark follows
                // item.checked.
                if ((item.kind == K::Domain || item.kind == K::Device) && !item.children.empty()) {
                    QMenu *sub = menu->addMenu(item.caption);
                    sub->menuAction()->setCheckable(true);
                    sub->menuAction()->setChecked(item.checked);
                    fill(sub, item.children);
                    continue;
                }
                QAction *a = menu->addAction(item.caption);
                // An action is checkable only when it is checked, so unchecked entries show no
                // check mark.
                a->setCheckable(item.checked);
                a->setChecked(item.checked);
                switch (item.kind) {
                case K::Command: {
                    const int code = item.code;
                    // Actions carry only a code or a channel; each handler takes the control from
                    // m_menuControl.
                    connect(a, &QAction::triggered, this, [this, code] { OnMenuCommand(code); });
                    break;
                }
                case K::Register: {
                    const int code = item.code;
                    connect(a, &QAction::triggered, this, [this, code] { OnMenuRegister(code); });
                    break;
                }
                case K::Channel: {
                    TLChannel *h = item.channel;
                    connect(a, &QAction::triggered, this, [this, h] { OnMenuChannel(h); });
                    break;
                }
                default:
                    break; // a domain or device without entries does nothing
                }
            }
        };
    fill(pm, m_menu.items);
    return true;
}

void TSchemeFrame::OnMenuCommand(int code)
{
    SchemeControl *w = m_menuControl.data();
    if (!w)
        return;
    switch (code) {
    case SchemeMenu::Disconnect:
        BumpGeneration();
        // Disconnect greys the widget with empty text and state −2, while page unbinding uses
        // "!!!" and −1.
        SchemeWidgetLinks::Unbind(w, QString(), -2);
        break;
    case SchemeMenu::Remove:
        // Remove goes through DeleteWidget and so is journalled; the stacking commands are not
        // journalled.
        DeleteWidget(w);
        break;
    case SchemeMenu::Duplicate:
        DuplicateWidget(w);
        break;
    case SchemeMenu::BringToFront:
        w->raise();
        break;
    case SchemeMenu::SendToBack:
        w->lower();
        break;
    default:
        break;
    }
}

namespace {

// Writes the binding's names and ids as properties, under each class's own property names, then
// applies the links.
void applyBinding(SchemeControl *w, const SchemeMenu::Binding &b)
{
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    // Binding leaves the shown value alone: keep the display, set the links.
    WidgetLinks links = b.Links;
    links.Reset = DisplayReset::None;
    w->setProperty("DomName", b.DomName);
    w->setProperty("DevName", b.DevName);
    // The channel keeps its third name as ChnName; every other class keeps it as RegName.
    w->setProperty(cls == QLatin1String("TZAV_Channel1") ? "ChnName" : "RegName", b.ThirdName);
    w->setProperty("DBID_DOM", b.DBID_DOM);
    w->setProperty("DBID_DEV", b.DBID_DEV);
    if (cls == QLatin1String("TZAV_Channel1")) {
        w->setProperty("DBID_CHN", b.DBID_CHN);
    } else if (cls == QLatin1String("TZAV_Fan1")) {
        w->setProperty("RegID_State", b.RegID_State);
        w->setProperty("RegID_Stop", b.RegID_Stop);
        w->setProperty("RegID_Start", b.RegID_Start);
    } else if (cls == QLatin1String("TZAV_Slider1")) {
        // A slider binding carries either a single RegID or, when RegID is −1, a write and read
        // pair.
        if (b.RegID != -1)
            w->setProperty("RegID", b.RegID);
        else {
            w->setProperty("RegWR", b.RegWR);
            w->setProperty("RegRD", b.RegRD);
        }
    } else {
        w->setProperty("RegID", b.RegID);
    }
    if (b.SetsCaption)
        w->setProperty("CaptionText", b.ThirdName);
    // A slider bound to one kind keeps the links of the other as they were.
    if (auto *s = qobject_cast<TZAV_Slider1 *>(w)) {
        // A binding without a single register keeps the slider's old single register. One that has
        // it but lacks a write register keeps the old write and read pair.
        if (!links.Reg)
            links.Reg = s->Reg;
        else if (!links.RegWrite) {
            links.RegWrite = s->RegWrite;
            links.RegRead = s->RegRead;
        }
    }
    SchemeWidgetLinks::Apply(w, links);
}

} // namespace

void TSchemeFrame::OnMenuRegister(int index)
{
    SchemeControl *w = m_menuControl.data();
    // The index is an item code from the menu that was built; a code outside its points does
    // nothing.
    if (!w || index < 0 || index >= int(m_menu.points.size()))
        return;
    const std::optional<SchemeMenu::Binding> b = SchemeMenu::BindRegister(className(w), m_menu.points[std::size_t(index)]);
    if (!b)
        return;
    BumpGeneration();
    applyBinding(w, *b);
}

void TSchemeFrame::OnMenuChannel(TLChannel *channel)
{
    SchemeControl *w = m_menuControl.data();
    // Only a channel widget takes a channel binding.
    if (!w || !qobject_cast<TZAV_Channel1 *>(w))
        return;
    const std::optional<SchemeMenu::Binding> b = SchemeMenu::BindChannel(channel);
    if (!b)
        return;
    BumpGeneration();
    applyBinding(w, *b);
}

// ---------------------------------------------------------------------------
// Undo journal, delete, duplicate

void TSchemeFrame::ResetUndo()
{
    m_journal->Reset();
}

// Each entry stores the action, the control's serial and a full record of the control's state at
// that moment.
void TSchemeFrame::JournalAction(int action, SchemeControl *control)
{
    if (!control)
        return;
    m_journal->Append(action, serialOf(control), RecordMapper::Capture(*control, className(control)));
}

// Searches only the active page; serial 0 never matches.
SchemeControl *TSchemeFrame::ControlBySerial(int serial) const
{
    SchemeSheet *page = ActivePage();
    if (!page || serial == 0)
        return nullptr;
    for (SchemeControl *c : page->Controls())
        if (serialOf(c) == serial)
            return c;
    return nullptr;
}

// Recreates the control on the active page from the entry's record. Gives null when the record
// can't be read or its class can't be made.
SchemeControl *TSchemeFrame::RestoreFromJournal(const SchemeJournal::Entry &entry)
{
    const std::optional<ComponentRecord> record = m_journal->RecordAt(entry);
    if (!record)
        return nullptr;
    SchemeControl *c = MakeControl(ActivePage(), record->className);
    if (!c)
        return nullptr;
    RecordMapper::Apply(*record, *c);
    // The entries of the control now stand for the new one.
    c->setProperty(SerialProperty, entry.Control);
    const ClassSpec *info = SchemeClasses::Find(record->className);
    // Widgets are rebound by name after the record is applied, so the restored control gets links
    // again.
    if (info && info->isWidget)
        RebindWidget(c);
    return c;
}

void TSchemeFrame::Undo()
{
    stepJournal(m_journal->StepBack(), true);
}

void TSchemeFrame::Redo()
{
    stepJournal(m_journal->StepForward(), false);
}

void TSchemeFrame::stepJournal(const std::optional<SchemeJournal::Entry> &e, bool undo)
{
    if (!e)
        return;
    // The tool and selection are dropped, and the marker is updated at once, before a control that
    // may be selected is deleted.
    DropTool();
    SelectedControl = nullptr;
    TimerSelectTimer();
    // Undoing a delete and redoing an add or a duplicate bring a control
    // back; the other two free it.
    if ((e->Action == SchemeJournal::Delete) == undo) {
        RestoreFromJournal(*e);
    } else {
        BumpGeneration();
        // When no control on the active page has the serial, this deletes null and does nothing.
        delete ControlBySerial(e->Control);
    }
    setInspected(nullptr);
}

void TSchemeFrame::DeleteWidget(SchemeControl *control)
{
    if (!control)
        return;
    // The record holds the control's last state.
    JournalAction(SchemeJournal::Delete, control);
    BumpGeneration();
    delete control;
    DropTool();
    SelectedControl = nullptr;
    // Run at once so the marker is hidden now rather than on the next tick.
    TimerSelectTimer();
}

SchemeControl *TSchemeFrame::DuplicateWidget(SchemeControl *control)
{
    SchemeSheet *page = ActivePage();
    if (!control || !page)
        return nullptr;
    // The copy is of what the control shows: bytes its page could not read
    // stay with the control it copies.
    ComponentRecord shown = RecordMapper::Capture(*control, className(control));
    shown.unread.clear();
    // The copy goes through the journal's scratch record, written and then read back, so it is
    // made from the stored form the way a restore is.
    if (!m_journal->WriteScratch(shown))
        return nullptr;
    const std::optional<ComponentRecord> record = m_journal->ReadScratch();
    if (!record)
        return nullptr;
    SchemeControl *copy = MakeControl(page, record->className);
    if (!copy)
        return nullptr;
    RecordMapper::Apply(*record, *copy);
    // The copy keeps the names but no links: unbound until it is bound or
    // the scheme is loaded again.
    SchemeWidgetLinks::ClearLinks(copy);
    // Offset 20 pixels right and down from the original.
    copy->move(copy->x() + 20, copy->y() + 20);
    page->FitCanvas();
    JournalAction(SchemeJournal::Duplicate, copy);
    return copy;
}

void TSchemeFrame::HotKey(int id)
{
    // IsShown decides visibility when it is set; otherwise isVisible does.
    const bool shown = IsShown ? IsShown() : isVisible();
    if (!shown || !Globals::AdjusterSessionFlag)
        return;
    // Ids 128, 129 and 130 run undo, redo and delete of the selected control.
    switch (id) {
    case 128:
        Undo();
        break;
    case 129:
        Redo();
        break;
    case 130:
        if (SelectedControl)
            DeleteWidget(SelectedControl.data());
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Files

void TSchemeFrame::AddPage(const QString &name)
{
    addPage(name);
}

QObject *TSchemeFrame::CreateControl(const QString &cls)
{
    // A loader callback: each control goes on the last page added, and with no pages Page(−1)
    // gives null and nothing is made.
    return MakeControl(Page(PageCount() - 1), cls);
}

void TSchemeFrame::ShowError(const QString &text, const QString &caption)
{
    if (ErrorBox)
        ErrorBox(text, caption);
}

void TSchemeFrame::SetActivePage(int index)
{
    // Blocked, so a load choosing its page doesn't reset undo or the selection.
    const QSignalBlocker block(RzPageControl_Scheme);
    RzPageControl_Scheme->setCurrentIndex(index);
}

SchemeLoader::Result TSchemeFrame::LoadScheme(const QString &indexPath)
{
    if (m_loading)
        return {}; // a load started from within a load's slices
    ResetUndo();
    BumpGeneration();
    // m_loading makes BuildPlan return an empty plan while the pages are half built.
    m_loading = true;
    // self is tested after every step that runs the event loop; if the frame was deleted
    // meanwhile, the function returns without touching members.
    const QPointer<TSchemeFrame> self(this);
    // The files are read off the GUI thread, which meanwhile keeps polling;
    // the controls are made on it a slice at a time, events served between.
    SchemeLoader::Parsed parsed = RunOffGui([indexPath] { return SchemeLoader::Parse(indexPath); });
    if (!self)
        return {};
    // Each page made keeps the file it could not be read from and the end of
    // its file that was not read, for the save.
    QStringList unreadFiles;
    QList<QByteArray> unreadTails;
    for (const SchemePage &page : parsed.document.pages) {
        unreadFiles << page.unreadFile;
        unreadTails << page.unreadTail;
    }
    SchemeLoader::Builder builder(std::move(parsed), *this);
    // The counts are clamped to int for QProgressBar.
    LoadProgress->setRange(0, int(std::min<std::size_t>(builder.Total(), INT_MAX)));
    LoadProgress->setValue(0);
    // Build returns true once done, working about LoadSliceMs per call. The bar appears only after
    // a slice ends without finishing, so a short load shows none.
    while (!builder.Build(LoadSliceMs)) {
        if (!LoadProgress->isVisible()) {
            LoadProgress->setGeometry(0, height() - LoadProgress->sizeHint().height(), width() / 3,
                                      LoadProgress->sizeHint().height());
            LoadProgress->show();
            LoadProgress->raise();
        }
        LoadProgress->setValue(int(std::min<std::size_t>(builder.Done(), INT_MAX)));
        // User input is excluded, so no click reaches the half-built pages, while other events
        // such as timers and painting are still served.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return {};
    }
    LoadProgress->hide();
    m_loading = false;
    // A second bump after the build makes any plan made during the load apply to nothing.
    BumpGeneration();
    for (int i = 0; i < PageCount(); ++i) {
        Page(i)->FitCanvas();
        // Pages and parsed pages are matched by index; a page past the parsed list gets no unread
        // properties.
        if (i < unreadFiles.size()) {
            Page(i)->setProperty(UnreadFileProperty, unreadFiles[i]);
            Page(i)->setProperty(UnreadTailProperty, unreadTails[i]);
        }
    }
    const int active = RzPageControl_Scheme->currentIndex();
    // Blocked, so showing the name doesn't write it back to the tab.
    const QSignalBlocker block(LEdit_NameTabSheet);
    LEdit_NameTabSheet->setEnabled(active >= 0);
    LEdit_NameTabSheet->setText(active >= 0 ? RzPageControl_Scheme->tabText(active) : QString());
    return builder.Outcome();
}

// Skips classes that are not widgets. The hint that Apply sets doesn't count as an edit: the
// record's as-read values are taken before Apply and settled after it.
void TSchemeFrame::RebindWidget(SchemeControl *control)
{
    const QString cls = className(control);
    const ClassSpec *info = SchemeClasses::Find(cls);
    if (!info || !info->isWidget)
        return;
    BumpGeneration();
    RunContext *run = RunContext::current();
    static const TLDispatcher noDevices;
    const TLDispatcher &dispatcher = run && run->PollDispatcher ? *run->PollDispatcher : noDevices;
    // The hint follows the binding: setting it is no edit of the record.
    const QStringList asRead = RecordMapper::AsRead(*control, cls, {QStringLiteral("Hint")});
    SchemeWidgetLinks::Apply(control, SchemeRebinder::Resolve(WidgetNames::FromControl(*control, cls), dispatcher));
    RecordMapper::Settle(*control, cls, asRead);
}

void TSchemeFrame::RebindAll()
{
    BumpGeneration();
    for (int i = 0; i < PageCount(); ++i)
        for (SchemeControl *c : Page(i)->Controls())
            RebindWidget(c);
}

// A snapshot of every page in tab order, with its controls in list order and its unread file and
// tail carried through for the save.
SchemeDocument TSchemeFrame::Document() const
{
    SchemeDocument doc;
    for (int i = 0; i < PageCount(); ++i) {
        SchemePage page;
        page.name = RzPageControl_Scheme->tabText(i);
        page.unreadFile = Page(i)->property(UnreadFileProperty).toString();
        page.unreadTail = Page(i)->property(UnreadTailProperty).toByteArray();
        for (SchemeControl *c : Page(i)->Controls())
            page.records.push_back(RecordMapper::Capture(*c, className(c)));
        doc.pages.push_back(std::move(page));
    }
    doc.activeIndex = RzPageControl_Scheme->currentIndex();
    return doc;
}

bool TSchemeFrame::SaveScheme(const QString &indexPath, QString *error)
{
    return SchemeFiles::Save(Document(), indexPath, error);
}

void TSchemeFrame::Button_SchemeSaveClick()
{
    EndSelection();
    const QString path = AskSavePath ? AskSavePath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    // A failure is logged with the path and shown in an error box; a success is silent.
    if (!SaveScheme(path, &error)) {
        AppLog::Write(QStringLiteral("scheme save: %1: %2").arg(path, error));
        ShowError(error, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")));
    }
}

// Clears every page, loads the file, then rebinds every widget by name.
void TSchemeFrame::LoadAndRebind(const QString &indexPath)
{
    ResetUndo();
    ClearPages();
    LoadScheme(indexPath);
    RebindAll();
}

void TSchemeFrame::Button_SchemeLoadClick()
{
    EndSelection();
    const QString path = AskLoadPath ? AskLoadPath() : QString();
    if (path.isEmpty())
        return;
    LoadAndRebind(path);
}

// ---------------------------------------------------------------------------
// Live update

void TSchemeFrame::TimerUpdateTimer()
{
    const bool shown = IsShown ? IsShown() : isVisible();
    // A scheme not shown keeps no connection to a device.
    if (!shown || PageCount() == 0)
        DropLinks();
    if (!shown || Globals::PollPauseFlag || Globals::ClosingFlag || PageCount() == 0)
        return;
    // When there are pages but no current tab, the first tab becomes current.
    if (RzPageControl_Scheme->currentIndex() < 0)
        RzPageControl_Scheme->setCurrentIndex(0);
    // The tick does no device work itself; it only sets the flag.
    Globals::SchemeCommandFlag = 1;
}

void TSchemeFrame::TimerBlinkTimer()
{
    // Stopped while the page is walked and restarted afterwards, so the next tick counts from the
    // end of this one.
    TimerBlink->stop();
    if (PageCount() > 0) {
        if (RzPageControl_Scheme->currentIndex() < 0)
            RzPageControl_Scheme->setCurrentIndex(0);
        // Only channel widgets that have a channel and are in state 0 blink.
        if (SchemeSheet *page = ActivePage())
            for (SchemeControl *c : page->Controls())
                if (auto *w = qobject_cast<TZAV_Channel1 *>(c); w && w->Channel && w->State == 0)
                    w->SetBlink();
    }
    TimerBlink->start();
}

namespace {

// A write of reg's list item at index; nothing when the list has no such
// item (never the "no value" -1 as 0xFFFF).
bool listWrite(Register *reg, int index, SchemeUpdate::Write &out, const SchemeUpdate::Connection &link)
{
    // out is filled only when true is returned. The register's own value is set before the words
    // are taken from it.
    const ValItem *item = reg ? reg->GetListItem(index) : nullptr;
    if (!item)
        return false;
    SchemeUpdate::SetRegisterValue(*reg, item->value);
    out.Link = link;
    out.Address = reg->REG_ID;
    out.Words = SchemeUpdate::WordsOf(*reg);
    return true;
}

bool valueWrite(Register *reg, int value, SchemeUpdate::Write &out, const SchemeUpdate::Connection &link)
{
    if (!reg)
        return false;
    // The value goes into the register before it is encoded. A text longer than 255 characters is
    // cut to its first 255, and the cut is logged.
    SchemeUpdate::SetRegisterValue(*reg, value);
    out.Link = link;
    out.Address = reg->REG_ID;
    bool truncated = false;
    out.Words = SchemeUpdate::WordsOf(*reg, &truncated);
    if (truncated)
        AppLog::Write(QStringLiteral("scheme: the text of register %1 is longer than 255 characters; its first 255 "
                                     "are written")
                          .arg(reg->REG_ID));
    return true;
}

// Whether the control holds an operator's setting that no update has written
// yet (set after the plan under way took the controls' changes). Every
// writable widget keeps what it writes (position, state, the fan's stop and
// start states) in the fields the reads show into.
bool changePending(const SchemeControl *c)
{
    if (auto *w = qobject_cast<const TZAV_Switch1 *>(c))
        return w->Changed;
    if (auto *w = qobject_cast<const TZAV_Switch2 *>(c))
        return w->Changed;
    if (auto *w = qobject_cast<const TZAV_Fan1 *>(c))
        return w->Command;
    if (auto *w = qobject_cast<const TZAV_Slider1 *>(c))
        return w->Changed;
    return false;
}

// Forgets the control's setting that no update has written yet.
void dropPending(SchemeControl *c)
{
    if (auto *w = qobject_cast<TZAV_Switch1 *>(c))
        w->Changed = false;
    else if (auto *w = qobject_cast<TZAV_Switch2 *>(c))
        w->Changed = false;
    else if (auto *w = qobject_cast<TZAV_Fan1 *>(c))
        w->Command = false;
    else if (auto *w = qobject_cast<TZAV_Slider1 *>(c))
        w->Changed = false;
}

} // namespace

// Bumping the session makes any plan in flight lose its writes through mayWrite, and every pending
// flag is cleared so no later plan writes them.
void TSchemeFrame::DropPendingSettings()
{
    ++m_controlSession;
    for (int i = 0; i < PageCount(); ++i)
        if (SchemeSheet *page = Page(i))
            for (SchemeControl *c : page->Controls())
                dropPending(c);
}

// Runs on the GUI thread. Pending writes are taken out of the controls here, with their flags
// cleared, so each is sent once. m_planControls holds the controls at the same index as
// job.Control, for ApplyPlan.
SchemeUpdate::Plan TSchemeFrame::BuildPlan()
{
    SchemeUpdate::Plan plan;
    if (m_loading)
        return plan; // the pages are half made and not yet bound
    plan.Generation = Generation();
    m_planPage = ActivePage();
    m_planControls.clear();
    SchemeSheet *page = m_planPage.data();
    RunContext *run = RunContext::current();
    if (!page || !run)
        return plan;
    const bool writes = Globals::OperatorControlFlag != 0;
    QHash<TLDevice *, SchemeUpdate::Connection> links;
    // One connection per device per plan; a repeated device reuses the first ConnectionOf result.
    auto linkOf = [&](TLDevice *device) {
        if (!device)
            return SchemeUpdate::Connection{};
        auto it = links.find(device);
        if (it == links.end())
            it = links.insert(device, SchemeUpdate::ConnectionOf(*run, device, Globals::SettingsFile));
        return it.value();
    };
    // An unbound read is marked unusable rather than left out, so each job keeps its read count
    // and positions.
    auto readOf = [&](Register *reg, TLDevice *device) {
        if (!reg || !device) {
            SchemeUpdate::Read none;
            none.Link.Usable = false;
            return none;
        }
        return SchemeUpdate::ReadOf(linkOf(device), *reg);
    };

    const std::vector<SchemeControl *> controls = page->Controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SchemeControl *c = controls[i];
        m_planControls.emplace_back(c);
        SchemeUpdate::Job job;
        // The control's index in the page list at plan time, resolved again through
        // m_planControls.
        job.Control = int(i);
        if (auto *w = qobject_cast<TZAV_Channel1 *>(c)) {
            // A channel's register is found in its device's description by the channel's register
            // address.
            TLDevice *device = w->Channel ? w->Channel->GetDevice() : nullptr;
            const DDevice *desc = device ? device->GetDescriptionModel() : nullptr;
            Register *reg = desc ? desc->FindRegisterByRegId(w->Channel->RegisterAddress) : nullptr;
            job.Reads.push_back(readOf(reg, device));
        } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c)) {
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Switch1 *>(c)) {
            // With operator control, the flag is cleared whether or not a write results, so a
            // widget without a device drops its setting.
            if (writes && w->Changed) {
                w->Changed = false;
                if (w->Device)
                    job.HasWrite = listWrite(w->Reg, w->State, job.Out, linkOf(w->Reg ? w->Reg->BoundDevice : nullptr));
            }
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Switch2 *>(c)) {
            if (writes && w->Changed) {
                w->Changed = false;
                if (w->Device)
                    job.HasWrite = listWrite(w->Reg, w->State, job.Out, linkOf(w->Reg ? w->Reg->BoundDevice : nullptr));
            }
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Led1 *>(c)) {
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Led2 *>(c)) {
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Led3 *>(c)) {
            job.Reads.push_back(readOf(w->Reg, w->Reg ? w->Reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Fan1 *>(c)) {
            if (writes && w->Command) {
                w->Command = false;
                // PressedButton 0 is stop and 1 is start; any other value writes nothing.
                if (w->Device && (w->PressedButton == 0 || w->PressedButton == 1)) {
                    Register *reg = w->PressedButton == 0 ? w->RegStop : w->RegStart;
                    const int state = w->PressedButton == 0 ? w->StateStop : w->StateStart;
                    if (reg) {
                        // -2 first: the command never depends on the last value.
                        reg->SetValue(-2);
                        // Writes list item 1 when the pressed button's shown state is 0, and item
                        // 0 otherwise.
                        job.HasWrite = listWrite(reg, state == 0 ? 1 : 0, job.Out, linkOf(reg->BoundDevice));
                    }
                }
            }
            // All three registers are always read, in state, stop, start order, and ApplyPlan
            // reads the results in that order.
            for (Register *reg : {w->RegState, w->RegStop, w->RegStart})
                job.Reads.push_back(readOf(reg, reg ? reg->BoundDevice : nullptr));
        } else if (auto *w = qobject_cast<TZAV_Slider1 *>(c)) {
            if (writes && w->Changed) {
                w->Changed = false;
                // A single register serves both ways; otherwise writes go to RegWrite and reads
                // come from RegRead.
                Register *reg = w->Reg ? w->Reg : w->RegWrite;
                if (w->Device && reg)
                    job.HasWrite = valueWrite(reg, w->Pos(), job.Out, linkOf(reg->BoundDevice));
            }
            Register *reg = w->Reg ? w->Reg : w->RegRead;
            job.Reads.push_back(readOf(reg, reg ? reg->BoundDevice : nullptr));
        } else {
            continue; // pictures, shapes and labels
        }
        plan.Jobs.push_back(std::move(job));
    }
    return plan;
}

void TSchemeFrame::ApplyPlan(const SchemeUpdate::Plan &plan)
{
    // A page deleted or cleared, a load, a rebinding or a new network since
    // the plan was made: its results belong to nothing that is shown.
    if (plan.Generation != Generation() || !m_planPage)
        return;
    for (const SchemeUpdate::Job &job : plan.Jobs) {
        // A job whose index is outside the saved controls is skipped.
        if (job.Control < 0 || job.Control >= int(m_planControls.size()))
            continue;
        SchemeControl *c = m_planControls[std::size_t(job.Control)].data();
        // Controls after a stop keep what they show.
        if (!c || job.Reads.empty() || job.Reads.front().Result == SchemeUpdate::NotRun)
            continue;
        // The operator set the control while its read was on the line: the
        // read is older than that setting, and showing it would also make it
        // the value the next update writes (a failed read's -1 as 65535, a
        // value cut to the slider's range in place of the operator's). The
        // control keeps the operator's setting; the next update writes it
        // first and then reads the device back.
        if (changePending(c))
            continue;
        // Each read decoded by its register; nothing when it failed.
        auto decoded = [](const SchemeUpdate::Read &read, Register *reg, RegValue &rv) {
            if (read.Result != SchemeUpdate::Done || !reg)
                return false;
            rv.Regs = read.Regs;
            DecodeRegisterValue(*reg, rv);
            return rv.HasValue;
        };
        const SchemeUpdate::Read &r0 = job.Reads.front();
        RegValue rv;
        if (auto *w = qobject_cast<TZAV_Channel1 *>(c)) {
            bool ok = false;
            if (r0.Result == SchemeUpdate::Done && w->Channel) {
                rv.Regs = r0.Regs;
                ok = DecodeChannelValue(*w->Channel, rv);
            }
            // A decoded fault shows state 0 and a good value state 1. A failed read or decode
            // shows −1 with empty text.
            if (ok)
                w->SetValue(rv.ValueText, rv.Fault ? 0 : 1);
            else
                w->SetValue(QString(), -1);
        } else if (auto *w = qobject_cast<TZAV_Sensor1 *>(c)) {
            // A sensor also shows the text of a fault that the decoder reports, in state 1.
            if (decoded(r0, w->Reg, rv) || (r0.Result == SchemeUpdate::Done && w->Reg && rv.Fault))
                w->SetValue(rv.ValueText, 1);
            else
                w->SetValue(QString(), -1);
        } else if (auto *w = qobject_cast<TZAV_Switch1 *>(c)) {
            // Any positive value is on (1); zero or a negative value is off (0).
            w->SetState(decoded(r0, w->Reg, rv) ? (rv.Value > 0 ? 1 : 0) : -1);
        } else if (auto *w = qobject_cast<TZAV_Led1 *>(c)) {
            w->SetState(decoded(r0, w->Reg, rv) ? (rv.Value > 0 ? 1 : 0) : -1);
        } else if (auto *w = qobject_cast<TZAV_Led2 *>(c)) {
            w->SetState(decoded(r0, w->Reg, rv) ? (rv.Value > 0 ? 1 : 0) : -1);
        } else if (auto *w = qobject_cast<SchemeListPanel *>(c)) {
            // The value is mapped to its index in the register's list.
            w->SetState(decoded(r0, w->Reg, rv) ? w->Reg->IndexOfListValue(truncToInt(rv.Value)) : -1);
        } else if (auto *w = qobject_cast<TZAV_Fan1 *>(c)) {
            Register *regs[3] = {w->RegState, w->RegStop, w->RegStart};
            int states[3];
            // BuildPlan gives a fan three reads, one per register, in the same order as regs.
            for (int k = 0; k < 3 && k < int(job.Reads.size()); ++k) {
                RegValue v;
                states[k] = decoded(job.Reads[std::size_t(k)], regs[k], v) ? regs[k]->IndexOfListValue(truncToInt(v.Value))
                                                                             : -1;
            }
            w->SetStateState(states[0]);
            w->SetStateStop(states[1]);
            w->SetStateStart(states[2]);
        } else if (auto *w = qobject_cast<TZAV_Slider1 *>(c)) {
            // The same register BuildPlan read from: the single one, or otherwise RegRead.
            Register *reg = w->Reg ? w->Reg : w->RegRead;
            w->SetPos(decoded(r0, reg, rv) ? truncToInt(rv.Value) : -1);
        }
    }
}

void TSchemeFrame::DropLinks()
{
    // m_linkCount, kept by UpdateActivePage, skips the lock when there is nothing to close.
    if (m_linkCount.load() == 0)
        return;
    // Closing a connection never waits; the lock is only tried.
    std::unique_lock<std::mutex> lock(m_linksLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // While an update holds the lock, the drop is deferred; UpdateActivePage's scope guard
        // clears the links when it ends.
        m_dropLinks = true;
        return;
    }
    m_links.Clear();
    m_linkCount = 0;
}

// Runs off the GUI thread and holds m_linksLock for the whole update. Work on the GUI thread goes
// through BlockingGuiCall, which this thread waits on.
void TSchemeFrame::UpdateActivePage()
{
    std::unique_lock<std::mutex> lock(m_linksLock);
    // On every exit, a deferred drop is carried out and the link count is published for DropLinks.
    const auto keepLinks = qScopeGuard([this] {
        if (m_dropLinks.exchange(false))
            m_links.Clear();
        m_linkCount = m_links.Count();
    });
    auto stop = [] { return Globals::PollPauseFlag != 0 || Globals::ClosingFlag != 0; };
    if (stop())
        return;
    SchemeUpdate::Plan plan;
    quint64 session = 0;
    // If the GUI call doesn't run, the update ends here.
    if (!BlockingGuiCall(this, [this, &plan, &session] {
            plan = BuildPlan();
            // The session is read together with the plan, so the writes can be checked against the
            // control session when they are sent.
            session = m_controlSession;
        }))
        return;
    if (plan.Jobs.empty()) {
        m_links.Clear(); // nothing on the page reads a device
        return;
    }
    // The operator's writes go out only while the control they were made
    // in lasts: once it ends, none reaches a device.
    auto mayWrite = [this, session] { return Globals::OperatorControlFlag != 0 && m_controlSession == session; };
    // Run does the reads and writes over m_links and checks stop and mayWrite as it goes.
    SchemeUpdate::Run(plan, stop, mayWrite, &m_links);
    // Nothing is handed back while the program is closing.
    if (Globals::ClosingFlag)
        return;
    // One hand-back for the page; the GUI thread drops it when the page or
    // its links changed meanwhile.
    BlockingGuiCall(this, [this, &plan] { ApplyPlan(plan); });
}
