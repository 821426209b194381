// AI on the message being read: tags, priority, summary and action items, the re-laid-out HTML
// and the translated body. No mail content goes to an AI service under super privacy, for a
// privacy-mode account or for a locked one. Results are written field by field over the store's
// current copy; what the AI returns is untrusted mail HTML for the mail-body view.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "ai/email_ai_service.h"
#include "database/email_translation_cache_service.h"
#include "followup/email_action_store.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "preferences/localization_manager.h"
#include "preferences/user_preferences.h"
#include "rules/email_detected_language.h"
#include "rules/email_language_detector.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
// Looked up on each call rather than kept in a constant, as the text depends on the localisation
// tables. runOptimisation puts it into the failure sentence.
QString optimisationName()
{
    return localized::text(QStringLiteral("ai.operation.optimise"), QStringLiteral("AI 排版优化"));
}
QString translationName()
{
    return localized::text(QStringLiteral("ai.operation.translate"), QStringLiteral("翻译"));
}
// Why the AI failed, in the interface language, without its final full stop (the message that
// quotes it goes on after it).
QString aiReason(const AIError &error)
{
    QString why = ErrorSentence::reason(error);
    // A loop rather than one chop, so a reason ending in "..." loses all three stops. An empty
    // reason ends it at once, as endsWith is then false.
    while (why.endsWith(u'.') || why.endsWith(u'。'))
        why.chop(1);
    return why;
}

// The table's text of the key, else the built-in text.
QString localizedText(const QString &key, const QString &fallback)
{
    const QString text = LocalizationManager::localizedString(key);
    // A lookup that gives back the key itself counts as a missing entry, just as an empty one
    // does, so a raw key such as email.privacy.aiBlocked does not reach the window.
    return text.isEmpty() || text == key ? fallback : text;
}

// The arguments are taken by value because the coroutine frame must own them while the insert is
// suspended. It returns the same task type as the injected addAIItems, so extractAIActionItems can
// pick either in one conditional expression.
QCoro::Task<> addToSharedActionStore(QStringList titles, QUuid messageId, QUuid accountId)
{
    auto inserting = EmailActionStore::shared().addAIItems(std::move(titles), messageId, accountId);
    co_await std::move(inserting);
}

// Analysis failures go to the log alone. The optimisation and translation runs further down also
// set an error message on the window.
void logAIFailure(const AIError &error)
{
    log::error("❌", component, QStringLiteral("AI分析失败: ") + error.description());
}

// The AI results found so far, on a copy of the message.
void applyAIChanges(EmailMessage &entry, const EmailStore::AIFieldChanges &changes)
{
    // An unset field means "not asked" and leaves the message as it was, while a set but empty one
    // overwrites. It runs twice: on the working copy before action items are extracted, and on the
    // listed message after the store's write.
    if (changes.aiTags)
        entry.aiTags = *changes.aiTags;
    if (changes.aiPriority)
        entry.aiPriority = *changes.aiPriority;
    if (changes.aiSummary)
        entry.aiSummary = *changes.aiSummary;
    if (changes.aiActionItems)
        entry.aiActionItems = *changes.aiActionItems;
}

QString aiBlockedText()
{
    return localizedText(QStringLiteral("email.privacy.aiBlocked"),
                         QStringLiteral("隐私模式下不会把邮件内容发送给 AI 服务"));
}

QString trimmedText(const QString &s)
{
    return s.trimmed();
}
} // namespace

EmailAIService &EmailViewModel::aiService() const
{
    // An injected service wins over the shared one. The coroutines below keep its address across
    // their suspensions, so the service has to outlive the requests they start.
    return m_services.aiService ? *m_services.aiService : EmailAIService::shared();
}

EmailTranslationCacheService &EmailViewModel::translationCacheService() const
{
    return m_services.translationCache ? *m_services.translationCache : EmailTranslationCacheService::shared();
}

