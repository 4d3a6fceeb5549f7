#pragma once

namespace ui {

// Tells Qt's accessibility (the AT-SPI bridge on Linux) what the window's own kinds of widget are, where Qt
// would call them a plain "filler": the main window is a frame, named by its caption; the chart view is an
// image (role Graphic), named and described by the window; the mail line is a link that a screen reader
// can press; and the two panels are panes, where Qt would make frames of them. Installs its factory once,
// however often it is called; call it before the window is made.
void InstallAccessibleRoles();

}  // namespace ui
