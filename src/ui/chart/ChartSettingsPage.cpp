/*
 * Builds one chart settings page for a level (network, domain, device or channel) and ties its
 * controls to the main chart and the settings file. Fill loads a node's stored values into the
 * controls while Filling is 1, so the handlers it triggers touch the chart but store nothing.
 * After that, each handler applies its change to the MainChart and SeriesBuilder given by
 * SetChart. It also stores the change under the ini section for the level and object id. Without
 * SetChart the values are only stored. The line group with colour, style and width exists only on
 * the channel page.
 */
#include "ChartSettingsPage.h"

#include "ChartThemes.h"
#include "MainChart.h"
#include "SeriesBuilder.h"

#include "Globals.h"
#include "IniFile.h"
#include "LanguageApply.h"
#include "MessageBoxes.h"
#include "NumberField.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("ChartSettingsPage");

QIcon colourIcon(const QColor &c)
{
    QPixmap pm(16, 12);
    pm.fill(c);
    return QIcon(pm);
}

// A sample line of the pen style (the style combo draws no text).
QIcon styleIcon(int stored)
{
    QPixmap pm(60, 12);
    pm.fill(Qt::white);
    QPainter p(&pm);
    // stored is the settings index 0 to 4, which ChartSettings::PenStyle turns into a Qt pen
    // style, so the icon shows what the index draws.
    p.setPen(QPen(Qt::black, 1, Qt::PenStyle(ChartSettings::PenStyle(stored))));
    p.drawLine(5, 6, 55, 6);
    return QIcon(pm);
}

} // namespace