// The gate for sending mail content to the AI. Analysis asks it at its start and again after its
// first requests; toggleOptimization and translateMessage ask it before they start a run. A new AI
// feature has to ask it too.
bool EmailViewModel::isAIAllowed(const QUuid &accountId) const
{
    if (m_preferences->get<Setting::emailSuperPrivacyMode>())
        return false;
    const std::optional<EmailAccount> account = m_emailStore->account(accountId);
    if (!account)
        return true;
    return !account->isPrivacyModeEnabled && !isAccountLocked(account);
}

// ---- Analysis ----

EmailViewModel::AIAnalysisPlan EmailViewModel::prepareAIAnalysis(const EmailMessage &message) const
{
    // The listed copy replaces the caller's when the ids match, since it may already hold results
    // the caller's copy lacks. Each need is "setting on and field still unset". For tags, unset
    // means an empty list, so a message for which the AI found no tags is asked about again next
    // time.
    AIAnalysisPlan plan;
    plan.message = message;
    for (const EmailMessage &m : m_messages)
        if (m.id == message.id) {
            plan.message = m;
            break;
        }
    plan.needsTags = m_preferences->get<Setting::emailAISmartTaggingEnabled>() && plan.message.aiTags.isEmpty();
    plan.needsPriority = m_preferences->get<Setting::emailAIPriorityDetectionEnabled>() && !plan.message.aiPriority;
    plan.needsSummary = m_preferences->get<Setting::emailAISummaryEnabled>() && !plan.message.aiSummary;
    return plan;
}

