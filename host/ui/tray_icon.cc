#include "host/ui/tray_icon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPixmap>

#include "host/ui/tray_icon_svg.h"

namespace tw::ui {

QImage renderHostIcon(int side) {
  QByteArray bytes = QByteArray::fromRawData(trayIconSvg, sizeof(trayIconSvg) - 1);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "svg");
  // Rendered at the target size, not scaled from one bitmap, so small tray sizes stay sharp.
  reader.setScaledSize(QSize(side, side));
  return reader.read();
}

QIcon hostIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64, 128}) {
    QImage image = renderHostIcon(side);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace tw::ui
