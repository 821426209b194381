// The sentences a person reads for a failed service: what failed, why, what to do, then the
// server's or library's own words, in each interface language.
#include "test_registry.h"

#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "viewmodel/error_sentence.h"

#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace orvelle;

// Compares the sentences ErrorSentence builds for failed mail, AI, database and file operations
// with the exact text expected in each language. The helpers below make errors whose descriptions
// are Chinese, often followed by a library's English words, and interfaceLanguage installs the
// language to answer in. That has to happen before a sentence is built: mailServiceErrors does it
// per row, while two of the _data slots build finished sentences as they fill their tables. The
// metatype declaration lets an error be a column of such a table.
Q_DECLARE_METATYPE(orvelle::EmailServiceError)

namespace {

// Installs the string tables and returns a guard that undoes this when it goes out of scope. Keep
// the result in a named variable: a discarded guard is destroyed at once, and the sentences built
// after it would no longer use the language.
auto interfaceLanguage(const QString &language)
{
    StringTables::installLanguage(language);
    return qScopeGuard([] {
        localized::setLookup({});
        // The default locale belongs to the whole process, so a language left behind would reach
        // later tests. The guard goes back to the system's locale, not to whatever was set before
        // it.
        QLocale::setDefault(QLocale::system());
    });
}

EmailAccount account()
{
    EmailAccount a;
    a.imapHost = QStringLiteral("127.0.0.1");
    a.imapPort = 1143;
    return a;
}

// The same failure travels in two layers: the session error carries the cause, and the service
// error wraps it with the same description. Both are needed to resemble a connection that was
// turned away.
EmailServiceError refused()
{
    LibEtPanError e = LibEtPanError::session(QStringLiteral("无法连接 127.0.0.1:1143"), LibEtPanError::Cause::refused);
    return EmailServiceError::connectionFailed(e.description).withSessionError(e);
}

// The text after the colon is the library's own and must survive into the details; the Chinese
// before it must not.
EmailServiceError untrusted()
{
    LibEtPanError e = LibEtPanError::session(
        QStringLiteral("证书验证失败: The root certificate of the certificate chain is self-signed"),
        LibEtPanError::Cause::certificateUntrusted);
    return EmailServiceError::connectionFailed(e.description).withSessionError(e);
}

// Carries no session error, so the text alone tells one keyring failure from another. The argument
// is read as Latin-1, so keep it to plain ASCII as the callers do.
EmailServiceError keyring(const char *why)
{
    return EmailServiceError::authenticationFailed(QStringLiteral("无法读取钥匙串中的密码: ") +
                                                   QString::fromLatin1(why));
}

// Adds an outgoing server on another port, 1025 against 1143, so a send sentence that names the
// incoming server fails the comparison.
EmailAccount outgoingAccount()
{
    EmailAccount a = account();
    a.smtpHost = QStringLiteral("127.0.0.1");
    a.smtpPort = 1025;
    return a;
}

// Unlike refused(), the outer description has one more Chinese prefix than the session error
// inside it. The expected sentence shows neither.
EmailServiceError smtpRefused()
{
    LibEtPanError e = LibEtPanError::session(QStringLiteral("无法连接 127.0.0.1:1025"), LibEtPanError::Cause::refused);
    return EmailServiceError::connectionFailed(QStringLiteral("连接失败: ") + e.description).withSessionError(e);
}

// One Han character is enough for true. Kana and Hangul are scripts of their own and do not count,
// which the checks on Japanese and Korean depend on.
bool hasHan(const QString &s)
{
    for (const QChar c : s)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

} // namespace

// No slot relies on an earlier one: those that need a language install it themselves and drop it
// at the end of the slot.
class TestErrorSentence : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mailServiceErrors_data();
    void mailServiceErrors();
    void sendAndDraftErrors_data();
    void sendAndDraftErrors();
    void everyLanguageSaysItInItsOwnWords_data();
    void everyLanguageSaysItInItsOwnWords();
    void aiAndDatabaseErrors_data();
    void aiAndDatabaseErrors();
    void ownWordsAreTheLibrarysOnly_data();
    void ownWordsAreTheLibrarysOnly();
};

