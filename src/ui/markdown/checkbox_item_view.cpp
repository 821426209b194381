/*
 * Shows a task-list item as a tick box beside its formatted text. The constructor splits the
 * content into state and text once; after that m_checked holds the truth, toggle flips it, and
 * refreshBox brings the button into line.
 */
#include "ui/markdown/checkbox_item_view.h"

#include "ui/common/ui_text.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/rich_text_view.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace orvelle::ui::markdown {

bool CheckboxItemView::seedsChecked(const QString &content)
{
    return content.startsWith(u"[x]") || content.startsWith(u"[X]");
}

// Cuts four characters, the space included: "[x] buy" becomes "buy". Without that space, "[x]buy"
// keeps its whole text, though seedsChecked still ticks it.
QString CheckboxItemView::seedText(const QString &content)
{
    if (content.startsWith(u"[x] ") || content.startsWith(u"[X] ") || content.startsWith(u"[ ] "))
        return content.mid(4);
    return content;
}

CheckboxItemView::CheckboxItemView(const QString &content, bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_transparent(isTransparentBackground), m_checked(seedsChecked(content)),
      m_text(seedText(content))
{
    setObjectName(QStringLiteral("checkboxItem"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_box = new QToolButton(this);
    m_box->setObjectName(QStringLiteral("checkboxBox"));
    m_box->setAutoRaise(true);
    m_box->setCheckable(true);
    m_box->setFixedSize(20, 20);
    m_box->setIconSize(QSize(16, 16));
    m_box->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // A checkable button has already flipped itself when clicked arrives; toggle flips m_checked
    // to match.
    connect(m_box, &QToolButton::clicked, this, &CheckboxItemView::toggle);
    row->addWidget(m_box, 0, Qt::AlignTop);
    m_textView = new RichTextView(m_text, isTransparentBackground, this);
    row->addWidget(m_textView, 1);
    refreshBox();
}

void CheckboxItemView::toggle()
{
    m_checked = !m_checked;
    refreshBox();
}

void CheckboxItemView::refreshBox()
{
    const MarkdownColors colors = markdownColors(this);
    const QColor color =
        m_checked ? (m_transparent ? QColor(Qt::white) : colors.blue) : (m_transparent ? white(0.7) : colors.secondary);
    m_box->setIcon(
        tintedSymbol(m_checked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"), color, 16));
    // Needed when toggle is called from code. setChecked does not emit clicked, so this cannot
    // call toggle again.
    m_box->setChecked(m_checked);
    m_box->setAccessibleName(m_text);
}

} // namespace orvelle::ui::markdown
