/*
 * Lets the user edit one AI service profile through an AIProfileEditorState: the edit handlers
 * write into the state, and refresh() writes the state back into the widgets. The state's changed
 * signal runs refresh(), while progressChanged runs rebuildModelArea() alone, the part with the
 * model chips and the download line. That area is torn down and built again each time, so m_fetch,
 * m_fetchStatus and m_chips are valid for the current build only. Defaults are filled in at the
 * first show, and saving emits what the state's save() returns.
 */
#include "ui/ai/ai_profile_edit_view.h"

#include "model/localized_text.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace orvelle::ui {

namespace {
// Secondary text. The colour is taken from a palette role and not fixed, so it follows the
// palette.
QLabel *smallLabel(const QString &value, TextStyle style, QWidget *parent)
{
    QLabel *label = plainLabel(value, parent);
    label->setFont(textStyleFont(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A form row: the field's title on the leading side, the field filling the rest.
QLabel *fieldTitle(const QString &title, QWidget *field, QHBoxLayout *row, QWidget *parent)
{
    // Adds the title alone; the caller adds the field after it, which lets the endpoint row put
    // two fields behind one title. The spacing of 8 is counted again in the constructor, where
    // lines under a field are indented by the title width plus 8, so both must change together: a
    // widest title of 92 puts those lines at 100.
    QLabel *label = plainLabel(title, parent);
    label->setBuddy(field);
    row->setSpacing(8);
    row->addWidget(label);
    return label;
}

// Decimal units, with the number written in the user's locale: 274300000 bytes give "274.3 MB",
// and 4661000000 bytes, being 4661 MB, pass the limit of 1000 and give "4.66 GB" where the decimal
// sign is a point.
QString mb(qint64 bytes)
{
    const double m = double(bytes) / 1e6;
    return m >= 1000 ? QLocale().toString(m / 1000, 'f', 2) + QStringLiteral(" GB")
                     : QLocale().toString(m, 'f', 1) + QStringLiteral(" MB");
}

// The slider works in half seconds from 2 to 180.
constexpr int kSliderMin = 4;
constexpr int kSliderMax = 360;
} // namespace

// An absent profile means a new service. The order matters: the sections make the widgets,
// connectEdits() needs them all, refresh() fills them, and the titles are measured after that
// because refresh() sets the model title.
AIProfileEditView::AIProfileEditView(std::optional<AIServiceProfile> profile, OllamaService *ollama,
                                     AIServiceAdapter *adapter, QWidget *parent)
    : QWidget(parent), m_state(profile, ollama, adapter)
{
    setMinimumSize(600, 500);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(buildToolbar(profile.has_value()));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(20, 8, 20, 20);
    form->setSpacing(16);

    form->addWidget(buildBasicSection(content));
    form->addWidget(buildConnectionSection(content));
    form->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connectEdits();
    refresh();
    // One column of titles, as wide as the widest (the model title changes with the protocol).
    QList<QLabel *> titles = fieldTitles();
    titles << m_protocolTitle;
    int titleWidth = 0;
    for (QLabel *title : std::as_const(titles))
        titleWidth = std::max(titleWidth, title->sizeHint().width());
    // sizeHint covers only the wording now shown. Both wordings of the model title are measured,
    // so a change to or from ollama does not shift the column.
    for (const QString &key : {QStringLiteral("ai.model.name"), QStringLiteral("ai.model.default")})
        titleWidth = std::max(titleWidth, m_modelTitle->fontMetrics().horizontalAdvance(text(key)));
    for (QLabel *title : std::as_const(titles))
        title->setMinimumWidth(titleWidth);
    // Lines that belong to a field start under it.
    for (QLabel *line : {m_gatewayAddress, m_storedKey})
        line->setContentsMargins(titleWidth + 8, 0, 0, 0);
}

// The buttons get the view as parent at once, while the layout has none until the constructor adds
// it. The two equal stretches share the free space on either side of the title.
QHBoxLayout *AIProfileEditView::buildToolbar(bool editing)
{
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(20, 12, 20, 8);
    m_cancel = new QPushButton(text(QStringLiteral("ai.common.cancel")), this);
    m_cancel->setAccessibleName(m_cancel->text());
    toolbar->addWidget(m_cancel);
    toolbar->addStretch(1);
    QLabel *title = plainLabel(
        text(editing ? QStringLiteral("ai.service.edit.title") : QStringLiteral("ai.service.add.title")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    m_save = new QPushButton(text(QStringLiteral("ai.common.save")), this);
    // A default button answers Return by itself only inside a dialog; elsewhere keyPressEvent
    // presses it.
    m_save->setDefault(true);
    m_save->setAccessibleName(m_save->text());
    toolbar->addWidget(m_save);
    return toolbar;
}

QGroupBox *AIProfileEditView::buildBasicSection(QWidget *content)
{
    auto *basic = new QGroupBox(text(QStringLiteral("ai.service.section.basic")), content);
    auto *basicLayout = new QVBoxLayout(basic);
    auto *nameRow = new QHBoxLayout;
    m_name = new QLineEdit(basic);
    m_name->setAccessibleName(text(QStringLiteral("ai.service.name")));
    // Filled once. refresh() leaves this field alone, so typing in it is never overwritten from
    // there.
    m_name->setText(m_state.name);
    m_nameTitle = fieldTitle(m_name->accessibleName(), m_name, nameRow, basic);
    nameRow->addWidget(m_name, 1);
    basicLayout->addLayout(nameRow);
    auto *protocolRow = new QHBoxLayout;
    m_protocol = new QComboBox(basic);
    m_protocolTitle = fieldTitle(text(QStringLiteral("ai.service.protocol")), m_protocol, protocolRow, basic);
    m_protocol->setAccessibleName(text(QStringLiteral("ai.service.protocol")));
    // Runs over the enum's values from 0 to custom, so custom has to stay the last one and the
    // values must have no gaps. The index of an entry then equals its enum value, which
    // setCurrentIndex relies on here and in refresh().
    for (int i = 0; i <= int(AIProtocolType::custom); ++i)
        m_protocol->addItem(text(displayName(AIProtocolType(i))), i);
    m_protocol->setCurrentIndex(int(m_state.protocolType()));
    protocolRow->addWidget(m_protocol, 1);
    basicLayout->addLayout(protocolRow);
    basicLayout->addWidget(
        smallLabel(text(QStringLiteral("ai.service.section.basic.footer")), TextStyle::caption, basic));
    return basic;
}

QGroupBox *AIProfileEditView::buildConnectionSection(QWidget *content)
{
    auto *connection = new QGroupBox(text(QStringLiteral("ai.service.section.connection")), content);
    auto *conn = new QVBoxLayout(connection);
    conn->setSpacing(10);
    const QString endpointTitle = text(QStringLiteral("ai.service.endpoint"), QStringLiteral("API Endpoint"));
    auto *endpointRow = new QHBoxLayout;
    m_endpoint = new QLineEdit(connection);
    m_endpoint->setPlaceholderText(QStringLiteral("https://api.example.com/v1"));
    m_endpoint->setAccessibleName(endpointTitle);
    // The endpoint has two editors in one row. refresh() shows the combo box when the protocol has
    // gateway options and the free text field when it has none.
    m_gatewayEndpoint = new QComboBox(connection);
    m_gatewayEndpoint->setAccessibleName(endpointTitle);
    m_endpointTitle = fieldTitle(endpointTitle, m_endpoint, endpointRow, connection);
    endpointRow->addWidget(m_endpoint, 1);
    endpointRow->addWidget(m_gatewayEndpoint, 1);
    conn->addLayout(endpointRow);
    m_gatewayAddress = smallLabel(QString(), TextStyle::caption, connection);
    // The address can be marked and copied with the mouse although it cannot be edited here.
    m_gatewayAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    conn->addWidget(m_gatewayAddress);
    conn->addWidget(buildKeyRow(connection));

    auto *modelRow = new QHBoxLayout;
    m_model = new QLineEdit(connection);
    m_model->setAccessibleName(text(QStringLiteral("ai.model.default")));
    m_modelTitle = fieldTitle(m_model->accessibleName(), m_model, modelRow, connection);
    modelRow->addWidget(m_model, 1);
    conn->addLayout(modelRow);
    // A fixed place in the form for content that changes. rebuildModelArea() empties and fills
    // this layout, and the rest of the section stays untouched.
    m_modelArea = new QWidget(connection);
    m_modelAreaLayout = new QVBoxLayout(m_modelArea);
    m_modelAreaLayout->setContentsMargins(0, 0, 0, 0);
    m_modelAreaLayout->setSpacing(8);
    conn->addWidget(m_modelArea);

    auto *timeoutLine = new QHBoxLayout;
    timeoutLine->addWidget(plainLabel(text(QStringLiteral("ai.service.timeout")), connection));
    timeoutLine->addStretch(1);
    m_timeoutValue = smallLabel(QString(), TextStyle::caption, connection);
    timeoutLine->addWidget(m_timeoutValue);
    conn->addLayout(timeoutLine);
    m_timeout = new QSlider(Qt::Horizontal, connection);
    // Positions are half seconds, so the state's timeout is twice as large here and is halved
    // again on the way back.
    m_timeout->setRange(kSliderMin, kSliderMax);
    m_timeout->setAccessibleName(text(QStringLiteral("ai.service.timeout")));
    conn->addWidget(m_timeout);
    m_timeoutHint = smallLabel(text(QStringLiteral("ai.service.timeout.hint")), TextStyle::caption2, connection);
    m_timeoutHint->setWordWrap(true);
    conn->addWidget(m_timeoutHint);
    m_connectionFooter = smallLabel(QString(), TextStyle::caption, connection);
    m_connectionFooter->setWordWrap(true);
    conn->addWidget(m_connectionFooter);
    return connection;
}

// Field, stored key hint and link share one widget, so refresh() can hide them together for a
// protocol that needs no key.
QWidget *AIProfileEditView::buildKeyRow(QWidget *connection)
{
    m_keyRow = new QWidget(connection);
    auto *keyLayout = new QVBoxLayout(m_keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    auto *keyLine = new QHBoxLayout;
    m_key = new QLineEdit(m_keyRow);
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setAccessibleName(text(QStringLiteral("ai.service.apikey"), QStringLiteral("API Key")));
    m_keyTitle = fieldTitle(m_key->accessibleName(), m_key, keyLine, m_keyRow);
    keyLine->addWidget(m_key, 1);
    m_eye = new QToolButton(m_keyRow);
    m_eye->setAutoRaise(true);
    keyLine->addWidget(m_eye);
    keyLayout->addLayout(keyLine);
    m_storedKey = smallLabel(QString(), TextStyle::caption, m_keyRow);
    keyLayout->addWidget(m_storedKey);
    m_keyPage =
        new QPushButton(symbolIcon(QStringLiteral("link")), text(QStringLiteral("ai.service.apply_apikey")), m_keyRow);
    m_keyPage->setFlat(true);
    m_keyPage->setFont(textStyleFont(TextStyle::caption));
    m_keyPage->setAccessibleName(m_keyPage->text());
    keyLayout->addWidget(m_keyPage, 0, Qt::AlignLeft);
    return m_keyRow;
}

// textEdited and activated are sent for user actions and not when code sets a text or an index.
// That is what lets refresh() write to the same widgets without starting these handlers again.
void AIProfileEditView::connectEdits()
{
    // Only user edits change the state.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &t) {
        m_state.name = t;
        refresh();
    });
    // The protocol is read from the item's data. activated is also sent when the current entry is
    // picked again, so setProtocol can be called with the protocol already set.
    connect(m_protocol, &QComboBox::activated, this,
            [this](int index) { m_state.setProtocol(AIProtocolType(m_protocol->itemData(index).toInt())); });
    connect(m_endpoint, &QLineEdit::textEdited, this, [this](const QString &t) {
        m_state.endpoint = t;
        refresh();
    });
    connect(m_gatewayEndpoint, &QComboBox::activated, this, [this](int index) {
        m_state.endpoint = m_gatewayEndpoint->itemData(index).toString();
        refresh();
    });
    connect(m_key, &QLineEdit::textEdited, this, [this](const QString &t) {
        m_state.apiKey = t;
        refresh();
    });
    // The handler only flips the flag; refresh() derives echo mode, symbol, tool tip and
    // accessible name from it, so they cannot disagree.
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_state.isAPIKeyVisible = !m_state.isAPIKeyVisible;
        refresh();
    });
    connect(m_keyPage, &QPushButton::clicked, this, [this] {
        // The protocol is asked at the click, not when the button was made, since it may have
        // changed in between. Only http and https addresses are passed to the desktop; with any
        // other scheme the click does nothing.
        if (const auto page = apiKeyPageURL(m_state.protocolType())) {
            const QUrl url(*page);
            if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
                QDesktopServices::openUrl(url);
        }
    });
    // The chips mark the entry that equals the typed name, so they are built again at each edit.
    connect(m_model, &QLineEdit::textEdited, this, [this](const QString &t) {
        m_state.defaultModel = t;
        rebuildModelArea();
    });
    // Covers dragging: position 61 becomes 30.5 seconds.
    connect(m_timeout, &QSlider::sliderMoved, this, [this](int position) {
        m_state.timeout = position / 2.0;
        refresh();
    });
    // Covers the steps made without dragging, such as arrow and page keys. At this signal the
    // slider has its new sliderPosition() but not yet its new value(), so the position is read.
    // SliderMove is left to the handler above.
    connect(m_timeout, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction) {
            m_state.timeout = m_timeout->sliderPosition() / 2.0;
            refresh();
        }
    });
    connect(m_cancel, &QPushButton::clicked, this, &AIProfileEditView::cancelled);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Asked again at the click, because the button's enabled state is only as recent as the
        // last refresh().
        if (m_state.canSave())
            Q_EMIT saved(m_state.save());
    });
    connect(&m_state, &AIProfileEditorState::changed, this, &AIProfileEditView::refresh);
    connect(&m_state, &AIProfileEditorState::progressChanged, this, &AIProfileEditView::rebuildModelArea);
}

