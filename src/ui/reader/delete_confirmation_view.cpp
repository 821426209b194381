/*
 * Builds the question that precedes a deletion and lets the user pick one of two ways to delete.
 * The choice has no copy here: a click on an option writes it through m_set, and syncChoice then
 * reads it back through m_get to check the right button and redraw both marks. The view never
 * closes itself; it emits dismissRequested and leaves the rest to whoever is connected.
 */
#include "ui/reader/delete_confirmation_view.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// A push button's own text never wraps: the option's title and description are labels in the
// button, and the button is as tall as they need at its width.
class OptionButton : public QPushButton
{
public:
    // The button's own text and icon stay empty. A mark label and a column of two wrapping labels
    // sit in a layout on the button, and the size overrides below take their numbers from that
    // layout.
    OptionButton(const QString &title, const QString &detail, QWidget *parent) : QPushButton(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        m_mark = new QLabel(this);
        m_mark->setObjectName(QStringLiteral("optionMark"));
        row->addWidget(m_mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        for (const QString &line : {title, detail}) {
            QLabel *label = plainLabel(line, this);
            label->setWordWrap(true);
            // Without this the labels would be the mouse target over their own area; now hovering
            // and pressing there reach the button itself.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        row->addLayout(texts, 1);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setMark(const QIcon &icon) { m_mark->setPixmap(icon.pixmap(iconSize())); }
    // QPushButton works out its hint from its own text and icon, both empty here, so the layout
    // has to answer instead.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    // A narrower button wraps its labels onto more lines, so the height has to be asked for again
    // at each width.
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

private:
    QLabel *m_mark = nullptr;
};

OptionButton *option(const QString &title, const QString &detail, QWidget *parent)
{
    auto *b = new OptionButton(title, detail, parent);
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setFlat(true);
    // With no button text to fall back on, assistive tools would find a nameless button.
    b->setAccessibleName(title);
    b->setAccessibleDescription(detail);
    b->setStyleSheet(QStringLiteral("QPushButton { border-radius: 8px; }"
                                    "QPushButton:checked { background: rgba(10, 132, 255, 26); }"));
    return b;
}

// The cast is unchecked: the button must be one made by option(), as both members of m_options
// are.
void setMark(QAbstractButton *button, const QString &symbol)
{
    static_cast<OptionButton *>(button)->setMark(symbolIcon(symbol));
}
} // namespace

// Each of the three callbacks may be empty and is tested before its call. The count is fixed for
// the life of the view, so the question is worded once.
DeleteConfirmationView::DeleteConfirmationView(std::function<bool()> deleteOnServer,
                                               std::function<void(bool)> setDeleteOnServer, int messageCount,
                                               std::function<void()> onConfirm, QWidget *parent)
    : QWidget(parent), m_get(std::move(deleteOnServer)), m_set(std::move(setDeleteOnServer)),
      m_onConfirm(std::move(onConfirm)), m_count(messageCount)
{
    setFixedWidth(450);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(20);
    QLabel *title = plainLabel(text(QStringLiteral("删除邮件")), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    v->addWidget(title, 0, Qt::AlignHCenter);
    m_question = plainLabel(question(), this);
    v->addWidget(m_question, 0, Qt::AlignHCenter);
    auto *group = new QWidget(this);
    group->setAutoFillBackground(true);
    auto *g = new QVBoxLayout(group);
    g->setSpacing(12);
    g->addWidget(plainLabel(text(QStringLiteral("删除方式：")), group));
    m_options = new QButtonGroup(this);
    m_options->setExclusive(true);
    OptionButton *local = option(text(QStringLiteral("仅本地删除")),
                                 text(QStringLiteral("邮件将从本应用中删除，但服务器上仍保留")), group);
    OptionButton *server =
        option(text(QStringLiteral("服务器删除")), text(QStringLiteral("邮件将从服务器和本应用中删除")), group);
    local->setObjectName(QStringLiteral("deleteLocal"));
    server->setObjectName(QStringLiteral("deleteServer"));
    // The ids carry meaning: 0 is local, 1 is server. The click handler and both option accessors
    // rely on them.
    m_options->addButton(local, 0);
    m_options->addButton(server, 1);
    g->addWidget(local);
    g->addWidget(server);
    v->addWidget(group);
    // idClicked comes from clicks and not from setChecked, so syncChoice can't re-enter this
    // handler. Clicking the server option gives id 1 and m_set(true); reading back afterwards
    // shows the value actually stored.
    connect(m_options, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_set)
            m_set(id == 1);
        syncChoice();
    });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new QPushButton(text(QStringLiteral("取消")), this);
    m_delete = new QPushButton(text(QStringLiteral("删除")), this);
    m_delete->setObjectName(QStringLiteral("deleteConfirm"));
    for (QPushButton *b : {m_cancel, m_delete}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // The confirmation is the sheet's default: Return deletes, as it would in any question.
    m_delete->setDefault(true);
    QPalette red = m_delete->palette();
    red.setColor(QPalette::ButtonText, QColor(0xE5, 0x39, 0x35));
    m_delete->setPalette(red);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_delete);
    v->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &DeleteConfirmationView::dismissRequested);
    // The callback runs before the signal, so it must leave this view alive for the emit.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_onConfirm)
            m_onConfirm();
        Q_EMIT dismissRequested();
    });
    // Until this first call neither option is checked and the marks are blank.
    syncChoice();
}

QString DeleteConfirmationView::question() const
{
    // Zero also takes the singular wording.
    if (m_count < 2)
        return text(QStringLiteral("确定要删除这封邮件吗？"));
    // A count of 3 turns a "%lld" left in the text into "3".
    return countedText(QStringLiteral("确定要删除 %lld 封邮件吗？"), m_count)
        .replace(QStringLiteral("%lld"), QString::number(m_count));
}

QAbstractButton *DeleteConfirmationView::localOption() const
{
    return m_options->button(0);
}

QAbstractButton *DeleteConfirmationView::serverOption() const
{
    return m_options->button(1);
}

void DeleteConfirmationView::syncChoice()
{
    // Without a getter the choice shows as local.
    const bool server = m_get && m_get();
    // The group is exclusive, so checking one button unchecks the other; the marks are plain
    // pixmaps and need setting on both.
    m_options->button(server ? 1 : 0)->setChecked(true);
    setMark(localOption(), server ? QStringLiteral("circle") : QStringLiteral("checkmark.circle.fill"));
    setMark(serverOption(), server ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
}

void DeleteConfirmationView::keyPressEvent(QKeyEvent *event)
{
    // Leaves without running m_onConfirm, like the cancel button.
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT dismissRequested();
        return;
    }
    // Return and Enter press the default button, whatever has the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        m_delete->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
