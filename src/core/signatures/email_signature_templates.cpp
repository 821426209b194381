/*
 * Supplies the gallery of ready-made mail signatures, built from constants compiled into the
 * program. An HTML design is stored as the tail of one table; templates() puts the shared opening
 * and a font stack in front of it, while a plain text design is stored whole. templates() turns
 * the design table into fresh template values on each call, and templateWithId() searches such a
 * list by id. render() then fills the name and email tokens of one template and leaves every other
 * token in the text. Nothing is written after construction, so the calls need no particular order.
 */
#include "signatures/email_signature_templates.h"

namespace orvelle {
namespace {

// The common opening of every HTML design: an empty line, then the outer table up to its style.
const char kOpening[] = "<br>\n<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"";

// Each design's own markup continues the outer table's style after the font stack.
const char kMinimal[] = R"html(font-size: 13px; color: #202124; line-height: 1.55;">
    <tr>
        <td style="font-size: 15px; font-weight: 650; color: #111827;">{{name}}</td>
    </tr>
    <tr>
        <td style="padding-top: 2px;">
            <a href="mailto:{{email}}" style="color: #4b5563; text-decoration: none;">{{email}}</a>
        </td>
    </tr>
    <tr>
        <td style="padding-top: 8px;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="width: 44px; border-bottom: 1px solid #c9d3cf; line-height: 0;">&nbsp;</td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// Starts in the middle of the style attribute that kOpening leaves open, so the first line has to
// end that attribute and the table tag with "\">". The green rule is the bottom border of the
// outer cell, not of an inner row, so it stays in place when the title or company row is dropped.
// The 420px width gives way to max-width on narrow screens.
const char kClassic[] = R"html(width: 420px; max-width: 100%; font-size: 13px; color: #2f3437; line-height: 1.5;">
    <tr>
        <td style="padding: 0 0 10px 0; border-bottom: 2px solid #2f6f5e;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="font-size: 17px; font-weight: 700; color: #17211d; letter-spacing: 0;">{{name}}</td>
                </tr>
                <tr>
                    <td style="padding-top: 2px; color: #6a716d;">{{title}}</td>
                </tr>
                <tr>
                    <td style="padding-top: 2px; color: #6a716d;">{{company}}</td>
                </tr>
            </table>
        </td>
    </tr>
    <tr>
        <td style="padding-top: 10px;">
            <a href="mailto:{{email}}" style="color: #2f6f5e; text-decoration: none; font-weight: 600;">{{email}}</a>
        </td>
    </tr>
</table>)html";

// The blue bar is an empty first cell with a background. Cells of one table row share a height, so
// the bar grows and shrinks with the nested table beside it and needs no height of its own. The
// second empty cell is the 14px gap between bar and text.
const char kClean[] = R"html(font-size: 13px; color: #374151; line-height: 1.55;">
    <tr>
        <td style="width: 5px; background: #2563eb; border-radius: 3px;"></td>
        <td style="width: 14px;"></td>
        <td>
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="font-size: 17px; font-weight: 700; color: #111827;">{{name}}</td>
                </tr>
                <tr>
                    <td style="color: #2563eb; font-weight: 600;">{{title}}</td>
                </tr>
                <tr>
                    <td style="color: #6b7280;">{{company}}</td>
                </tr>
                <tr>
                    <td style="padding-top: 8px;">
                        <a href="mailto:{{email}}" style="color: #374151; text-decoration: none;">{{email}}</a>
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// Each contact line is a row of its own with a letter cell and a value cell, so removing the whole
// row takes the label along with an unfilled value. The fixed 20px label cells keep the values
// aligned. {{website}} is both the link target and the visible text, with no scheme put in front,
// so a single value has to serve for both.
const char kBusinessFull[] = R"html(width: 460px; max-width: 100%; font-size: 13px; color: #34403a; line-height: 1.55;">
    <tr>
        <td style="padding: 14px 16px; background: #f7faf8; border: 1px solid #dbe7df; border-radius: 8px;">
            <table cellpadding="0" cellspacing="0" border="0" style="width: 100%;">
                <tr>
                    <td style="font-size: 18px; font-weight: 750; color: #173126;">{{name}}</td>
                </tr>
                <tr>
                    <td style="color: #597066;">{{title}}</td>
                </tr>
                <tr>
                    <td style="color: #597066;">{{company}}</td>
                </tr>
                <tr>
                    <td style="padding-top: 12px; border-top: 1px solid #dbe7df;">
                        <table cellpadding="0" cellspacing="0" border="0" style="font-size: 12.5px; line-height: 1.7;">
                            <tr>
                                <td style="width: 20px; color: #2f6f5e; font-weight: 700;">E</td>
                                <td><a href="mailto:{{email}}" style="color: #2f6f5e; text-decoration: none;">{{email}}</a></td>
                            </tr>
                            <tr>
                                <td style="width: 20px; color: #2f6f5e; font-weight: 700;">P</td>
                                <td>{{phone}}</td>
                            </tr>
                            <tr>
                                <td style="width: 20px; color: #2f6f5e; font-weight: 700;">W</td>
                                <td><a href="{{website}}" style="color: #34403a; text-decoration: none;">{{website}}</a></td>
                            </tr>
                            <tr>
                                <td style="width: 20px; color: #2f6f5e; font-weight: 700;">A</td>
                                <td>{{address}}</td>
                            </tr>
                        </table>
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// The divider is the right border of the left cell, with 18px of padding on either side of it. It
// follows the taller of the two columns because both are cells of the same row. In the contact
// column, label, slash and value share one cell, so they stay or go as a unit when the row is the
// part removed.
const char kCorporate[] = R"html(font-size: 13px; color: #31363f; line-height: 1.5;">
    <tr>
        <td style="padding: 2px 18px 2px 0; border-right: 1px solid #d4d9dd; vertical-align: top;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="font-size: 18px; font-weight: 750; color: #111827;">{{name}}</td>
                </tr>
                <tr>
                    <td style="color: #4f6f88; font-weight: 600;">{{title}}</td>
                </tr>
                <tr>
                    <td style="font-size: 12px; color: #6b7280;">{{company}}</td>
                </tr>
            </table>
        </td>
        <td style="padding: 2px 0 2px 18px; vertical-align: top;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="padding-bottom: 4px;">
                        <span style="color: #4f6f88; font-weight: 700;">E</span>
                        <span style="color: #b8c0c7;"> / </span>
                        <a href="mailto:{{email}}" style="color: #31363f; text-decoration: none;">{{email}}</a>
                    </td>
                </tr>
                <tr>
                    <td style="padding-bottom: 4px;">
                        <span style="color: #4f6f88; font-weight: 700;">P</span>
                        <span style="color: #b8c0c7;"> / </span>
                        {{phone}}
                    </td>
                </tr>
                <tr>
                    <td style="padding-bottom: 4px;">
                        <span style="color: #4f6f88; font-weight: 700;">W</span>
                        <span style="color: #b8c0c7;"> / </span>
                        <a href="{{website}}" style="color: #31363f; text-decoration: none;">{{website}}</a>
                    </td>
                </tr>
                <tr>
                    <td>
                        <span style="color: #4f6f88; font-weight: 700;">A</span>
                        <span style="color: #b8c0c7;"> / </span>
                        {{address}}
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// This design is listed with the serif kind, so templates() puts serifFont instead of baseFont
// before this text. The contacts are three cells of one row, not three rows, so the unit around a
// single unfilled contact is its cell. The first two cells carry the 15px spacing on their right,
// and the last needs none.
const char kExecutive[] = R"html(width: 430px; max-width: 100%; font-size: 13px; color: #252525; line-height: 1.5;">
    <tr>
        <td>
            <span style="font-size: 21px; font-weight: bold; color: #151515;">{{name}}</span>
        </td>
    </tr>
    <tr>
        <td style="font-style: italic; color: #6d6258;">{{title}}</td>
    </tr>
    <tr>
        <td style="color: #6d6258;">{{company}}</td>
    </tr>
    <tr>
        <td style="padding-top: 10px; border-top: 2px solid #151515;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="padding-right: 15px;"><a href="mailto:{{email}}" style="color: #222222; text-decoration: none;">{{email}}</a></td>
                    <td style="padding-right: 15px;">{{phone}}</td>
                    <td><a href="{{website}}" style="color: #222222; text-decoration: none;">{{website}}</a></td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// Name, title, company and the three contacts each fill a row of their own, so a missing value
// leaves no stray label or separator behind. The 10px gap between the identity lines and the
// contacts is padding of the email cell, so it disappears if that row is removed.
const char kModern[] = R"html(font-size: 13px; color: #24333a; line-height: 1.55;">
    <tr>
        <td style="background: #eef6f3; padding: 14px 18px; border-radius: 8px;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="font-weight: 750; font-size: 17px; color: #12231d;">{{name}}</td>
                </tr>
                <tr>
                    <td style="color: #2f6f5e; font-size: 12.5px; font-weight: 650;">{{title}}</td>
                </tr>
                <tr>
                    <td style="font-size: 12px; color: #65736e;">{{company}}</td>
                </tr>
                <tr>
                    <td style="padding-top: 10px; font-size: 12.5px; line-height: 1.7;"><a href="mailto:{{email}}" style="color: #2f6f5e; text-decoration: none;">{{email}}</a></td>
                </tr>
                <tr>
                    <td style="font-size: 12.5px; line-height: 1.7;">{{phone}}</td>
                </tr>
                <tr>
                    <td style="font-size: 12.5px; line-height: 1.7;"><a href="{{website}}" style="color: #24333a; text-decoration: none;">{{website}}</a></td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// The black bar is a table row. Its height, its 5px line height and the zero font size belong
// together: the non-breaking space keeps the cell from being empty, and at a normal font size and
// line height it would stretch the bar to the height of a text line.
const char kCreative[] = R"html(width: 430px; max-width: 100%; font-size: 13px; color: #27272a; line-height: 1.5;">
    <tr>
        <td style="padding-bottom: 10px;">
            <span style="font-size: 20px; font-weight: 800; color: #111111;">{{name}}</span>
        </td>
    </tr>
    <tr>
        <td style="height: 5px; background: #111111; line-height: 5px; font-size: 0;">&nbsp;</td>
    </tr>
    <tr>
        <td>
            <table cellpadding="0" cellspacing="0" border="0" style="font-size: 12.5px; padding-top: 10px;">
                <tr>
                    <td style="padding-bottom: 3px; color: #6b7280;">{{title}}</td>
                </tr>
                <tr>
                    <td style="padding-bottom: 3px; color: #6b7280;">{{company}}</td>
                </tr>
                <tr>
                    <td style="padding-bottom: 3px;"><a href="mailto:{{email}}" style="color: #111111; font-weight: 650; text-decoration: none;">{{email}}</a></td>
                </tr>
                <tr>
                    <td style="padding-bottom: 3px;">{{phone}}</td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// The outer style sets only a font size, so each text element here names its own colour. The dot
// before the title sits inside the title's span and goes with it, whereas the dots between the
// contacts are loose text in a cell that email, phone and website share.
const char kBrandCard[] = R"html(font-size: 14px;">
    <tr>
        <td style="padding: 16px 20px; background: #fafafa; border-radius: 10px; border: 1px solid #ececec;">
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td>
                        <span style="font-size: 18px; font-weight: 700; color: #6E56CF; letter-spacing: -0.2px;">{{name}}</span>
                        <span style="font-size: 13px; color: #6f6f76; padding-left: 6px;">· {{title}}</span>
                    </td>
                </tr>
                <tr>
                    <td style="font-size: 12px; color: #6f6f76; padding-bottom: 10px;">{{company}}</td>
                </tr>
                <tr>
                    <td style="font-size: 13px; color: #38383f; line-height: 1.7;">
                        <a href="mailto:{{email}}" style="color: #6E56CF; text-decoration: none;">{{email}}</a>
                        &nbsp;·&nbsp; {{phone}}
                        &nbsp;·&nbsp;
                        <a href="{{website}}" style="color: #38383f; text-decoration: none;">{{website}}</a>
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// Title and company share one cell around a dot, and the three contacts share another, split by
// line breaks. Each contact symbol is inside the same link or span as its value. The uppercase
// transform affects only the display; the text itself keeps its case.
const char kAccentBar[] = R"html(font-size: 13px; color: #2f3137;">
    <tr>
        <td style="width: 6px; background: #FF5A5F; border-radius: 3px;"></td>
        <td style="width: 16px;"></td>
        <td>
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="font-size: 22px; font-weight: 800; color: #1a1a1d; letter-spacing: -0.5px; padding-bottom: 2px;">{{name}}</td>
                </tr>
                <tr>
                    <td style="font-size: 12px; color: #FF5A5F; font-weight: 600; text-transform: uppercase; letter-spacing: 1.2px; padding-bottom: 10px;">{{title}} · {{company}}</td>
                </tr>
                <tr>
                    <td style="line-height: 1.7;">
                        <a href="mailto:{{email}}" style="color: #2f3137; text-decoration: none;">✉ {{email}}</a><br>
                        <span style="color: #2f3137;">☎ {{phone}}</span><br>
                        <a href="{{website}}" style="color: #2f3137; text-decoration: none;">⌖ {{website}}</a>
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// The gradient line is an empty div, which has a size only because height and width are stated.
// With the cell's padding of 6px above and 12px below, that row takes 6 + 3 + 12 = 21px. The last
// row holds website and address together, joined by a dot in a span of its own.
const char kWarmAccent[] = R"html(font-size: 13.5px; color: #3b2f2f;">
    <tr>
        <td>
            <span style="font-size: 17px; font-weight: 700; color: #2b1d1d;">{{name}}</span>
            <span style="color: #b96a4a; font-style: italic; padding-left: 8px;">{{title}}</span>
        </td>
    </tr>
    <tr>
        <td style="padding: 6px 0 12px 0;">
            <div style="height: 3px; width: 80px; background: linear-gradient(90deg, #FF8A65 0%, #FF5252 100%); border-radius: 2px;"></div>
        </td>
    </tr>
    <tr>
        <td style="line-height: 1.7;">
            <a href="mailto:{{email}}" style="color: #b96a4a; font-weight: 600; text-decoration: none;">{{email}}</a>
            <span style="color: #aaa; padding: 0 6px;">|</span>
            <span>{{phone}}</span>
        </td>
    </tr>
    <tr>
        <td style="font-size: 12px; color: #8a7c7c; padding-top: 4px;">
            <a href="{{website}}" style="color: #8a7c7c; text-decoration: none;">{{website}}</a>
            <span style="padding: 0 6px;">·</span>
            {{address}}
        </td>
    </tr>
</table>)html";

