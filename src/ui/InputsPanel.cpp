/*
 * Builds the inputs tab as a vertical scroll area: a distribution switch, the pickers for the
 * original input card and channel, one LanguageRow per external language, the autofloor sliders, a
 * local input meter and the console buttons. sync() is the one way state comes in. It stores the
 * snapshot in last_, derives an InputsState from it and writes that into the widgets with signals
 * blocked where needed. User actions go the other way: each handler maps the chosen index through
 * the lists saved by the last sync, compares the result with last_, and calls StudioActions only
 * when something changes. MeterHub signals update the level readouts on their own, independent of
 * sync().
 */
#include "ui/InputsPanel.h"

#include "ui/AudioReadouts.h"
#include "ui/Widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

namespace qv::ui {

// The two lambdas below capture actions by reference, so the StudioActions object must outlive
// every row. index_ and code_ name the external input that the row's actions address.
LanguageRow::LanguageRow(StudioActions& actions, std::size_t index, std::string code, QWidget* parent)
    : QWidget(parent), index_(index), code_(std::move(code)), label_(plainLabel({}, TextStyle::body, Tone::primary, this)),
      channel_(new QComboBox(this)), mode_(new QComboBox(this)), level_(new ExternalInputLevel(this)) {
    // The language code is part of the object name, so rows for different languages can be told
    // apart by name.
    setObjectName(QString::fromStdString("LanguageRow:" + code_));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_->setFixedWidth(100);
    channel_->setFixedWidth(150);
    channel_->setToolTip("Ingresso");
    mode_->setToolTip("Autofloor");
    level_->setFixedWidth(120);
    guardWheel(channel_);
    guardWheel(mode_);
    row->addWidget(label_);
    row->addWidget(channel_);
    row->addWidget(mode_);
    row->addWidget(level_);
    row->addStretch(1);
    // activated is emitted only when the user picks an entry, not when sync() sets the index, so a
    // sync never sends an action. The index is mapped through channels_ from the last sync. Before
    // the first sync that list is empty and every pick is ignored. Choosing the channel that is
    // already stored sends nothing.
    connect(channel_, &QComboBox::activated, this, [this, &actions](int i) {
        if (i < 0 || i >= static_cast<int>(channels_.size())) return;
        if (channels_[i].value != stored_.channel) actions.setExternalChannel(index_, code_, channels_[i].value);
    });
    connect(mode_, &QComboBox::activated, this, [this, &actions](int i) {
        // This is the same list sync() passes to setChoices for mode_, so a combo index maps to
        // the same entry here.
        const auto& modes = modeChoices();
        if (i < 0 || i >= static_cast<int>(modes.size())) return;
        if (modes[i].value != stored_.mode) actions.setExternalMode(index_, code_, modes[i].value);
    });
}

// stored_ and channels_ are kept for the activated handlers: channels_ maps a combo index to its
// value, and stored_ is what a pick is compared with.
void LanguageRow::sync(const LanguageRowState& row, const ExternalInput& stored) {
    stored_ = stored;
    channels_ = row.channels;
    setNamedText(label_, row.label, row.label.size());
    setChoices(channel_, row.channels, row.channelIndex);
    setChoices(mode_, modeChoices(), row.modeIndex);
}

// The reading is looked up by this row's language code in the map of external meters.
void LanguageRow::setLevel(const std::map<std::string, MeterReading>& external) {
    level_->setLevel(externalInputLevel(external, code_));
}

namespace {
// Returns the box and hands its inner layout back through column, so the caller can fill it. The
// spacing between items is the caller's; the margins are always 10.
QGroupBox* groupBox(const QString& title, QWidget* parent, int spacing, QVBoxLayout** column) {
    auto* box = new QGroupBox(title, parent);
    *column = new QVBoxLayout(box);
    (*column)->setContentsMargins(10, 10, 10, 10);
    (*column)->setSpacing(spacing);
    return box;
}
} // namespace

// With widgetResizable the content widget follows the viewport's width, and its labels wrap at it.
// The vertical scroll bar is always on, so the content width does not jump as the bar would come
// and go.
InputsPanel::InputsPanel(StudioActions& actions, MeterHub& meters, QWidget* parent)
    : QScrollArea(parent), actions_(actions), meters_(meters) {
    setObjectName("InputsPanel");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false); // the window's gradient shows through, as on the other tabs
    // The content gets no parent here; it is handed to setScrollContent once it is filled.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    distribution_ = new QCheckBox("Distribuzione da impianto interpreti", content);
    distribution_->setObjectName("Distribution");
    column->addWidget(distribution_);
    hint_ = plainLabel("Originale e lingue da una scheda multicanale. Video spento · uscite NO OUT.", TextStyle::callout,
                       Tone::secondary, content);
    column->addWidget(hint_);