// The requests run one after another and gather their answers in changes, which is written once at
// the end. A failed step ends the run before that write: if tags arrive and the priority request
// then fails, neither is stored, and a later run asks for both again.
QCoro::Task<> EmailViewModel::analyzeMessageWithAI(EmailMessage message)
{
    // The view model can be destroyed during any suspension. After each co_await, self has to be
    // tested before a member is touched, and members are reached through self from there on.
    QPointer<EmailViewModel> self(this);
    if (!isAIAllowed(message.accountId)) {
        log::info("🔒", component, QStringLiteral("隐私模式已启用，跳过 AI 分析"));
        co_return;
    }
    const AIAnalysisPlan plan = prepareAIAnalysis(message);
    // Resolved once before the first suspension, so all requests of this run use the same profile
    // even if the user changes it meanwhile.
    const ResolvedAIProfile configuration = m_preferences->resolveProfile(AIScenario::emailSummary);
    const UserPreferences *settings = m_preferences;
    EmailAIService *ai = &aiService();
    const QUuid id = plan.message.id;
    // Used for the two log lines only; a message without an HTML body logs 0.
    const int htmlLength = plan.message.htmlBody ? int(plan.message.htmlBody->size()) : 0;
    const QString hasBody = plan.message.isBodyLoaded ? QStringLiteral("true") : QStringLiteral("false");
    log::info("🤖", component,
              QStringLiteral("AI分析邮件: id=%1, hasBody=%2, htmlBody长度=%3")
                  .arg(uuid::toText(id), hasBody)
                  .arg(htmlLength));

    EmailStore::AIFieldChanges changes;
    auto fail = logAIFailure;
    if (plan.needsTags) {
        auto asking = ai->generateTags(plan.message, configuration, settings);
        const auto tags = co_await std::move(asking);
        if (!self)
            co_return;
        if (!tags) {
            fail(tags.error());
            co_return;
        }
        changes.aiTags = *tags;
    }
    if (plan.needsPriority) {
        auto asking = ai->detectPriority(plan.message, configuration, settings);
        const auto priority = co_await std::move(asking);
        if (!self)
            co_return;
        if (!priority) {
            fail(priority.error());
            co_return;
        }
        changes.aiPriority = *priority;
    }
    if (plan.needsSummary) {
        auto asking = ai->generateSummary(plan.message, configuration, settings);
        const auto summary = co_await std::move(asking);
        if (!self)
            co_return;
        if (!summary) {
            fail(summary.error());
            co_return;
        }
        changes.aiSummary = *summary;
    }
    // Privacy mode may have been switched on, or the account locked, while the requests were
    // running. The second look drops the answers already received and keeps the message from going
    // out once more for the action items.
    if (!self->isAIAllowed(message.accountId)) {
        log::info("🔒", component, QStringLiteral("隐私模式已启用，跳过 AI 分析"));
        co_return;
    }
    // This setting is read here and not in the plan, so a change made during the earlier requests
    // counts. A message whose body is not loaded is skipped.
    if (self->preferences().get<Setting::emailAIActionItemsEnabled>() && plan.message.aiActionItems.isEmpty() &&
        plan.message.isBodyLoaded) {
        // The extraction gets a copy that already carries the new tags, priority and summary;
        // plan.message itself stays as it was.
        EmailMessage working = plan.message;
        applyAIChanges(working, changes);
        QStringList items;
        auto extracting = self->extractAIActionItems(std::move(working), configuration, ai, &items);
        // items lives in this frame and is filled through its pointer, which holds because the
        // extraction is awaited right here. False means the view model is gone or the extraction
        // failed, so nothing is written.
        if (!co_await std::move(extracting))
            co_return;
        changes.aiActionItems = std::move(items);
    }
    log::info("🤖", component,
              QStringLiteral("AI分析完成，更新邮件: hasBody=%1, htmlBody长度=%2").arg(hasBody).arg(htmlLength));
    // Happens when each field was already filled or its setting is off.
    if (changes.isEmpty())
        co_return;

    auto writing = self->m_emailStore->updateAIFields(id, changes);
    const auto written = co_await std::move(writing);
    if (!self)
        co_return;
    if (!written) {
        log::error("❌", component, QStringLiteral("AI分析失败: ") + written.error().localizedDescription());
        co_return;
    }
    // With no stored message to update, the list is left alone as well.
    if (*written == EmailStore::AIFieldsWrite::gone)
        co_return;
    // The message is looked up by id again, as the list may have changed during the awaits. The
    // entry is copied before it is replaced, and the break must follow directly, because replacing
    // may alter the list this loop is walking. If the message is no longer listed, just the store
    // has the result.
    for (const EmailMessage &listed : self->messages())
        if (listed.id == id) {
            EmailMessage entry = listed;
            applyAIChanges(entry, changes);
            self->replaceMessageInList(entry);
            break;
        }
}

// actionItems must stay valid until this task ends, so the caller has to await it rather than let
// it run detached. An empty answer is still a success: it gives true and an empty list, and
// nothing is handed to the action store.
QCoro::Task<bool> EmailViewModel::extractAIActionItems(EmailMessage working, ResolvedAIProfile configuration,
                                                       EmailAIService *ai, QStringList *actionItems)
{
    QPointer<EmailViewModel> self(this);
    auto asking = ai->extractActionItems(working, configuration);
    const auto items = co_await std::move(asking);
    if (!self)
        co_return false;
    if (!items) {
        logAIFailure(items.error());
        co_return false;
    }
    *actionItems = *items;
    if (!items->isEmpty()) {
        const bool testHost = self->m_services.testHost;
        // An injected addAIItems is used in any host. Without one, the shared action store is
        // used, except under a test host, where the items are returned but not added.
        if (self->m_services.addAIItems || !testHost) {
            auto adding = self->m_services.addAIItems
                ? self->m_services.addAIItems(*items, working.id, working.accountId)
                : addToSharedActionStore(*items, working.id, working.accountId);
            co_await std::move(adding);
        }
        if (!self)
            co_return false;
    }
    co_return true;
}

// ---- Layout optimisation ----

