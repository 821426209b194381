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

} // namespace orvelle::mainview
