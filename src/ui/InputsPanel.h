/*
 * Declares the "Ingressi audio" tab as a scroll area and the LanguageRow widget it holds for each
 * language in the venue-system box. InputsPanel::sync takes a whole StudioSnapshot and keeps a
 * copy in last_. The private rebuildRows works from a snapshot, and the LanguageRow pointers sit
 * in rows_ next to the codes in rowCodes_. Each row gets its StudioActions in its constructor, a
 * state and a stored ExternalInput through sync, and meter readings keyed by string through
 * setLevel. The public accessors only hand out the child widgets.
 */
#pragma once

#include "ui/Presenters.h"
#include "ui/UiKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <vector>

namespace qv::ui {

// These two are forward-declared because the header holds them only through pointers, so their
// definitions need not be included here.
class InputLevelReadout;
class ExternalInputLevel;

// One language row of the venue-system box, built per list of codes and updated in place otherwise.
class LanguageRow : public QWidget {
    Q_OBJECT
public:
    LanguageRow(StudioActions& actions, std::size_t index, std::string code, QWidget* parent = nullptr);
    void sync(const LanguageRowState& row, const ExternalInput& stored);
    void setLevel(const std::map<std::string, MeterReading>& external);
    QComboBox* channel() const { return channel_; }
    QComboBox* mode() const { return mode_; }
    QLabel* label() const { return label_; }

private:
    std::size_t index_;
    std::string code_;
    // Held by value, so the row keeps its own copy of the last stored input it was given.
    ExternalInput stored_;
    std::vector<Choice<int>> channels_;
    QLabel* label_;
    QComboBox* channel_;
    QComboBox* mode_;
    ExternalInputLevel* level_;
};

// The "Ingressi audio" tab.
class InputsPanel : public QScrollArea {
    Q_OBJECT
public:
    InputsPanel(StudioActions& actions, MeterHub& meters, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    QCheckBox* distribution() const { return distribution_; }
    QGroupBox* devicesBox() const { return devices_; }
    QGroupBox* externalBox() const { return external_; }
    QComboBox* cardPicker() const { return card_; }
    QComboBox* floorPicker() const { return floor_; }
    const std::vector<LanguageRow*>& rows() const { return rows_; }
    QWidget* autofloorLine() const { return autofloor_; }
    QSlider* thresholdSlider() const { return threshold_; }
    QSlider* holdSlider() const { return hold_; }
    QLabel* thresholdReadout() const { return thresholdText_; }
    QLabel* holdReadout() const { return holdText_; }
    QLabel* warning() const { return warning_; }
    QPushButton* startStop() const { return startStop_; }
    QPushButton* clipButton() const { return clip_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* stopTestButton() const { return stopTest_; }
    InputLevelReadout* inputLevel() const { return inputLevel_; }

private:
    void rebuildRows(const StudioSnapshot& s);

    // Both are references, so the StudioActions and MeterHub passed in must outlive the panel.
    StudioActions& actions_;
    MeterHub& meters_;
    // A full copy of the snapshot, held by value.
    StudioSnapshot last_;
    QCheckBox* distribution_;
    QLabel* hint_;
    QGroupBox* devices_;
    QComboBox* card_;
    QComboBox* floor_;
    std::vector<Choice<std::string>> cards_;
    std::vector<Choice<int>> floors_;
    QGroupBox* external_;
    QWidget* rowsBox_;
    std::vector<LanguageRow*> rows_;
    std::vector<std::string> rowCodes_;
    QWidget* autofloor_;
    QSlider* threshold_;
    QSlider* hold_;
    QLabel* thresholdText_;
    QLabel* holdText_;
    QLabel* warning_;
    QLabel* inputMessage_;
    QPushButton* startStop_;
    // Starts false, before any snapshot has been synced.
    bool stopsInput_ = false;
    InputLevelReadout* inputLevel_;
    QPushButton* clip_;
    QLabel* message_;
    QPushButton* refresh_;
    QPushButton* save_;
    QPushButton* stopTest_;
};

} // namespace qv::ui
