#include "tray/icons.h"

#include <QFile>
#include <QString>

// The resource lives in a static library: its registration must be pulled in by name.
inline void initIconResource() { Q_INIT_RESOURCE(tray_icons); }

namespace halvorix::tray {

std::string templateIconName(Level level) { return "icons/" + std::string(LevelName(level)) + "-template@2x.png"; }

std::string colourIconName(Level level) { return "icons/" + std::string(LevelName(level)) + "-44.png"; }

std::string builtInFile(const std::string& name) {
  static const bool registered = (initIconResource(), true);
  (void)registered;
  QFile file(QString::fromStdString(":/" + name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string iconFor(Level level) { return builtInFile(templateIconName(level)); }

std::string colourIconFor(Level level) { return builtInFile(colourIconName(level)); }

}  // namespace halvorix::tray
