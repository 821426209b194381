/*
 * Builds a settings tab of clickable rows for memory use, the About view and a support link, with
 * texts set by retranslate(). The memory figure is pulled rather than pushed: an event filter on
 * the memory row catches its paint events, asks the monitor for the current text and updates the
 * label. The monitor comes from a provider function on first need and its address is then kept.
 * The memory and About rows open window-modal sheets that delete themselves on closing, and
 * m_sheet points to the latest one while it exists.
 */
#include "ui/settings/data_other_settings_tab.h"

#include "ui/app/memory_monitor.h"
#include "ui/common/external_link.h"
#include "ui/common/form_section.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/about_view.h"
#include "ui/settings/memory_chart_views.h"
#include "ui/settings/settings_scroll_page.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef ORVELLE_SUPPORT_PAGE_URL
// The build may define this as a string literal; it has to be a literal because it is pasted into
// QStringLiteral.
#define ORVELLE_SUPPORT_PAGE_URL ""
#endif

namespace orvelle::ui {

namespace {
QString t(const char16_t *s)
{
    return text(QString::fromUtf16(s), QString::fromUtf16(s));
}

// Recolours a symbol through its alpha channel: SourceIn draws the fill colour where the pixmap
// has opaque pixels and leaves the transparent ones empty.
QPixmap tinted(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

// Returns the button and hands the inner labels back through the pointers. label is required;
// value may be null, as for the About and support rows, and then no value label is created.
QPushButton *entryRow(const QString &symbol, const QString &trailingSymbol, QLabel **label, QLabel **value,
                      QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(34);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(8, 6, 8, 6);
    auto *icon = new QLabel(button);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(tinted(symbol, 18, QColor(0, 122, 255)));
    row->addWidget(icon);
    *label = plainLabel(QString(), button);
    row->addWidget(*label, 1);
    if (value) {
        *value = plainLabel(QString(), button);
        (*value)->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(*value);
    }
    auto *trailing = new QLabel(button);
    trailing->setTextFormat(Qt::PlainText);
    setSymbolPixmap(trailing, trailingSymbol, 10);
    row->addWidget(trailing);
    return button;
}

// The sheet belongs to the top-level window and not to the tab, and it blocks that window while
// open. It is deleted on close, so callers must not hold a plain pointer to it; m_sheet is a
// QPointer for this reason.
QDialog *sheetFor(QWidget *owner, const QString &name)
{
    auto *sheet = new QDialog(owner->window());
    sheet->setObjectName(name);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return sheet;
}
} // namespace

DataOtherSettingsTab::DataOtherSettingsTab(QWidget *parent, MonitorProvider monitor)
    : QWidget(parent), m_provider(std::move(monitor))
{
    // Stores a function and does not call it, so building the tab does not touch the shared
    // monitor.
    if (!m_provider)
        m_provider = []() -> MemoryMonitor & { return MemoryMonitor::shared(); };
    const SettingsScrollPage page = addSettingsScrollPage(this, QMargins(28, 20, 28, 28), 20);
    QWidget *content = page.content;
    QVBoxLayout *layout = page.layout;

    auto *performance = new FormSection(QString(), QString(), content);
    m_memoryEntry = entryRow(QStringLiteral("chart.line.uptrend.xyaxis.circle.fill"), QStringLiteral("chevron.right"),
                             &m_memoryLabel, &m_memoryText, content);
    m_memoryEntry->setObjectName(QStringLiteral("memoryEntry"));
    connect(m_memoryEntry, &QPushButton::clicked, this, &DataOtherSettingsTab::showMemoryMonitor);
    // The row is a plain QPushButton, so the tab watches its paint events from outside instead of
    // subclassing it.
    m_memoryEntry->installEventFilter(this);
    performance->addRow(m_memoryEntry);
    layout->addWidget(performance);

    auto *about = new FormSection(QString(), QString(), content);
    m_aboutEntry =
        entryRow(QStringLiteral("info.circle.fill"), QStringLiteral("chevron.right"), &m_aboutLabel, nullptr, content);
    m_aboutEntry->setObjectName(QStringLiteral("aboutEntry"));
    connect(m_aboutEntry, &QPushButton::clicked, this, &DataOtherSettingsTab::showAbout);
    about->addRow(m_aboutEntry);
    layout->addWidget(about);

    // Support and recommendations: the support address is a build setting and the list of
    // recommended applications ships empty, so the section shows only what has rows.
    auto *support = new FormSection(QString(), QString(), content);
    m_supportLink = entryRow(QStringLiteral("questionmark.circle.fill"), QStringLiteral("arrow.up.right.square"),
                             &m_supportLabel, nullptr, content);
    m_supportLink->setObjectName(QStringLiteral("supportLink"));
    connect(m_supportLink, &QPushButton::clicked, this,
            [] { openExternalLink(QUrl(QStringLiteral(ORVELLE_SUPPORT_PAGE_URL))); });
    support->addRow(m_supportLink);
    const bool hasSupport = !QStringLiteral(ORVELLE_SUPPORT_PAGE_URL).isEmpty();
    // The row and its section are hidden together, otherwise an empty section would still show its
    // header.
    m_supportLink->setVisible(hasSupport);
    support->setVisible(hasSupport);
    m_support = support;
    layout->addWidget(support);
    layout->addStretch(1);
    // retranslate() relies on this order: 0 performance, 1 about, 2 support.
    m_sections = {performance, about, support};
    retranslate();
}

// Calls the provider at most once in normal use and keeps the address, so the monitor it returns
// must outlive the tab.
MemoryMonitor &DataOtherSettingsTab::monitor()
{
    if (!m_monitor)
        m_monitor = &m_provider();
    return *m_monitor;
}

bool DataOtherSettingsTab::eventFilter(QObject *watched, QEvent *event)
{
    // The first drawing of the memory entry starts the monitor; its text is read at every drawing.
    if (watched == m_memoryEntry && event->type() == QEvent::Paint) {
        const QString now = monitor().formatMemory();
        // Setting a text schedules another repaint, which would bring the row back here. Skipping
        // an unchanged text ends that cycle: the second pass finds the same string and writes
        // nothing.
        if (m_memoryText->text() != now)
            m_memoryText->setText(now);
    }
    // The paint event is passed on and not consumed, so the button still draws itself.
    return QWidget::eventFilter(watched, event);
}

void DataOtherSettingsTab::showMemoryMonitor()
{
    QDialog *sheet = sheetFor(this, QStringLiteral("memoryMonitorSheet"));
    auto *chart = new MonitorChartView(monitor(), sheet);
    // The chart view is a dialog and would open as a window of its own; the plain widget flag lets
    // it sit inside the sheet's layout.
    chart->setWindowFlags(Qt::Widget);
    // Finishing the embedded dialog hides just that dialog, so the sheet is closed with it instead
    // of staying behind empty.
    connect(chart, &QDialog::finished, sheet, &QDialog::close);
    sheet->layout()->addWidget(chart);
    sheet->setMinimumSize(600, 500);
    // Repainting the tab after the sheet has gone makes the memory row paint again, which reads a
    // fresh figure. With this as context, the call is dropped if the tab is destroyed first.
    connect(sheet, &QObject::destroyed, this, [this] { update(); });
    m_sheet = sheet;
    sheet->show();
}

void DataOtherSettingsTab::showAbout()
{
    QDialog *sheet = sheetFor(this, QStringLiteral("aboutSheet"));
    sheet->layout()->addWidget(new AboutView({}, sheet));
    sheet->setFixedSize(AboutView::windowSize);
    connect(sheet, &QObject::destroyed, this, [this] { update(); });
    m_sheet = sheet;
    sheet->show();
}

// The rows are buttons without text of their own, so each label is also copied into the accessible
// name. The memory figure is left alone here, since the next paint updates it.
void DataOtherSettingsTab::retranslate()
{
    m_sections.at(0)->setHeader(t(u"性能监控"));
    m_memoryLabel->setText(t(u"内存监控"));
    m_memoryEntry->setAccessibleName(m_memoryLabel->text());
    const QString about = text(QStringLiteral("about"));
    m_sections.at(1)->setHeader(about);
    m_aboutLabel->setText(about);
    m_aboutEntry->setAccessibleName(about);
    m_sections.at(2)->setHeader(t(u"支持与推荐"));
    m_supportLabel->setText(t(u"官方支持页"));
    m_supportLink->setAccessibleName(m_supportLabel->text());
}

void DataOtherSettingsTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace orvelle::ui
