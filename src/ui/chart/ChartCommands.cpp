/*
 * Owns the main window's MainChart on DBChartMain and serves the three chart menu commands. The
 * chart editor is one non-modal dialog at a time, tracked by the guarded pointer ChartEditor1. Its
 * controls change the live chart at once. When it finishes, ChartEditor1Close writes the chart's
 * looks to the SetChart file of the selected tree node through ChartFiles. Preview and print both
 * draw through PrintChart, which renders the chart view onto the printer page.
 */
#include "ChartCommands.h"

#include "ChartSettingsPage.h"
#include "ChartThemes.h"
#include "MainChart.h"
#include "NumberField.h"
#include "ScreenFit.h"

#include "AppLog.h"
#include "Globals.h"
#include "TZAV_MAIN.h"
#include "chart/ChartFiles.h"
#include "model/RunContext.h"
#include "model/TLChannel.h"
#include "model/TLDevice.h"
#include "model/TLDomain.h"
#include "model/TreeNode.h"

#include <QAction>
#include <QCheckBox>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QValueAxis>

namespace {
const QString kMain = QStringLiteral("TZAV_MAIN");
const QString kEditor = QStringLiteral("ChartEditor");
}

ChartCommands::ChartCommands(TZAV_MAIN &window) : QObject(&window), w(window)
{
    m_chart = new MainChart(w.DBChartMain, this);
    connect(w.NChartSetting, &QAction::triggered, this, &ChartCommands::NChartSettingClick);
    connect(w.NChartPreview, &QAction::triggered, this, &ChartCommands::NChartPreviewClick);
    connect(w.NChartPrint, &QAction::triggered, this, &ChartCommands::NChartPrintClick);
}

ChartCommands::~ChartCommands() = default;

void ChartCommands::ReleaseSeries()
{
    m_chart->ReleaseAll();
}

QString ChartCommands::SettingsFileOfSelection() const
{
    const TreeNode *node = w.SelectedNode();
    if (!node)
        return QString();
    // Ids not found for the level stay 0, and levels other than 1 to 3 pass all zeros. An empty
    // FileName means the node has no file. Example: channel 7 of device 3 in domain 2 asks
    // FileName(3, 2, 3, 7).
    int domain = 0, device = 0, channel = 0;
    const int level = node->Level();
    if (level == 1 && node->Domain()) {
        domain = node->Domain()->DOMAIN_IDX;
    } else if (level == 2 && node->Device()) {
        device = node->Device()->DEVICE_IDX;
        domain = node->Device()->GetDomain() ? node->Device()->GetDomain()->DOMAIN_IDX : 0;
    } else if (level == 3 && node->Channel() && node->Channel()->GetDevice()) {
        const TLDevice *d = node->Channel()->GetDevice();
        channel = node->Channel()->CHANNEL_ID;
        device = d->DEVICE_IDX;
        domain = d->GetDomain() ? d->GetDomain()->DOMAIN_IDX : 0;
    }
    const QString name = ChartFiles::FileName(level, domain, device, channel);
    return name.isEmpty() ? QString() : Globals::SetChartDir + name;
}

