// Operations of the later parts of the class, declared so that the parts built so far can call
// them; each does nothing yet.
#include "viewmodel/email_view_model.h"

namespace orvelle {

void EmailViewModel::selectAccount(const EmailAccount &) {}
void EmailViewModel::selectFolder(const EmailFolder &) {}
void EmailViewModel::selectAllMail() {}
void EmailViewModel::selectVirtualFolder(EmailVirtualFolderKind) {}
void EmailViewModel::replaceMessageInList(const EmailMessage &) {}
void EmailViewModel::syncMessageFromStore(EmailMessage &) const {}
void EmailViewModel::selectThread(const QUuid &) {}
QCoro::Task<> EmailViewModel::loadThread()
{
    co_return;
}
void EmailViewModel::selectMessage(const EmailMessage &) {}
void EmailViewModel::cancelPendingMarkAsRead() {}
QCoro::Task<> EmailViewModel::markAsRead(EmailMessage)
{
    co_return;
}
QCoro::Task<> EmailViewModel::loadMessagesAsync(bool, std::optional<QUuid>, bool)
{
    co_return;
}
void EmailViewModel::loadMoreMessages() {}
QCoro::Task<> EmailViewModel::loadMoreAggregatedFromDatabase()
{
    co_return;
}
void EmailViewModel::performSearch(const QString &) {}
QCoro::Task<> EmailViewModel::refreshSelectedFolder()
{
    co_return;
}
QCoro::Task<> EmailViewModel::syncAccount()
{
    co_return;
}
QCoro::Task<> EmailViewModel::backgroundFolderSync()
{
    co_return;
}
QCoro::Task<> EmailViewModel::loadMessageBody(EmailMessage)
{
    co_return;
}
QCoro::Task<> EmailViewModel::analyzeMessageWithAI(EmailMessage)
{
    co_return;
}

} // namespace orvelle
