// Operations of the later parts of the class (search, account and background sync), declared so
// that the parts built so far can call them; each does nothing yet.
#include "viewmodel/email_view_model.h"

namespace orvelle {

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

} // namespace orvelle