// The lines of text are div blocks in a single cell, not table rows. Title and company share the
// second div around an "@", and the contacts share the third. The outer style gives no colour, so
// every div sets one.
const char kGradientGlass[] = R"html(font-size: 13px;">
    <tr>
        <td style="padding: 18px 22px; background: linear-gradient(135deg, #e0c3fc 0%, #8ec5fc 100%); border-radius: 12px;">
            <table cellpadding="0" cellspacing="0" border="0" style="width: 100%;">
                <tr>
                    <td>
                        <div style="font-size: 19px; font-weight: 700; color: #1a1a2e; padding-bottom: 2px;">{{name}}</div>
                        <div style="font-size: 12px; color: #4a4a6a; padding-bottom: 12px;">{{title}} @ {{company}}</div>
                        <div style="font-size: 12.5px; color: #1a1a2e; line-height: 1.7;">
                            <a href="mailto:{{email}}" style="color: #1a1a2e; text-decoration: none;">{{email}}</a>
                            &nbsp;·&nbsp; {{phone}}
                            &nbsp;·&nbsp;
                            <a href="{{website}}" style="color: #1a1a2e; text-decoration: none;">{{website}}</a>
                        </div>
                    </td>
                </tr>
            </table>
        </td>
    </tr>
</table>)html";

