/*
 * Feeds a list view with signatures and draws each one as a row. SignatureListModel holds its own
 * copy of the view model's list and replaces it in a model reset on signaturesChanged; views read
 * it through data() and its roles. SignatureRow takes what it draws from those roles, not from the
 * view model. sizeHint() and paint() have to agree: both wrap the preview with previewLinesFor()
 * at the width from textWidth() and use the same title height and gaps, so a measure changed in
 * one must change in the other.
 */
#include "ui/signatures/signature_row.h"

#include "signatures/email_signature_view_model.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace orvelle::ui {
namespace {

// Recolours an icon by its shape: SourceIn keeps the alpha of the pixels already drawn and takes
// the colour from the fill, so smooth edges stay smooth. Requesting the pixmap at the device's
// ratio keeps it sharp on scaled screens.
QPixmap tinted(const QIcon &icon, int size, const QColor &color, qreal dpr)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Width left for the name, badges and preview. The viewport's width is preferred to option.rect so
// that sizeHint() and paint() wrap alike even if the view hands them different rectangles. A
// 400-pixel viewport gives 400 - 32 - 32 - 32 - 32 = 272; below 168 the floor of 40 applies.
int textWidth(const QStyleOptionViewItem &option)
{
    int width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    return qMax(40,
                width - 2 * SignatureRow::horizontalInset - SignatureRow::iconColumn - 2 * SignatureRow::spacing -
                    SignatureRow::menuColumn);
}

struct Badge {
    QString text;
    bool isDefault;
};

// Leaves 8 pixels at each end and 3 above and below the text. The default badge adds a star as
// high as the font and a gap of 3: at font height 14 and text width 24 it measures 24 + 17 + 16 =
// 57 by 20. paint() places star and text by the same numbers.
QSize badgeSize(const Badge &b, const QFontMetrics &fm)
{
    const int icon = b.isDefault ? fm.height() + 3 : 0;
    return QSize(fm.horizontalAdvance(b.text) + icon + 16, fm.height() + 6);
}

} // namespace

SignatureListModel::SignatureListModel(EmailSignatureViewModel &viewModel, QObject *parent)
    : QAbstractListModel(parent), m_viewModel(viewModel), m_rows(viewModel.signatures())
{
    // The copy is swapped between the begin and end calls, so views never meet a row count that
    // changed unannounced.
    connect(&viewModel, &EmailSignatureViewModel::signaturesChanged, this, [this] {
        beginResetModel();
        m_rows = m_viewModel.signatures();
        endResetModel();
    });
}

int SignatureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

EmailSignature SignatureListModel::signatureAt(int row) const
{
    // value() yields a default-constructed signature for a row out of range, where indexing would
    // be invalid.
    return m_rows.value(row);
}

QVariant SignatureListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const EmailSignature &s = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return s.name;
    case Qt::AccessibleTextRole:
        return s.isDefault ? s.name + QStringLiteral(", ") + text(QStringLiteral("默认")) : s.name;
    case Qt::ToolTipRole:
        // Qt tooltips render text that looks like markup as rich text; escaping shows such a name
        // literally.
        return s.name.toHtmlEscaped();
    case previewRole:
        return EmailSignatureViewModel::previewText(s);
    case isDefaultRole:
        return s.isDefault;
    case isHtmlRole:
        return s.isHtml;
    case idRole:
        return s.id;
    default:
        return {};
    }
}

QStringList SignatureRow::previewLinesFor(const QString &preview, const QFont &font, int width)
{
    QString laidOut = preview;
    // QTextLayout breaks lines at U+2028, not at a newline. One character replaces one, so the
    // line offsets below index laidOut directly.
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    const QFontMetrics fm(font);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width decides where the line breaks, so it has to come before textLength()
        // is read.
        line.setLineWidth(width);
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        if (lines.size() == previewLines - 1) {
            // The last allowed line takes the rest, elided.
            QString rest = laidOut.mid(line.textStart());
            // Elision works on the rest of the paragraph, not on the wrapped piece. With A, B, C
            // and D on four lines, rest is C, separator, D: cut is 1 and more is true, but C fits
            // unelided, so an ellipsis is appended to show that text follows. Without D the line
            // stays plain C.
            const qsizetype cut = rest.indexOf(QChar::LineSeparator);
            const bool more = cut >= 0 && cut + 1 < rest.size();
            rest = cut >= 0 ? rest.left(cut) : rest;
            QString elided = fm.elidedText(rest, Qt::ElideRight, width);
            if (more && !elided.endsWith(QChar(0x2026)))
                elided = fm.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
            lines.append(elided);
            break;
        }
        lines.append(piece);
    }
    layout.endLayout();
    // Newlines at the end of the text leave empty lines that would only make the row taller. The
    // first line stays even when empty.
    while (!lines.isEmpty() && lines.last().isEmpty() && lines.size() > 1)
        lines.removeLast();
    return lines;
}