// Rows keep the error, the action and the language apart, and mailServiceErrors puts them
// together. Expected texts follow one pattern: what failed, a colon, the reason, the advice, then
// bracketed details if the library said something of its own.
void TestErrorSentence::mailServiceErrors_data()
{
    QTest::addColumn<QString>("language");
    // The action is stored as an int, which needs no metatype declaration, and is cast back before
    // use.
    QTest::addColumn<int>("action");
    QTest::addColumn<EmailServiceError>("error");
    QTest::addColumn<QString>("shown");
    using A = ErrorSentence::Action;
    // A::operation gives "The change could not be made", and the refused cause gives the rest. The
    // description is Chinese text plus an address, with no library words in it, so no details
    // bracket follows.
    QTest::newRow("refused en") << "en" << int(A::operation) << refused()
                                << "The change could not be made: Nothing is listening at 127.0.0.1:1143. Check the "
                                   "network connection and that the server is running, then try again.";
    QTest::newRow("refused zh")
        << "zh-Hans" << int(A::archive) << refused()
        << "归档失败: 127.0.0.1:1143 上没有服务在监听。请检查网络连接并确认服务器正在运行，然后重试。";
    // Only the part after the Chinese prefix shows up as details; the prefix itself is replaced by
    // the English reason.
    QTest::newRow("certificate en")
        << "en" << int(A::loadFolders) << untrusted()
        << "The folders could not be loaded: The server's certificate is not trusted. To trust it, copy the "
           "server's certificate (PEM, in a file ending in .crt) to /usr/local/share/ca-certificates/, run "
           "update-ca-certificates as administrator, then test the connection again (details: The root "
           "certificate of the certificate chain is self-signed)";
    // Here the user is told to enter the password again, because none is stored. The two keyring
    // rows below start from the same kind of error and must not give that advice.
    QTest::newRow("password not stored en")
        << "en" << int(A::loadFolders) << EmailServiceError::authenticationFailed(QStringLiteral("密码未找到"))
        << "The folders could not be loaded: No password for this account is stored in the keyring. Enter it again "
           "in the account settings.";
    // A missing keyring and a locked one are told apart, and neither sends the user to re-enter it.
    QTest::newRow("keyring locked en")
        << "en" << int(A::loadFolders)
        << keyring("Secret Service read failed: the keyring is locked (Cannot get secret of a locked object)")
        << "The folders could not be loaded: The keyring is locked. Unlock it (the desktop asks for your login "
           "password), then try again; the stored password is unchanged. (details: Cannot get secret of a locked "
           "object)";
    // The details keep just the bracketed words, "The name is not activatable". The words before
    // them, "no Secret Service reachable", are already covered by the reason.
    QTest::newRow("keyring missing en")
        << "en" << int(A::loadFolders)
        << keyring("Secret Service read failed: no Secret Service reachable (The name is not activatable)")
        << "The folders could not be loaded: No keyring service is running. Start the desktop's keyring (GNOME "
           "Keyring or KWallet), then try again; the stored password is unchanged. (details: The name is not "
           "activatable)";
    // The 45 seconds in the description are not passed on, neither in the reason nor as details.
    QTest::newRow("body timed out en")
        << "en" << int(A::loadBody) << EmailServiceError::timedOut(QStringLiteral("拉取邮件正文超过 45 秒"))
        << "The message could not be loaded: The mail server did not answer in time. Check the network connection "
           "and that the server is running, then try again.";
    QTest::newRow("body timed out zh")
        << "zh-Hans" << int(A::loadBody) << EmailServiceError::timedOut(QStringLiteral("拉取邮件正文超过 45 秒"))
        << "加载正文失败: 邮件服务器没有在规定时间内回应。请检查网络连接并确认服务器正在运行，然后重试。";
    // A failure of this computer names what failed here, never the server.
    QTest::newRow("body out of memory en")
        << "en" << int(A::loadBody)
        << EmailServiceError::local(EmailServiceError::LocalCause::memory, QStringLiteral("内存不足"))
        << "The message could not be loaded: This computer ran out of memory. Close some programs, then try again.";
    // The 212 seconds in the description are left out, and the sentence says outright that the
    // mail server is not to blame.
    QTest::newRow("body held by the program en")
        << "en" << int(A::loadBody)
        << EmailServiceError::local(EmailServiceError::LocalCause::cancelled,
                                    QStringLiteral("正文加载在本机被中止: 程序忙了 212 秒"))
        << "The message could not be loaded: Orvelle was too busy and stopped waiting on this computer; the mail "
           "server is not at fault. Try again later.";
    QTest::newRow("body held by the program zh")
        << "zh-Hans" << int(A::loadBody)
        << EmailServiceError::local(EmailServiceError::LocalCause::cancelled,
                                    QStringLiteral("正文加载在本机被中止: 程序忙了 212 秒"))
        << "加载正文失败: Orvelle 当时太忙，在这台电脑上停止了等待；不是邮件服务器的问题。请稍后重试。";
    // This program's own refusal is its table entry.
    QTest::newRow("own refusal en")
        << "en" << int(A::loadBody) << EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"))
        << "The message could not be loaded: The server has not given this message a UID yet; refresh the folder "
           "and try again";
}

