#pragma once

#include <QString>

// The main window's texts, wherever in app/ui they are made. The context is the
// one its form's texts have (MainWindowXRLConfigTool), so one translation
// covers the form and the code.
QString trWindow(const char* text);
