#pragma once
// MessageRowDelegate paints one message of the list (list mode) over EmailMessageListModel: the
// state bar, the multi-select circle, the avatar with unread dot and star, four text lines, up to
// three tag chips, and reply/forward/archive buttons while the pointer rests on the row. It owns
// only the hover state. Selection and multi-select come from the view model; every action leaves
// as a signal. Texts are plain and elided. Main thread only; the view model and preferences must
// outlive it.
#include "model/email_message.h"
#include "ui/common/text_style.h"
#include "ui/mainwindow/row_painting.h"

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

struct SkinColors;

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
    struct RowText;
    // The row's fonts and the metrics the layout takes from them, for one application font and
    // text size; `shaping` holds them as a painter on the row's device resolves them.
    struct Fonts {
        QFont appFont;
        AppInterfaceFontScale scale = AppInterfaceFontScale::standard;
        QFont sender[2];  // by emphasis: subheadline, headline demi-bold
        QFont subject[2]; // by emphasis: subheadline, subheadline medium
        QFont caption;
        QFont chip;
        int senderHeight = 0;
        int senderBaseline[2] = {0, 0}; // below the sender line's top
        int subjectLineHeight = 0;
        int subjectAscent[2] = {0, 0};
        int captionHeight = 0;
        int chipHeight = 0;
        quint64 generation = 0;
        // Resolved against the painter's device font; `shaping` names them (0: not made yet).
        QFont deviceFont;
        quint64 shaping = 0;
        QFont shapingSender[2];
        QFont shapingSubject[2];
        QFont shapingCaption;
    };
    const Fonts &fonts() const;
    const Fonts &shapingFonts(QPainter &painter) const;
    RowState rowState(const EmailMessage &m, const QModelIndex &index, const SkinColors &colors) const;
    Layout layoutRow(const QRect &rect, const RowState &state, const EmailMessage &message) const;
    const RowText &rowText(QPainter &painter, const Layout &l, const RowState &s, const EmailMessage &m) const;
    // The parts of paint(), in painting order.
    static void paintMarks(QPainter &painter, const Layout &l, const RowState &s, const EmailMessage &m,
                           const QPalette &palette, qreal dpr, const SkinColors &colors);
    static void paintSenderAndDate(QPainter &painter, const Layout &l, const RowState &s, const RowText &t,
                                   const Fonts &f, const QPalette &palette);
    static void paintSubjectAndSummary(QPainter &painter, const Layout &l, const RowState &s, const RowText &t,
                                       const Fonts &f, const QPalette &palette, qreal dpr);
    static void paintChips(QPainter &painter, const Layout &l, const RowState &s, const RowText &t, const Fonts &f,
                           qreal dpr);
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
    mutable quint64 m_heightsFonts = 0;
    mutable Fonts m_fonts;
    mutable quint64 m_shapings = 0;

    // The texts of a row as last drawn, elided and shaped, with what they were made from.
    struct ShapedLines {
        QList<ShapedLine> lines;
        QList<int> baselines;
    };
    struct ChipText {
        ChipKind kind = ChipKind::tag;
        QString text;
        int width = 0;
        QRgb color = 0;
        QString label;
        QColor ink;
    };
    struct RowText {
        quint64 fonts = 0;
        bool emphasised = false;
        int width = 0;
        int subjectLineCount = 0;
        int summaryLineCount = 0;
        bool replied = false;
        bool summaryIsAI = false;
        QString sender;
        QString subject;
        QString summary;
        QString date;
        int dateWidth = 0;
        ShapedLine senderLine;
        ShapedLine dateLine;
        ShapedLines subjectShaped;
        ShapedLines summaryShaped;
        QList<ChipText> chips;
        qint64 chipPalette = 0;
    };
    mutable QHash<QUuid, RowText> m_rowTexts;
};

} // namespace orvelle::ui