// The sentences are built here, while the table is being filled, so the right language must be
// installed before each group of rows. The language column only labels a row; sendAndDraftErrors
// does not fetch it.
void TestErrorSentence::sendAndDraftErrors_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    using A = ErrorSentence::Action;
    // Must come before the first row, and also before the localized::text calls below, which put
    // table text into the errors.
    const auto restore = interfaceLanguage(QStringLiteral("en"));
    // A send names the outgoing server, not the incoming one.
    QTest::newRow("send refused") << "en" << ErrorSentence::of(A::send, smtpRefused(), outgoingAccount())
                                  << "The message could not be sent: Nothing is listening at 127.0.0.1:1025. Check the "
                                     "network connection and that the server is running, then try again.";
    // The description and the cause say nothing useful to the user; the server's reply in
    // serverText is what the details must show.
    LibEtPanError rejected = LibEtPanError::session(QStringLiteral("添加收件人失败"), LibEtPanError::Cause::other);
    rejected.serverText = QStringLiteral("550 5.1.1 <nobody@example.org>: Recipient address rejected");
    const EmailServiceError recipient =
        EmailServiceError::invalidConfiguration(localized::text(QStringLiteral("send.error.recipientRejected")))
            .withSessionError(rejected);
    QTest::newRow("recipient rejected")
        << "en" << ErrorSentence::of(A::send, recipient, outgoingAccount())
        << "The message could not be sent: The mail server refused a recipient address. Check that it is not still an "
           "example placeholder, and that the address or alias exists at your mail service. (details: 550 5.1.1 "
           "<nobody@example.org>: Recipient address rejected)";
    // A Chinese text without a session error still comes out in English. It is complete in itself,
    // so neither general advice nor details are added.
    QTest::newRow("no recipient") << "en"
                                  << ErrorSentence::of(
                                         A::send,
                                         EmailServiceError::invalidConfiguration(QStringLiteral("请填写收件人")),
                                         outgoingAccount())
                                  << "The message could not be sent: Add at least one recipient";
    // The error joins a translated sentence and a bracketed Chinese failure. The sentence is kept,
    // and the bracket shrinks to its library words, "database or disk is full", under the usual
    // details label.
    QTest::newRow("draft not kept before the send")
        << "en"
        << ErrorSentence::of(A::send,
                             EmailServiceError::passedOn(localized::text(QStringLiteral("send.error.notKept")) +
                                                         QStringLiteral(" (数据库写入失败: database or disk is full)")),
                             outgoingAccount())
        << "The message could not be sent: The message was not sent: it could not be saved first. Free some disk space "
           "or check that the profile folder can be written, then send again. (details: database or disk is full)";
    // Split at the colon: the Chinese half gives way to the English reason, and "disk I/O error"
    // stays as details.
    QTest::newRow("draft save")
        << "en"
        << ErrorSentence::of(A::saveDraft,
                             EmailStoreError::databaseText(QStringLiteral("数据库写入失败: disk I/O error")))
        << "The draft could not be saved: The mail database could not be read or written. Try again; if it keeps "
           "failing, restart Orvelle. (details: disk I/O error)";
    // The Chinese sentences keep the texts the views showed.
    const auto chinese = interfaceLanguage(QStringLiteral("zh-Hans"));
    // The Chinese guard is active from here while the English one is still alive. When the slot
    // ends both run, and since each resets to the same state, their order does not matter. Details
    // in Chinese stand in full-width brackets.
    QTest::newRow("draft save zh")
        << "zh-Hans"
        << ErrorSentence::of(A::saveDraft,
                             EmailStoreError::databaseText(QStringLiteral("数据库写入失败: disk I/O error")))
        << "保存草稿失败: 无法读写邮件数据库。请重试；如果一直失败，请重新启动 Orvelle。（详细信息：disk I/O error）";
    QTest::newRow("send refused zh")
        << "zh-Hans" << ErrorSentence::of(A::send, smtpRefused(), outgoingAccount())
        << "发送失败: 127.0.0.1:1025 上没有服务在监听。请检查网络连接并确认服务器正在运行，然后重试。";
}