std::optional<QString> EmailViewModel::optimizedHTML(const EmailMessage &message) const
{
    // No entry gives nullopt, which callers can tell apart from an entry that holds an empty text.
    const auto it = m_optimizedHTMLCache.constFind(message.id);
    if (it == m_optimizedHTMLCache.constEnd())
        return std::nullopt;
    return *it;
}

bool EmailViewModel::hasOptimizedHTML(const EmailMessage &message) const
{
    return m_optimizedHTMLCache.contains(message.id);
}

bool EmailViewModel::isOptimizing(const EmailMessage &message) const
{
    return m_optimizingMessageIds.contains(message.id);
}

namespace {
// Runs detached, so it owns copies of the body and the handle and holds the view model weakly.
// Cancelling does not stop the request in flight; the answer is simply dropped when it arrives.
QCoro::Task<> runOptimisation(QPointer<EmailViewModel> vm, TaskHandle handle, QUuid id, QString html,
                              std::optional<QString> textBody)
{
    if (!vm)
        co_return;
    EmailAIService *ai = &vm->aiService();
    auto asking = ai->beautifyHTML(html, textBody, std::nullopt);
    const auto answer = co_await std::move(asking);
    if (!vm)
        co_return;
    // Both tests are needed. If the user cancels and starts again, the id is back in the set
    // because of the second run, and only the first run's cancelled handle shows that its late
    // answer is unwanted.
    const bool current = !handle.isCancelled() && vm->optimizingMessageIds().contains(id);
    if (answer && current) {
        vm->modifyOptimizedHTMLCache([&](EmailViewModel::TextById &cache) { cache.insert(id, *answer); });
        log::info("✅", component, QStringLiteral("AI排版优化成功，邮件ID: ") + uuid::toText(id));
        log::info("📊", component, QStringLiteral("原始长度: %1, 优化后长度: %2").arg(html.size()).arg(answer->size()));
    } else if (!answer) {
        // A cancelled request shows nothing.
        if (current && vm->selectedMessageId() == id)
            vm->setErrorMessage(vm->preferences().aiFailureMessage(optimisationName(), aiReason(answer.error()),
                                                                   AIScenario::emailCompose));
        // Logged for a cancelled request too; only the message on the window is held back.
        log::error(
            "❌", component,
            QStringLiteral("AI排版优化失败，邮件ID: %1, 错误: %2").arg(uuid::toText(id), answer.error().description()));
    }
    // A cancelled task was already taken out; a newer one for the same id keeps its entries.
    if (!handle.isCancelled()) {
        vm->modifyOptimizingMessageIds([&](EmailViewModel::UuidSet &ids) { ids.remove(id); });
        EmailViewModel::TaskById tasks = vm->optimizationTasks();
        // The entry is removed only if it still holds this run's handle. The map is edited as a
        // copy and put back through the setter.
        if (tasks.value(id) == handle)
            tasks.remove(id);
        vm->setOptimizationTasks(std::move(tasks));
    }
}
} // namespace

