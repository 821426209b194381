/*
 * Lays out a settings group as a column of an optional header caption, a framed box that receives
 * the rows, and an optional footer caption, and lines up the field titles whenever the group is
 * shown.
 */
#include "ui/rulesui/rules_form_section.h"

#include "ui/common/form_section.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

namespace {
QLabel *caption(const QString &key, const QString &fallback, QWidget *parent)
{
    QLabel *label = plainLabel(text(key, fallback), parent);
    label->setFont(textStyleFont(TextStyle::caption));
    // A palette role instead of a fixed color keeps the caption dimmed and in step with the
    // current palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}
} // namespace

RulesFormSection::RulesFormSection(const QString &headerKey, const QString &headerFallback, const QString &footerKey,
                                   const QString &footerFallback, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 6);
    outer->setSpacing(4);
    // With an empty key no label is made and m_header stays null, so callers of header() must
    // check it; the footer follows the same rule.
    if (!headerKey.isEmpty()) {
        m_header = caption(headerKey, headerFallback, this);
        m_header->setObjectName(QStringLiteral("sectionHeader"));
        outer->addWidget(m_header);
    }
    m_box = new QFrame(this);
    m_box->setFrameShape(QFrame::StyledPanel);
    m_box->setAutoFillBackground(true);
    m_box->setBackgroundRole(QPalette::Base);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(10, 8, 10, 8);
    m_rows->setSpacing(8);
    outer->addWidget(m_box);
    if (!footerKey.isEmpty()) {
        m_footer = caption(footerKey, footerFallback, this);
        m_footer->setObjectName(QStringLiteral("sectionFooter"));
        outer->addWidget(m_footer);
    }
}

void RulesFormSection::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

void RulesFormSection::addLabeledRow(QLabel *captionLabel, QWidget *control)
{
    auto *row = new QWidget(m_box);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(captionLabel);
    // The stretch takes the spare width, which pushes the control to the far edge; addFieldRow()
    // gives that width to the field instead.
    layout->addStretch();
    layout->addWidget(control);
    captionLabel->setBuddy(control);
    m_rows->addWidget(row);
}

void RulesFormSection::addFieldRow(QLabel *title, QWidget *field)
{
    auto *row = new QWidget(m_box);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(field, 1);
    title->setBuddy(field);
    // Kept as a plain pointer and used on each later show, so the title must live as long as the
    // section can be shown.
    m_fieldTitles.append(title);
    m_rows->addWidget(row);
}

void RulesFormSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done here rather than per row, so all titles added so far are aligned together. A row added
    // while the section is visible is included at the next show.
    alignFieldTitles(m_fieldTitles);
}

} // namespace orvelle::ui
