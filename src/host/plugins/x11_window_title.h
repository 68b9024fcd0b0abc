#pragma once

class QWindow;

// Qt names a window whose title is empty after the application ("vantor_console") when it hands
// the title to the window system. On X11 this writes the empty title to the window itself
// (_NET_WM_NAME and WM_NAME); elsewhere, or before the window exists there, it does nothing.
void writeEmptyX11Title(QWindow* window);
