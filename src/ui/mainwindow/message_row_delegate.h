#pragma once
// MessageRowDelegate paints one message of the list (list mode) over EmailMessageListModel: the
// state bar, the multi-select circle, the avatar with unread dot and star, four text lines, up to
// three tag chips, and reply/forward/archive buttons while the pointer rests on the row. It owns
// only the hover state. Selection and multi-select come from the view model; every action leaves
// as a signal. Texts are plain and elided. Main thread only; the view model and preferences must
// outlive it.
#include "model/email_message.h"
#include "ui/common/text_style.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

class QAbstractItemView;

namespace orvelle {
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class MessageRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Which hover buttons the row offers (an action nobody takes is not shown).
    struct HoverActions {
        bool reply = true;
        bool forward = true;
        bool archive = true;
    };

    enum class ChipKind { attachment, priority, tag };
    struct Chip {
        ChipKind kind = ChipKind::tag;
        QString symbol;
        QString text;
        QColor color;
    };

    // What the row shows for a message, decided before any painting.
    struct RowState {
        bool isSelected = false;
        bool isHovered = false;
        bool isMultiSelectMode = false;
        bool isEmphasised = false; // unread and not a draft
        int barWidth = 0;
        QColor barColor;
        QColor background;
        bool showsUnreadDot = false;
        bool showsStar = false;
        bool showsRepliedMark = false;
        bool showsSelectionCircle = false;
        bool showsHoverButtons = false;
        TextStyle senderStyle = TextStyle::subheadline;
        QFont::Weight senderWeight = QFont::Normal;
        QFont::Weight subjectWeight = QFont::Normal;
        QString sender;
        QString subject;
        QString date;
        QString summary; // the AI summary or the preview; empty: no third line
        bool summaryIsAI = false;
        QList<Chip> chips;
    };

    enum class HitKind { none, row, selectionCircle, reply, forward, archive, tagChip };
    struct Hit {
        HitKind kind = HitKind::none;
        QString tag;
    };

    MessageRowDelegate(EmailViewModel &viewModel, UserPreferences &preferences, QObject *parent = nullptr);

    void setHoverActions(HoverActions actions);
    // Mouse tracking and hover over the view's viewport.
    void attach(QAbstractItemView *view);
    QModelIndex hoveredIndex() const { return m_hovered; }

    RowState rowState(const QModelIndex &index) const;
    // The control under `pos` for a row drawn in `option.rect`.
    Hit hitTest(const QStyleOptionViewItem &option, const QModelIndex &index, const QPoint &pos) const;
    // The geometry of the row's controls, for tests and hit testing.
    QRect hoverButtonRect(const QStyleOptionViewItem &option, const QModelIndex &index, HitKind button) const;
    QRect chipRect(const QStyleOptionViewItem &option, const QModelIndex &index, int chip) const;
    // A chip's width, and the text painted in a chip of that width (elided when it is narrower).
    static int chipWidth(const Chip &chip);
    static QString chipLabel(const Chip &chip, int width);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void toggleSelectionRequested(const orvelle::EmailMessage &message);
    void replyRequested(const orvelle::EmailMessage &message);
    void forwardRequested(const orvelle::EmailMessage &message);
    void archiveRequested(const orvelle::EmailMessage &message);
    void tagTapped(const QString &tag);
    void tagDeleteRequested(const QString &tag, const orvelle::EmailMessage &message);
    // Kept for the row's callers; the row offers no rename control and never emits it.
    void tagRenameRequested(const QString &oldTag, const QString &newTag, const orvelle::EmailMessage &message);

private:
    struct Layout;
    Layout layoutRow(const QRect &rect, const RowState &state, const EmailMessage &message) const;
    // The parts of paint(), in painting order.
    static void paintMarks(QPainter &painter, const Layout &l, const RowState &s, const EmailMessage &m,
                           const QPalette &palette, qreal dpr);
    static void paintSenderAndDate(QPainter &painter, const Layout &l, const RowState &s, const QPalette &palette);
    static void paintSubjectAndSummary(QPainter &painter, const Layout &l, const RowState &s,
                                       const QPalette &palette, qreal dpr);
    static void paintChips(QPainter &painter, const Layout &l, const RowState &s, qreal dpr);
    void paintHoverButtons(QPainter &painter, const Layout &l, const QPalette &palette, qreal dpr) const;
    int rowHeight(int subjectLines, int summaryLines, bool chipLine) const;
    // The width of a row's text column.
    static int textWidth(int rowWidth, int barWidth, bool selectionCircle);
    struct LineCounts;
    LineCounts lineCounts(const EmailMessage &message, int width) const;
    void showChipMenu(const QString &tag, const EmailMessage &message, const QPoint &globalPos);
    void setHovered(const QModelIndex &index);
    void readPreferences();

    EmailViewModel &m_viewModel;
    UserPreferences &m_preferences;
    HoverActions m_actions;
    bool m_tagsEnabled = true;
    QPointer<QAbstractItemView> m_view;
    // The viewport the filter watches: it still sends events while the view around it is destroyed,
    // when the view is no longer one and must not be touched.
    QPointer<QWidget> m_viewport;
    QPersistentModelIndex m_hovered;

    // Line counts per message, valid for one updatedAt and width.
    struct LineCounts {
        QDateTime updatedAt;
        int width = 0;
        int subject = 1;
        int summary = 0;
    };
    mutable QHash<QUuid, LineCounts> m_lineCounts;
    mutable QHash<int, int> m_heights; // (subject, summary, chips) -> height
    mutable QString m_heightsFont;
};

} // namespace orvelle::ui
