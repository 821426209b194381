/*
 * Shows the store's labels with their usage counts and lets the user create and delete them.
 * Creating and deleting are coroutines that wait for the store and then emit a finished signal;
 * neither touches the list itself. The list is rebuilt whenever the store reports a change, so the
 * store stays the single source of what is shown. Deleting a label in use passes through a
 * replaceable confirmation step first.
 */
#include "ui/settings/email/label_management_view.h"

#include "database/label_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/email/confirm_box.h"
#include "ui/settings/email/removable_row_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// Text that does not parse as a colour becomes black, so a label still gets a visible dot.
QColor colorOf(const QString &hex)
{
    const QColor c(hex);
    return c.isValid() ? c : QColor(Qt::black);
}

QIcon dot(const QString &hex, int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined content, so it is cleared before the circle is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 50), 1));
    p.setBrush(colorOf(hex));
    // The half pixel inset keeps the 1 pixel outline inside the pixmap: at size 10 the circle runs
    // from 0.5 to 9.5, and the pen covers 0 to 10.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return QIcon(pm);
}

void defaultConfirm(QWidget *parent, QString message, std::function<void(bool)> answer)
{
    openConfirmBox(parent, text(QStringLiteral("label.management.title"), QStringLiteral("标签管理")), message,
                   std::move(answer));
}

} // namespace

LabelManagementView::LabelManagementView(LabelStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_confirm(defaultConfirm)
{
    setObjectName(QStringLiteral("labelManagementView"));
    auto *v = new QVBoxLayout(this);
    v->setSpacing(12);
    QLabel *title = plainLabel(text(QStringLiteral("label.management.title"), QStringLiteral("标签管理")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    v->addWidget(title);
    auto *create = new QHBoxLayout;
    create->setSpacing(8);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("labelName"));
    m_name->setPlaceholderText(text(QStringLiteral("label.name.placeholder"), QStringLiteral("标签名称")));
    m_name->setAccessibleName(m_name->placeholderText());
    m_name->setMaximumWidth(200);
    m_color = new QToolButton(this);
    m_color->setObjectName(QStringLiteral("labelColor"));
    m_color->setAutoRaise(true);
    m_color->setPopupMode(QToolButton::InstantPopup);
    m_color->setToolTip(text(QStringLiteral("label.color"), QStringLiteral("标签颜色")));
    m_color->setAccessibleName(m_color->toolTip());
    auto *menu = new QMenu(m_color);
    for (const EmailLabelPresetColor &preset : EmailLabel::presetColors()) {
        QAction *a = menu->addAction(dot(preset.colorHex, 10), menuText(text(preset.nameKey)));
        // Copied for the lambda, which runs long after the loop's reference has ended.
        const QString hex = preset.colorHex;
        connect(a, &QAction::triggered, this, [this, hex] { setNewLabelColor(hex); });
    }
    m_color->setMenu(menu);
    m_create = new QPushButton(text(QStringLiteral("label.create"), QStringLiteral("创建")), this);
    m_create->setObjectName(QStringLiteral("labelCreate"));
    m_create->setAutoDefault(false);
    // The field starts empty and textChanged has not fired yet, so the disabled state is set by
    // hand; afterwards the signal keeps it in step with the text.
    m_create->setEnabled(false);
    create->addWidget(m_name);
    create->addWidget(m_color);
    create->addWidget(m_create);
    create->addStretch();
    v->addLayout(create);
    m_list = new RemovableRowList(this);
    m_list->setObjectName(QStringLiteral("labelList"));
    m_list->setAccessibleName(text(QStringLiteral("label.management.title"), QStringLiteral("标签管理")));
    m_list->setDeleteText(text(QStringLiteral("delete"), QStringLiteral("删除")));
    v->addWidget(m_list);
    m_empty = plainLabel(text(QStringLiteral("label.empty"), QStringLiteral("还没有标签")), this);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->setContentsMargins(0, 8, 0, 8);
    v->addWidget(m_empty);
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &t) { m_create->setEnabled(!t.isEmpty()); });
    connect(m_create, &QPushButton::clicked, this, &LabelManagementView::createLabelFromInput);
    connect(&m_store, &LabelStore::labelsChanged, this, &LabelManagementView::rebuild);
    // The row number is checked against the current rows before use. Each row carries a copy of
    // its label as the key, so the usage count tested on deletion is the one from the last
    // rebuild.
    connect(m_list, &RemovableRowList::removeRequested, this, [this](int row) {
        if (row >= 0 && row < m_list->rows().size())
            deleteLabelFromRow(m_list->rows().at(row).key.value<EmailLabel>());
    });
    // Brings the button's icon and property in line with the initial colour, which until now was
    // only in the member.
    setNewLabelColor(m_newLabelColor);
    rebuild();
}