    QVBoxLayout* devicesColumn = nullptr;
    devices_ = groupBox("Postazione della location", content, 14, &devicesColumn);
    devices_->setObjectName("DevicesBox");
    card_ = new QComboBox(devices_);
    card_->setObjectName("InputCard");
    floor_ = new QComboBox(devices_);
    floor_->setObjectName("FloorChannel");
    guardWheel(card_);
    guardWheel(floor_);
    // One grid, so both pickers start at the same x whatever their titles' widths.
    auto* pickers = new QGridLayout;
    pickers->setContentsMargins(0, 0, 0, 0);
    pickers->setVerticalSpacing(14);
    pickers->setColumnStretch(1, 1);
    int line = 0;
    // line is incremented only after the picker is added, so each title shares a grid row with its
    // combo: card_ on row 0, floor_ on row 1. Column 1 stretches, so the pickers take the rest of
    // the width.
    for (auto [title, box] : {std::pair<QString, QComboBox*>{"Ingresso originale", card_}, {"Canale originale", floor_}}) {
        pickers->addWidget(plainLabel(title, TextStyle::body, Tone::primary, devices_), line, 0);
        pickers->addWidget(box, line++, 1);
    }
    devicesColumn->addLayout(pickers);
    column->addWidget(devices_);

    QVBoxLayout* externalColumn = nullptr;
    external_ = groupBox("Lingue dall’impianto esterno", content, 10, &externalColumn);
    external_->setObjectName("ExternalBox");
    rowsBox_ = new QWidget(external_);
    auto* rowsColumn = new QVBoxLayout(rowsBox_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(10);
    externalColumn->addWidget(rowsBox_);
    autofloor_ = new QWidget(external_);
    autofloor_->setObjectName("AutofloorLine");
    {
        auto* v = new QVBoxLayout(autofloor_);
        v->setContentsMargins(0, 0, 0, 0);
        auto* line = new QHBoxLayout;
        threshold_ = new QSlider(Qt::Horizontal, autofloor_);
        threshold_->setObjectName("Threshold");
        // A single step and a page step of 1 mean that every key press or page click moves the
        // slider by one unit within its range.
        threshold_->setRange(-60, -20);
        threshold_->setSingleStep(1);
        threshold_->setPageStep(1);
        hold_ = new QSlider(Qt::Horizontal, autofloor_);
        hold_->setObjectName("Hold");
        hold_->setRange(2, 15);
        hold_->setSingleStep(1);
        hold_->setPageStep(1);
        guardWheel(threshold_);
        guardWheel(hold_);
        thresholdText_ = plainLabel({}, TextStyle::body, Tone::primary, autofloor_);
        thresholdText_->setFixedWidth(70);
        thresholdText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        holdText_ = plainLabel({}, TextStyle::body, Tone::primary, autofloor_);
        holdText_->setFixedWidth(36);
        holdText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(plainLabel("Soglia voce", TextStyle::body, Tone::primary, autofloor_));
        line->addWidget(threshold_, 1);
        line->addWidget(thresholdText_);
        line->addWidget(plainLabel("Attesa", TextStyle::body, Tone::primary, autofloor_));
        line->addWidget(hold_, 1);
        line->addWidget(holdText_);
        v->addLayout(line);
        auto* note = plainLabel("Attacco 25 ms · ritorno originale 500 ms dopo l’attesa. Regolazioni attive anche "
                                "durante la diretta. Regolare la soglia sul rumore dell’impianto.",
                                TextStyle::caption, Tone::primary, autofloor_);
        note->setWordWrap(true);
        v->addWidget(note);
    }
    externalColumn->addWidget(autofloor_);
    warning_ = plainLabel("Assegna ingressi disponibili e distinti a originale e lingue.", TextStyle::body, Tone::orange,
                          external_);
    warning_->setObjectName("InputsWarning");
    externalColumn->addWidget(warning_);
    column->addWidget(external_);

    QVBoxLayout* inputColumn = nullptr;
    auto* input = groupBox("Audio originale · livello reale", content, 10, &inputColumn);
    {
        auto* line = new QHBoxLayout;
        inputMessage_ = plainLabel({}, TextStyle::callout, Tone::primary, input);
        inputMessage_->setObjectName("InputMessage");
        inputMessage_->setWordWrap(true);
        startStop_ = new QPushButton("Avvia ingresso", input);
        startStop_->setObjectName("StartStopInput");
        keyboardFocusOnly(startStop_);
        line->addWidget(inputMessage_, 1);
        line->addWidget(startStop_);
        inputColumn->addLayout(line);
        inputLevel_ = new InputLevelReadout(input);
        inputColumn->addWidget(inputLevel_);
        clip_ = new QPushButton("Nessun clip", input);
        clip_->setObjectName("ClipButton");
        clip_->setFlat(true);
        inputColumn->addWidget(clip_, 0, Qt::AlignLeft);
        inputColumn->addWidget(plainLabel("Solo misura locale: l’ingresso non viene riprodotto sulle uscite né registrato.",
                                          TextStyle::caption, Tone::secondary, input));
    }
    column->addWidget(input);

    message_ = plainLabel({}, TextStyle::callout, Tone::primary, content);
    message_->setObjectName("ConsoleMessage");
    message_->setWordWrap(true);
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    refresh_ = new QPushButton("Aggiorna dispositivi", content);
    save_ = new QPushButton("Salva configurazione", content);
    stopTest_ = new QPushButton("Ferma test", content);
    refresh_->setObjectName("RefreshDevices");
    save_->setObjectName("SaveConfiguration");
    stopTest_->setObjectName("StopTest");
    stopTest_->setStyleSheet(destructiveButtonStyle());
    buttons->addWidget(refresh_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(stopTest_);
    column->addLayout(buttons);
    auto* note = plainLabel("Il test emette un tono reale. Parti con i livelli del mixer abbassati. I ritorni delle "
                            "lingue si attivano dal pannello Collegamento.",
                            TextStyle::caption, Tone::secondary, content);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    setScrollContent(this, content);

    // Compared with the last snapshot, so a click that leaves the mode as it is sends no action.
    connect(distribution_, &QCheckBox::clicked, this, [this](bool on) {
        if (on != last_.console.config.externalModeOn()) actions_.setDistribution(on);
    });
    // i is mapped through cards_ from the last sync. With 3 cards, any i of 3 or more, or -1, is
    // dropped. Reselecting the stored UID sends nothing.
    connect(card_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(cards_.size()) && cards_[i].value != last_.console.config.inputUID)
            actions_.setInputUID(cards_[i].value);
    });
    connect(floor_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(floors_.size()) && floors_[i].value != last_.console.config.floorChannel())
            actions_.setInputChannel(floors_[i].value);
    });
    // valueChanged fires on every step of a drag or key press, and each step sends an action.
    // sync() blocks these signals while it sets the values, so stored values are not echoed back.
    connect(threshold_, &QSlider::valueChanged, this, [this](int v) { actions_.setThreshold(v); });
    connect(hold_, &QSlider::valueChanged, this, [this](int v) { actions_.setHold(v); });
    // stopsInput_ comes from the last sync, as does the button's text, so the click does whatever
    // the label says.
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (stopsInput_)
            actions_.stopInput();
        else
            actions_.startInput();
    });
    connect(clip_, &QPushButton::clicked, this, [this] { actions_.clearClip(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { actions_.refreshDevices(); });
    connect(save_, &QPushButton::clicked, this, [this] { actions_.save(); });
    connect(stopTest_, &QPushButton::clicked, this, [this] { actions_.stopTest(); });

    // Meter updates bypass sync(): each signal pushes the latest reading straight into the
    // readouts.
    connect(&meters_, &MeterHub::inputChanged, this, [this] { inputLevel_->setReading(meters_.input()); });
    connect(&meters_, &MeterHub::externalChanged, this, [this] {
        for (LanguageRow* row : rows_) row->setLevel(meters_.external());
    });
}

// Rows are rebuilt only when the ordered list of language codes changes. For example, going from
// {en, fr} to {en, de} recreates both rows, while a change in the channel or mode alone keeps the
// existing rows and their combo boxes. With no external inputs configured, the list is empty and
// no rows remain.
void InputsPanel::rebuildRows(const StudioSnapshot& s) {
    std::vector<std::string> codes;
    const auto inputs = s.console.config.externalInputs.value_or(std::vector<ExternalInput>{});
    for (const ExternalInput& in : inputs) codes.push_back(in.code);
    if (codes == rowCodes_) return;
    rowCodes_ = codes;
    // Deleting a row widget also takes it out of rowsBox_'s layout.
    for (LanguageRow* row : rows_) delete row;
    rows_.clear();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The row's index is its position in externalInputs, which is the index the actions are
        // addressed with.
        auto* row = new LanguageRow(actions_, i, codes[i], rowsBox_);
        rowsBox_->layout()->addWidget(row);
        // A new row shows the current level at once instead of waiting for the next
        // externalChanged.
        row->setLevel(meters_.external());
        rows_.push_back(row);
    }
}

