#pragma once

#include <QString>
#include <exception>

class QWidget;

namespace ui {

// The window's two message boxes. Both show their text as plain text (a text that came from the network is
// never rendered as markup), one OK button, centred on the screen, titled with the application title
// (ApplicationTitle of this program's file).

// Generate's box: the error's text exactly as it is, no icon.
void ShowMessage(const QString& text);

// The error box for a failure no handler caught: the error's text with a full stop added where it ends in a
// character after ".", an error icon.
void ShowApplicationError(const std::exception& error);

// What to do with the files a run of many charts finds in its folder already.
enum class ExistingFiles { Replace, Skip, Cancel };

// The one question a run asks about them, before anything is written: `text` in plain text, over `parent`,
// a question icon, the buttons "Replace", "Skip" and "Cancel" (also Escape, and the default).
ExistingFiles AskAboutExistingFiles(const QString& text, QWidget* parent);

}  // namespace ui