// The upper row has three cells: the blue block, a 4px white gap and the grey block. The yellow
// strip below spans them with colspan 3, so that number has to change together with the number of
// cells above. The strip stays 4px high by the same zero font size and matching line height that
// the bar of kCreative uses.
const char kColorBlocks[] = R"html(font-size: 13px; color: #1a1a1a;">
    <tr>
        <td>
            <table cellpadding="0" cellspacing="0" border="0">
                <tr>
                    <td style="padding: 14px 16px; background: #0F62FE; vertical-align: top;">
                        <div style="color: #ffffff; font-size: 18px; font-weight: 700; letter-spacing: -0.3px;">{{name}}</div>
                        <div style="color: #c4dafe; font-size: 11.5px; padding-top: 4px;">{{title}}</div>
                    </td>
                    <td style="width: 4px; background: #FFFFFF;"></td>
                    <td style="padding: 14px 16px; background: #FAFAFA; vertical-align: top;">
                        <div style="font-size: 12px; line-height: 1.7;">
                            <span style="color: #888;">公司</span> &nbsp; {{company}}<br>
                            <span style="color: #888;">邮箱</span> &nbsp; <a href="mailto:{{email}}" style="color: #0F62FE; text-decoration: none;">{{email}}</a><br>
                            <span style="color: #888;">电话</span> &nbsp; {{phone}}
                        </div>
                    </td>
                </tr>
                <tr><td colspan="3" style="height: 4px; background: #FFC832; line-height: 4px; font-size: 0;">&nbsp;</td></tr>
            </table>
        </td>
    </tr>