// The order of the checks matters. Undoing comes before the privacy and readiness checks, so a
// message already re-laid-out can go back to its own layout even when the AI has since been
// blocked or is no longer set up.
void EmailViewModel::toggleOptimization(const EmailMessage &message)
{
    const QUuid id = message.id;
    if (!message.htmlBody || message.htmlBody->isEmpty()) {
        setErrorMessage(localized::text(QStringLiteral("此邮件没有HTML内容可优化")));
        return;
    }
    // Going back to the message's own layout asks nothing of the AI.
    if (m_optimizedHTMLCache.contains(id)) {
        modifyOptimizedHTMLCache([&](TextById &cache) { cache.remove(id); });
        log::info("🔄", component, QStringLiteral("恢复原始排版，邮件ID: ") + uuid::toText(id));
        return;
    }
    if (!isAIAllowed(message.accountId)) {
        setErrorMessage(aiBlockedText());
        return;
    }
    // A returned text is the reason the AI cannot be used now; nullopt means ready.
    if (const std::optional<QString> issue = m_preferences->readinessMessage(AIScenario::emailCompose)) {
        setErrorMessage(*issue);
        return;
    }
    // One run per message: a second request while the first is under way is logged and leaves the
    // first running.
    if (m_optimizingMessageIds.contains(id)) {
        log::warning("⚠️", component, QStringLiteral("邮件正在优化中，跳过重复请求，邮件ID: ") + uuid::toText(id));
        return;
    }
    modifyOptimizingMessageIds([&](UuidSet &ids) { ids.insert(id); });
    setErrorMessage(std::nullopt);
    log::info("🚀", component, QStringLiteral("开始AI排版优化（后台任务），邮件ID: ") + uuid::toText(id));
    // The map and the coroutine hold copies of one handle. Cancelling through the map's copy has
    // to be visible to isCancelled on the coroutine's copy.
    const TaskHandle handle;
    // The mark and the entry go in before the coroutine is called, because a QCoro task starts
    // running at once. The run looks for both when its answer arrives, and without the mark it
    // would drop the answer.
    m_optimizationTasks.insert(id, handle);
    runOptimisation(QPointer<EmailViewModel>(this), handle, id, *message.htmlBody, message.textBody);
}

void EmailViewModel::cancelOptimization(const QUuid &messageId)
{
    const auto it = m_optimizationTasks.constFind(messageId);
    if (it == m_optimizationTasks.constEnd())
        return;
    // Cancel first: the iterator points into the map and is invalid once the entry is removed.
    // Clearing the mark as well lets toggleOptimization start a new run straight away.
    it->cancel();
    m_optimizationTasks.remove(messageId);
    modifyOptimizingMessageIds([&](UuidSet &ids) { ids.remove(messageId); });
    log::info("🛑", component, QStringLiteral("取消AI排版优化，邮件ID: ") + uuid::toText(messageId));
}

// ---- Translation ----

std::optional<QString> EmailViewModel::translatedBody(const EmailMessage &message) const
{
    const auto it = m_translatedBodyCache.constFind(message.id);
    if (it == m_translatedBodyCache.constEnd())
        return std::nullopt;
    return *it;
}

bool EmailViewModel::hasTranslation(const EmailMessage &message) const
{
    return m_translatedBodyCache.contains(message.id);
}

bool EmailViewModel::isTranslating(const EmailMessage &message) const
{
    return m_translatingMessageIds.contains(message.id);
}

QString EmailViewModel::translationSource(const QString &text)
{
    // Length is counted in graphemes, so a combined character or an emoji is not cut in half. A
    // text of exactly translationSourceLimit passes unchanged; a longer one ends up slightly over
    // the limit, because the notice is added after the cut.
    if (text::graphemeCount(text) <= translationSourceLimit)
        return text;
    return text::graphemePrefix(text, translationSourceLimit) + QStringLiteral("\n\n") +
        localizedText(QStringLiteral("email.translate.truncatedSourceSuffix"), QStringLiteral("…（原文过长，已截断）"));
}

void EmailViewModel::toggleTranslation(const EmailMessage &message, std::optional<QString> targetLanguage)
{
    const QString target = targetLanguage ? *targetLanguage : m_preferences->translationTargetLanguage();
    // Going back to the original drops just the copy shown here. Toggling once more goes through
    // translateMessage, where the translation cache can answer without a new AI request.
    if (m_translatedBodyCache.contains(message.id)) {
        modifyTranslatedBodyCache([&](TextById &cache) { cache.remove(message.id); });
        log::info("🔄", component, QStringLiteral("切回邮件原文，邮件ID: ") + uuid::toText(message.id));
        return;
    }
    translateMessage(message, target, std::nullopt, true);
}

