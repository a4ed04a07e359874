/*
 * Builds the cards of the external inputs and of the routes and keeps them in step with the
 * computed card states. Each card takes its texts from sync and its meter level from setLevels,
 * and RouteCard remembers the route and live flag from the last sync so setLevels can pick between
 * output and return readings. syncExternalCards and syncRouteCards rebuild every card only when
 * the list of codes or ids changes, order included, and otherwise just resync the existing cards
 * by index.
 */
#include "ui/Cards.h"

#include "ui/AudioReadouts.h"
#include "ui/LevelMeter.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace qv::ui {

ExternalCard::ExternalCard(std::string code, QWidget* parent)
    : CardFrame(10, 0.035, parent), code_(std::move(code)),
      title_(plainLabel({}, TextStyle::headline, Tone::primary, this)), level_(new ExternalInputLevel(this)) {
    // The object name carries the input code, so each external card has a distinct name.
    setObjectName(QString::fromStdString("ExternalCard:" + code_));
    title_->setWordWrap(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(6);
    v->addWidget(title_);
    v->addWidget(level_);
}

void ExternalCard::sync(const ExternalCardState& st) { setNamedText(title_, st.title, st.nameLength); }

void ExternalCard::setLevels(const MeterHub& meters) { level_->setLevel(externalInputLevel(meters.external(), code_)); }

RouteCard::RouteCard(Layout layout, QWidget* parent)
    : CardFrame(10, 0.035, parent), layout_(layout), title_(plainLabel({}, TextStyle::headline, Tone::primary, this)),
      status_(plainLabel({}, TextStyle::caption, Tone::secondary, this)), meter_(new LevelMeter({}, this)) {
    setObjectName("RouteCard");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(6);
    auto* row = new QHBoxLayout;
    // A long language name wraps inside the card rather than widening it.
    title_->setWordWrap(true);
    row->addWidget(title_, 1);
    // The link layout puts an output label beside the title and the status under the meter; the
    // other layout puts the status beside the title and leaves out_ null.
    if (layout == Layout::link) {
        out_ = plainLabel({}, TextStyle::caption, Tone::secondary, this);
        row->addWidget(out_);
        v->addLayout(row);
        v->addWidget(meter_);
        v->addWidget(status_);
    } else {
        row->addWidget(status_);
        v->addLayout(row);
        v->addWidget(meter_);
    }
}

namespace {
// The output at the end of a title ("OUT 3", "NO OUT") wraps as one word together with the word before it,
// so a line never begins with it; the name before it is left alone.
QString keepOutputWhole(const QString& title, qsizetype nameLength) {
    // Compiled once; it matches only at the end of the title, e.g. " · OUT 3" or " · NO OUT".
    static const QRegularExpression output(QStringLiteral(" · (NO|OUT) (OUT|\\d+)$"));
    // Only the part after the name is rewritten, so the name keeps its own spaces.
    QString words = title.mid(nameLength);
    // The three spaces become no-break spaces: "Inglese · OUT 3" with name length 7 keeps
    // "Inglese" and joins "·", "OUT" and "3".
    words.replace(output, QStringLiteral("\u00A0·\u00A0\\1\u00A0\\2"));
    return title.left(nameLength) + words;
}
} // namespace

void RouteCard::sync(const RouteCardState& st, const Route& route, bool live) {
    route_ = route;
    live_ = live;
    setNamedText(title_, keepOutputWhole(st.title, st.nameLength), st.nameLength);
    // out_ exists only in the link layout, so its presence selects which label gets the tone.
    if (out_) {
        setTextIfChanged(out_, st.out.text);
        setTone(out_, st.out.tone);
    } else {
        setTone(title_, st.titleTone);
    }
    setTextIfChanged(status_, st.status);
    meter_->setLabel(QString::fromStdString(route.language));
}

void RouteCard::setLevels(const MeterHub& meters) {
    // Uses the route and live flag stored by the last sync.
    meter_->setDecibels(outputLevelDB(route_, live_, meters.outputs(), meters.returns()));
}

void syncExternalCards(std::vector<ExternalCard*>& cards, std::vector<std::string>& shownCodes,
                       const std::vector<ExternalCardState>& states, QWidget* parent, QBoxLayout* layout) {
    std::vector<std::string> codes;
    for (const auto& st : states) codes.push_back(st.code);
    // Rebuilds only when the codes or their order differ; otherwise the existing cards stay and
    // are resynced.
    if (codes != shownCodes) {
        shownCodes = codes;
        // Deleting a widget also removes it from its layout, so the new cards are added to a clean
        // layout.
        for (ExternalCard* card : cards) delete card;
        cards.clear();
        for (const std::string& code : codes) {
            auto* card = new ExternalCard(code, parent);
            layout->addWidget(card);
            cards.push_back(card);
        }
    }
    // After the check cards and states have the same length, so index i pairs each card with its
    // state.
    for (std::size_t i = 0; i < cards.size(); ++i) cards[i]->sync(states[i]);
}

void syncRouteCards(std::vector<RouteCard*>& cards, std::vector<QUuid>& shownIDs,
                    const std::vector<RouteCardState>& states, const std::vector<Route>& routes, bool live,
                    const std::function<RouteCard*(std::size_t)>& make) {
    std::vector<QUuid> ids;
    for (const auto& st : states) ids.push_back(st.id);
    if (ids != shownIDs) {
        shownIDs = ids;
        for (RouteCard* card : cards) delete card;
        cards.clear();
        // make(i) creates and places the card for position i; this function only keeps the
        // pointers.
        for (std::size_t i = 0; i < ids.size(); ++i) cards.push_back(make(i));
    }
    // routes must line up with states by index, since both are read at i.
    for (std::size_t i = 0; i < cards.size(); ++i) cards[i]->sync(states[i], routes[i], live);
}

} // namespace qv::ui
