#pragma once

class QQuickWindow;

// Qt Quick's software scene graph draws the Material style's ripples (the touch and focus
// feedback of buttons, sliders, list rows and combo boxes) at the window's top-left corner
// instead of over their control, and keeps them there while the control holds focus. Under that
// scene graph the window's ripples are hidden: after every input, focus change or resize, before
// the next frame is drawn. Under a GPU scene graph nothing changes.
void hideRipplesUnderSoftware(QQuickWindow& window);