ChartSettingsPage::ChartSettingsPage(ChartSettings::Level level, QWidget *parent)
    : QWidget(parent), m_level(level)
{
    setObjectName(QStringLiteral("ChartSettingsPage"));
    setProperty("langSection", kSection);
    // Message is a replaceable callback for notices; by default it shows a plain box over the
    // page.
    Message = [this](const QString &text) { ShowMessageBox(this, QMessageBox::NoIcon, QString(), text); };

    auto *outer = new QVBoxLayout(this);
    RzPanelGraph = new QFrame(this);
    RzPanelGraph->setObjectName(QStringLiteral("RzPanelGraph"));
    outer->addWidget(RzPanelGraph);
    outer->addStretch();
    auto *layout = new QVBoxLayout(RzPanelGraph);

    auto *scale = new QGroupBox(QStringLiteral("Масштаб по вертикали"), RzPanelGraph);
    scale->setObjectName(QStringLiteral("GroupScale"));
    auto *scaleForm = new QFormLayout(scale);
    // Both bounds start disabled and are editable only while automatic scaling is off, which
    // ChartBoardAutoClick enforces.
    auto bound = [&](const char *name, const char *caption) {
        auto *e = new RealField(scale);
        e->setObjectName(QString::fromLatin1(name));
        e->setDecimals(2);
        e->setRange(-1e9, 1e9);
        e->setEnabled(false);
        auto *l = new QLabel(QString::fromUtf8(caption), scale);
        l->setObjectName(QStringLiteral("Label") + QString::fromLatin1(name));
        l->setBuddy(e);
        scaleForm->addRow(l, e);
        return e;
    };
    ChartBoardLow = bound("ChartBoardLow", "Нижняя граница");
    ChartBoardHigh = bound("ChartBoardHigh", "Верхняя граница");
    ChartBoardAuto = new QCheckBox(QStringLiteral("Автомасштабирование"), scale);
    ChartBoardAuto->setObjectName(QStringLiteral("ChartBoardAuto"));
    // Checked by default, so a fresh page scales automatically until Fill reads otherwise.
    ChartBoardAuto->setChecked(true);
    scaleForm->addRow(ChartBoardAuto);
    layout->addWidget(scale);

    auto *extra = new QGroupBox(QStringLiteral("Дополнительно"), RzPanelGraph);
    extra->setObjectName(QStringLiteral("GroupExtra"));
    auto *extraForm = new QFormLayout(extra);
    ComboBoxTheme = new QComboBox(extra);
    ComboBoxTheme->setObjectName(QStringLiteral("ComboBoxTheme"));
    auto *themeLabel = new QLabel(QStringLiteral("Тема"), extra);
    themeLabel->setObjectName(QStringLiteral("LabelTheme"));
    extraForm->addRow(themeLabel, ComboBoxTheme);
    CheckBox3D = new QCheckBox(QStringLiteral("3D"), extra);
    CheckBox3D->setObjectName(QStringLiteral("CheckBox3D"));
    CheckBoxMarker = new QCheckBox(QStringLiteral("Маркеры"), extra);
    CheckBoxMarker->setObjectName(QStringLiteral("CheckBoxMarker"));
    CheckBoxPoints = new QCheckBox(QStringLiteral("Точки"), extra);
    CheckBoxPoints->setObjectName(QStringLiteral("CheckBoxPoints"));
    extraForm->addRow(CheckBox3D);
    extraForm->addRow(CheckBoxMarker);
    extraForm->addRow(CheckBoxPoints);
    layout->addWidget(extra);

    // The line group's widgets are created only here. On the other levels cbColorChartCh,
    // ComboBoxStyle, WidthLineChartCh and LabelWidth are not created, and every use of them sits
    // behind channel(), which is null there.
    if (level == ChartSettings::Channel) {
        auto *style = new QGroupBox(QStringLiteral("Линия"), RzPanelGraph);
        style->setObjectName(QStringLiteral("GroupLine"));
        auto *styleForm = new QFormLayout(style);
        cbColorChartCh = new QComboBox(style);
        cbColorChartCh->setObjectName(QStringLiteral("cbColorChartCh"));
        for (const char *name : {"black", "maroon", "green", "olive", "navy", "purple", "teal", "gray", "silver",
                                 "red", "lime", "yellow", "blue", "fuchsia", "aqua", "white"}) {
            const QColor c(QString::fromLatin1(name));
            // The item data is the colour in the stored form from RgbToColour. setColourBox looks
            // up this same form and colourOfBox returns it.
            cbColorChartCh->addItem(colourIcon(c), QString::fromLatin1(name),
                                    ChartSettings::RgbToColour(c.rgb()));
        }
        auto *colourLabel = new QLabel(QStringLiteral("Цвет"), style);
        colourLabel->setObjectName(QStringLiteral("LabelColour"));
        styleForm->addRow(colourLabel, cbColorChartCh);
        ComboBoxStyle = new QComboBox(style);
        ComboBoxStyle->setObjectName(QStringLiteral("ComboBoxStyle"));
        ComboBoxStyle->setIconSize(QSize(60, 12));
        for (int i = 0; i < 5; ++i)
            ComboBoxStyle->addItem(styleIcon(i), QString());
        auto *styleLabel = new QLabel(QStringLiteral("Стиль"), style);
        styleLabel->setObjectName(QStringLiteral("LabelStyle"));
        styleForm->addRow(styleLabel, ComboBoxStyle);
        WidthLineChartCh = new QSlider(Qt::Horizontal, style);
        WidthLineChartCh->setObjectName(QStringLiteral("WidthLineChartCh"));
        WidthLineChartCh->setRange(1, 10);
        // Width 2 until Fill reads the stored one.
        WidthLineChartCh->setValue(2);
        LabelWidth = new QLabel(QStringLiteral("2"), style);
        LabelWidth->setObjectName(QStringLiteral("LabelWidth"));
        LabelWidth->setProperty("keepText", true);
        auto *row = new QHBoxLayout;
        row->addWidget(WidthLineChartCh);
        row->addWidget(LabelWidth);
        auto *widthLabel = new QLabel(QStringLiteral("Толщина"), style);
        widthLabel->setObjectName(QStringLiteral("LabelLineWidth"));
        styleForm->addRow(widthLabel, row);
        layout->addWidget(style);
        connect(cbColorChartCh, &QComboBox::currentIndexChanged, this, [this] { cbColorChartChChange(); });
        connect(ComboBoxStyle, &QComboBox::currentIndexChanged, this, [this] { ComboBoxStyleChange(); });
        connect(WidthLineChartCh, &QSlider::valueChanged, this, [this] { WidthLineChartChChange(); });
    }

    // The check boxes use clicked rather than toggled, so setChecked in Fill does not call their
    // handlers. Fill calls the ones it needs itself.
    connect(ChartBoardAuto, &QCheckBox::clicked, this, [this] { ChartBoardAutoClick(); });
    connect(ChartBoardHigh, &RealField::valueChanged, this, [this] { ChartBoardHighChange(); });
    connect(ChartBoardLow, &RealField::valueChanged, this, [this] { ChartBoardLowChange(); });
    connect(ComboBoxTheme, &QComboBox::currentIndexChanged, this, [this] { ComboBoxThemeChange(); });
    connect(CheckBox3D, &QCheckBox::clicked, this, [this] { CheckBox3DClick(); });
    connect(CheckBoxMarker, &QCheckBox::clicked, this, [this] { CheckBoxMarkerClick(); });
    connect(CheckBoxPoints, &QCheckBox::clicked, this, [this] { CheckBoxPointsClick(); });
    ::ApplyLanguage(this);
}