</table>)html";

// The chips are inline blocks, so padding and background apply to each as a box and they can wrap
// on a narrow screen. A radius of 999px is far beyond half a chip's height; CSS scales it down,
// which gives fully rounded ends whatever the text size. The dash before the title is inside the
// title's span and leaves with it.
const char kMonoChip[] = R"html(font-size: 13px; color: #111111;">
    <tr>
        <td style="padding-bottom: 6px;">
            <span style="font-size: 20px; font-weight: 800; letter-spacing: -0.4px;">{{name}}</span>
            <span style="font-size: 12px; color: #6b6b6b; padding-left: 8px;">— {{title}}</span>
        </td>
    </tr>
    <tr>
        <td style="font-size: 12px; color: #6b6b6b; padding-bottom: 10px;">{{company}}</td>
    </tr>
    <tr>
        <td style="font-size: 12px;">
            <a href="mailto:{{email}}" style="display: inline-block; padding: 4px 10px; border-radius: 999px; background: #111111; color: #ffffff; text-decoration: none; margin-right: 6px;">{{email}}</a>
            <span style="display: inline-block; padding: 4px 10px; border-radius: 999px; background: #f1f1f1; color: #111111; margin-right: 6px;">{{phone}}</span>
            <a href="{{website}}" style="display: inline-block; padding: 4px 10px; border-radius: 999px; background: #f1f1f1; color: #111111; text-decoration: none;">{{website}}</a>
        </td>
    </tr>
