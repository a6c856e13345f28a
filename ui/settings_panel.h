// The station window's settings, on its left: the source and the link to it, the capture's
// files, the station and its NORAD rules, the servers. Each field's problem shows beside it in
// the core's words; what the fields make of the settings, and back, is the core's
// (window_fields). The panel scrolls when the window is too small for it.
#pragma once

#include <QScrollArea>
#include <functional>
#include <vector>

#include "station_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace kisshex::ui {

class SettingsPanel : public QScrollArea {
public:
    /// `changed` is called when the user changes a field.
    SettingsPanel(double scale, std::function<void()> changed, QWidget* parent = nullptr);

    /// Fills the fields, as the core shows settings in a window's fields.
    void showSettings(const station::StationSettings& settings);
    /// `base` (what has no field) with what the fields make.
    station::StationSettings fieldSettings(const station::StationSettings& base) const;
    /// Shows each field's problem beside it; the problems, none when a capture can start.
    /// `idle`: no capture runs, so the source's fields follow its kind.
    std::vector<station::SettingProblem> check(const station::StationSettings& base, bool idle);
    void setFieldsEnabled(bool enabled);
    /// The label a field's problem goes to.
    QLabel* problemLabel(station::SettingProblem::Field field) const;

    // Source.
    QComboBox* SourceKindBox;
    QLineEdit* AddressEdit;
    QLineEdit* DeviceEdit;
    QComboBox* BaudBox;
    QCheckBox* RtsCtsCheck;
    QLineEdit* TncInitEdit;
    QLabel* LinkLabel;
    // Capture.
    QLineEdit* FolderEdit;
    QPushButton* FolderButton;
    QLineEdit* NameEdit;
    QLineEdit* SplitAfterEdit;
    // Station.
    QLineEdit* CallsignEdit;
    QLineEdit* LatitudeEdit;
    QLineEdit* LongitudeEdit;
    QLineEdit* LocatorEdit;
    QCheckBox* GridCheck;
    QLineEdit* NoradEdit;
    QTableWidget* NoradRulesGrid;
    // Servers.
    QListWidget* ServerList;
    QLineEdit* ServerEdit;
    QPushButton* AddServerButton;
    QPushButton* RemoveServerButton;
    QCheckBox* DryRunCheck;
    // The status page.
    QLineEdit* HttpEdit;
    // Each field's problem, beside it.
    QLabel* AddressProblem;
    QLabel* DeviceProblem;
    QLabel* BaudProblem;
    QLabel* TncInitProblem;
    QLabel* FolderProblem;
    QLabel* NameProblem;
    QLabel* SplitAfterProblem;
    QLabel* CallsignProblem;
    QLabel* LatitudeProblem;
    QLabel* LongitudeProblem;
    QLabel* LocatorProblem;
    QLabel* NoradProblem;
    QLabel* ServersProblem;
    QLabel* HttpProblem;

    // Handlers.
    void SourceKindBoxChange();
    void FolderButtonClick();
    void AddServerButtonClick();
    void RemoveServerButtonClick();
    void FieldChange();

private:
    void createControls();
    int scaled(int designPixels) const;

    double scale_;
    std::function<void()> changed_;
    bool filling_ = false; // the fields are being set, not changed by the user
};

} // namespace kisshex::ui
