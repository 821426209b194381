#pragma once
// The mail half of the quick-search overlay: the loaded messages whose subject, sender address,
// sender name or preview holds the query (case ignored both ways), as result rows. At most 500
// messages are examined and 20 results built, in the list's order. Mail of a locked private
// account never appears. Texts are plain. Main thread only.
#include "model/email_message.h"
#include "ui/search/palette_command.h"

#include <QLocale>
#include <functional>

namespace orvelle::ui::search {

struct QuickSearchResult {
    QString id;
    QString title;
    QString subtitle;
    QString icon;
    CommandColor iconColor = CommandColor::accent;
    // The one result type: the message the row stands for.
    EmailMessage message;
    QString typeName;
};

class QuickMailSearch
{
public:
    static constexpr qsizetype examinedLimit = 500;
    static constexpr qsizetype resultLimit = 20;

    // isLocked: the private-account gate (true hides an account's mail).
    explicit QuickMailSearch(std::function<bool(const QUuid &accountId)> isLocked = {});

    QList<QuickSearchResult> searchMails(const QList<EmailMessage> &messages, const QString &query) const;
    QuickSearchResult result(const EmailMessage &message) const;

private:
    std::function<bool(const QUuid &)> m_isLocked;
    // One locale for every row's date.
    QLocale m_locale;
};

} // namespace orvelle::ui::search