</table>)html";

// One row of the gallery table. The pointers refer to string literals, which live as long as the
// program, so nothing here is owned or freed. The rows below are filled by position, so the order
// of these fields must match the order of the values in kDesigns.
struct Design {
    // The key that templateWithId() compares. It has to be unique in the table, because the search
    // stops at the first match.
    const char *id;
    const char *name;
    const char *description;
    const char *markup; // HTML designs: after the font; plain designs: the whole content
    // html and serif differ only in the font stack that templates() picks. text skips both the
    // shared opening and the font, so its markup must be complete as it stands.
    enum Kind { html, serif, text } kind;
};

// The order of the rows is the order in which templates() returns the designs. The names and
// descriptions, like some of the markup, contain non-ASCII characters and are decoded as UTF-8
// later, so the compiler has to store narrow literals as UTF-8. The text designs begin with a line
// feed, which does the job the leading "<br>" does for the HTML ones.
const Design kDesigns[] = {
    {"classic", "经典", "稳重的名片式布局，兼容性强", kClassic, Design::html},
    {"minimal", "极简", "留白克制，适合日常往来", kMinimal, Design::html},
    {"clean", "清爽", "轻量强调色，信息层级清楚", kClean, Design::html},
    {"business_full", "商务全能", "完整商务信息，正式但不沉闷", kBusinessFull, Design::html},
    {"corporate", "企业分栏", "左右分栏，适合团队对外沟通", kCorporate, Design::html},
    {"executive", "高管", "衬线标题，正式稳健", kExecutive, Design::serif},
    {"modern", "现代", "柔和色块，适合产品和运营角色", kModern, Design::html},
    {"creative", "创意", "强对比线条，简练有记忆点", kCreative, Design::html},
    {"brand_card", "品牌卡片", "圆角卡片 + 品牌色名称，适合产品 / 设计岗", kBrandCard, Design::html},
    {"accent_bar", "左色条", "左侧粗色条 + 大字号名片，名字最先被看到", kAccentBar, Design::html},
    {"warm_accent", "暖橙", "橙红渐变下划线，适合自由职业 / 文创", kWarmAccent, Design::html},
    {"gradient_glass", "渐变玻璃", "浅紫淡蓝渐变背景，现代而轻盈", kGradientGlass, Design::html},
    {"color_blocks", "色块拼接", "色块分割排版，强平面设计感", kColorBlocks, Design::html},
    {"mono_chip", "黑白胶囊", "黑白胶囊芯片排版，极简且高级", kMonoChip, Design::html},
    {"plain_simple", "纯文本-简单", "简洁的纯文本签名", "\n--\n{{name}}\n{{email}}", Design::text},
    {"plain_business", "纯文本-商务", "适合商务场合的纯文本签名",
     "\n--\n{{name}}\n{{title}} | {{company}}\n\nE: {{email}}\nP: {{phone}}\nW: {{website}}", Design::text},
    {"plain_minimal", "纯文本-极简", "最简洁的纯文本签名", "\n{{name}}\n{{email}}", Design::text},
};

} // namespace

