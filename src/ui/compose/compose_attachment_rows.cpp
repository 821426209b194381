/*
 * Builds the attachment list as one caption with a row per attachment below it. A section is
 * filled only through setAttachments, which throws away the old rows and makes new ones. A click
 * on a row's button travels as a signal carrying the attachment's id from the row to the section
 * and out to its owner. Nothing is removed here: the row stays until the owner calls
 * setAttachments with a shorter list.
 */
#include "ui/compose/compose_attachment_rows.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/compose/compose_attachments.h"
#include "ui/compose/compose_layout_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace M = ComposeLayoutMetrics;

AttachmentRow::AttachmentRow(const EmailAttachment &attachment, QWidget *parent) : QWidget(parent), m_id(attachment.id)
{
    setObjectName(QStringLiteral("attachmentRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(M::attachmentRowInset, M::attachmentRowInset, M::attachmentRowInset, M::attachmentRowInset);
    auto *icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(icon, attachmentSymbol(attachment.mimeType), 20);
    row->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(attachment.filename, this);
    name->setObjectName(QStringLiteral("attachmentName"));
    // File names come from outside, so markup characters in one must show as typed; the label's
    // default format would guess and could render them as rich text.
    name->setTextFormat(Qt::PlainText);
    auto *size = new QLabel(attachment.formattedSize(), this);
    size->setTextFormat(Qt::PlainText);
    size->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = size->font();
    caption.setPixelSize(11);
    size->setFont(caption);
    texts->addWidget(name);
    texts->addWidget(size);
    row->addLayout(texts);
    row->addStretch(1);

    auto *remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    remove->setAutoRaise(true);
    // A click on the button must not take the keyboard focus away from the field being written in.
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setAccessibleName(ui::format(
        ui::text(QStringLiteral("compose.attachment.remove"), QStringLiteral("移除附件 %@")), attachment.filename));
    row->addWidget(remove);
    connect(remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_id); });
}

// A plain QWidget subclass draws no background of its own, so the rounded one is filled here,
// beneath the child labels and button. The colour is read from the palette at each paint and so
// follows a theme change.
void AttachmentRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), M::attachmentRowCornerRadius, M::attachmentRowCornerRadius);
    p.fillPath(path, palette().color(QPalette::Button));
}

AttachmentsSection::AttachmentsSection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachmentsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *caption = new QLabel(ui::text(QStringLiteral("附件"), QStringLiteral("附件")), this);
    caption->setTextFormat(Qt::PlainText);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    // Hidden explicitly, so that showing the parent does not bring up a caption without rows.
    setVisible(false);
}

void AttachmentsSection::setAttachments(const QList<EmailAttachment> &attachments)
{
    // rows() returns a separate list, so taking widgets out of the layout does not disturb this
    // loop.
    for (AttachmentRow *row : rows()) {
        m_rows->removeWidget(row);
        // The call may come from this row's own button click, with the row still on the call
        // stack; deleting it at once would destroy the sender during its signal.
        row->deleteLater();
    }
    for (const EmailAttachment &attachment : attachments) {
        auto *row = new AttachmentRow(attachment, this);
        connect(row, &AttachmentRow::removeRequested, this, &AttachmentsSection::removeRequested);
        m_rows->addWidget(row);
    }
    setVisible(!attachments.isEmpty());
}

// Reads the rows back from the layout, which is the only record of them, so the order is the one
// shown.
QList<AttachmentRow *> AttachmentsSection::rows() const
{
    QList<AttachmentRow *> out;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto *row = qobject_cast<AttachmentRow *>(m_rows->itemAt(i)->widget()))
            out.append(row);
    return out;
}

} // namespace orvelle::ui
