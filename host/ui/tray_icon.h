// The host's own icon, drawn from the SVG installed with the application.
#pragma once

#include <QIcon>
#include <QImage>

namespace tw::ui {

// The icon rendered at `side` x `side` pixels; a null image when Qt's SVG image plugin is absent.
[[nodiscard]] QImage renderHostIcon(int side);

// Every size a tray or panel asks for; a null icon when nothing could be rendered.
[[nodiscard]] QIcon hostIcon();

}  // namespace tw::ui