// Works on a copy, so one template can be rendered repeatedly with different values. For
// plain_minimal, "\n{{name}}\n{{email}}" with the values "N" and "M" becomes "\nN\nM". Tokens such
// as {{title}} or {{phone}} stay in the result, unlike in EmailSignatureService::renderSignature,
// which drops the parts around unfilled variables.
QString EmailSignatureTemplate::render(const QString &name, const QString &email) const
{
    // QString shares its data until the first change, so this copy is cheap and the replacements
    // below leave the content member untouched.
    QString out = content;
    out.replace(QStringLiteral("{{name}}"), name);
    // replace() changes every occurrence, which the HTML designs rely on: they carry the email
    // token twice, once after "mailto:" and once as the visible text.
    out.replace(QStringLiteral("{{email}}"), email);
    return out;
}

const EmailSignatureTemplates &EmailSignatureTemplates::shared()
{
    // Built on the first call. The language guarantees that this happens once even when several
    // threads arrive together, and the object is const from then on.
    static const EmailSignatureTemplates gallery;
    return gallery;
}

// Builds the whole list anew and returns it by value, so a caller may keep or change its copy
// without affecting later calls. A caller that needs it often should hold on to the result.
QList<EmailSignatureTemplate> EmailSignatureTemplates::templates() const
{
    QList<EmailSignatureTemplate> list;
    // The table's size is known, so one reservation covers all the appends. std::size follows the
    // table, and a new row needs no change here.
    list.reserve(int(std::size(kDesigns)));
    for (const Design &d : kDesigns) {
        EmailSignatureTemplate t;
        t.id = QString::fromUtf8(d.id);
        t.name = QString::fromUtf8(d.name);
        t.description = QString::fromUtf8(d.description);
        // Anything other than text counts as HTML, serif included. A kind added to the enum would
        // therefore take the HTML path below without further changes.
        t.isHtml = d.kind != Design::text;
        if (t.isHtml) {
            const QString &font = d.kind == Design::serif ? serifFont : baseFont;
            // The three parts form one style attribute: kOpening ends just after style=", the font
            // follows, and the markup continues with further declarations and closes the quote.
            // For "minimal" that gives style=" + baseFont + a space + "font-size: 13px; ...". The
            // font text must end with a semicolon, or CSS would read the following declaration as
            // part of it.
            t.content = QString::fromUtf8(kOpening) + font + u' ' + QString::fromUtf8(d.markup);
        } else {
            // Plain designs go in unchanged; a table opening or a font declaration would show up
            // as literal text in the signature.
            t.content = QString::fromUtf8(d.markup);
        }
        list.append(t);
    }
    return list;
}

// Finds a design by exact, case-sensitive id, so "classic" matches and "Classic" does not. An id
// that is not in the table gives an empty optional, which the caller has to check before use.
std::optional<EmailSignatureTemplate> EmailSignatureTemplates::templateWithId(const QString &id) const
{
    // The loop keeps the temporary list alive until it ends. The match is returned as a copy
    // inside the optional, so the result stays valid after the list is gone. Each lookup builds
    // all the templates first, which is fine for a small table but not meant for a tight loop.
    for (const EmailSignatureTemplate &t : templates()) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

} // namespace orvelle
