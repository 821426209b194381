// Chips and fields as the applied skin paints them, measured in pixels on every skin: chip text
// against its pill (4.5:1) and a field's frame against its ground (3:1, non-text contrast).
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "preferences/user_preferences.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/mainwindow/category_tab_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::ui;

class TestSkinContrast : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void chipsAndFieldsReadOnEverySkin_data();
    void chipsAndFieldsReadOnEverySkin();
};

namespace {
double strongestContrast(const QImage &image, const QRect &area, const QColor &against)
{
    double best = 1;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), against));
    return best;
}

// A chip as the detail pane, the signature badges and the model chips build it: a translucent pill
// of a tint with the text colour the skin derives for it.
QLabel *chipLabel(const QString &text, const QColor &tint, float fillAlpha, QWidget *parent)
{
    QColor pill = tint;
    pill.setAlphaF(fillAlpha);
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 3px 8px; }")
                             .arg(chipText(tint, pill, parent->palette()).name(), pill.name(QColor::HexArgb)));
    return label;
}
} // namespace

void TestSkinContrast::chipsAndFieldsReadOnEverySkin_data()
{
    QTest::addColumn<QString>("skin");
    for (AppVisualSkin skin : allAppVisualSkins())
        QTest::newRow(qPrintable(rawValue(skin))) << rawValue(skin);
}

void TestSkinContrast::chipsAndFieldsReadOnEverySkin()
{
    QFETCH(QString, skin);
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());

    QWidget host;
    host.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto *all = new CategoryTabButton(QStringLiteral("All"), QStringLiteral("tray.2"), true, &host);
    layout->addWidget(all, 0, Qt::AlignLeft);
    auto *chips = new QHBoxLayout;
    // Purple AI tags, the grey flag badge, the blue HTML badge and a selected model chip.
    const QList<std::pair<QColor, float>> tints{{QColor(0x8E, 0x44, 0xAD), 0.1f},
                                                {QColor(0x8e, 0x8e, 0x93), 0.1f},
                                                {QColor(0x00, 0x7A, 0xFF), 0.12f},
                                                {QColor(0x00, 0x7A, 0xFF), 0.2f}};
    QList<QLabel *> chipLabels;
    for (const auto &[tint, alpha] : tints) {
        chipLabels << chipLabel(QStringLiteral("report"), tint, alpha, &host);
        chips->addWidget(chipLabels.last());
    }
    chips->addStretch();
    layout->addLayout(chips);
    auto *line = new QLineEdit(QStringLiteral("imap"), &host);
    auto *combo = new QComboBox(&host);
    combo->addItems({QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS")});
    auto *editable = new QComboBox(&host);
    editable->setEditable(true);
    editable->addItem(QStringLiteral("993"));
    auto *spin = new QSpinBox(&host);
    spin->setValue(30);
    const QList<QWidget *> fields{line, combo, editable, spin};
    for (QWidget *w : fields) {
        // Unfocused: a focused field is outlined in the accent instead.
        w->setFocusPolicy(Qt::NoFocus);
        w->setFixedWidth(200);
        layout->addWidget(w, 0, Qt::AlignLeft);
    }
    host.resize(420, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();
    const QColor ground = image.pixelColor(2, 2);
    QCOMPARE(ground.rgb(), host.palette().color(QPalette::Window).rgb());

    // The selected tab's text and symbol read on its accent capsule.
    const QRect tab = all->geometry();
    const QColor capsule = image.pixelColor(tab.right() - 4, tab.center().y());
    const double tabText = strongestContrast(image, tab.adjusted(6, 2, -6, -2), capsule);
    QVERIFY2(tabText >= 4.5, qPrintable(QStringLiteral("selected tab %1:1").arg(tabText, 0, 'f', 2)));

    for (qsizetype i = 0; i < chipLabels.size(); ++i) {
        const QRect r = chipLabels.at(i)->geometry();
        const QColor pill = image.pixelColor(r.left() + 3, r.center().y());
        const double text = strongestContrast(image, r.adjusted(6, 2, -6, -2), pill);
        QVERIFY2(text >= 4.5,
                 qPrintable(QStringLiteral("chip %1 (%2) %3:1")
                                .arg(QString::number(i), tints.at(i).first.name(), QString::number(text, 'f', 2))));
    }

    // Each field's outline stands out from the window around it and from its own field colour.
    for (QWidget *w : fields) {
        const QRect g = w->geometry();
        const QRect leftEdge(g.left(), g.top() + 5, 2, g.height() - 10);
        const double outer = strongestContrast(image, leftEdge, ground);
        // Right of the short texts, left of any arrows.
        const QColor inside = image.pixelColor(g.right() - 50, g.center().y());
        const double inner = strongestContrast(image, leftEdge, inside);
        QVERIFY2(outer >= 3.0 && inner >= 3.0,
                 qPrintable(QStringLiteral("%1 frame %2:1 on the window, %3:1 on its fill")
                                .arg(QString::fromLatin1(w->metaObject()->className()), QString::number(outer, 'f', 2),
                                     QString::number(inner, 'f', 2))));
    }
}

ORVELLE_TEST(TestSkinContrast)
#include "test_skin_contrast.moc"
