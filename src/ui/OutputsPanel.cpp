/*
 * Builds the output-matrix tab. Each route is a row and the columns are NO OUT, one per output
 * channel, and a test button. Clicking a cell sends the assignment through StudioActions instead
 * of changing anything locally. sync stores the snapshot and derives an OutputsState. It rebuilds
 * the grid only when the routes or the channel count change, and otherwise just updates selection,
 * enabling, texts and accessibility values on the existing widgets. Level meters are refreshed
 * from MeterHub each sync and on every outputsChanged signal. MatrixCell paints its own appearance
 * and reports its name and value to accessibility tools through a factory installed once.
 */
#include "ui/OutputsPanel.h"

#include "ui/AudioReadouts.h"
#include "ui/FrozenGrid.h"
#include "ui/LevelMeter.h"
#include "ui/Widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace qv::ui {

// A NO OUT cell is 70 wide and a channel cell 58. The header labels of those widths are the ones
// centred above them.
MatrixCell::MatrixCell(bool noOut, QWidget* parent) : QAbstractButton(parent), noOut_(noOut) {
    installMatrixCellAccessibility(); // whoever builds a cell gets its spoken state
    setFixedSize(noOut ? 70 : 58, 40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The cell paints its own focus ring in paintEvent.
    setProperty("qvOwnFocusRing", true);
}

void MatrixCell::setSelected(bool selected) {
    // Unchanged selections cause no repaint; sync calls this for every cell on every snapshot.
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void MatrixCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colour(noOut_ ? Tone::orange : Tone::cyan);
    QColor background = selected_ ? accent : QColor(255, 255, 255);
    // The fill is the accent at 0.15 for a selected NO OUT cell and 0.12 for a selected channel
    // cell. Unselected cells get white at 0.025.
    background.setAlphaF(selected_ ? (noOut_ ? 0.15 : 0.12) : 0.025);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(rect()), 9, 9);
    // An empty circle in opaque gray: at the gray's 65 % it falls under 3 : 1 against the cell. A locked cell
    // (while linked) dims its mark only so far that the routing stays readable during the event.
    QColor symbolColour = selected_ ? accent : colour(Tone::gray);
    symbolColour.setAlphaF(isEnabled() ? 1.0 : 0.8);
    const int size = 23;
    QPixmap symbol = symbolPixmap(selected_ ? Symbol::largeCircleFill : Symbol::circle, symbolColour, size);
    // Centres the 23-pixel mark with integer division. In a 58×40 channel cell it lands at (17,
    // 8).
    p.drawPixmap((width() - size) / 2, (height() - size) / 2, symbol);
    if (hasFocus()) {
        p.setPen(QPen(colour(Tone::cyan), 1));
        p.setBrush(Qt::NoBrush);
        // The rectangle is inset by half a pixel so the 1-pixel antialiased pen falls fully inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
}

namespace {

// Exposes a cell as a button whose name is the widget's accessible name and whose value is the
// text stored with setAccessibleValue. Other text kinds fall back to the default.
class AccessibleMatrixCell : public QAccessibleWidget {
public:
    explicit AccessibleMatrixCell(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {
        addControllingSignal(QLatin1String("clicked(bool)"));
    }
    QString text(QAccessible::Text t) const override {
        auto* cell = static_cast<MatrixCell*>(widget());
        if (t == QAccessible::Name) return cell->accessibleName();
        if (t == QAccessible::Value) return cell->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// Matches on the qualified class name Qt passes for the object. Returning nullptr for anything
// else leaves all other widgets to the default accessibility interfaces.
QAccessibleInterface* cellFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("qv::ui::MatrixCell") && object && object->isWidgetType())
        return new AccessibleMatrixCell(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installMatrixCellAccessibility() {
    // The static flag makes repeated calls, one per constructed cell, install the factory only
    // once.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(cellFactory);
}

OutputsPanel::OutputsPanel(StudioActions& actions, MeterHub& meters, QWidget* parent)
    : QWidget(parent), actions_(actions), meters_(meters) {
    setObjectName("OutputsPanel");
    // The page scrolls where the window cannot give the matrix two whole rows; the matrix scrolls inside.
    QWidget* content = scrollingPage(this, "Outputs");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(20);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    notice_ = plainLabel("Distribuzione esterna: tutte le uscite sono NO OUT. Il pubblico riceve gli ingressi via web.",
                         TextStyle::body, Tone::orange, content);
    notice_->setObjectName("ExternalNotice");
    notice_->setWordWrap(true);
    column->addWidget(notice_);
    auto* title = plainLabel("Uscite delle lingue", TextStyle::title2, Tone::primary, content);
    title->setFont(textFont(TextStyle::title2, true));
    column->addWidget(title);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(plainLabel("Scheda audio", TextStyle::body, Tone::primary, content));
    card_ = new QComboBox(content);
    card_->setObjectName("OutputCard");
    guardWheel(card_);
    pickerRow->addWidget(card_, 1);
    column->addLayout(pickerRow);
    column->addWidget(plainLabel("Matrice delle uscite · lingue caricate dalla sala", TextStyle::headline,
                                 Tone::primary, content));
    auto* help = plainLabel("Clicca sull’incrocio tra lingua e uscita. NO OUT esclude la lingua dalla scheda. Se "
                            "un’uscita è occupata, le assegnazioni vengono scambiate.",
                            TextStyle::callout, Tone::secondary, content);
    help->setWordWrap(true);
    column->addWidget(help);

    auto* frame = new CardFrame(14, 0.025, content);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // The card follows the grid's limits: it grows with the window up to every row, and no further.
    frameLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    // The language names and the channel header stay in view while the cells scroll.
    grid_ = new FrozenGrid({16, 18, 16}, frame);
    grid_->setObjectName("MatrixScroll");
    // The language column is at least as wide as its heading and takes the width the channels leave, so a
    // wide window shows the names on fewer lines.
    grid_->setStretchColumn(0, 220);
    frameLayout->addWidget(grid_);
    column->addWidget(frame, 1);

    warning_ = plainLabel("Assegna canali disponibili e diversi alle lingue da inviare alla scheda. Per le altre scegli "
                          "NO OUT.",
                          TextStyle::callout, Tone::orange, content);
    warning_->setObjectName("OutputsWarning");
    warning_->setWordWrap(true);
    column->addWidget(warning_);
    message_ = plainLabel({}, TextStyle::callout, Tone::primary, content);
    message_->setWordWrap(true);
    column->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton("Salva configurazione", content);
    save_->setObjectName("SaveConfiguration");
    stopTest_ = new QPushButton("Ferma test", content);
    stopTest_->setObjectName("StopTest");
    buttons->addWidget(save_);
    buttons->addWidget(stopTest_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Ignores indices outside cards_. It also sends nothing when the picked card is already the
    // output in the last snapshot, so re-selecting the current card is a no-op.
    connect(card_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(cards_.size()) && cards_[i].value != last_.console.config.outputUID)
            actions_.setOutputUID(cards_[i].value);
    });
    connect(save_, &QPushButton::clicked, this, [this] { actions_.save(); });
    connect(stopTest_, &QPushButton::clicked, this, [this] { actions_.stopTest(); });
    connect(&meters_, &MeterHub::outputsChanged, this, &OutputsPanel::updateMeters);
}

// Returns only the channel headings, skipping the language and NO OUT labels at the front and the
// Test label at the end. With 4 channels there are 7 labels and indices 2 to 5 are returned. With
// no labels the loop does not run.
std::vector<QString> OutputsPanel::headers() const {
    std::vector<QString> out;
    for (std::size_t i = 2; i + 1 < headerLabels_.size(); ++i) out.push_back(headerLabels_[i]->text());
    return out;
}

// Compares the route IDs, in order, and the channel count with those of the last build. When both
// match, the existing widgets are kept and sync only updates them. Otherwise everything is cleared
// and rebuilt: row 0 holds the headers and route k goes on row k + 1. Column 0 is the language, 1
// is NO OUT, 1 + n is channel n, and 2 + channels is Test, so with 2 channels Test sits in column
// 4.
void OutputsPanel::rebuildMatrix(const StudioSnapshot& s, int channels) {
    std::vector<QUuid> ids;
    for (const Route& r : s.console.config.routes) ids.push_back(r.id);
    if (ids == rowIDs_ && channels == channels_) return;
    rowIDs_ = ids;
    channels_ = channels;
    grid_->clear();
    headerLabels_.clear();
    rows_.clear();

    auto header = [this](const QString& text, Tone tone, int width, int col) {
        auto* label = plainLabel(text, TextStyle::caption, tone, grid_->layerFor(0, col));
        label->setFont(textFont(TextStyle::caption, true));
        if (width > 0) label->setFixedWidth(width);
        // Only headings of a cell's width (70 or 58) are centred over their column; the language
        // and Test headings are left-aligned.
        label->setAlignment(width == 70 || width == 58 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        grid_->place(label, 0, col);
        headerLabels_.push_back(label);
    };
    header("Lingua / livello", Tone::primary, 220, 0);
    // The first heading is switched from the bold caption font to the body font.
    headerLabels_.back()->setFont(textFont(TextStyle::body));
    header("NO OUT", Tone::orange, 70, 1);
    for (int n = 1; n <= channels; ++n) header(channelHeader(n), Tone::primary, 58, 1 + n);
    header("Test", Tone::primary, 0, 2 + channels);

    int line = 1;
    for (const Route& r : s.console.config.routes) {
        MatrixRow row;
        row.id = r.id;
        auto* cell = new QWidget(grid_->layerFor(line, 0));
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(3);
        // A long language name wraps within the column's width, up to three lines: two rows then fit under
        // the header at the window's least height, with the page at its top.
        row.language = new CappedLabel(3, cell);
        row.language->setFont(textFont(TextStyle::headline));
        setTone(row.language, Tone::primary);
        row.autofloor = plainLabel({}, TextStyle::caption, Tone::primary, cell);
        row.meter = new LevelMeter(QString::fromStdString(r.language), cell);
        row.unavailable = plainLabel({}, TextStyle::caption, Tone::orange, cell);
        v->addWidget(row.language);
        v->addWidget(row.autofloor);
        v->addWidget(row.meter);
        v->addWidget(row.unavailable);
        grid_->place(cell, line, 0, Qt::AlignVCenter); // as wide as the column
        QWidget* body = grid_->layerFor(line, 1);
        // The ID is copied so each lambda keeps its own route, independent of the loop reference.
        const QUuid id = r.id;
        row.noOut = new MatrixCell(true, body);
        // Channel 0 stands for NO OUT; the channel cells below assign channels starting at 1.
        connect(row.noOut, &MatrixCell::clicked, this, [this, id] { actions_.assign(id, 0); });
        grid_->place(row.noOut, line, 1, Qt::AlignCenter);
        for (int n = 1; n <= channels; ++n) {
            auto* c = new MatrixCell(false, body);
            connect(c, &MatrixCell::clicked, this, [this, id, n] { actions_.assign(id, n); });
            grid_->place(c, line, 1 + n, Qt::AlignCenter);
            row.channels.push_back(c);
        }
        row.test = new QPushButton("1 s", body);
        connect(row.test, &QPushButton::clicked, this, [this, id] { actions_.testRoute(id); });
        grid_->place(row.test, line, 2 + channels, Qt::AlignLeft | Qt::AlignVCenter);
        rows_.push_back(row);
        ++line;
    }
    grid_->relayout();
}

// The snapshot is stored first because the card picker's handler compares against it. The channel
// count passed to rebuildMatrix is the number of headers in the derived state. Rows are then
// updated pairwise up to the shorter of rows_ and the state's rows.
void OutputsPanel::sync(const StudioSnapshot& s) {
    last_ = s;
    const OutputsState st = outputsState(s);
    notice_->setVisible(st.externalNotice);
    cards_ = st.cards;
    setChoices(card_, st.cards, st.cardIndex);
    card_->setEnabled(st.pickerEnabled);
    rebuildMatrix(s, static_cast<int>(st.headers.size()));
    for (std::size_t i = 0; i < rows_.size() && i < st.rows.size(); ++i) {
        MatrixRow& row = rows_[i];
        const MatrixRowState& rs = st.rows[i];
        // The route copy is what updateMeters later reads for this row.
        row.route = s.console.config.routes[i];
        setNamedText(row.language, rs.language, rs.language.size());
        row.language->setToolTip(rs.language);
        setTextIfChanged(row.autofloor, rs.autofloor.text);
        setTone(row.autofloor, rs.autofloor.tone);
        row.meter->setLabel(rs.language);
        row.unavailable->setVisible(rs.unavailable.has_value());
        if (rs.unavailable) setTextIfChanged(row.unavailable, *rs.unavailable);
        row.noOut->setSelected(rs.noOutSelected);
        row.noOut->setEnabled(rs.noOutEnabled);
        row.noOut->setAccessibleName(rs.language + ", nessuna uscita audio");
        row.noOut->setAccessibleValue(rs.noOutSelected ? "NO OUT" : "Non assegnata");
        for (std::size_t n = 0; n < row.channels.size(); ++n) {
            // Cell n in the vector is channel n + 1, so a selectedChannel of 1 selects the first
            // cell.
            const bool selected = rs.selectedChannel == static_cast<int>(n + 1);
            row.channels[n]->setSelected(selected);
            row.channels[n]->setEnabled(rs.channelsEnabled);
            row.channels[n]->setAccessibleName(rs.language + ", uscita " + QString::number(n + 1));
            row.channels[n]->setAccessibleValue(selected ? "Assegnata" : "Non assegnata");
        }
        row.test->setEnabled(rs.testEnabled);
    }
    // Set before updateMeters, which reads it.
    live_ = st.live;
    updateMeters();
    grid_->relayout(); // rows grow or shrink with their "non disponibile" line
    warning_->setVisible(st.warningVisible);
    setTextIfChanged(message_, st.message);
    message_->setVisible(!st.message.isEmpty()); // no empty line taking the matrix's height
    save_->setEnabled(st.saveEnabled);
    stopTest_->setEnabled(st.stopTestEnabled);
}

// Each row's meter gets the level computed from its stored route, the live flag and MeterHub's
// current output and return readings.
void OutputsPanel::updateMeters() {
    for (MatrixRow& row : rows_)
        row.meter->setDecibels(outputLevelDB(row.route, live_, meters_.outputs(), meters_.returns()));
}

} // namespace qv::ui