// The single place where the chosen colour changes, keeping the member, the icon and the colorHex
// property equal.
void LabelManagementView::setNewLabelColor(const QString &hex)
{
    m_newLabelColor = hex;
    m_color->setIcon(dot(hex, 16));
    m_color->setProperty("colorHex", hex);
}

QStringList LabelManagementView::rowNames() const
{
    return m_list->rowTexts();
}

// Builds all rows anew from the store and shows either the list or the empty text, never both.
void LabelManagementView::rebuild()
{
    QList<RemovableRowList::Row> rows;
    rows.reserve(m_store.labels().size());
    for (const EmailLabel &label : m_store.labels())
        rows.append({label.name, QString::number(label.usageCount), QString(), colorOf(label.colorHex),
                     QVariant::fromValue(label)});
    m_list->setRows(std::move(rows));
    m_list->setVisible(!m_store.labels().isEmpty());
    m_empty->setVisible(m_store.labels().isEmpty());
}

void LabelManagementView::createLabelFromInput()
{
    if (m_name->text().isEmpty())
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    createTask(m_name->text(), m_newLabelColor);
}

// Parameters are taken by value because the coroutine outlives its caller's strings; references
// could dangle after the first suspension.
QCoro::Task<> LabelManagementView::createTask(QString name, QString colorHex)
{
    QPointer<LabelManagementView> self(this);
    auto creating = m_store.createLabel(std::move(name), std::move(colorHex), QStringLiteral("tag.fill"));
    co_await creating;
    // The view may have been destroyed during the wait, so no member is touched before this check.
    if (!self)
        co_return;
    // Clearing also disables the create button through textChanged, and comes before the signal so
    // that listeners find the form reset.
    m_name->clear();
    Q_EMIT createFinished();
}

// A label with count 0 is deleted at once; one with count 3 first brings up a question that names
// the 3 mails.
void LabelManagementView::deleteLabelFromRow(const EmailLabel &label)
{
    if (label.usageCount <= 0) {
        deleteTask(label);
        return;
    }
    // A label in use takes its links with it: ask first, naming how many.
    QPointer<LabelManagementView> self(this);
    m_confirm(this,
              format(text(QStringLiteral("label.delete.confirm"),
                          QStringLiteral("标签「%@」已用于 %lld 封邮件，删除后这些邮件将不再带有它。")),
                     label.name, qlonglong(label.usageCount)),
              [self, label](bool yes) {
                  // The label was captured by value, since the row it came from may be rebuilt
                  // before the answer arrives. A no, or a view already gone, leaves the label in
                  // place.
                  if (self && yes)
                      self->deleteTask(label);
              });
}

// Owns its label for the whole wait, and emits only if the view still exists afterwards. The row
// disappears through the store's change signal, not from here.
QCoro::Task<> LabelManagementView::deleteTask(EmailLabel label)
{
    QPointer<LabelManagementView> self(this);
    auto deleting = m_store.deleteLabel(std::move(label));
    co_await deleting;
    if (self)
        Q_EMIT deleteFinished();
}

} // namespace orvelle::ui