void InputsPanel::sync(const StudioSnapshot& s) {
    // Stored first, so the handlers compare user choices with this snapshot even while the rest of
    // sync() runs.
    last_ = s;
    const InputsState st = inputsState(s);
    {
        // Keeps the programmatic check from emitting the box's change signals.
        QSignalBlocker block(distribution_);
        distribution_->setChecked(st.externalMode);
    }
    distribution_->setEnabled(!st.locked);
    hint_->setVisible(st.externalMode);
    devices_->setEnabled(!st.locked);
    // The lists are replaced together with their combo contents, so an index from activated still
    // maps to the entry it showed.
    cards_ = st.cards;
    floors_ = st.floorChannels;
    setChoices(card_, st.cards, st.cardIndex);
    setChoices(floor_, st.floorChannels, st.floorIndex);

    external_->setVisible(st.externalMode);
    rebuildRows(s);
    // rows_ was built from this same list, so inputs[i] exists for every row. The loop also stops
    // at the end of st.rows.
    const auto inputs = s.console.config.externalInputs.value_or(std::vector<ExternalInput>{});
    for (std::size_t i = 0; i < rows_.size() && i < st.rows.size(); ++i) {
        rows_[i]->sync(st.rows[i], inputs[i]);
        // While locked the rows stay visible but cannot be changed, like the device pickers above.
        rows_[i]->setEnabled(!st.locked);
    }
    autofloor_->setVisible(st.autofloorVisible);
    {
        // Blocked, or a stored value beyond the range would be written back as the slider's end.
        QSignalBlocker a(threshold_), b(hold_);
        threshold_->setValue(st.thresholdSlider);
        hold_->setValue(st.holdSlider);
    }
    setTextIfChanged(thresholdText_, st.thresholdText);
    setTextIfChanged(holdText_, st.holdText);
    warning_->setVisible(st.warningVisible);

    setTextIfChanged(inputMessage_, st.inputMessage);
    // Read by the start/stop click handler to choose between stopping and starting the input.
    stopsInput_ = st.stopsInput;
    startStop_->setText(st.startStopText);
    startStop_->setEnabled(st.startStopEnabled);
    clip_->setText(st.clip.text);
    setTone(clip_, st.clip.tone);
    setTextIfChanged(message_, st.message);
    save_->setEnabled(st.saveEnabled);
    stopTest_->setEnabled(st.stopTestEnabled);
}

} // namespace qv::ui