namespace {
void finishTranslation(EmailViewModel &vm, const QUuid &id, const TaskHandle &handle)
{
    // The mark carries no handle, so it is cleared whichever run set it; the task entry below goes
    // only if it is still this run's. That is why the cancelled paths of runTranslation leave the
    // mark alone.
    vm.modifyTranslatingMessageIds([&](EmailViewModel::UuidSet &ids) { ids.remove(id); });
    EmailViewModel::TaskById tasks = vm.translationTasks();
    if (tasks.value(id) == handle)
        tasks.remove(id);
    vm.setTranslationTasks(std::move(tasks));
}

// Tries the translation cache first, then checks that the AI is ready, then asks it. reportErrors
// is false for automatic translation, which then fails without a message on the window.
QCoro::Task<> runTranslation(QPointer<EmailViewModel> vm, TaskHandle handle, QUuid id, QString target,
                             QString fingerprint, bool reportErrors, QString source, std::optional<QString> language)
{
    if (!vm)
        co_return;
    EmailTranslationCacheService *cache = &vm->translationCacheService();
    // A hit needs the same message, target language and source fingerprint, so a changed body or
    // another target is translated anew.
    auto looking = cache->cachedTranslation(id, target, fingerprint);
    const std::optional<CachedEmailTranslation> hit = co_await std::move(looking);
    if (!vm)
        co_return;
    // The same double test as in runOptimisation. It dereferences vm, so vm must be tested after
    // each co_await before this is called.
    const auto wanted = [&] { return !handle.isCancelled() && vm->translatingMessageIds().contains(id); };
    if (hit) {
        // The run was cancelled during the lookup. The translating mark may already belong to a
        // newer run, so only an entry still holding this handle is removed.
        if (!wanted()) {
            EmailViewModel::TaskById tasks = vm->translationTasks();
            if (tasks.value(id) == handle)
                tasks.remove(id);
            vm->setTranslationTasks(std::move(tasks));
            co_return;
        }
        vm->modifyTranslatedBodyCache([&](EmailViewModel::TextById &c) { c.insert(id, hit->translatedText); });
        finishTranslation(*vm, id, handle);
        log::info("✅", component, QStringLiteral("命中邮件翻译缓存，邮件ID: ") + uuid::toText(id));
        co_return;
    }
    // Checked after the lookup, so a cached translation shows even when no AI profile is ready.
    if (const std::optional<QString> issue = vm->preferences().readinessMessage(AIScenario::emailTranslate)) {
        if (reportErrors)
            vm->setErrorMessage(*issue);
        finishTranslation(*vm, id, handle);
        co_return;
    }
    EmailAIService *ai = &vm->aiService();
    auto asking = ai->translateHTML(source, target);
    const auto answer = co_await std::move(asking);
    if (!vm)
        co_return;
    if (!answer) {
        // A cancelled task shows nothing.
        if (wanted() && reportErrors && vm->selectedMessageId() == id)
            vm->setErrorMessage(vm->preferences().aiFailureMessage(translationName(), aiReason(answer.error()),
                                                                   AIScenario::emailTranslate));
        // A cancelled run must not clear the mark, as a newer run for the same message may have
        // set it again.
        if (!handle.isCancelled())
            finishTranslation(*vm, id, handle);
        log::error(
            "❌", component,
            QStringLiteral("邮件翻译失败，邮件ID: %1, 错误: %2").arg(uuid::toText(id), answer.error().description()));
        co_return;
    }
    // An answer that arrives after cancelling is neither stored nor shown.
    if (!wanted()) {
        EmailViewModel::TaskById tasks = vm->translationTasks();
        if (tasks.value(id) == handle)
            tasks.remove(id);
        vm->setTranslationTasks(std::move(tasks));
        co_return;
    }
    // language is unset for a translation started by hand and holds the detected code for an
    // automatic one. It is passed on for the record and plays no part in the lookup above.
    auto storing = cache->storeTranslation(id, target, fingerprint, language, *answer);
    co_await std::move(storing);
    if (!vm)
        co_return;
    vm->modifyTranslatedBodyCache([&](EmailViewModel::TextById &c) { c.insert(id, *answer); });
    finishTranslation(*vm, id, handle);
    log::info("✅", component, QStringLiteral("邮件翻译完成，邮件ID: ") + uuid::toText(id));
}
} // namespace