QSize SignatureRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFont headline = textStyleFont(TextStyle::headline);
    const QFont caption = textStyleFont(TextStyle::caption);
    const QFont sub = textStyleFont(TextStyle::subheadline);
    // The caption height plus 6 is a badge's height, so the title line has room for one even when
    // the headline font is lower.
    const int titleHeight = qMax(QFontMetrics(headline).height(), QFontMetrics(caption).height() + 6);
    const QStringList lines =
        previewLinesFor(index.data(SignatureListModel::previewRole).toString(), sub, textWidth(option));
    const int previewHeight = int(qMax<qsizetype>(1, lines.size())) * QFontMetrics(sub).lineSpacing();
    // With a title of 20 and two preview lines of 18 this is 2 * 20 + max(20 + 10 + 36, 32) = 106.
    const int height = 2 * verticalPadding + qMax(titleHeight + 10 + previewHeight, iconColumn);
    return QSize(option.rect.width(), height);
}

void SignatureRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The style draws just the row's panel, with its selection and hover state; text and icon are
    // painted by hand below.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    // The view's painter also serves other rows, so the font, pen and render hint set below must
    // be undone by restore().
    painter->save();
    const bool isDefault = index.data(SignatureListModel::isDefaultRole).toBool();
    const bool isHtml = index.data(SignatureListModel::isHtmlRole).toBool();
    const QPalette &pal = option.palette;
    const QColor secondary = pal.color(QPalette::PlaceholderText);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect content = option.rect.adjusted(horizontalInset, verticalPadding, -horizontalInset, -verticalPadding);

    // Icon column.
    const QFont title3 = textStyleFont(TextStyle::title3);
    const int iconSize = QFontMetrics(title3).height();
    const QPixmap icon = isDefault
        ? tinted(symbolIcon(QStringLiteral("star.fill")), iconSize, QColor(0xF5, 0xC2, 0x18), dpr)
        : tinted(symbolIcon(QStringLiteral("signature")), iconSize, secondary, dpr);
    painter->drawPixmap(QRect(content.left() + (iconColumn - iconSize) / 2, content.top(), iconSize, iconSize), icon);

    // Title line: the name (plain text, never markup), then the badges.
    const int textLeft = content.left() + iconColumn + spacing;
    const int width = textWidth(option);
    const QFont headline = textStyleFont(TextStyle::headline);
    QFont caption = textStyleFont(TextStyle::caption);
    const QFontMetrics hfm(headline);
    const QFontMetrics cfm(caption);
    const int titleHeight = qMax(hfm.height(), cfm.height() + 6);
    QList<Badge> badges;
    if (isDefault)
        badges.append({text(QStringLiteral("默认")), true});
    if (isHtml)
        badges.append({text(QStringLiteral("HTML")), false});
    int badgesWidth = 0;
    for (const Badge &b : badges)
        badgesWidth += 8 + badgeSize(b, cfm).width();
    // The name gives way to the badges: with a width of 272 and badges of 57 and 45 pixels, each
    // after a gap of 8, it gets 272 - 118 = 154.
    const QString name =
        hfm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, qMax(20, width - badgesWidth));
    painter->setFont(headline);
    painter->setPen(pal.color(QPalette::Text));
    const QRect nameRect(textLeft, content.top(), hfm.horizontalAdvance(name), titleHeight);
    painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
    // QRect::right() is left + width - 1, so the 1 reaches the true edge before the gap of 8.
    int x = nameRect.right() + 1 + 8;
    painter->setRenderHint(QPainter::Antialiasing);
    for (const Badge &b : badges) {
        const QSize size = badgeSize(b, cfm);
        const QRect r(x, content.top() + (titleHeight - size.height()) / 2, size.width(), size.height());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2.0, r.height() / 2.0);
        QColor fg;
        if (b.isDefault) {
            QColor accent = pal.color(QPalette::Highlight);
            QColor faded = accent;
            faded.setAlphaF(0.8);
            QLinearGradient g(r.topLeft(), r.topRight());
            g.setColorAt(0, faded);
            g.setColorAt(1, accent);
            painter->fillPath(capsule, g);
            fg = Qt::white;
        } else {
            const QColor blue(0x00, 0x7A, 0xFF);
            QColor wash = blue;
            wash.setAlphaF(0.15);
            fg = chipText(blue, wash, pal);
            painter->fillPath(capsule, wash);
            // The weight stays set for later badges, so order matters: the default badge is
            // appended first and keeps the plain caption weight.
            caption.setWeight(QFont::Medium);
        }
        int tx = r.left() + 8;
        if (b.isDefault) {
            const int s = cfm.height();
            painter->drawPixmap(QRect(tx, r.top() + 3, s, s),
                                tinted(symbolIcon(QStringLiteral("star.fill")), s, fg, dpr));
            tx += s + 3;
        }
        painter->setFont(caption);
        painter->setPen(fg);
        painter->drawText(QRect(tx, r.top(), r.right() - tx - 7, r.height()), Qt::AlignCenter | Qt::TextSingleLine,
                          b.text);
        x = r.right() + 1 + 8;
    }

    // Preview, at most three lines.
    const QFont sub = textStyleFont(TextStyle::subheadline);
    const QFontMetrics sfm(sub);
    painter->setFont(sub);
    painter->setPen(secondary);
    int y = content.top() + titleHeight + 10;
    for (const QString &line : previewLinesFor(index.data(SignatureListModel::previewRole).toString(), sub, width)) {
        painter->drawText(QRect(textLeft, y, width, sfm.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += sfm.lineSpacing();
    }
    painter->restore();
}

} // namespace orvelle::ui
