/*
 * Describes the placeholders a signature may contain and converts signatures to and from JSON. One
 * constant table ties each variable to its placeholder, label and explanation, and the small
 * functions read single columns of it. The placeholder doubles as the variable's raw value.
 * Nothing here replaces placeholders: toJson writes the content as it stands, with any {{name}}
 * still in it.
 */
#include "model/email_signature.h"

#include "model/coding.h"

namespace orvelle {

namespace {
struct VariableRow {
    SignatureVariable variable;
    const char *placeholder;
    const char *label;       // UTF-8
    const char *explanation; // UTF-8
};
// Row order must follow the numeric values of SignatureVariable, because placeholder, displayName
// and explanation use the enumerator as index. The date and time patterns in the explanations are
// display text only; changing them changes no format.
constexpr VariableRow variables[] = {
    {SignatureVariable::name, "{{name}}", "姓名", "发件人显示名称"},
    {SignatureVariable::email, "{{email}}", "邮箱地址", "发件人邮箱地址"},
    {SignatureVariable::company, "{{company}}", "公司名称", "公司或组织名称"},
    {SignatureVariable::phone, "{{phone}}", "电话号码", "联系电话号码"},
    {SignatureVariable::title, "{{title}}", "职位/头衔", "职位或头衔（如：产品经理、CEO等）"},
    {SignatureVariable::position, "{{position}}", "职位（同title）", "职位（与title相同）"},
    {SignatureVariable::website, "{{website}}", "网站地址", "公司或个人网站地址"},
    {SignatureVariable::address, "{{address}}", "公司地址", "公司或办公地址"},
    {SignatureVariable::date, "{{date}}", "日期", "当前日期（YYYY-MM-DD）"},
    {SignatureVariable::time, "{{time}}", "时间", "当前时间（HH:mm）"},
    {SignatureVariable::dateTime, "{{datetime}}", "日期时间", "当前日期时间"},
};
} // namespace

QList<SignatureVariable> allSignatureVariables()
{
    QList<SignatureVariable> out;
    for (const auto &row : variables)
        out << row.variable;
    return out;
}

QString placeholder(SignatureVariable v)
{
    return QLatin1String(variables[int(v)].placeholder);
}

// The whole placeholder is compared, braces and letter case included: "{{datetime}}" gives
// dateTime, while "datetime" and "{{dateTime}}" give nullopt.
std::optional<SignatureVariable> signatureVariableFromRawValue(const QString &raw)
{
    for (const auto &row : variables)
        if (raw == QLatin1String(row.placeholder))
            return row.variable;
    return std::nullopt;
}

QString displayName(SignatureVariable v)
{
    // Labels and explanations hold Chinese text and need UTF-8 decoding; the placeholders are
    // plain ASCII, so Latin-1 is enough for them.
    return QString::fromUtf8(variables[int(v)].label);
}

QString explanation(SignatureVariable v)
{
    return QString::fromUtf8(variables[int(v)].explanation);
}

// Every field is written, with no optional keys. The order of the inserts has no effect, since
// QJsonObject keeps its keys sorted.
QJsonObject EmailSignature::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("isHtml"), isHtml);
    o.insert(QStringLiteral("isDefault"), isDefault);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<EmailSignature> EmailSignature::fromJson(const QJsonObject &object, QString *error,
                                                       json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailSignature"), dates);
    EmailSignature s;
    s.id = r.uuid(QStringLiteral("id"));
    s.accountId = r.uuid(QStringLiteral("accountId"));
    s.name = r.string(QStringLiteral("name"));
    s.content = r.string(QStringLiteral("content"));
    s.isHtml = r.boolean(QStringLiteral("isHtml"));
    s.isDefault = r.boolean(QStringLiteral("isDefault"));
    s.createdAt = r.date(QStringLiteral("createdAt"));
    s.updatedAt = r.date(QStringLiteral("updatedAt"));
    // Asked only after the last read, so one failed field discards the whole signature and no
    // half-filled one is returned.
    if (!coding::finish(r, error))
        return std::nullopt;
    return s;
}

} // namespace orvelle
