#pragma once
// What the main window's detail column shows, decided without a display: which of the four views
// fills the column, which of the fourteen elements of a message's detail pane are present (in
// order), the header's flag badges and the sender's hue. Pure functions; any thread.
#include "model/email_message.h"
#include "viewmodel/conversation_group.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvelle::mainview {

enum class DetailColumnContent { locked, conversation, message, placeholder };

// The first group holding the selected message; none without a selection or a group.
std::optional<ConversationGroup> selectedConversation(const std::optional<QUuid> &selectedMessageId,
                                                      const QList<ConversationGroup> &groups);
DetailColumnContent detailColumnContent(bool selectedAccountLocked, bool threadMode,
                                        const std::optional<QUuid> &selectedMessageId,
                                        const QList<ConversationGroup> &groups, bool selectedMessagePresent);

// The fourteen elements of the detail pane, in their order.
enum class DetailElement {
    header,
    aiSummary,
    aiTags,
    actionItems,
    privacyCard,
    internalNote,
    aiNotice,
    divider,
    insightBanner,
    remoteBanner,
    truncatedNotice,
    body,
    bodyStatus,
    attachments,
};

struct DetailInputs {
    EmailMessage message;
    bool isDraft = false;
    bool showImages = false;
    // The stored per-sender image choice (address or domain); none when there is none.
    std::optional<bool> senderImageChoice;
    bool hasAINotice = false;
    bool insightHasSignals = false;
    bool isTruncated = false;
};
QList<DetailElement> detailElements(const DetailInputs &in);

// A header badge: symbol name, label and colour role.
enum class BadgeColor { yellow, accent, green, red, orange, secondary };
struct FlagBadge {
    QString symbol;
    QString label;
    BadgeColor color;
    bool operator==(const FlagBadge &) const = default;
};
QList<FlagBadge> flagBadges(const EmailMessage &message);
// At most four are shown.
constexpr int shownBadgeLimit = 4;

// The sender hue in whole degrees (0...359): djb2 over the UTF-8 of the lower-cased address in
// 64 bits, modulo 360; the empty address gives 341.
int senderHueDegrees(const QString &email);
// Hue, saturation and brightness of the sender colour (each 0...1).
struct HsvColor {
    double hue = 0;
    double saturation = 0;
    double value = 0;
};
HsvColor senderColor(const QString &email);

// The subject shown ("(无主题)" for an empty one).
QString displayedSubject(const QString &subject);

// ---- The body card ----
enum class BodyForm { translation, html, text, preview };
struct BodyChoice {
    BodyForm form = BodyForm::preview;
    // HTML for the body view (translation and html forms).
    QString html;
    // The plain text for the text and preview forms.
    QString text;
    bool operator==(const BodyChoice &) const = default;
};
// Translation (mail HTML when it was made from the HTML body, else as plainTextToHTML), then the optimised or own HTML, then the text (compacted when
// asked), then the preview; every text passes the garbled-text repair first.
BodyChoice chooseBody(const EmailMessage &message, const std::optional<QString> &translated,
                      const std::optional<QString> &optimised, bool compactBlankLines);

// ---- The detail toolbar ----
enum class DetailControl {
    reply,
    replyAll,
    forward,
    editDraft,
    sendNow,
    headers,
    saveEml,
    rules,
    qa,
    layout,
    translate,
    star,
    spam,
    remove,
};
struct ToolbarInputs {
    EmailMessage message;
    bool isDraft = false;
    bool isSendingCompose = false;
    bool isOptimizing = false;
    bool hasOptimizedHTML = false;
    bool isTranslating = false;
    bool hasTranslation = false;
    // The interface language's own name ("English").
    QString interfaceLanguage;
};
struct ToolbarControl {
    DetailControl control;
    QString symbol;
    // The help text (tooltip), from the string tables with its built-in default; Linux key names.
    QString help;
    bool enabled = true;
    // A progress indicator replaces the symbol.
    bool busy = false;
    bool operator==(const ToolbarControl &) const = default;
};
// The controls of the row, in order: the reply or draft group, the tools group, the actions.
QList<ToolbarControl> detailToolbar(const ToolbarInputs &in);

// ---- The attachment list ----
// "photo.fill", "video.fill", "music.note" or "doc.fill" by the case-sensitive type prefix.
QString attachmentKindSymbol(const QString &mimeType);

} // namespace orvelle::mainview