ChartSettingsPage::~ChartSettingsPage() = default;

void ChartSettingsPage::SetChart(MainChart *chart)
{
    m_chart = chart;
    // The builder is bound to the chart, and a null chart drops it. Every handler then skips the
    // chart and builder steps.
    m_builder = chart ? std::make_unique<SeriesBuilder>(*chart) : nullptr;
}

void ChartSettingsPage::Forget()
{
    m_node = nullptr;
    // Also clears the builder's object for this level.
    if (m_builder)
        m_builder->SetObject(m_level, nullptr);
}

int ChartSettingsPage::ObjectId() const
{
    if (!m_node)
        return 0;
    // The network level has a single section with id 0. A missing domain, device or channel also
    // gives 0.
    switch (m_level) {
    case ChartSettings::Net:
        return 0;
    case ChartSettings::Domain:
        return m_node->Domain() ? m_node->Domain()->DOMAIN_IDX : 0;
    case ChartSettings::Device:
        return m_node->Device() ? m_node->Device()->DEVICE_IDX : 0;
    case ChartSettings::Channel:
        return m_node->Channel() ? m_node->Channel()->CHANNEL_ID : 0;
    }
    return 0;
}

QString ChartSettingsPage::section() const
{
    return ChartSettings::Section(m_level, ObjectId());
}

TLChannel *ChartSettingsPage::channel() const
{
    return m_level == ChartSettings::Channel && m_node ? m_node->Channel() : nullptr;
}

void ChartSettingsPage::store(const QString &key, const QString &value)
{
    // Each store opens the settings file anew and writes one key under the current node's section.
    IniFile ini(Globals::SettingsFile);
    ini.writeString(section(), key, value);
}

void ChartSettingsPage::setColourBox(qint64 colour)
{
    // Looks up the stored colour among the items' data.
    int index = cbColorChartCh->findData(colour);
    if (index < 0) {
        // A colour of its own (or a system colour) gets an item of its own.
        const QColor c = QColor::fromRgb(ChartSettings::ColourToRgb(colour));
        cbColorChartCh->addItem(colourIcon(c), c.name(), colour);
        index = cbColorChartCh->count() - 1;
    }
    cbColorChartCh->setCurrentIndex(index);
}

qint64 ChartSettingsPage::colourOfBox() const
{
    return cbColorChartCh->currentData().toLongLong();
}

void ChartSettingsPage::Fill(TreeNode *node)
{
    m_node = node;
    ::ApplyLanguage(this);
    // Filling stays 1 until the controls hold the stored values. Handlers fired meanwhile apply to
    // the chart but store nothing.
    Filling = 1;
    if (m_builder)
        m_builder->SetObject(m_level, node);
    const IniFile ini(Globals::SettingsFile);
    const ChartSettings::Values v = ChartSettings::Read(ini, m_level, ObjectId());
    {
        // Refilled with signals blocked, so clearing and adding names does not run
        // ComboBoxThemeChange for the indices it passes through.
        const QSignalBlocker block(ComboBoxTheme);
        ComboBoxTheme->clear();
        ComboBoxTheme->addItems(ChartThemes::Names());
    }
    // These setValue calls reach ChartBoardLowChange and ChartBoardHighChange, which may move the
    // chart's axis but do not store while filling.
    ChartBoardLow->setValue(v.Low);
    ChartBoardHigh->setValue(v.High);
    ChartBoardAuto->setChecked(v.Auto);
    CheckBox3D->setChecked(v.ThreeD);
    {
        // A stored theme outside the list reads as the default.
        const QSignalBlocker block(ComboBoxTheme);
        // Example: a stored theme of 12 with ten names in the list reads as 0.
        ComboBoxTheme->setCurrentIndex(v.Theme >= 0 && v.Theme < ComboBoxTheme->count() ? v.Theme : 0);
    }
    CheckBoxMarker->setChecked(v.Marker);
    CheckBoxPoints->setChecked(v.Points);
    // Only the channel page reads the line style, from that channel's own entry.
    if (TLChannel *c = channel()) {
        const ChartSettings::SeriesStyle st = ChartSettings::ReadStyle(ini, c->CHANNEL_ID);
        setColourBox(st.Colour);
        WidthLineChartCh->setValue(st.Width);
        LabelWidth->setText(QString::number(WidthLineChartCh->value()));
        ComboBoxStyle->setCurrentIndex(st.Style >= 0 && st.Style < ComboBoxStyle->count() ? st.Style : 0);
    }
    // Applies the theme, 3D, markers and points to the chart in one go. Filling is still 1, so
    // nothing is stored.
    ComboBoxThemeChange();
    Filling = 0;
    // Called after Filling is cleared. Like a user click, it enables the bounds, sets the axis
    // mode and writes ChartAxesYAuto back.
    ChartBoardAutoClick();
    if (m_builder)
        m_builder->SetupChartAxes();
}

