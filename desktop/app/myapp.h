#pragma once

#include <QApplication>

class LumoSmartCard;

// The application object: hands file-open requests (URLs given to the running program) to the
// tray object as launch requests.
class MyApp : public QApplication {
    Q_OBJECT

public:
    MyApp(int& argc, char** argv);
    ~MyApp() override;

    // Set by main right before the event loop runs, cleared when the tray object goes.
    void setTray(LumoSmartCard* tray) { tray_ = tray; }

protected:
    bool event(QEvent* event) override;

private:
    LumoSmartCard* tray_ = nullptr;
};
