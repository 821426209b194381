/*
 * Puts together the settings window and moves it between tabs. A click on another sidebar row
 * leads to setSelectedTab(), which records the tab, renews the checked rows and lets buildPage()
 * replace the page before selectedTabChanged goes out. Done, Return and Escape meet in dismiss(),
 * which ends the dialog or closes the surrounding sheet. The painted parts read the current skin
 * at each paint, so applyLook() mostly has to ask for repaints, while retranslate() sets the
 * stored texts again.
 */
#include "ui/settings/settings_view.h"

#include "preferences/app_version_manager.h"
#include "preferences/user_preferences.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/settings_painting.h"
#include "ui/settings/settings_tab_pages.h"

#include <QAbstractSpinBox>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace orvelle::ui {

using namespace settings_painting;

namespace {

const int kSidebarWidth = 200;

// Spreads the colours evenly: three land at 0, 0.5 and 1. A single colour gets stop 0, which
// avoids dividing by zero, and an empty list paints nothing.
void fillGradient(QPainter &p, const QRectF &r, const QList<QColor> &colors, bool vertical)
{
    if (colors.isEmpty())
        return;
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.bottomRight());
    for (int i = 0; i < colors.size(); ++i)
        g.setColorAt(colors.size() == 1 ? 0.0 : double(i) / (colors.size() - 1), colors.at(i));
    p.fillRect(r, g);
}

// The sidebar: the skin's sidebar gradient behind its rows.
class SidebarPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        fillGradient(p, rect(), SkinColors::current().sidebarGradient, true);
    }
};

// Tells whether Return belongs to the focused widget. No focus counts as no text field, and a
// combo box counts only when its text can be edited.
bool isTextField(QWidget *w)
{
    if (!w)
        return false;
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->isEditable();
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
        qobject_cast<QAbstractSpinBox *>(w);
}

// A sidebar row reads as a button with a selected (checked) state, not as a check box.
class SidebarButtonAccessible : public QAccessibleWidget
{
public:
    explicit SidebarButtonAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        auto *button = static_cast<QAbstractButton *>(widget());
        s.checkable = true;
        s.checked = button->isChecked();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks with a class name from the object's meta-object, namespace included, so renaming or
// moving the class means changing this string. The null result lets Qt try other factories.
QAccessibleInterface *sidebarButtonAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvelle::ui::SettingsSidebarButton") && object && object->isWidgetType())
        return new SidebarButtonAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// ---- Sidebar row ----

SettingsSidebarButton::SettingsSidebarButton(SettingsTab tab, QWidget *parent) : QAbstractButton(parent), m_tab(tab)
{
    // A static local runs its initialiser once, so the process installs one factory however many
    // rows are built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarButtonAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("settingsTab_") + settingsTabIdentity(tab));
    retranslate();
}

void SettingsSidebarButton::retranslate()
{
    setText(settingsTabTitle(m_tab));
    setAccessibleName(settingsTabTitle(m_tab));
    setAccessibleDescription(settingsTabSubtitle(m_tab));
    updateGeometry();
    update();
}

QSize SettingsSidebarButton::sizeHint() const
{
    // Title line, a gap of 2 and subtitle line, plus 9 above and 9 below as in paintEvent(). The
    // title is measured in the heavier weight of a selected row, so selecting one needs no other
    // height. The width is 200 less the 10 px row margins on both sides.
    const double h = QFontMetricsF(sized(13, QFont::DemiBold)).height() + 2 +
        QFontMetricsF(textStyleFont(TextStyle::caption2)).height();
    return {kSidebarWidth - 20, int(h + 18 + 0.5)};
}

void SettingsSidebarButton::paintEvent(QPaintEvent *)
{
    const SkinColors c = SkinColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    // Half a pixel inwards, the 1 px border falls on whole pixels instead of being blurred or cut
    // at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(selected ? QPen(c.border, 1) : Qt::NoPen);
    p.setBrush(selected ? c.accentWash : QColor(Qt::transparent));
    p.drawRoundedRect(r, 9, 9);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 8, 8);
    }
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.6);
    const QRectF content = QRectF(rect()).adjusted(10, 9, -10, -9);
    drawTinted(p, settingsTabIconName(m_tab), QRectF(content.left(), content.top(), 24, content.height()), 15,
               selected ? c.accent : secondary);
    // Text starts after the 24 px symbol column and a gap of 10: in a row 180 wide that is x = 44,
    // leaving 126 up to the right margin.
    const double x = content.left() + 24 + 10;
    const QFont titleFont = sized(13, selected ? QFont::DemiBold : QFont::Medium);
    const QFont subtitleFont = textStyleFont(TextStyle::caption2);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(subtitleFont);
    const double width = content.right() - x;
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(titleFont);
    p.drawText(QRectF(x, content.top(), width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(settingsTabTitle(m_tab), Qt::ElideRight, width));
    p.setPen(secondary);
    p.setFont(subtitleFont);
    p.drawText(QRectF(x, content.top() + tm.height() + 2, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(settingsTabSubtitle(m_tab), Qt::ElideRight, width));
}

// ---- Detail header ----

SettingsDetailHeader::SettingsDetailHeader(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    // The left margin of 88 leaves room for the tile that paintEvent() draws: 28 to its left, 46
    // wide, 14 before the texts.
    layout->setContentsMargins(28 + 46 + 14, 24, 28, 16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("settingsDetailTitle"));
    QFont title = textStyleFont(TextStyle::title2);
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    m_subtitle = plainLabel(QString(), this);
    m_subtitle->setFont(textStyleFont(TextStyle::subheadline));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    setMinimumHeight(24 + 46 + 16);
}

void SettingsDetailHeader::setTab(SettingsTab tab)
{
    m_tab = tab;
    m_title->setText(settingsTabTitle(tab));
    m_subtitle->setText(settingsTabSubtitle(tab));
    update();
}

void SettingsDetailHeader::paintEvent(QPaintEvent *)
{
    const SkinColors c = SkinColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the tile between the top margin of 24 and the bottom margin of 16: at the minimum
    // height of 86 it starts at 24.
    const QRectF tile(28, (height() + 24 - 16) / 2.0 - 23, 46, 46);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accentWash);
    p.drawRoundedRect(tile, 12, 12);
    drawTinted(p, settingsTabIconName(m_tab), tile, 22, c.accent);
}

