/*
 * Turns the built-in signature variables, gallery designs and gallery categories into display
 * strings. Each kind finds its table row differently: a variable by its enumeration value used as
 * an index, a design by its id, a category by comparing with its built-in name. The row supplies a
 * string-table key, which goes to text() together with a fallback. Input without a row falls back
 * to the texts it already carries, so callers get an answer for values the tables do not list. The
 * tables are constant and nothing is cached, so calling again after a language change looks the
 * text up anew.
 */
#include "ui/signatures/signature_texts.h"

#include "ui/common/ui_text.h"

namespace orvelle::ui {

namespace {

// Key and built-in text side by side, so the string tables can be checked against this file.
struct VariableTexts {
    // The keys are plain ASCII, while the texts are UTF-8 literals; lookUp decodes the two
    // differently for that reason.
    const char *labelKey;
    const char *label;
    const char *explanationKey;
    const char *explanation;
};

// In the enumeration's order.
constexpr VariableTexts variableTexts[] = {
    {"signature.variable.name", "姓名", "signature.variable.name.explanation", "发件人显示名称"},
    {"signature.variable.email", "邮箱地址", "signature.variable.email.explanation", "发件人邮箱地址"},
    {"signature.variable.company", "公司名称", "signature.variable.company.explanation", "公司或组织名称"},
    {"signature.variable.phone", "电话号码", "signature.variable.phone.explanation", "联系电话号码"},
    {"signature.variable.title", "职位/头衔", "signature.variable.title.explanation",
     "职位或头衔（如：产品经理、CEO等）"},
    {"signature.variable.position", "职位（同title）", "signature.variable.position.explanation",
     "职位（与title相同）"},
    {"signature.variable.website", "网站地址", "signature.variable.website.explanation", "公司或个人网站地址"},
    {"signature.variable.address", "公司地址", "signature.variable.address.explanation", "公司或办公地址"},
    {"signature.variable.date", "日期", "signature.variable.date.explanation", "当前日期（YYYY-MM-DD）"},
    {"signature.variable.time", "时间", "signature.variable.time.explanation", "当前时间（HH:mm）"},
    {"signature.variable.datetime", "日期时间", "signature.variable.datetime.explanation", "当前日期时间"},
};

// The id is what ties a row to an EmailSignatureTemplate. The comparison is exact and
// case-sensitive, so a changed design id has to change here too or the design loses its translated
// texts.
struct DesignTexts {
    const char *nameKey;
    const char *name;
    const char *descriptionKey;
    const char *description;
    const char *id;
};

// Row order carries no meaning here, unlike in variableTexts, because rows are found by id.
constexpr DesignTexts designTexts[] = {
    {"signature.design.classic", "经典", "signature.design.classic.description", "稳重的名片式布局，兼容性强",
     "classic"},
    {"signature.design.minimal", "极简", "signature.design.minimal.description", "留白克制，适合日常往来", "minimal"},
    {"signature.design.clean", "清爽", "signature.design.clean.description", "轻量强调色，信息层级清楚", "clean"},
    {"signature.design.business_full", "商务全能", "signature.design.business_full.description",
     "完整商务信息，正式但不沉闷", "business_full"},
    {"signature.design.corporate", "企业分栏", "signature.design.corporate.description", "左右分栏，适合团队对外沟通",
     "corporate"},
    {"signature.design.executive", "高管", "signature.design.executive.description", "衬线标题，正式稳健", "executive"},
    {"signature.design.modern", "现代", "signature.design.modern.description", "柔和色块，适合产品和运营角色",
     "modern"},
    {"signature.design.creative", "创意", "signature.design.creative.description", "强对比线条，简练有记忆点",
     "creative"},
    {"signature.design.brand_card", "品牌卡片", "signature.design.brand_card.description",
     "圆角卡片 + 品牌色名称，适合产品 / 设计岗", "brand_card"},
    {"signature.design.accent_bar", "左色条", "signature.design.accent_bar.description",
     "左侧粗色条 + 大字号名片，名字最先被看到", "accent_bar"},
    {"signature.design.warm_accent", "暖橙", "signature.design.warm_accent.description",
     "橙红渐变下划线，适合自由职业 / 文创", "warm_accent"},
    {"signature.design.gradient_glass", "渐变玻璃", "signature.design.gradient_glass.description",
     "浅紫淡蓝渐变背景，现代而轻盈", "gradient_glass"},
    {"signature.design.color_blocks", "色块拼接", "signature.design.color_blocks.description",
     "色块分割排版，强平面设计感", "color_blocks"},
    {"signature.design.mono_chip", "黑白胶囊", "signature.design.mono_chip.description", "黑白胶囊芯片排版，极简且高级",
     "mono_chip"},
    {"signature.design.plain_simple", "纯文本-简单", "signature.design.plain_simple.description", "简洁的纯文本签名",
     "plain_simple"},
    {"signature.design.plain_business", "纯文本-商务", "signature.design.plain_business.description",
     "适合商务场合的纯文本签名", "plain_business"},
    {"signature.design.plain_minimal", "纯文本-极简", "signature.design.plain_minimal.description",
     "最简洁的纯文本签名", "plain_minimal"},
};

// The name does two jobs: it identifies the category that the caller passes in and serves as the
// fallback text. Changing its wording here alone would stop the lookup from matching.
struct CategoryTexts {
    const char *key;
    const char *name;
};

constexpr CategoryTexts categoryTexts[] = {
    {"signature.category.simple", "简洁风格"},   {"signature.category.business", "商务风格"},
    {"signature.category.creative", "创意风格"}, {"signature.category.refined", "精致风格"},
    {"signature.category.plain", "纯文本风格"},
};

// Scans the table and returns a pointer into static storage, so the caller must not delete it and
// may keep it. An unknown or empty id gives null, which both callers test for.
const DesignTexts *designTextsFor(const QString &id)
{
    for (const DesignTexts &d : designTexts)
        if (id == QLatin1String(d.id))
            return &d;
    return nullptr;
}

// Joins a table row to text(). The fallback must be read as UTF-8, since decoding the Chinese
// literals as Latin-1 would garble them.
QString lookUp(const char *key, const char *fallback)
{
    return text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

} // namespace

QString variableLabel(SignatureVariable variable)
{
    // The enumeration value is the row number, so inserting a row in the middle would shift the
    // later labels. With 11 rows, 0 to 10 are looked up; a value of 11 or a negative one goes to
    // displayName instead of reading outside the array.
    const int i = int(variable);
    return i >= 0 && i < int(std::size(variableTexts)) ? lookUp(variableTexts[i].labelKey, variableTexts[i].label)
                                                       : displayName(variable);
}

QString variableExplanation(SignatureVariable variable)
{
    // Uses the same index and bounds check as variableLabel, so label and explanation come from
    // the same row.
    const int i = int(variable);
    return i >= 0 && i < int(std::size(variableTexts))
        ? lookUp(variableTexts[i].explanationKey, variableTexts[i].explanation)
        : explanation(variable);
}

QString designName(const EmailSignatureTemplate &design)
{
    // The fallback given to text() is the record's own name and not the one in the table; the row
    // contributes only its key.
    const DesignTexts *d = designTextsFor(design.id);
    return d ? text(QString::fromLatin1(d->nameKey), design.name) : design.name;
}

QString designDescription(const EmailSignatureTemplate &design)
{
    const DesignTexts *d = designTextsFor(design.id);
    return d ? text(QString::fromLatin1(d->descriptionKey), design.description) : design.description;
}

// Expects the untranslated category, for example "商务风格", which leads to the key
// signature.category.business. A string that matches no row, such as an already translated name,
// comes back unchanged.
QString categoryName(const QString &category)
{
    for (const CategoryTexts &c : categoryTexts)
        if (category == QString::fromUtf8(c.name))
            return lookUp(c.key, c.name);
    return category;
}

} // namespace orvelle::ui
