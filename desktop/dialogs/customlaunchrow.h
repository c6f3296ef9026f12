#pragma once

class QLineEdit;
class QPushButton;

// One row of the settings dialog's custom launch-command grid. A deleted row stays in the
// dialog's list, inactive and without widgets, until the dialog is shown again.
struct CustomLaunchRow {
    bool active = true;
    QLineEdit* idEdit = nullptr;         // grid column 0
    QLineEdit* commandEdit = nullptr;    // grid column 2
    QLineEdit* urlEdit = nullptr;        // grid column 3
    QLineEdit* titleEdit = nullptr;      // grid column 1
    QPushButton* deleteButton = nullptr; // grid column 4, dynamic property "row"
};