// ---- Window ----

SettingsView::SettingsView(SettingsTab selectedTab, QWidget *parent)
    : QDialog(parent), m_preferences(UserPreferences::shared()), m_selectedTab(selectedTab)
{
    setObjectName(QStringLiteral("SettingsView"));
    setMinimumSize(minimumWindowSize);
    setMaximumSize(maximumWindowSize);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_sidebar = new SidebarPanel(this);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setFixedWidth(kSidebarWidth);
    auto *side = new QVBoxLayout(m_sidebar);
    side->setContentsMargins(0, 0, 0, 12);
    side->setSpacing(12);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(16, 18, 16, 4);
    head->setSpacing(10);
    auto *icon = new QLabel(m_sidebar);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(QApplication::windowIcon().pixmap(34, 34));
    icon->setFixedSize(34, 34);
    head->addWidget(icon);
    auto *headTexts = new QVBoxLayout;
    headTexts->setSpacing(1);
    m_sidebarTitle = plainLabel(QString(), m_sidebar);
    m_sidebarTitle->setFont(sized(17, QFont::DemiBold));
    m_sidebarSubtitle = plainLabel(QString(), m_sidebar);
    m_sidebarSubtitle->setFont(textStyleFont(TextStyle::caption));
    m_sidebarSubtitle->setForegroundRole(QPalette::PlaceholderText);
    headTexts->addWidget(m_sidebarTitle);
    headTexts->addWidget(m_sidebarSubtitle);
    head->addLayout(headTexts, 1);
    side->addLayout(head);
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(10, 0, 10, 0);
    rows->setSpacing(4);
    for (SettingsTab tab : allSettingsTabs()) {
        auto *button = new SettingsSidebarButton(tab, m_sidebar);
        button->setChecked(tab == m_selectedTab);
        // The click has already toggled the row. On the selected tab that would leave no row
        // checked, so it is checked again and the page is kept; this lookup needs m_buttons in the
        // order of the tab values.
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            if (tab != m_selectedTab)
                setSelectedTab(tab);
            else
                m_buttons.at(int(tab))->setChecked(true);
        });
        m_buttons.append(button);
        rows->addWidget(button);
    }
    side->addLayout(rows);
    side->addStretch(1);
    m_version = plainLabel(AppVersionManager::fullVersionString(), m_sidebar);
    QFont mono = sized(10, QFont::Normal);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_version->setFont(mono);
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setForegroundRole(QPalette::PlaceholderText);
    side->addWidget(m_version);
    root->addWidget(m_sidebar);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    root->addWidget(divider);

    auto *detailColumn = new QWidget(this);
    detailColumn->setObjectName(QStringLiteral("settingsDetail"));
    m_detail = new QVBoxLayout(detailColumn);
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    auto *headerRow = new QHBoxLayout;
    m_header = new SettingsDetailHeader(detailColumn);
    headerRow->addWidget(m_header, 1);
    auto *done = new QPushButton(detailColumn);
    done->setObjectName(QStringLiteral("settingsDone"));
    done->setAutoDefault(false);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &SettingsView::dismiss);
    m_done = done;
    headerRow->addWidget(done, 0, Qt::AlignTop | Qt::AlignRight);
    headerRow->setContentsMargins(0, 24, 20, 0);
    m_detail->addLayout(headerRow);
    auto *line = new QFrame(detailColumn);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    m_detail->addWidget(line);
    root->addWidget(detailColumn, 1);

    // With this view as context the connection ends with it, so a later setting change cannot
    // reach a destroyed view.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::appVisualSkin || s == Setting::appInterfaceFontScale)
            applyLook();
    });
    // Both calls come last: the labels start empty, and retranslate() and buildPage() use the
    // rows, the header, Done and the detail layout.
    retranslate();
    buildPage();
}

