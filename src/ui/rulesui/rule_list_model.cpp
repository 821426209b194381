/*
 * Presents the editor's rules as a flat list and paints each one as a name, a state dot and a
 * short description. reload copies what the list needs into m_rows, and data answers from that
 * copy until the next rulesChanged. The delegate gets its content through the model's roles, and
 * its paint and sizeHint share the constants below, so a layout change has to be made in both.
 */
#include "ui/rulesui/rule_list_model.h"

#include "ui/common/text_style.h"
#include "viewmodel/rule_editor_model.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace orvelle::ui {

namespace {
constexpr int kInset = 4;
constexpr int kSide = 8;
constexpr int kDot = 8;
constexpr int kDescriptionLines = 3;
} // namespace

RuleListModel::RuleListModel(RuleEditorModel &editor, QObject *parent) : QAbstractListModel(parent), m_editor(editor)
{
    connect(&editor, &RuleEditorModel::rulesChanged, this, &RuleListModel::reload);
    reload();
}

// A reset invalidates existing indexes, and a view drops its selection with them; indexOf can find
// a rule's new row by its id. Descriptions are computed once here, not on each paint.
void RuleListModel::reload()
{
    beginResetModel();
    m_rows.clear();
    for (const EmailRule &rule : m_editor.rules())
        m_rows.append({rule.id, rule.name, m_editor.describe(rule), rule.isEnabled});
    endResetModel();
}

int RuleListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RuleListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.name;
    case Qt::ToolTipRole:
    case descriptionRole:
        return row.description;
    case ruleIdRole:
        return row.id;
    case enabledRole:
        return row.enabled;
    default:
        return {};
    }
}

// Linear search; an id that is not in the list gives an invalid index.
QModelIndex RuleListModel::indexOf(const QUuid &ruleId) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == ruleId)
            return index(i);
    return {};
}

void RuleListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The panel drawn below supplies only background and selection; name and description are
    // painted by hand.
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &pal = option.palette;
    const QRect r = option.rect.adjusted(kSide, kInset, -kSide, -kInset);
    painter->save();
    const QFont headline = textStyleFont(TextStyle::headline);
    const QFont caption = textStyleFont(TextStyle::caption);
    const QFontMetrics hm(headline);
    const QFontMetrics cm(caption);

    // Name and dot.
    const QRect dot(r.right() - kDot, r.top() + (hm.height() - kDot) / 2, kDot, kDot);
    painter->setFont(headline);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // Leaves room for the dot and a gap. In a 200 pixel wide row, r is 184 wide and starts at 8,
    // so the name gets 168 pixels and ends at 176, while the dot starts at 183.
    const QString name = hm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width() - kDot - 8);
    painter->drawText(QRect(r.left(), r.top(), r.width() - kDot - 8, hm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      name);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor dim = pal.color(QPalette::PlaceholderText);
    dim.setAlphaF(0.4);
    painter->setBrush(index.data(RuleListModel::enabledRole).toBool() ? QColor(52, 199, 89) : dim);
    painter->drawEllipse(dot);

    // Description, wrapped, at most three lines.
    painter->setFont(caption);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    int y = r.top() + hm.height() + 4;
    int lines = 0;
    const QStringList paragraphs = index.data(RuleListModel::descriptionRole).toString().split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        if (lines >= kDescriptionLines)
            break;
        QTextLayout layout(paragraph, caption);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, so it must be set before textStart
            // and textLength are used.
            line.setLineWidth(r.width());
            // The last permitted line takes the whole rest of its paragraph and elides it. If the
            // first paragraph wraps to two lines, the second paragraph is drawn as one elided line
            // and later ones are skipped.
            if (lines + 1 == kDescriptionLines) {
                const QString rest = paragraph.mid(line.textStart());
                painter->drawText(QPoint(r.left(), y + cm.ascent()), cm.elidedText(rest, Qt::ElideRight, r.width()));
                ++lines;
                break;
            }
            painter->drawText(QPoint(r.left(), y + cm.ascent()), paragraph.mid(line.textStart(), line.textLength()));
            y += cm.lineSpacing();
            ++lines;
        }
        layout.endLayout();
    }
    painter->restore();
}

// Reserves all three description lines even for short texts, so rows have equal height. With a
// headline height of 20 and a caption spacing of 15 that is 8 + 20 + 4 + 45 = 77.
QSize RuleListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics hm(textStyleFont(TextStyle::headline));
    const QFontMetrics cm(textStyleFont(TextStyle::caption));
    return {200, kInset * 2 + hm.height() + 4 + cm.lineSpacing() * kDescriptionLines};
}

} // namespace orvelle::ui