void ChartSettingsPage::ChartBoardAutoClick()
{
    // The channel page leaves the scale alone while it fills.
    if (Filling && m_level == ChartSettings::Channel)
        return;
    const bool automatic = ChartBoardAuto->isChecked();
    ChartBoardHigh->setEnabled(!automatic);
    ChartBoardLow->setEnabled(!automatic);
    if (m_chart) {
        if (automatic) {
            m_chart->SetLeftAutomatic(true);
        } else {
            m_chart->SetLeftAutomatic(false);
            const double low = ChartBoardLow->value(), high = ChartBoardHigh->value();
            // Equal bounds are refused too: low 10 and high 10 bring the message, and the chart
            // falls back to DefaultLow and DefaultHigh.
            if (!(high > low)) {
                Message(LangText(ChartSettings::FrameClass(m_level), QStringLiteral("MsgUpperLessBottom"),
                                 QStringLiteral("Верхняя граница графика меньше нижней. Используем значения по умолчанию")));
                m_chart->SetLeftMinimum(ChartSettings::DefaultLow);
                m_chart->SetLeftMaximum(ChartSettings::DefaultHigh);
            } else if (ChartSettings::MaximumFirst(low, m_chart->LeftMaximum())) {
                m_chart->SetLeftMaximum(high);
                m_chart->SetLeftMinimum(low);
            } else {
                m_chart->SetLeftMinimum(low);
                m_chart->SetLeftMaximum(high);
            }
        }
    } else if (!automatic && !(ChartBoardHigh->value() > ChartBoardLow->value())) {
        Message(LangText(ChartSettings::FrameClass(m_level), QStringLiteral("MsgUpperLessBottom"),
                         QStringLiteral("Верхняя граница графика меньше нижней. Используем значения по умолчанию")));
    }
    // The mode is stored even when the bounds were refused. The bounds themselves are stored by
    // their own handlers.
    if (!Filling)
        store(QStringLiteral("ChartAxesYAuto"), automatic ? QStringLiteral("1") : QStringLiteral("0"));
}

void ChartSettingsPage::ChartBoardHighChange()
{
    const double v = ChartBoardHigh->value();
    if (m_chart) {
        // A high bound that AcceptHigh refuses against the chart's current minimum is neither
        // applied nor stored. Without a chart, every value is stored.
        if (!ChartSettings::AcceptHigh(v, m_chart->LeftMinimum()))
            return;
        // In automatic mode the value is kept in the field, but the axis goes on scaling itself.
        if (!ChartBoardAuto->isChecked())
            m_chart->SetLeftMaximum(v);
    }
    if (Filling)
        return;
    store(QStringLiteral("ChartAxesYMax"), QString::number(v, 'g', 15));
    // On the domain page the builder sets up the axes again after each stored bound.
    if (m_level == ChartSettings::Domain && m_builder)
        m_builder->SetupChartAxes();
}