// Spontaneous show events come from the window system, for example when a minimised window
// returns, and do not count as the first show. The flag is set before fillDefaults() runs, so a
// show event during that call cannot start it a second time.
void AIProfileEditView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_filled && !event->spontaneous()) {
        m_filled = true;
        m_state.fillDefaults();
    }
}

// Writes the state into the widgets and ends with the model area. It reads everything afresh, so
// handlers can call it after any change without saying what changed.
void AIProfileEditView::refresh()
{
    const AIProtocolType p = m_state.protocolType();
    // The blockers last until the function returns and keep the writes below from being signalled
    // as changes.
    const QSignalBlocker b1(m_protocol), b2(m_endpoint), b3(m_gatewayEndpoint), b4(m_model), b5(m_timeout);
    m_protocol->setCurrentIndex(int(p));
    const QList<GatewayEndpointOption> options = gatewayEndpointOptions(p);
    m_endpoint->setVisible(options.isEmpty());
    m_gatewayEndpoint->setVisible(!options.isEmpty());
    m_gatewayAddress->setVisible(!options.isEmpty());
    // setText moves the cursor to the end. Writing only a different text keeps the cursor in place
    // while the user types in the middle, since the handler has already put that same text into
    // the state. The model field below is treated the same way.
    if (m_endpoint->text() != m_state.endpoint)
        m_endpoint->setText(m_state.endpoint);
    // The options depend on the protocol, so the entries are made anew. The address line below
    // shows the state's endpoint itself, whichever entry is current.
    m_gatewayEndpoint->clear();
    for (const GatewayEndpointOption &o : options) {
        m_gatewayEndpoint->addItem(text(o.titleKey), o.baseURL);
        if (o.baseURL == m_state.endpoint)
            m_gatewayEndpoint->setCurrentIndex(m_gatewayEndpoint->count() - 1);
    }
    m_gatewayAddress->setText(m_state.endpoint);
    m_connectionFooter->setText(text(p == AIProtocolType::nimbrel      ? QStringLiteral("ai.service.footer.nimbrel")
                                         : p == AIProtocolType::gemini ? QStringLiteral("ai.service.footer.gemini")
                                                                       : QStringLiteral("ai.service.footer.default")));
    m_keyRow->setVisible(m_state.requiresKey());
    m_key->setEchoMode(m_state.isAPIKeyVisible ? QLineEdit::Normal : QLineEdit::Password);
    // A stored key shows once, as the hint under the field; the field keeps its prompt.
    m_key->setPlaceholderText(text(QStringLiteral("ai.service.apikey.prompt")));
    m_eye->setIcon(symbolIcon(m_state.isAPIKeyVisible ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    m_eye->setToolTip(text(m_state.isAPIKeyVisible ? QStringLiteral("ai.service.apikey.hide")
                                                   : QStringLiteral("ai.service.apikey.show")));
    m_eye->setAccessibleName(m_eye->toolTip());
    m_storedKey->setText(m_state.storedKeyHint());
    // The hint about the stored key goes away as soon as a new key is typed, and comes back when
    // the field is emptied.
    m_storedKey->setVisible(m_state.hasStoredKey() && m_state.apiKey.isEmpty());
    m_keyPage->setVisible(apiKeyPageURL(p).has_value());
    if (m_model->text() != m_state.defaultModel)
        m_model->setText(m_state.defaultModel);
    const bool ollama = p == AIProtocolType::ollama;
    m_model->setPlaceholderText(
        text(ollama ? QStringLiteral("ai.model.example") : QStringLiteral("ai.model.default.prompt")));
    m_model->setAccessibleName(text(ollama ? QStringLiteral("ai.model.name") : QStringLiteral("ai.model.default")));
    // The visible title takes the accessible name, so the two wordings are chosen in one place.
    m_modelTitle->setText(m_model->accessibleName());
    // Rounds to the nearest half second and keeps within the slider: 30 seconds are position 60,
    // 7.5 are 15, and 600 would be 1200 and stop at 360. Only the slider is limited; the state
    // keeps its value and the label shows it.
    m_timeout->setValue(std::clamp(int(std::lround(m_state.timeout * 2)), kSliderMin, kSliderMax));
    // The number is formatted first and put in as text, so the "%.1f" of the translated pattern is
    // exchanged for "%@". With the fallback pattern, 30 seconds read "30.0 秒".
    m_timeoutValue->setText(
        localized::format(text(QStringLiteral("ai.service.timeout.format"), QStringLiteral("%.1f 秒"))
                              .replace(QStringLiteral("%.1f"), QStringLiteral("%@")),
                          {QString::asprintf("%.1f", m_state.timeout)}));
    m_timeoutHint->setVisible(!ollama);
    m_save->setEnabled(m_state.canSave());
    rebuildModelArea();
}

// Makes a button that shows the label but stores the model, as the two differ where a size is
// added. The chip whose model equals the state's default is drawn as selected. The parent must
// have its palette already, since the text colour is worked out from it here.
QToolButton *AIProfileEditView::chip(const QString &label, const QString &model, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(label);
    button->setAccessibleName(label);
    button->setFont(textStyleFont(TextStyle::caption));
    const bool selected = model == m_state.defaultModel;
    // The same colour stands in the style sheet below, at 51 of 255 or 20 % opacity. chipText
    // works out the text colour against this fill, so both must be changed together.
    const QColor fill(0, 122, 255, 51);
    button->setStyleSheet(
        selected ? QStringLiteral("QToolButton { color: %1; background: rgba(0,122,255,51); "
                                  "border: none; border-radius: 11px; padding: 6px 12px; }")
                       .arg(chipText(parent->palette().color(QPalette::Highlight), fill, parent->palette()).name())
                 : QStringLiteral("QToolButton { background: rgba(128,128,128,26); border: none; "
                                  "border-radius: 11px; padding: 6px 12px; }"));
    // The model is captured by value, as the caller's list does not outlive the row's
    // construction. The refresh() in this handler also replaces the very chip that was clicked.
    connect(button, &QToolButton::clicked, this, [this, model] {
        m_state.defaultModel = model;
        refresh();
    });
    m_chips.append(button);
    return button;
}

// Runs at every refresh(), at each edit of the model name and at each progress report, so widgets
// in this area must not hold anything that is not in the state.
void AIProfileEditView::rebuildModelArea()
{
    clearModelArea();
    const AIProtocolType p = m_state.protocolType();
    if (p != AIProtocolType::ollama)
        addHostedModelArea(p);
    else
        addOllamaModelArea();
}

// Empties the area one level deep: its widgets, and the widgets in a layout placed directly in it.
// A layout nested further would need its own pass.
void AIProfileEditView::clearModelArea()
{
    while (QLayoutItem *item = m_modelAreaLayout->takeAt(0)) {
        // deleteLater, not delete: the rebuild may have been started by a click on this very
        // widget, whose signal is still being delivered.
        if (QWidget *w = item->widget())
            w->deleteLater();
        // takeAt hands the item over to the caller. For a nested layout the item is the layout
        // itself, so its own items are freed first and the delete below ends it.
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget())
                    inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    // These point at widgets that are now due for deletion. Ollama's area sets m_fetchStatus only
    // after an error, so null is a normal value for it.
    m_chips.clear();
    m_fetch = nullptr;
    m_fetchStatus = nullptr;
}

// A row that scrolls sideways under the model field; `fill` adds its widgets.
void AIProfileEditView::addScrollingRow(const std::function<void(QWidget *row, QHBoxLayout *layout)> &fill)
{
    auto *scroll = new QScrollArea(m_modelArea);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(40);
    // Made without a parent, because setWidget below takes ownership. It is filled before that, so
    // the scroll area gets a row whose layout is complete.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    fill(row, layout);
    // Keeps a few chips together at the leading side instead of spreading them over the width.
    layout->addStretch(1);
    scroll->setWidget(row);
    m_modelAreaLayout->addWidget(scroll);
}

void AIProfileEditView::addChipRow(const QList<QPair<QString, QString>> &entries)
{
    // The entries can be captured by reference because addScrollingRow calls the function before
    // it returns and does not keep it.
    addScrollingRow([this, &entries](QWidget *row, QHBoxLayout *layout) {
        for (const auto &[label, model] : entries)
            layout->addWidget(chip(label, model, row));
    });
}

// Builds up to three parts: suggested models, the fetch button with its status, and the fetched
// models. The last two appear only for OpenAI-compatible protocols.
void AIProfileEditView::addHostedModelArea(AIProtocolType p)
{
    const QStringList suggested = m_state.suggestedModels();
    if (!suggested.isEmpty()) {
        m_modelAreaLayout->addWidget(
            smallLabel(text(QStringLiteral("ai.model.recommended")), TextStyle::caption, m_modelArea));
        QList<QPair<QString, QString>> entries;
        // Hosted models have no size to show, so label and model are the same.
        for (const QString &m : suggested)
            entries.append({m, m});
        addChipRow(entries);
    }
    if (isOpenAICompatible(p)) {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        // While a fetch runs the button shows only "…"; the accessible name stays the full
        // wording, so a screen reader still says what it is.
        m_fetch = new QPushButton(symbolIcon(QStringLiteral("arrow.down.circle")),
                                  m_state.isFetchingRemoteModels() ? QStringLiteral("…")
                                                                   : text(QStringLiteral("ai.model.fetch_remote"),
                                                                          QStringLiteral("从服务器拉取模型")),
                                  m_modelArea);
        m_fetch->setFont(textStyleFont(TextStyle::caption));
        m_fetch->setAccessibleName(text(QStringLiteral("ai.model.fetch_remote"), QStringLiteral("从服务器拉取模型")));
        m_fetch->setEnabled(m_state.canFetchRemote());
        connect(m_fetch, &QPushButton::clicked, this, [this] { m_state.fetchRemoteModels(); });
        line->addWidget(m_fetch);
        m_fetchStatus = plainLabel(QString(), m_modelArea);
        m_fetchStatus->setFont(textStyleFont(TextStyle::caption2));
        // An error takes precedence over the count, so models from an earlier fetch do not hide
        // that the last one failed. With neither, the label stays empty but still fills the rest
        // of the line.
        if (const auto &error = m_state.remoteModelsError()) {
            m_fetchStatus->setText(*error);
            QPalette red = m_fetchStatus->palette();
            red.setColor(QPalette::WindowText, QColor(220, 53, 69));
            m_fetchStatus->setPalette(red);
        } else if (!m_state.remoteModels().isEmpty()) {
            // The count is passed twice: to countedText for the wording and to format for the
            // number.
            m_fetchStatus->setText(
                format(countedText(QStringLiteral("ai.model.fetch_remote.count"), m_state.remoteModels().size(),
                                   QStringLiteral("已拉到 %d 个模型")),
                       qint64(m_state.remoteModels().size())));
            m_fetchStatus->setForegroundRole(QPalette::PlaceholderText);
        }
        line->addWidget(m_fetchStatus, 1);
        m_modelAreaLayout->addLayout(line);
        if (!m_state.remoteModels().isEmpty()) {
            m_modelAreaLayout->addWidget(
                smallLabel(text(QStringLiteral("ai.model.remote"), QStringLiteral("服务器返回")), TextStyle::caption,
                           m_modelArea));
            QList<QPair<QString, QString>> entries;
            for (const QString &m : m_state.remoteModels())
                entries.append({m, m});
            addChipRow(entries);
        }
    }
}

// Top to bottom: the fetch button, an error if there is one, the downloaded models, the models
// that can be downloaded, and the line of a running download. Each list is left out when it is
// empty.
void AIProfileEditView::addOllamaModelArea()
{
    m_fetch = new QPushButton(
        symbolIcon(QStringLiteral("arrow.clockwise")),
        m_state.isFetchingModels() ? QStringLiteral("…") : text(QStringLiteral("ai.fetch.models")), m_modelArea);
    m_fetch->setToolTip(text(QStringLiteral("ai.fetch.models.help")));
    m_fetch->setAccessibleName(text(QStringLiteral("ai.fetch.models")));
    m_fetch->setEnabled(m_state.canFetchOllama());
    connect(m_fetch, &QPushButton::clicked, this, [this] { m_state.fetchOllamaModels(); });
    m_modelAreaLayout->addWidget(m_fetch, 0, Qt::AlignLeft);
    if (const auto &error = m_state.fetchingError()) {
        m_fetchStatus = plainLabel(*error, m_modelArea);
        m_fetchStatus->setFont(textStyleFont(TextStyle::caption));
        QPalette red = m_fetchStatus->palette();
        red.setColor(QPalette::WindowText, QColor(220, 53, 69));
        m_fetchStatus->setPalette(red);
        m_modelAreaLayout->addWidget(m_fetchStatus);
    }
    if (!m_state.downloadedModels().isEmpty()) {
        m_modelAreaLayout->addWidget(
            smallLabel(text(QStringLiteral("ai.ollama.models.downloaded"), QStringLiteral("已下载")),
                       TextStyle::caption, m_modelArea));
        QList<QPair<QString, QString>> entries;
        // The size is for reading only; a click stores the bare name. A model of 4661000000 bytes
        // shows its name followed by " (4.66 GB)".
        for (const OllamaModelInfo &m : m_state.downloadedModels())
            entries.append({m.name + QStringLiteral(" (") + mb(m.sizeBytes) + QLatin1Char(')'), m.name});
        addChipRow(entries);
    }
    if (!m_state.availableLibraryModels().isEmpty()) {
        m_modelAreaLayout->addWidget(
            smallLabel(text(QStringLiteral("ai.ollama.models.available"), QStringLiteral("可下载")), TextStyle::caption,
                       m_modelArea));
        addScrollingRow([this](QWidget *row, QHBoxLayout *layout) {
            for (const OllamaModelInfo &m : m_state.availableLibraryModels()) {
                QString label = m.name;
                // The parameter size is optional. With "7B" and 4661000000 bytes the label ends in
                // " (7B) · 4.66 GB", without it in " · 4.66 GB".
                if (m.parameterSize)
                    label += QStringLiteral(" (") + *m.parameterSize + QLatin1Char(')');
                label += QStringLiteral(" · ") + mb(m.sizeBytes);
                layout->addWidget(chip(label, m.name, row));
                auto *download = new QToolButton(row);
                download->setAutoRaise(true);
                download->setIcon(symbolIcon(QStringLiteral("arrow.down.circle")));
                download->setAccessibleName(m.name);
                // While one model downloads, the download buttons of all rows are off, so this
                // view starts one download at a time.
                download->setEnabled(!m_state.downloadingModel());
                // m refers into the state's list, which may have changed by the time of the click,
                // so the handler gets its own copy of the name.
                const QString name = m.name;
                connect(download, &QToolButton::clicked, this, [this, name] { m_state.downloadModel(name); });
                layout->addWidget(download);
            }
        });
    }
    if (const auto &downloading = m_state.downloadingModel()) {
        const auto &progress = m_state.downloadProgress();
        QString line = *downloading + QStringLiteral(": ") + progress.status;
        // The amounts are shown once a total is known. Until then the line has just the model and
        // the status; afterwards it may end in "1.20 GB / 4.66 GB".
        if (progress.total > 0)
            line += QStringLiteral("   ") + mb(progress.completed) + QStringLiteral(" / ") + mb(progress.total);
        auto *row = new QWidget(m_modelArea);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(smallLabel(line, TextStyle::caption, row), 1);
        auto *cancel = new QToolButton(row);
        // This button is made again with each rebuild and has no member, so the object name is the
        // way to find the present one.
        cancel->setObjectName(QStringLiteral("cancelDownload"));
        cancel->setAutoRaise(true);
        cancel->setIcon(symbolIcon(QStringLiteral("xmark.circle")));
        const QString cancelText = text(QStringLiteral("ai.ollama.download.cancel"), QStringLiteral("取消下载"));
        cancel->setToolTip(cancelText);
        cancel->setAccessibleName(cancelText);
        connect(cancel, &QToolButton::clicked, this, [this] { m_state.cancelDownload(); });
        rowLayout->addWidget(cancel);
        m_modelAreaLayout->addWidget(row);
    }
}

// Gets the keys that the focused child has not taken. Both branches go through click(), so they
// follow the same handlers as the mouse, including the canSave() check. While saving is disabled,
// Return is passed on to the base class.
void AIProfileEditView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_cancel->click();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_save->isEnabled()) {
        m_save->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