void ChartCommands::NChartSettingClick()
{
    // An editor that is already open is brought to the front instead of a second one opening. The
    // guarded pointer turns null once the dialog, deleted on close, is gone.
    if (ChartEditor1)
        return ChartEditor1->raise();
    auto *dialog = new QDialog(&w);
    dialog->setObjectName(QStringLiteral("ChartEditor1"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(LangText(kMain, QStringLiteral("ChartEditorTitle"), QStringLiteral("Настройка графика")));
    WidenForTitle(dialog);
    auto *form = new QFormLayout(dialog);
    QChart *chart = m_chart->Chart();

    auto *theme = new QComboBox(dialog);
    theme->setObjectName(QStringLiteral("EditorTheme"));
    theme->addItems(ChartThemes::Names());
    theme->setCurrentIndex(m_chart->ThemeEntry());
    form->addRow(LangText(kEditor, QStringLiteral("Theme"), QStringLiteral("Тема")), theme);
    auto *legend = new QCheckBox(dialog);
    legend->setObjectName(QStringLiteral("EditorLegend"));
    legend->setChecked(chart->legend()->isVisible());
    form->addRow(LangText(kEditor, QStringLiteral("Legend"), QStringLiteral("Легенда")), legend);

    // The series to style: the chart's series by title.
    auto *series = new QComboBox(dialog);
    series->setObjectName(QStringLiteral("EditorSeries"));
    // Each item keeps its series as a QObject pointer in the item data, which current reads back
    // below.
    for (QAbstractSeries *s : chart->series())
        series->addItem(s->name(), QVariant::fromValue(static_cast<QObject *>(s)));
    form->addRow(LangText(kEditor, QStringLiteral("Series"), QStringLiteral("Ряд")), series);
    auto *colour = new QComboBox(dialog);
    colour->setObjectName(QStringLiteral("EditorColour"));
    for (const char *name : {"black", "maroon", "green", "olive", "navy", "purple", "teal", "gray", "red", "lime",
                             "yellow", "blue", "fuchsia", "aqua"})
        colour->addItem(QString::fromLatin1(name), QColor(QString::fromLatin1(name)));
    form->addRow(LangText(kEditor, QStringLiteral("Colour"), QStringLiteral("Цвет")), colour);
    auto *width = new IntField(dialog);
    width->setObjectName(QStringLiteral("EditorWidth"));
    width->setRange(1, 10);
    form->addRow(LangText(kEditor, QStringLiteral("Width"), QStringLiteral("Толщина")), width);
    auto *style = new QComboBox(dialog);
    style->setObjectName(QStringLiteral("EditorStyle"));
    // Items carry the Qt pen style numbers 1 to 5 (SolidLine to DashDotDotLine) as data, so an
    // item's index is its style minus one.
    for (int i = 1; i <= 5; ++i)
        style->addItem(QString::number(i), i);
    form->addRow(LangText(kEditor, QStringLiteral("Style"), QStringLiteral("Стиль")), style);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    // Yields null when the selected series is not a line series or nothing is selected. A null
    // series disables the pen fields.
    auto current = [series]() -> QLineSeries * {
        return qobject_cast<QLineSeries *>(series->currentData().value<QObject *>());
    };
    auto showSeries = [=] {
        QLineSeries *s = current();
        for (QWidget *e : std::initializer_list<QWidget *>{colour, width, style})
            e->setEnabled(s != nullptr);
        if (!s)
            return;
        // Signals are blocked while the fields are loaded from the series, so applyPen does not
        // write the same pen straight back.
        const QSignalBlocker b1(colour), b2(width), b3(style);
        const int c = colour->findData(s->pen().color());
        // A pen colour that is not in the list is appended under its #rrggbb name and selected.
        if (c < 0)
            colour->addItem(s->pen().color().name(), s->pen().color());
        colour->setCurrentIndex(c >= 0 ? c : colour->count() - 1);
        width->setValue(s->pen().width());
        // Maps the pen style back to an index: SolidLine (1) gives 0 and DashDotDotLine (5) gives
        // 4. NoPen and CustomDashLine are clamped to 0 and 4.
        style->setCurrentIndex(std::clamp(int(s->pen().style()) - 1, 0, 4));
    };
    auto applyPen = [=] {
        if (QLineSeries *s = current()) {
            QPen pen = s->pen();
            pen.setColor(colour->currentData().value<QColor>());
            pen.setWidth(width->value());
            // The style comes from the item data, not from the index.
            pen.setStyle(Qt::PenStyle(style->currentData().toInt()));
            s->setPen(pen);
        }
    };
    showSeries();
    connect(series, &QComboBox::currentIndexChanged, dialog, showSeries);
    connect(colour, &QComboBox::currentIndexChanged, dialog, applyPen);
    connect(width, &IntField::valueChanged, dialog, applyPen);
    connect(style, &QComboBox::currentIndexChanged, dialog, applyPen);
    connect(theme, &QComboBox::currentIndexChanged, dialog, [this, theme] {
        // A theme recolours every series; their own pens come back after it.
        QHash<QAbstractSeries *, QPen> pens;
        for (QAbstractSeries *s : m_chart->Chart()->series())
            if (auto *l = qobject_cast<QLineSeries *>(s))
                pens.insert(s, l->pen());
        m_chart->ApplyTheme(theme->currentIndex(), m_chart->ThreeD());
        for (auto it = pens.cbegin(); it != pens.cend(); ++it)
            static_cast<QLineSeries *>(it.key())->setPen(it.value());
    });
    connect(legend, &QCheckBox::toggled, dialog, [this](bool on) { m_chart->Chart()->legend()->setVisible(on); });
    // finished fires for the Close button, Escape and the window's close button alike, so every
    // way out saves the settings.
    connect(dialog, &QDialog::finished, this, &ChartCommands::ChartEditor1Close);
    ChartEditor1 = dialog;
    dialog->show();
}

void ChartCommands::ChartEditor1Close()
{
    ChartEditor1.clear(); // closed: the next command opens a fresh editor
    const QString path = SettingsFileOfSelection();
    if (path.isEmpty())
        return;
    QChart *chart = m_chart->Chart();
    ChartFiles::Properties p;
    p.append({QStringLiteral("Theme"), QString::number(m_chart->ThemeEntry())});
    p.append({QStringLiteral("View3D"), m_chart->ThreeD() ? QStringLiteral("True") : QStringLiteral("False")});
    p.append({QStringLiteral("Legend.Visible"), chart->legend()->isVisible() ? QStringLiteral("True") : QStringLiteral("False")});
    p.append({QStringLiteral("LeftAxis.Title.Caption"), m_chart->LeftTitle()});
    p += ChartFiles::LeftAxis(m_chart->LeftAutomatic(), m_chart->LeftMinimum(), m_chart->LeftMaximum());
    int i = 0;
    for (QAbstractSeries *s : chart->series()) {
        auto *l = qobject_cast<QLineSeries *>(s);
        if (!l)
            continue;
        // Only line series are numbered, so the prefixes run Series0, Series1, Series2 without
        // gaps even when other series lie between them.
        const QString prefix = QStringLiteral("Series%1.").arg(i++);
        p.append({prefix + QStringLiteral("Title"), l->name()});
        p.append({prefix + QStringLiteral("Tag"), l->property("Tag").toString()});
        // The colour is stored as its 24-bit RGB value with alpha dropped. For example, pure red
        // gives 0xFF0000, which is 16711680.
        p.append({prefix + QStringLiteral("Color"), QString::number(l->pen().color().rgb() & 0xFFFFFF)});
        p.append({prefix + QStringLiteral("LinePen.Width"), QString::number(l->pen().width())});
        p.append({prefix + QStringLiteral("LinePen.Style"), QString::number(int(l->pen().style()))});
    }
    // A failed write is only logged, not shown, since the editor has already closed.
    if (QString why; !ChartFiles::Write(path, p, &why))
        AppLog::WriteAlways(QStringLiteral("Chart settings not saved in %1: %2").arg(path, why));
}

void ChartCommands::PrintChart(QPrinter *printer)
{
    QPainter painter(printer);
    const QRect page = painter.viewport();
    QChartView *view = w.DBChartMain;
    // The chart as it is shown, scaled onto the page keeping its shape.
    QSize size = view->size();
    // A view smaller than 200 by 150, such as one never laid out, is sized as if it were 800 by
    // 500.
    if (size.width() < 200 || size.height() < 150)
        size = QSize(800, 500);
    // Scaling keeps the shape: 800 by 500 onto a 4000 by 3000 viewport becomes 4000 by 2500,
    // placed at the top left.
    size.scale(page.size(), Qt::KeepAspectRatio);
    view->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), QRect(QPoint(0, 0), view->size()));
}

void ChartCommands::NChartPreviewClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog preview(&printer, &w);
    preview.setObjectName(QStringLiteral("ChartPreviewer1"));
    preview.setWindowTitle(LangText(kMain, QStringLiteral("MsgPreview"), QStringLiteral("Предварительный просмотр")));
    // The preview asks for pages each time it redraws, and each request goes through PrintChart on
    // the preview's printer.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &ChartCommands::PrintChart);
    preview.exec();
}

void ChartCommands::NChartPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, &w);
    // A cancelled print dialog prints nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintChart(&printer);
}