SettingsView::~SettingsView() = default;

SettingsView *SettingsView::present(SettingsTab selectedTab, QWidget *window)
{
    auto *view = new SettingsView(selectedTab, window);
    // The dialog deletes itself on close, so callers must not use the returned pointer beyond
    // that.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // 980 by 720 already lies within both bounds; the clamp matters only if one of these sizes is
    // changed.
    view->resize(QSize(980, 720).boundedTo(maximumWindowSize).expandedTo(minimumWindowSize));
    view->show();
    return view;
}

SettingsView *SettingsView::makeEmbedded(SettingsTab selectedTab, QWidget *parent)
{
    auto *view = new SettingsView(selectedTab, parent);
    // Drops the dialog's window flag. isEmbedded() relies on it: without this line the view would
    // stay a window of its own, and dismiss() would not close the sheet.
    view->setWindowFlags(Qt::Widget);
    return view;
}

QAbstractButton *SettingsView::doneButton() const
{
    return m_done;
}

void SettingsView::setSelectedTab(SettingsTab tab)
{
    // The tab is stored first because buildPage() reads it. setChecked() emits no clicked signal,
    // so the rows do not call back, and listeners of selectedTabChanged already find the new page
    // in currentPage().
    m_selectedTab = tab;
    for (SettingsSidebarButton *b : std::as_const(m_buttons))
        b->setChecked(b->tab() == tab);
    buildPage();
    Q_EMIT selectedTabChanged(tab);
    if (isVisible()) {
        window()->raise();
        window()->activateWindow();
    }
}

void SettingsView::buildPage()
{
    m_header->setTab(m_selectedTab);
    // The old page is deleted at once, so code running inside it must not touch it after a switch
    // of tabs. m_page is a QPointer and reads null if the page was destroyed elsewhere.
    if (m_page) {
        m_detail->removeWidget(m_page);
        delete m_page.data();
    }
    m_page = makeSettingsTabPage(m_selectedTab, this);
    m_detail->addWidget(m_page, 1);
}

// Embedded, the view closes the window around it. Standalone it calls accept() and not reject(),
// since reject() is overridden to come back here; the dialog therefore ends as accepted after
// Escape too.
void SettingsView::dismiss()
{
    if (isEmbedded()) {
        if (QWidget *w = window(); w && w != this)
            w->close();
        return;
    }
    accept();
}

void SettingsView::reject()
{
    // Escape closes the window, or the sheet around an embedded view.
    dismiss();
}

void SettingsView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // In a text field Return does nothing more, but is still accepted: handed to QDialog, it
        // would press the default Done button and close the window.
        if (!isTextField(QApplication::focusWidget()))
            dismiss();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A presenter's sheet gets the window's bounds too.
    if (QWidget *w = window(); w != this) {
        // The sheet's minimum only grows: 900 by 500 becomes 900 by 600. Its maximum is replaced
        // outright.
        w->setMinimumSize(w->minimumSize().expandedTo(minimumWindowSize));
        w->setMaximumSize(maximumWindowSize);
    }
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    fillGradient(p, rect(), SkinColors::current().backgroundGradient, false);
}

void SettingsView::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// Runs when the skin or the text scale changes. The title label holds a font of its own and needs
// a new one; the rows choose fonts while painting, so only their size hints have to be asked for
// again. findChildren() is recursive, so the current page is repainted too.
void SettingsView::applyLook()
{
    m_sidebarTitle->setFont(sized(17, QFont::DemiBold));
    for (SettingsSidebarButton *b : std::as_const(m_buttons))
        b->updateGeometry();
    update();
    const QList<QWidget *> children = findChildren<QWidget *>();
    for (QWidget *w : children)
        w->update();
}

void SettingsView::retranslate()
{
    setWindowTitle(text(QStringLiteral("settings.title")));
    m_sidebarTitle->setText(text(QStringLiteral("settings.title")));
    m_sidebarSubtitle->setText(text(QStringLiteral("settings.sidebar.subtitle")));
    m_done->setText(text(QStringLiteral("settings.done")));
    for (SettingsSidebarButton *b : std::as_const(m_buttons))
        b->retranslate();
    m_header->setTab(m_selectedTab);
}

} // namespace orvelle::ui
