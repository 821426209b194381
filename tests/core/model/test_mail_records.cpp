// The per-record rules: derivations, presets, folder names, message ids, equality.
#include "model/email_privacy_report.h"
#include "model/email_virtual_folder_kind.h"
#include "model/mail_store_keys.h"
#include "model_samples.h"
#include "test_registry.h"

#include <QSet>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// The tables carry enum values as int where a column holds one, so no metatype has to be declared
// for them. As in any Q_OBJECT class inside a .cpp file, the .moc include at the end is required.
class TestMailRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An empty preview asks for one to be derived from the text body, which means its first 200
    // characters at most; a preview that is given wins.
    void messagePreview_data()
    {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<QString>("expected");
        const QString combining = QString(QStringLiteral("e\u0301")).repeated(250); // 250 characters, 500 units
        QTest::newRow("500-character body")
            << QString() << std::optional<QString>(QString(500, QLatin1Char('x'))) << QString(200, QLatin1Char('x'));
        QTest::newRow("150-character body")
            << QString() << std::optional<QString>(QString(150, QLatin1Char('y'))) << QString(150, QLatin1Char('y'));
        // Each character is an e with a combining accent, two UTF-16 units. The result has 200
        // characters in 400 units; a cut after 200 units would leave only 100 characters.
        QTest::newRow("graphemes, not units")
            << QString() << std::optional<QString>(combining) << QString(QStringLiteral("e\u0301")).repeated(200);
        // A missing body and an empty one, in the next row, both lead to an empty preview, not to
        // an error.
        QTest::newRow("no body") << QString() << std::optional<QString>() << QString();
        QTest::newRow("empty body") << QString() << std::optional<QString>(QString()) << QString();
        QTest::newRow("given preview kept")
            << QStringLiteral("Hello") << std::optional<QString>(QStringLiteral("Body")) << QStringLiteral("Hello");
        // Blanks and line breaks of the body reach the preview unchanged.
        QTest::newRow("nothing trimmed") << QString() << std::optional<QString>(QStringLiteral("  a\n b "))
                                         << QStringLiteral("  a\n b ");
    }
    void messagePreview()
    {
        QFETCH(QString, preview);
        QFETCH(std::optional<QString>, body);
        QFETCH(QString, expected);
        // Designated initialisers must follow the order in which the fields are declared, which is
        // why textBody stands before preview.
        const EmailMessage m({.textBody = body, .preview = preview});
        QCOMPARE(m.preview, expected);
    }

    void messageReceivedDateAndEquality()
    {
        const QDateTime when = at(5);
        const EmailMessage m({.date = when});
        // Without a received date of its own, the message takes over its date; the next message
        // shows that a given one is kept.
        QCOMPARE(m.receivedDate, std::optional<QDateTime>(when));
        const EmailMessage given({.date = when, .receivedDate = at(6)});
        QCOMPARE(given.receivedDate, std::optional<QDateTime>(at(6)));

        EmailMessage a = sampleMessage(true);
        EmailMessage b = a;
        QVERIFY(a == b);
        // A single millisecond in updatedAt makes two messages unequal.
        b.updatedAt = b.updatedAt.addMSecs(1);
        QVERIFY(!(a == b));
        EmailMessage c = sampleMessage(false); // same id, other fields
        // Having the same id is not enough for equality; the other fields are compared too.
        QCOMPARE(c.id, a.id);
        QVERIFY(!(a == c));
        EmailMessage d = a;
        // One string uses the single code point for the accented letter, the other an e with a
        // combining accent. They differ in length, 4 against 5 units, yet count as the same
        // subject.
        d.subject = QStringLiteral("Caf\u00e9");
        EmailMessage e = a;
        e.subject = QStringLiteral("Cafe\u0301");
        QVERIFY(d == e); // canonical equivalence
    }

    void contacts()
    {
        const EmailContact bare(std::nullopt, QStringLiteral("a@x.org"));
        QCOMPARE(bare.displayString(), QStringLiteral("a@x.org"));
        // An empty name is treated like a missing one, and the bare address is shown.
        QCOMPARE(EmailContact(QString(), QStringLiteral("a@x.org")).displayString(), QStringLiteral("a@x.org"));
        // A single blank does count as a name. It is followed by the separating blank, hence the
        // two blanks in the expected text.
        QCOMPARE(EmailContact(QStringLiteral(" "), QStringLiteral("a@x.org")).displayString(),
                 QStringLiteral("  <a@x.org>"));
        QCOMPARE(EmailContact(QStringLiteral("Al"), QStringLiteral("a@x.org")).displayString(),
                 QStringLiteral("Al <a@x.org>"));
        // Names are compared with regard to case.
        QVERIFY(!(EmailContact(QStringLiteral("al"), QStringLiteral("a@x.org")) ==
                  EmailContact(QStringLiteral("Al"), QStringLiteral("a@x.org"))));
        const EmailContact composed(QStringLiteral("Jos\u00e9"), QStringLiteral("j@x.org"));
        const EmailContact decomposed(QStringLiteral("Jose\u0301"), QStringLiteral("j@x.org"));
        QVERIFY(composed == decomposed);
        // Equal contacts must have equal hashes, or the set below would keep both spellings.
        QCOMPARE(qHash(composed), qHash(decomposed));
        QCOMPARE(QSet<EmailContact>({composed, decomposed}).size(), 1);
    }

    void attachmentSize_data()
    {
        // The type streamed into a column has to match it exactly, so the numbers in the rows are
        // written as qint64; a plain int would stop the test.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<qint64>("decoded");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "" << qint64(0) << QStringLiteral("Zero KB");
        QTest::newRow("one byte") << qint64(1) << "" << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("999 bytes") << qint64(999) << "" << qint64(999) << QStringLiteral("999 bytes");
        // Units are decimal, 1000 bytes to the KB. KB are shown without decimals, so 1.5 becomes
        // 2.
        QTest::newRow("1.5 KB rounds") << qint64(1500) << "" << qint64(1500) << QStringLiteral("2 KB");
        QTest::newRow("1.5 MB") << qint64(1500000) << "" << qint64(1500000) << QStringLiteral("1.5 MB");
        // Rounded within KB this would read 1000 KB; the text has to move on to the next unit.
        QTest::newRow("just under 1 MB") << qint64(999999) << "" << qint64(999999) << QStringLiteral("1 MB");
        QTest::newRow("GB two digits") << qint64(1234567890) << "" << qint64(1234567890) << QStringLiteral("1.23 GB");
        // Two decimals are the most for GB: 2.50 loses its zero, while 1.23 above keeps both
        // digits.
        QTest::newRow("GB trailing zero") << qint64(2500000000) << "" << qint64(2500000000) << QStringLiteral("2.5 GB");
        // 3 051 bytes are 4 068 base64 characters on 54 lines: 4 121 counted with the line ends between.
        QTest::newRow("base64 counts its content")
            << qint64(4121) << "base64" << qint64(3051) << QStringLiteral("3 KB");
        // The name of the encoding is matched without regard to case. The numbers: 4121 less 53
        // line ends of one byte each leaves 4068 characters, and each four of them hold three
        // bytes, so 4068 / 4 * 3 = 3051.
        QTest::newRow("BASE64 in capitals") << qint64(4121) << "BASE64" << qint64(3051) << QStringLiteral("3 KB");
        // Only base64 is converted; for other encodings the stored size is taken as it is, and
        // 4121 shows as 4 KB.
        QTest::newRow("quoted-printable as stored")
            << qint64(4121) << "quoted-printable" << qint64(4121) << QStringLiteral("4 KB");
    }
    void attachmentSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, encoding);
        QFETCH(qint64, decoded);
        QFETCH(QString, text);
        EmailAttachment a;
        a.size = bytes;
        // An empty column leaves the attachment's own default encoding in place instead of
        // overwriting it with an empty string.
        if (!encoding.isEmpty())
            a.encoding = encoding;
        QCOMPARE(a.decodedSize(), decoded);
        QCOMPARE(a.formattedSize(), text);
    }

    void attachmentsDrawFreshIds()
    {
        EmailAttachment a;
        EmailAttachment b;
        QVERIFY(a.id != b.id);
        QVERIFY(!(a == b));
        // The ids were the only difference, so giving both the same one makes the two default
        // attachments equal.
        b.id = a.id;
        QVERIFY(a == b);
    }

    void enumerations()
    {
        QCOMPARE(emailCategoryFromRawValue(QStringLiteral("social")), std::optional(EmailCategory::social));
        // Raw values are matched by exact case, here and for the folder kinds and encryptions
        // below.
        QVERIFY(!emailCategoryFromRawValue(QStringLiteral("Social")));
        QCOMPARE(iconName(EmailCategory::forums), QStringLiteral("bubble.left.and.bubble.right"));
        QCOMPARE(displayName(EmailPriority::high), QStringLiteral("priority.high")); // no table: the key
        QCOMPARE(emailVirtualFolderKindFromRawValue(QStringLiteral("starred")),
                 std::optional(EmailVirtualFolderKind::starred));
        QVERIFY(!emailVirtualFolderKindFromRawValue(QStringLiteral("Starred")));
        QCOMPARE(titleKey(EmailVirtualFolderKind::attachments), QStringLiteral("email.virtual_folder.attachments"));
        QCOMPARE(emailEncryptionFromRawValue(QStringLiteral("startTLS")), std::optional(EmailEncryption::startTLS));
        QVERIFY(!emailEncryptionFromRawValue(QStringLiteral("StartTLS")));
        // The ten brands of the provider catalogue and custom, which comes last and has no brand.
        QCOMPARE(allEmailServiceTypes().size(), 11);
        QCOMPARE(allEmailServiceTypes().last(), EmailServiceType::custom);
    }

    void accountPresets_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("applyPreset");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<qint64>("imapPort");
        QTest::addColumn<int>("imapEncryption");
        QTest::addColumn<QString>("smtpHost");
        QTest::addColumn<qint64>("smtpPort");
        QTest::addColumn<int>("smtpEncryption");
        using T = EmailServiceType;
        using E = EmailEncryption;
        // Takes the IMAP values before the SMTP ones and converts each to the type of its column,
        // so that the rows can use plain literals and enumerators.
        const auto row = [](const char *name, T t, bool apply, const char *ih, qint64 ip, E ie, const char *sh,
                            qint64 sp, E se) {
            QTest::newRow(name) << int(t) << apply << QString::fromLatin1(ih) << ip << int(ie)
                                << QString::fromLatin1(sh) << sp << int(se);
        };
        row("gmail preset", T::gmail, true, "imap.gmail.com", 993, E::ssl, "smtp.gmail.com", 465, E::ssl);
        // Same service as the row above, but with applyPreset off the given servers stay.
        row("gmail kept", T::gmail, false, "mail.local", 143, E::none, "mail.local", 25, E::none);
        row("outlook", T::outlook, true, "outlook.office365.com", 993, E::ssl, "smtp.office365.com", 587, E::startTLS);
        // Exchange has no servers of its own and shares those of outlook.
        row("exchange = outlook", T::exchange, true, "outlook.office365.com", 993, E::ssl, "smtp.office365.com", 587,
            E::startTLS);
        row("icloud", T::icloud, true, "imap.mail.me.com", 993, E::ssl, "smtp.mail.me.com", 587, E::startTLS);
        row("qq", T::qq, true, "imap.qq.com", 993, E::ssl, "smtp.qq.com", 465, E::ssl);
        row("tencent", T::tencent, true, "imap.exmail.qq.com", 993, E::ssl, "smtp.exmail.qq.com", 465, E::ssl);
        // Custom has nothing to apply, so the given values survive even with applyPreset on.
        row("custom keeps", T::custom, true, "mail.local", 143, E::none, "mail.local", 25, E::none);
    }
    void accountPresets()
    {
        QFETCH(int, type);
        QFETCH(bool, applyPreset);
        // The values given here differ from the presets in every row that applies one, so a field
        // the preset failed to set would show as mail.local, 143, 25 or none.
        const EmailAccount a({.emailAddress = QStringLiteral("me@x.org"),
                              .serviceType = EmailServiceType(type),
                              .imapHost = QStringLiteral("mail.local"),
                              .imapPort = 143,
                              .imapEncryption = EmailEncryption::none,
                              .smtpHost = QStringLiteral("mail.local"),
                              .smtpPort = 25,
                              .smtpEncryption = EmailEncryption::none,
                              .applyPreset = applyPreset});
        // QTEST compares with the column of that name in the current row, so the expected values
        // need no QFETCH.
        QTEST(a.imapHost, "imapHost");
        QTEST(a.imapPort, "imapPort");
        QTEST(int(a.imapEncryption), "imapEncryption");
        QTEST(a.smtpHost, "smtpHost");
        QTEST(a.smtpPort, "smtpPort");
        QTEST(int(a.smtpEncryption), "smtpEncryption");
    }

    void accountDisplayName()
    {
        // The address stands in for a missing display name. A name of one blank, checked next, is
        // kept, because only an empty one is replaced.
        QCOMPARE(EmailAccount({.emailAddress = QStringLiteral("me@x.org")}).displayName, QStringLiteral("me@x.org"));
        QCOMPARE(
            EmailAccount({.emailAddress = QStringLiteral("me@x.org"), .displayName = QStringLiteral(" ")}).displayName,
            QStringLiteral(" "));
        // Decoding applies neither the fallback nor the presets.
        QJsonObject o = sampleAccount(true).toJson();
        o.insert(QStringLiteral("displayName"), QString());
        const auto decoded = EmailAccount::fromJson(o);
        QVERIFY(decoded);
        QCOMPARE(decoded->displayName, QString());
        // Port 143 comes through decoding as stored; the presets in the table above use 993.
        QCOMPARE(decoded->imapPort, qint64(143));
    }

    void folderRules()
    {
        const QUuid id = uuid::create();
        // An empty path is filled with the folder's name. As with display names, a single blank is
        // not empty and stays.
        QCOMPARE(EmailFolder(id, id, QStringLiteral("INBOX"), EmailFolderType::inbox, QString(), 0, 0).path,
                 QStringLiteral("INBOX"));
        QCOMPARE(EmailFolder(id, id, QStringLiteral("INBOX"), EmailFolderType::inbox, QStringLiteral(" "), 0, 0).path,
                 QStringLiteral(" "));
        // The type says custom, but the path marks the folder as local, and the path decides: it
        // does not count as a custom folder on the server.
        const EmailFolder localSent(id, id, QStringLiteral("Sent"), EmailFolderType::custom,
                                    QString(localSentFolderPath), 0, 0);
        QVERIFY(localSent.isLocalFolder());
        QVERIFY(!localSent.isServerCustomFolder());
        QVERIFY(
            EmailFolder(id, id, QStringLiteral("D"), EmailFolderType::drafts, QStringLiteral("__LocalDrafts__"), 0, 0)
                .isLocalFolder());
        // The local paths are matched by exact case, so the lower-case spelling is an ordinary
        // path.
        QVERIFY(!EmailFolder(id, id, QStringLiteral("S"), EmailFolderType::sent, QStringLiteral("__localsent__"), 0, 0)
                     .isLocalFolder());
        const EmailFolder projects(id, id, QStringLiteral("Projects/2024"), EmailFolderType::custom, QString(), 0, 0);
        QVERIFY(projects.isServerCustomFolder());
        EmailFolder archived = projects;
        // With the type changed, the same name and path no longer make a server custom folder.
        archived.type = EmailFolderType::archive;
        QVERIFY(!archived.isServerCustomFolder());
        QCOMPARE(iconName(EmailFolderType::spam), QStringLiteral("exclamationmark.triangle.fill"));
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<bool>("undecoded");
        QTest::newRow("nested") << QStringLiteral("Projects/2024/Q1") << QStringLiteral("Q1") << false;
        // A separator at the end is ignored, so the leaf is the last part that has text.
        QTest::newRow("trailing separator") << QStringLiteral("Projects/") << QStringLiteral("Projects") << false;
        // Nothing would be left after dropping the separator, so the whole name is returned.
        QTest::newRow("lone slash") << QStringLiteral("/") << QStringLiteral("/") << false;
        // Only the slash separates levels; a dot is part of the name.
        QTest::newRow("dot delimiter") << QStringLiteral("INBOX.Sent") << QStringLiteral("INBOX.Sent") << false;
        // A name of nothing but blanks counts as undecoded, although it holds no encoding mark.
        QTest::newRow("three blanks") << QStringLiteral("   ") << QStringLiteral("   ") << true;
        QTest::newRow("encoded word") << QStringLiteral("=?UTF-8?B?5L2g5aW9?=")
                                      << QStringLiteral("=?UTF-8?B?5L2g5aW9?=") << true;
        // In modified UTF-7 an encoded run starts with an ampersand and ends with a hyphen. The
        // next row shows that it may stand anywhere in the name.
        QTest::newRow("modified utf-7") << QStringLiteral("&ZeVnLIqe-") << QStringLiteral("&ZeVnLIqe-") << true;
        QTest::newRow("word and run") << QStringLiteral("Work &ZeVnLIqe-") << QStringLiteral("Work &ZeVnLIqe-") << true;
        QTest::newRow("plain") << QStringLiteral("Work") << QStringLiteral("Work") << false;
        QTest::newRow("spaced ampersand") << QStringLiteral("A & B") << QStringLiteral("A & B") << false;
        QTest::newRow("no closing hyphen") << QStringLiteral("R&D") << QStringLiteral("R&D") << false;
        // An ampersand directly followed by a hyphen is how modified UTF-7 writes a literal
        // ampersand, so there is no run to decode.
        QTest::newRow("empty run") << QStringLiteral("Tom&-Jerry") << QStringLiteral("Tom&-Jerry") << false;
        // The shape alone decides: ampersand, a letter, hyphen. One base64 letter carries only 6
        // bits, too few for a 16-bit unit, yet the name is still reported as undecoded.
        QTest::newRow("run D") << QStringLiteral("R&D-") << QStringLiteral("R&D-") << true;
    }
    void folderNames()
    {
        QFETCH(QString, name);
        // The path is the same for all rows and differs from the names, so the leaf can only come
        // from the name.
        const EmailFolder f(uuid::create(), uuid::create(), name, EmailFolderType::custom, QStringLiteral("p"), 0, 0);
        QTEST(f.leafName(), "leaf");
        QTEST(f.hasUndecodedName(), "undecoded");
    }

    void normalizedMessageIds_data()
    {
        QTest::addColumn<std::optional<QString>>("input");
        QTest::addColumn<std::optional<QString>>("expected");
        using O = std::optional<QString>;
        QTest::newRow("absent") << O() << O();
        // An empty id, or one of blanks only, becomes nullopt, so callers have a single form of
        // "no id". The ideographic space U+3000 counts as a blank.
        QTest::newRow("empty") << O(QString()) << O();
        QTest::newRow("blank lines") << O(QStringLiteral(" \r\n\t\u3000")) << O();
        QTest::newRow("trim and lower") << O(QStringLiteral("  <ABC.Def@Mail.COM>\r\n"))
                                        << O(QStringLiteral("<abc.def@mail.com>"));
        // Only the ends are trimmed; a blank inside the brackets and the brackets themselves stay.
        QTest::newRow("inner kept") << O(QStringLiteral("<a b@x>")) << O(QStringLiteral("<a b@x>"));
    }
    void normalizedMessageIds()
    {
        QFETCH(std::optional<QString>, input);
        QTEST(normalizedMessageId(input), "expected");
    }

    void actionItems()
    {
        const QDateTime now = at(10);
        EmailActionItem item({.title = QStringLiteral("Call"), .state = EmailActionItemState::open});
        QVERIFY(item.isActive(now));
        item.state = EmailActionItemState::done;
        QVERIFY(!item.isActive(now));
        item.state = EmailActionItemState::snoozed;
        QVERIFY(item.isActive(now)); // no snoozedUntil
        item.snoozedUntil = now;
        // A snooze ends at its time, not after it: equal to now is already active, one second
        // later is not.
        QVERIFY(item.isActive(now));
        item.snoozedUntil = now.addSecs(1);
        QVERIFY(!item.isActive(now));
        QCOMPARE(item.titleKey, QStringLiteral("call"));
        // The key is derived once, when the item is built. A later change of title leaves it
        // alone, so the item can still be recognised by it.
        item.title = QStringLiteral("Something else");
        QCOMPARE(item.titleKey, QStringLiteral("call"));
        // A key that is given is taken as it is, capital letter included, without normalisation.
        QCOMPARE(EmailActionItem({.title = QStringLiteral("x"), .titleKey = QStringLiteral("Given")}).titleKey,
                 QStringLiteral("Given"));
    }

    void titleKeys_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // The marks go first, which exposes the blanks at the end, and these are trimmed as well.
        QTest::newRow("punctuation and trailing blanks")
            << QStringLiteral("Reply to Bob!!  ") << QStringLiteral("reply to bob");
        // A title without letters or digits leaves an empty key, so callers have to expect one.
        QTest::newRow("only punctuation") << QStringLiteral("?!…—") << QString();
        // A run of blanks of any kind becomes one space: tab and line break together give one.
        QTest::newRow("tab and line break") << QStringLiteral("Send\t\nreport") << QStringLiteral("send report");
        QTest::newRow("accents kept") << QStringLiteral("Éléphant Café") << QStringLiteral("éléphant café");
        // Full-width punctuation is dropped like the ASCII kind, while the Chinese characters are
        // kept.
        QTest::newRow("chinese") << QStringLiteral("回复 张三！") << QStringLiteral("回复 张三");
        // Dropping the emoji leaves two neighbouring blanks, which have to be merged to give "ship
        // it".
        QTest::newRow("emoji dropped") << QStringLiteral("Ship 🚀 it") << QStringLiteral("ship it");
        QTest::newRow("ideographic space") << QStringLiteral("a\u3000b") << QStringLiteral("a b");
    }
    void titleKeys()
    {
        QFETCH(QString, title);
        QTEST(EmailActionItem::normalizedTitleKey(title), "key");
    }

    void signatureVariables()
    {
        const auto all = allSignatureVariables();
        QCOMPARE(all.size(), 11);
        QCOMPARE(all.first(), SignatureVariable::name);
        QCOMPARE(all.last(), SignatureVariable::dateTime);
        // The raw value is the whole placeholder with its braces, all in lower case; the bare word
        // and the camel-case spelling are both refused.
        QCOMPARE(signatureVariableFromRawValue(QStringLiteral("{{datetime}}")),
                 std::optional(SignatureVariable::dateTime));
        QVERIFY(!signatureVariableFromRawValue(QStringLiteral("datetime")));
        QVERIFY(!signatureVariableFromRawValue(QStringLiteral("{{dateTime}}")));
        // These texts are fixed Chinese strings, unlike the enum names above, which show their key
        // when no table is set.
        QCOMPARE(displayName(SignatureVariable::position), QStringLiteral("职位（同title）"));
        QCOMPARE(explanation(SignatureVariable::date), QStringLiteral("当前日期（YYYY-MM-DD）"));
    }

    void ruleRecords()
    {
        // Conditions that are not set are left out of the JSON, so an empty object stands for the
        // default. Actions, two lines below, always write addTags, even as an empty array.
        QCOMPARE(RuleConditions().toJson(), QJsonObject());
        QCOMPARE(RuleConditions::fromJson(QJsonObject()), std::optional(RuleConditions()));
        QCOMPARE(RuleActions().toJson(), (QJsonObject{{QStringLiteral("addTags"), QJsonArray()}}));
        const EmailRulePreviewItem one{uuid::create(), QStringLiteral("a"), QStringLiteral("x"), at(1)};
        const EmailRulePreviewItem two{uuid::create(), QStringLiteral("b"), QStringLiteral("y"), at(2)};
        const EmailRuleApplicationResult r1{
            std::nullopt, EmailRuleApplicationResult::allEnabledRulesName(), 2, 2, 0, true, {one, two}};
        EmailRuleApplicationResult r2 = r1;
        QVERIFY(r1 == r2);
        // The samples are the same but in another order, which is enough to make the results
        // unequal.
        r2.samples = {two, one};
        QVERIFY(!(r1 == r2));
        QCOMPARE(r1.ruleName, QStringLiteral("全部已启用规则"));
    }

    void webhooksAndThreads()
    {
        const EmailWebhook w = sampleWebhook(false);
        const QJsonObject o = w.toJson();
        // Optional fields without a value are left out altogether, not written as null.
        for (const char *key : {"accountId", "lastDeliveryAt", "lastStatusCode", "lastError"})
            QVERIFY(!o.contains(QLatin1String(key)));
        EmailWebhook other = w;
        other.lastError = QStringLiteral("timeout");
        QVERIFY(!(w == other));

        const EmailThread t = sampleThread(false);
        // An empty list, in contrast, is written as an empty array.
        QCOMPARE(t.toJson().value(QStringLiteral("participantEmails")), QJsonValue(QJsonArray()));
        // The second field is preferred as the link. Without it the first entry of the list is
        // taken, r and not s in the next check, and with neither there is no link.
        QCOMPARE((ThreadRelationship{QStringLiteral("<a>"), QStringLiteral("<p>"), {QStringLiteral("<r>")}})
                     .linkedMessageId(),
                 std::optional<QString>(QStringLiteral("<p>")));
        QCOMPARE(
            (ThreadRelationship{QStringLiteral("<a>"), std::nullopt, {QStringLiteral("<r>"), QStringLiteral("<s>")}})
                .linkedMessageId(),
            std::optional<QString>(QStringLiteral("<r>")));
        QVERIFY(!(ThreadRelationship{QStringLiteral("<a>"), std::nullopt, {}}).linkedMessageId());
    }

    void privacyReports()
    {
        EmailPrivacyReport empty;
        QVERIFY(!empty.hasFindings());
        QCOMPARE(empty.findingCount(), qint64(0));
        EmailPrivacyReport tracker;
        tracker.trackerCount = 1;
        QVERIFY(tracker.hasFindings());
        EmailPrivacyReport negative;
        // Counts are not clamped: the total becomes -2, and hasFindings has to test for more than
        // zero rather than for not zero.
        negative.trackerCount = -2;
        QVERIFY(!negative.hasFindings());
        QCOMPARE(negative.findingCount(), qint64(-2));

        using Status = SenderTrustCheck::Status;
        QVERIFY(!Status::clean().summary());
        QVERIFY(!SenderTrustCheck{Status::clean()}.isSuspicious());
        // The kind of the status decides, not its texts, so empty strings still count as
        // suspicious.
        QVERIFY(SenderTrustCheck{Status::displayNameMimicsEmail(QString(), QString())}.isSuspicious());
        // The sender's domain is the first argument and the Reply-To domain the second, but the
        // text names them the other way round.
        QCOMPARE(*Status::replyToDomainMismatch(QStringLiteral("A"), QStringLiteral("B")).summary(),
                 QStringLiteral("Reply-To 域名 (B) 与发件人 (A) 不一致"));
        // The order changes here as well: the third argument, the domain, appears before the
        // second, the displayed name.
        QCOMPARE(*Status::both(QStringLiteral("R"), QStringLiteral("F"), QStringLiteral("D")).summary(),
                 QStringLiteral("Reply-To 是 R、发件域是 D,而显示名写着 F"));
        // The kind is part of equality, so two statuses with the same strings can still differ.
        QVERIFY(!(Status::replyToDomainMismatch(QStringLiteral("a"), QStringLiteral("b")) ==
                  Status::displayNameMimicsEmail(QStringLiteral("a"), QStringLiteral("b"))));
        QCOMPARE(qHash(Status::both(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"))),
                 qHash(Status::both(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"))));

        const SuspiciousLink a(QUrl(QStringLiteral("http://1.2.3.4/")), std::nullopt,
                               SuspiciousLink::Reason::ipAddress);
        const SuspiciousLink b(QUrl(QStringLiteral("http://1.2.3.4/")), std::nullopt,
                               SuspiciousLink::Reason::ipAddress);
        // Links built from the same values are not equal, whereas a copy is. Identity is set at
        // construction and copied along, so a list may hold the same address twice.
        QVERIFY(!(a == b));
        const SuspiciousLink copy = a;
        QVERIFY(a == copy);
        QCOMPARE(qHash(a), qHash(copy));
        QCOMPARE(a.reasonText(), QStringLiteral("链接指向裸 IP 地址"));
        QCOMPARE(PromptInjectionHit(PromptInjectionHit::Kind::systemFence, QStringLiteral("<|system|>")).kindText(),
                 QStringLiteral("AI 系统提示围栏字符"));
        QVERIFY(!suspiciousLinkReasonFromRawValue(QStringLiteral("IpAddress")));
        QCOMPARE(promptInjectionKindFromRawValue(QStringLiteral("zeroWidthChars")),
                 std::optional(PromptInjectionHit::Kind::zeroWidthChars));
    }

    // A lenient reading that always gives a colour: unusable text becomes black, not an error. The
    // columns are the channels as bytes, so FF, 3B and 30 stand as 255, 59 and 48.
    void labelColors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::newRow("#FF3B30") << QStringLiteral("#FF3B30") << 255 << 59 << 48;
        QTest::newRow("no hash") << QStringLiteral("FF3B30") << 255 << 59 << 48;
        // All leading signs are removed, not just one, and blanks at the ends go too.
        QTest::newRow("double hash") << QStringLiteral("##FF3B30") << 255 << 59 << 48;
        QTest::newRow("lower with blanks") << QStringLiteral("  #ff3b30 ") << 255 << 59 << 48;
        // Exactly six characters must remain after trimming. Three, eight with alpha, or seven
        // with an inner blank all give black.
        QTest::newRow("short form") << QStringLiteral("#FFF") << 0 << 0 << 0;
        QTest::newRow("with alpha") << QStringLiteral("#FF3B30CC") << 0 << 0 << 0;
        QTest::newRow("inner blank") << QStringLiteral("#FF 3B30") << 0 << 0 << 0;
        QTest::newRow("no digit") << QStringLiteral("GGGGGG") << 0 << 0 << 0;
        // Six characters long, so it is scanned, and the scan ends at the first Z. What was read
        // is hex 12, or 18, and as the lowest byte it lands in blue.
        QTest::newRow("scan stops") << QStringLiteral("12ZZZZ") << 0 << 0 << 18;
        // The prefix is part of the six characters and is accepted by the scan. The value is hex
        // 001234, which splits into 0, 18 and 52.
        QTest::newRow("0x prefix") << QStringLiteral("0x1234") << 0 << 18 << 52;
        QTest::newRow("empty") << QString() << 0 << 0 << 0;
    }
    void labelColors()
    {
        QFETCH(QString, text);
        const RgbaColor c = colorFromHex(text);
        // The channels are fractions from 0 to 1. Multiplying by 255 and rounding brings back the
        // byte; cutting off the decimals could land one too low.
        QTEST(int(qRound(c.red * 255)), "red");
        QTEST(int(qRound(c.green * 255)), "green");
        QTEST(int(qRound(c.blue * 255)), "blue");
        // Black from unusable text is opaque too, not transparent.
        QCOMPARE(c.alpha, 1.0);
    }

    void labels()
    {
        // The label takes its creation time from this clock. It is reset right after construction,
        // before the first check, because a failing check leaves the function and would leave
        // later tests with a fixed clock.
        clock::setFixed(at(9));
        const EmailLabel plain({.name = QStringLiteral("Work")});
        clock::reset();
        QCOMPARE(plain.colorHex, QStringLiteral("#007AFF"));
        QCOMPARE(plain.systemImage, QStringLiteral("tag.fill"));
        QCOMPARE(plain.usageCount, qint64(0));
        QCOMPARE(plain.createdAt, at(9));
        QVERIFY(!plain.id.isNull());
        // The name does not identify a label: a second one with the same name gets another id.
        QVERIFY(plain.id != EmailLabel({.name = QStringLiteral("Work")}).id);
        EmailLabel used = plain;
        // Even the usage counter takes part in equality.
        used.usageCount = 1;
        QVERIFY(!(plain == used));
        QCOMPARE(EmailLabel::presetColors().size(), 8);
        // The default colour is the fifth preset, so the order of the presets matters to this
        // check and the next.
        QCOMPARE(EmailLabel::presetColors().at(4).colorHex, QStringLiteral("#007AFF"));
        QCOMPARE(EmailLabel::presetColors().at(7).nameKey, QStringLiteral("label.color.pink"));
        // Symbol names are names from a fixed table, never paths.
        QCOMPARE(
            EmailLabel({.name = QStringLiteral("x"), .systemImage = QStringLiteral("../../etc/passwd")}).systemImage,
            QStringLiteral("tag.fill"));
        QJsonObject o = sampleLabel().toJson();
        // Replaces the symbol in the stored form, because decoding has to apply the same table as
        // the constructor.
        o.insert(QStringLiteral("systemImage"), QStringLiteral("/tmp/icon.svg"));
        QCOMPARE(EmailLabel::fromJson(o)->systemImage, QStringLiteral("tag.fill"));
        // A name the table does know is kept, so the fallback is not applied to everything.
        QCOMPARE(sampleLabel().systemImage, QStringLiteral("star.fill"));
    }

    void templates()
    {
        // The key uses snake case, follow_up, although the enumerator is written followUp.
        QCOMPARE(displayNameKey(EmailTemplate::Category::followUp), QStringLiteral("template.category.follow_up"));
        QCOMPARE(displayName(EmailTemplate::Category::business), QStringLiteral("template.category.business"));
        QCOMPARE(allEmailTemplateCategories().size(), 5);
        const QJsonObject o = sampleTemplate(false).toJson();
        // A template without these optional parts has no keys for them, rather than null values.
        QVERIFY(!o.contains(QStringLiteral("htmlBody")));
        QVERIFY(!o.contains(QStringLiteral("shortcut")));
        EmailTemplate later = sampleTemplate(false);
        later.updatedAt = later.updatedAt.addSecs(1);
        QVERIFY(!(later == sampleTemplate(false)));
    }

    void localizedLookup()
    {
        // Knows two keys and answers nullopt for the others, which makes the caller fall back to
        // the key itself, as priority.low shows.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("priority.high"))
                return QStringLiteral("High");
            if (key == QLatin1String("privacy.sender.replyToMismatch"))
                return QStringLiteral("Reply-To %@ vs %@");
            return std::nullopt;
        });
        QCOMPARE(displayName(EmailPriority::high), QStringLiteral("High"));
        QCOMPARE(displayName(EmailPriority::low), QStringLiteral("priority.low"));
        // A filled text that itself holds "%@" is not filled again.
        QCOMPARE(*SenderTrustCheck::Status::replyToDomainMismatch(QStringLiteral("%@"), QStringLiteral("b")).summary(),
                 QStringLiteral("Reply-To b vs %@"));
        // The lookup is global. Tests that expect bare keys depend on it being empty again.
        localized::setLookup({});
    }
};

ORVELLE_TEST(TestMailRecords)
#include "test_mail_records.moc"
