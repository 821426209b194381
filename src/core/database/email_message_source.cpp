/*
 * Keeps the installed message source behind one mutex. shared() hands out its own shared_ptr copy,
 * so a reader's source stays alive when setShared() replaces it.
 */
#include "database/email_message_source.h"

#include <QMutex>

namespace orvelle {

namespace {
QMutex mutex;
std::shared_ptr<EmailMessageSource> &instance()
{
    static std::shared_ptr<EmailMessageSource> source;
    return source;
}
} // namespace

std::shared_ptr<EmailMessageSource> EmailMessageSource::shared()
{
    QMutexLocker lock(&mutex);
    return instance();
}

void EmailMessageSource::setShared(std::shared_ptr<EmailMessageSource> source)
{
    QMutexLocker lock(&mutex);
    instance() = std::move(source);
}

} // namespace orvelle
