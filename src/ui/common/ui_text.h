#pragma once
// Interface texts for widgets. Texts come from the string tables by key; a value from mail,
// servers, AI or MCP is never a key or a format, and is shown as plain text.
// Main thread only, except text() and format(), which any thread may call.
#include <QObject>
#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>

class QLabel;
class QMessageBox;
class QWidget;

namespace orvelle {
class LocalizationManager;
}

namespace orvelle::ui {

// The table's entry of key; fallback (or the key itself) when the table has none.
QString text(const QString &key, const QString &fallback);
QString text(const QString &key);
// The entry of key for a count (its singular form for 1 where the language has one).
QString countedText(const QString &key, qint64 count, const QString &fallback = QString());

QString formatList(const QString &format, const QStringList &args);

namespace detail {
inline QString formatArgument(const QString &s)
{
    return s;
}
inline QString formatArgument(const char *s)
{
    return QString::fromUtf8(s);
}
template<std::integral T> QString formatArgument(T n)
{
    return QString::number(n);
}
} // namespace detail

// Fills "%@", "%d" and "%lld" of a looked-up format in one pass with the arguments in order
// (texts as given, integers in decimal).
template<typename... Args> QString format(const QString &format, const Args &...args)
{
    return formatList(format, QStringList{detail::formatArgument(args)...});
}

// A label that shows its text exactly as written: markup is never interpreted.
QLabel *plainLabel(const QString &text = QString(), QWidget *parent = nullptr);
// Gives the standard buttons of a message box (OK, Cancel, Yes, No, Close) their texts from the
// string tables; Qt's own texts are English whatever the interface language.
void labelStandardButtons(QMessageBox *box);
// A text for a QAction or QMenu title: every "&" is doubled, so no mnemonic is made from it.
QString menuText(const QString &text);

// Tells the application that the interface language changed: the open windows get a
// LanguageChange event (widgets then retranslate()), and models listening to `languageChanged`
// emit dataChanged/headerDataChanged.
class LanguageSwitch : public QObject
{
    Q_OBJECT
public:
    static LanguageSwitch &shared();
    // Later language switches of the manager re-label at once.
    void follow(LocalizationManager &manager);
    // Sends LanguageChange to every top-level widget, then emits languageChanged.
    void relabelOpenWindows();

Q_SIGNALS:
    void languageChanged();
};

// Runs relabel now and after every language switch while context lives: for widgets built outside
// a class with its own retranslate() (a toolbar button added by wiring, a placeholder label).
void followLanguage(QObject *context, std::function<void()> relabel);

} // namespace orvelle::ui
