// Operations of the later parts of the class (body loading, AI analysis), declared so that the
// parts built so far can call them; each does nothing yet.
#include "viewmodel/email_view_model.h"

namespace orvelle {

QCoro::Task<> EmailViewModel::loadMessageBody(EmailMessage)
{
    co_return;
}

QCoro::Task<> EmailViewModel::analyzeMessageWithAI(EmailMessage)
{
    co_return;
}

} // namespace orvelle