// Compares finished strings only. The guards of the _data slot are gone by now, so building a
// sentence here would need a language of its own.
void TestErrorSentence::sendAndDraftErrors()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

void TestErrorSentence::mailServiceErrors()
{
    QFETCH(QString, language);
    QFETCH(int, action);
    QFETCH(EmailServiceError, error);
    QFETCH(QString, shown);
    // Has to stay alive until the comparison below, because the sentence is built inside it.
    const auto restore = interfaceLanguage(language);
    QCOMPARE(ErrorSentence::of(ErrorSentence::Action(action), error, account()), shown);
}

// Chinese is left out because the rule under test is that no Chinese text shows up in the other
// languages.
void TestErrorSentence::everyLanguageSaysItInItsOwnWords_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en", "ja", "ko"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

// Builds one list of sentences in the current language, then checks each by script instead of by
// exact text. That way a translation can be reworded without touching this test, while an
// untranslated piece still fails it.
void TestErrorSentence::everyLanguageSaysItInItsOwnWords()
{
    // Outside Chinese no Chinese word is left, whatever the lower layer wrote; in ja and ko the
    // only Latin text is the library's own words, the address and names.
    QFETCH(QString, language);
    const auto restore = interfaceLanguage(language);
    // Add a sentence here when a new action or cause gets its own text; it is then checked in all
    // three languages.
    const QList<QString> sentences{
        ErrorSentence::of(ErrorSentence::Action::operation, refused(), account()),
        ErrorSentence::of(ErrorSentence::Action::archive, refused(), account()),
        ErrorSentence::of(ErrorSentence::Action::loadFolders, untrusted(), account()),
        ErrorSentence::of(ErrorSentence::Action::loadFolders,
                          keyring("the keyring is locked (Cannot get secret of a locked object)"), account()),
        ErrorSentence::of(ErrorSentence::Action::loadBody,
                          EmailServiceError::timedOut(QStringLiteral("拉取邮件正文超过 45 秒")), account()),
        ErrorSentence::of(ErrorSentence::Action::loadBody,
                          EmailServiceError::local(EmailServiceError::LocalCause::memory, QStringLiteral("内存不足")),
                          account()),
        ErrorSentence::of(ErrorSentence::Action::polish,
                          AIError::transportFailed(1, QStringLiteral("Connection refused"))),
        ErrorSentence::of(ErrorSentence::Action::send, smtpRefused(), outgoingAccount()),
        ErrorSentence::of(ErrorSentence::Action::send,
                          EmailServiceError::invalidConfiguration(QStringLiteral("请填写收件人")), outgoingAccount()),
        ErrorSentence::of(ErrorSentence::Action::saveDraft,
                          EmailStoreError::databaseText(QStringLiteral("数据库写入失败: disk I/O error"))),
    };
    // Taken by value because the library's words are cut out of it below, and the list is const.
    for (QString s : sentences) {
        if (language == QLatin1String("ja") || language == QLatin1String("ko")) {
            // A Japanese sentence without a single Han character would not have been translated.
            // Korean is let off, since it is normally written in Hangul alone.
            QVERIFY2(hasHan(s) || language == QLatin1String("ko"), qPrintable(s));
            // The path and command of the certificate's how-to are the system's own names.
            for (const char *own : {"The root certificate of the certificate chain is self-signed",
                                    "Cannot get secret of a locked object", "Connection refused", "disk I/O error",
                                    "/usr/local/share/ca-certificates/", "update-ca-certificates"})
                s.remove(QString::fromLatin1(own));
            // Runs of four or more letters count as words, so short ones such as "AI" or "PEM"
            // pass. The library's texts have to be removed first, or "Connection" would be
            // reported as untranslated.
            static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
            // Whatever is left must be one of three names. A failure prints the sentence as it
            // stands after the removals.
            for (const auto &m : word.globalMatch(s))
                QVERIFY2(m.captured() == QLatin1String("HTTP") || m.captured() == QLatin1String("KWallet") ||
                             m.captured() == QLatin1String("Orvelle"),
                         qPrintable(s));
        } else {
            // English needs only the script check: Latin words are expected, Han characters are
            // not.
            QVERIFY2(!hasHan(s), qPrintable(s));
        }
    }
}