void EmailViewModel::translateMessage(const EmailMessage &message, const QString &targetLanguage,
                                      std::optional<QString> sourceLanguage, bool reportErrors)
{
    const QUuid id = message.id;
    // One translation per message at a time. A second request is dropped without a message, even
    // if it names another target language.
    if (m_translatingMessageIds.contains(id))
        return;
    if (!isAIAllowed(message.accountId)) {
        if (reportErrors)
            setErrorMessage(aiBlockedText());
        return;
    }
    // Trimmed before the test, so a body of nothing but white space counts as empty.
    const QString text = trimmedText(textForTranslation(message));
    if (text.isEmpty()) {
        if (reportErrors)
            setErrorMessage(
                localizedText(QStringLiteral("email.translate.emptyBody"), QStringLiteral("该邮件没有可翻译的正文")));
        return;
    }
    const QString source = translationSource(text);
    // Taken from the shortened source that is actually sent, so the fingerprint matches what was
    // translated.
    const QString fingerprint = EmailTranslationCacheService::sourceFingerprint(source);
    modifyTranslatingMessageIds([&](UuidSet &ids) { ids.insert(id); });
    // An automatic translation leaves an error already on the window in place.
    if (reportErrors)
        setErrorMessage(std::nullopt);
    const TaskHandle handle;
    // As with optimisation, the mark and the entry must be in place before the coroutine starts,
    // since its wanted() test looks for the mark.
    m_translationTasks.insert(id, handle);
    runTranslation(QPointer<EmailViewModel>(this), handle, id, targetLanguage, fingerprint, reportErrors, source,
                   std::move(sourceLanguage));
}

// Each test can end it quietly: the setting, a translation already shown or running, the privacy
// gate, the length and finally the language. The detection comes late, so it runs only for
// messages that could still be translated.
void EmailViewModel::autoTranslateIfNeeded(const EmailMessage &message)
{
    if (!m_preferences->get<Setting::emailAutoTranslateEnabled>())
        return;
    if (m_translatedBodyCache.contains(message.id) || m_translatingMessageIds.contains(message.id))
        return;
    if (!isAIAllowed(message.accountId))
        return;
    const QString text = trimmedText(textForTranslation(message));
    if (text::graphemeCount(text) < autoTranslateMinimum)
        return;
    // The language is read from the body's words, not its markup.
    const QString words =
        message.htmlBody && !message.htmlBody->trimmed().isEmpty() ? htmlToPlainText(*message.htmlBody) : text;
    const EmailDetectedLanguage language = EmailLanguageDetector::detect(words);
    if (language == EmailDetectedLanguage::unknown)
        return;
    // A mail already in the interface language needs no translation.
    if (matches(language, m_preferences->interfaceLanguageCode()))
        return;
    // The code serves twice: to look in the user's list of ignored languages, and as the source
    // language stored with the translation.
    const QString code = orvelle::rawValue(language);
    if (m_preferences->get<Setting::emailAutoTranslateIgnoredLanguages>().contains(code))
        return;
    // False, because the user did not ask for this translation and should not see its errors.
    translateMessage(message, m_preferences->translationTargetLanguage(), code, false);
}

void EmailViewModel::cancelTranslation(const QUuid &messageId)
{
    const auto it = m_translationTasks.constFind(messageId);
    // Unlike cancelOptimization, this does not return when there is no task entry, so a leftover
    // mark is still cleared. Here too the cancel comes before the removal that makes the iterator
    // invalid.
    if (it != m_translationTasks.constEnd())
        it->cancel();
    m_translationTasks.remove(messageId);
    modifyTranslatingMessageIds([&](UuidSet &ids) { ids.remove(messageId); });
}

} // namespace orvelle
