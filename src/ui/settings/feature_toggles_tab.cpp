/*
 * Builds one settings row for each entry of kRows: icon, title, description and a switch bound to
 * the entry's setting. The labels are created empty, and retranslate() fills them both at the end
 * of construction and on a language change, so the wording is set in one place. Rows, labels and
 * m_switches are matched purely by position, so they must be created in the order of the table.
 */
#include "ui/settings/feature_toggles_tab.h"

#include "preferences/user_preferences.h"
#include "ui/common/form_section.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/settings_scroll_page.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Keys are plain char and read as Latin-1, so they must stay ASCII; the fallback texts are UTF-16
// because they hold Chinese.
struct FeatureRow {
    const char *symbol;
    QColor color;
    const char *titleKey;
    const char16_t *title;
    const char *descriptionKey;
    const char16_t *description;
    Setting setting;
};

// The table drives both the constructor and retranslate(), so a new entry here gets its row,
// switch and texts without other changes. Reordering entries reorders the page.
const FeatureRow kRows[] = {
    {"checkmark.circle.fill", QColor(52, 199, 89), "settings.features.actionItems", u"行动项",
     "settings.features.actionItems.desc", u"AI 自动从邮件中提取待办事项，显示在侧栏行动收件箱中",
     Setting::featureActionItemsEnabled},
    {"note.text", QColor(88, 86, 214), "settings.features.internalNotes", u"内部备注",
     "settings.features.internalNotes.desc", u"为邮件添加仅本地可见的私人笔记，不会随邮件发送",
     Setting::featureInternalNotesEnabled},
    {"tag.fill", QColor(48, 176, 199), "settings.features.tagSystem", u"标签系统", "settings.features.tagSystem.desc",
     u"AI 自动为邮件生成分类标签，支持搜索、过滤和标签云图", Setting::featureTagSystemEnabled},
};

// SourceIn keeps the alpha already in the pixmap and replaces the colour: opaque pixels take the
// full tint, half-transparent edges stay half transparent and the empty background stays empty.
QPixmap tintedSymbol(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter tint(&pm);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pm.rect(), color);
    return pm;
}
} // namespace

FeatureTogglesTab::FeatureTogglesTab(QWidget *parent) : FeatureTogglesTab(UserPreferences::shared(), parent) {}

FeatureTogglesTab::FeatureTogglesTab(UserPreferences &preferences, QWidget *parent) : QWidget(parent)
{
    const SettingsScrollPage page = addSettingsScrollPage(this, QMargins(28, 28, 28, 28), 20);
    QWidget *content = page.content;
    QVBoxLayout *layout = page.layout;

    for (int i = 0; i < int(std::size(kRows)); ++i) {
        const FeatureRow &r = kRows[i];
        // A divider goes before each row except the first, so three rows get two dividers and none
        // trails at the end.
        if (i > 0) {
            auto *divider = new QFrame(content);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setContentsMargins(20, 0, 20, 0);
            layout->addWidget(divider);
        }
        auto *row = new QWidget(content);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(20, 8, 20, 8);
        line->setSpacing(16);
        auto *icon = new QLabel(row);
        icon->setTextFormat(Qt::PlainText);
        icon->setPixmap(tintedSymbol(QString::fromLatin1(r.symbol), 28, r.color));
        // The 28-pixel symbol is centred in a fixed 40-pixel column, so the titles line up
        // whatever the shape of the icon.
        icon->setFixedWidth(40);
        icon->setAlignment(Qt::AlignCenter);
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        QLabel *title = plainLabel(QString(), row);
        // All the titles share this object name, and all the descriptions share theirs;
        // retranslate() collects them by these names.
        title->setObjectName(QStringLiteral("featureTitle"));
        QFont titleFont = textStyleFont(TextStyle::body);
        // A pixel size replaces the size that came with the text style; only the rest of the
        // style's font is kept.
        titleFont.setPixelSize(15);
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        QLabel *description = plainLabel(QString(), row);
        description->setObjectName(QStringLiteral("featureDescription"));
        QFont small = textStyleFont(TextStyle::body);
        small.setPixelSize(12);
        description->setFont(small);
        description->setWordWrap(true);
        description->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(title);
        texts->addWidget(description);
        line->addLayout(texts, 1);
        auto *toggle = new SwitchToggle(row);
        // The title key serves as the switch's object name, which sets it apart from the switches
        // of the other rows.
        toggle->setObjectName(QString::fromLatin1(r.titleKey));
        bindSwitch(toggle, preferences, r.setting);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        // Appended once per pass, so m_switches.at(i) belongs to kRows[i], as retranslate()
        // expects.
        m_switches.append(toggle);
        layout->addWidget(row);
    }
    // Takes up the spare height so that the rows stay together at the top.
    layout->addStretch(1);
    retranslate();
}

// findChildren() lists the labels in the order they were created, which makes the i-th title and
// description belong to kRows[i]. A label added elsewhere on the page under either name would
// shift the texts. The size checks keep the loop inside both label lists.
void FeatureTogglesTab::retranslate()
{
    const QList<QLabel *> titles = findChildren<QLabel *>(QStringLiteral("featureTitle"));
    const QList<QLabel *> descriptions = findChildren<QLabel *>(QStringLiteral("featureDescription"));
    for (int i = 0; i < int(std::size(kRows)) && i < titles.size() && i < descriptions.size(); ++i) {
        const FeatureRow &r = kRows[i];
        const QString title = text(QString::fromLatin1(r.titleKey), QString::fromUtf16(r.title));
        titles.at(i)->setText(title);
        descriptions.at(i)->setText(text(QString::fromLatin1(r.descriptionKey), QString::fromUtf16(r.description)));
        // The title is a separate label, so the switch needs it as its accessible name to be
        // identifiable on its own; it is renewed here to follow the language.
        m_switches.at(i)->setAccessibleName(title);
    }
}

void FeatureTogglesTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace orvelle::ui