// As with the send and draft rows, sentences are finished here under the guard, and the test slot
// only compares them.
void TestErrorSentence::aiAndDatabaseErrors_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    const auto restore = interfaceLanguage(QStringLiteral("en"));
    // The text has no Chinese prefix to strip, so all of it goes into the details.
    QTest::newRow("ai refused")
        << "en"
        << ErrorSentence::of(ErrorSentence::Action::polish,
                             AIError::transportFailed(1, QStringLiteral("Connection refused")))
        << "AI polishing failed: The AI service could not be reached. Check the service's address and model in AI "
           "Settings, then try again. (details: Connection refused)";
    // The reply has two lines and only the first reaches the details, so "more" is gone. The
    // status 401 selects the sentence about the API key and is shown in it.
    QTest::newRow("ai key")
        << "en"
        << ErrorSentence::of(ErrorSentence::Action::polish,
                             AIError::requestFailed(AIError::Origin::aiServiceError, 401,
                                                    QStringLiteral("{\"error\":\"invalid key\"}\nmore")))
        << "AI polishing failed: The AI service refused the API key (HTTP 401). Check the API key in AI Settings. "
           "(details: {\"error\":\"invalid key\"})";
    QTest::newRow("database")
        << "en"
        << ErrorSentence::of(ErrorSentence::Action::archive,
                             EmailStoreError::databaseText(QStringLiteral("数据库写入失败: database is locked")))
        << "The message could not be archived: The mail database could not be read or written. Try again; if it "
           "keeps failing, restart Orvelle. (details: database is locked)";
    // A file export has no error type here: the plain string takes the same path, and its Chinese
    // prefix is exchanged for the English reason.
    QTest::newRow("export")
        << "en"
        << ErrorSentence::of(ErrorSentence::Action::exportFile, QStringLiteral("无法写入文件: Permission denied"))
        << "The export failed: The file could not be written. Check that the folder exists, that you may write to "
           "it and that the disk has room. (details: Permission denied)";
}

void TestErrorSentence::aiAndDatabaseErrors()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

// Tests the splitting on its own, since the details of the other sentences hang on it.
void TestErrorSentence::ownWordsAreTheLibrarysOnly_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("words");
    // Two Chinese prefixes stand in a row, and both must go, not just the first.
    QTest::newRow("prefixed") << "连接失败: 证书验证失败: The root certificate …"
                              << "The root certificate …";
    QTest::newRow("own text only") << "无法连接 127.0.0.1:1143"
                                   << "";
    QTest::newRow("library only") << "Connection refused"
                                  << "Connection refused";
    // The full-width colon ends a prefix just as the ASCII one does.
    QTest::newRow("full-width colon") << "读取失败：disk I/O error"
                                      << "disk I/O error";
}

void TestErrorSentence::ownWordsAreTheLibrarysOnly()
{
    QFETCH(QString, description);
    QFETCH(QString, words);
    // No language is installed in this slot, so the result must not depend on one.
    QCOMPARE(ErrorSentence::ownWords(description), words);
}

ORVELLE_TEST(TestErrorSentence)
#include "test_error_sentence.moc"