void ChartSettingsPage::ChartBoardLowChange()
{
    const double v = ChartBoardLow->value();
    if (m_chart) {
        // The same as the high bound, checked against the chart's current maximum.
        if (!ChartSettings::AcceptLow(v, m_chart->LeftMaximum()))
            return;
        if (!ChartBoardAuto->isChecked())
            m_chart->SetLeftMinimum(v);
    }
    if (Filling)
        return;
    store(QStringLiteral("ChartAxesYMin"), QString::number(v, 'g', 15));
    if (m_level == ChartSettings::Domain && m_builder)
        m_builder->SetupChartAxes();
}

void ChartSettingsPage::ComboBoxThemeChange()
{
    if (m_chart) {
        // A theme resets the series' looks, so the marker and point choices go to the builder
        // again and the chart is rebuilt after it.
        m_chart->ApplyTheme(ComboBoxTheme->currentIndex(), CheckBox3D->isChecked());
        if (m_builder) {
            m_builder->SetLooks(CheckBoxMarker->isChecked(), CheckBoxPoints->isChecked());
            m_builder->RefreshChart();
        }
    }
    // Stored under the level's own theme key.
    if (!Filling)
        store(ChartSettings::ThemeKey(m_level), QString::number(ComboBoxTheme->currentIndex()));
}

void ChartSettingsPage::CheckBox3DClick()
{
    // Keeps the chart's current theme entry and changes only the 3D flag.
    if (m_chart)
        m_chart->ApplyTheme(m_chart->ThemeEntry(), CheckBox3D->isChecked());
    if (!Filling)
        store(ChartSettings::ThreeDKey(m_level), CheckBox3D->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void ChartSettingsPage::CheckBoxMarkerClick()
{
    // Skipped entirely while filling. Fill hands the markers to the builder through
    // ComboBoxThemeChange.
    if (Filling)
        return;
    if (m_chart)
        m_chart->SetMarks(CheckBoxMarker->isChecked());
    if (m_builder)
        m_builder->SetLooks(CheckBoxMarker->isChecked(), CheckBoxPoints->isChecked());
    store(ChartSettings::MarkerKey(m_level), CheckBoxMarker->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void ChartSettingsPage::CheckBoxPointsClick()
{
    // Skipped while filling for the same reason as the markers.
    if (Filling)
        return;
    if (m_chart)
        m_chart->SetPoints(CheckBoxPoints->isChecked());
    if (m_builder)
        m_builder->SetLooks(CheckBoxMarker->isChecked(), CheckBoxPoints->isChecked());
    store(ChartSettings::PointsKey(m_level), CheckBoxPoints->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

// The style handlers act on the channel's own series, never on whatever
// series comes first; a series that is not on the chart keeps its style
// until it is drawn, and the setting is stored either way.
void ChartSettingsPage::cbColorChartChChange()
{
    TLChannel *c = channel();
    // Does nothing while filling, or on the other pages, where channel() is null.
    if (Filling || !c)
        return;
    IniFile ini(Globals::SettingsFile);
    ini.writeString(section(), QStringLiteral("ColorChartCh"), QString::number(colourOfBox()));
    if (m_chart && m_chart->IsShown(c))
        m_chart->ApplyStyle(c, ChartSettings::ReadStyle(ini, c->CHANNEL_ID));
}

void ChartSettingsPage::ComboBoxStyleChange()
{
    TLChannel *c = channel();
    if (Filling || !c)
        return;
    IniFile ini(Globals::SettingsFile);
    // The settings index 0 to 4 is stored, not the Qt pen style.
    ini.writeInteger(section(), QStringLiteral("StyleLineChartCh"), ComboBoxStyle->currentIndex());
    if (m_chart && m_chart->IsShown(c))
        m_chart->ApplyStyle(c, ChartSettings::ReadStyle(ini, c->CHANNEL_ID));
}

void ChartSettingsPage::WidthLineChartChChange()
{
    TLChannel *c = channel();
    if (Filling || !c)
        return;
    // The label follows the slider here. Fill sets it itself because this handler returns while
    // filling.
    LabelWidth->setText(QString::number(WidthLineChartCh->value()));
    IniFile ini(Globals::SettingsFile);
    ini.writeInteger(section(), QStringLiteral("WidthLineChartCh"), WidthLineChartCh->value());
    if (m_chart && m_chart->IsShown(c))
        m_chart->ApplyStyle(c, ChartSettings::ReadStyle(ini, c->CHANNEL_ID));
}
