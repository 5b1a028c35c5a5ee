#include "tray/appkit/test/menu_reader.h"

#include <cstdio>

#include "tray/appkit/foundation.h"
#include "tray/appkit/objc_names.h"

namespace halvorix::tray::test {

using objc::id;
using objc::NSInteger;
using objc::sel;
using objc::send;

std::vector<MenuLine> readMenu(id menu) {
  objc::Pool pool;
  std::vector<MenuLine> lines;
  const NSInteger count = send<NSInteger>(menu, sel("numberOfItems"));
  for (NSInteger index = 0; index < count; ++index) {
    const id item = send<id>(menu, sel("itemAtIndex:"), index);
    MenuLine line;
    line.separator = send<objc::BOOL>(item, sel("isSeparatorItem")) != objc::NO;
    if (!line.separator) {
      line.enabled = send<objc::BOOL>(item, sel("isEnabled")) != objc::NO;
      line.title = objc::text(send<id>(item, sel("title")));
      line.tooltip = objc::text(send<id>(item, sel("toolTip")));
    }
    lines.push_back(line);
  }
  return lines;
}

StatusFace readStatusItem(id item) {
  objc::Pool pool;
  id face = item;
  if (objc::respondsTo(item, sel("button"))) face = send<id>(item, sel("button"));
  StatusFace read;
  read.title = objc::text(send<id>(face, sel("title")));
  read.tooltip = objc::text(send<id>(face, sel("toolTip")));
  const id image = send<id>(face, sel("image"));
  read.image = image != nullptr;
  read.templ = "unknown";
  if (image != nullptr) {
    const objc::NSSize size = send<objc::NSSize>(image, sel("size"));
    read.width = size.width;
    read.height = size.height;
    if (objc::respondsTo(image, sel("isTemplate"))) {
      read.templ = send<objc::BOOL>(image, sel("isTemplate")) != objc::NO ? "yes" : "no";
    }
  }
  return read;
}

std::string describe(const StatusFace& face, const std::vector<MenuLine>& lines) {
  char size[64] = "none";
  if (face.image) std::snprintf(size, sizeof size, "%gx%g", face.width, face.height);
  std::string out = "status\t" + face.title + "\t" + face.tooltip + "\timage " + size + "\ttemplate " + face.templ + "\n";
  for (const MenuLine& line : lines) {
    if (line.separator) {
      out += "separator\n";
    } else {
      out += std::string("item\t") + (line.enabled ? "enabled" : "disabled") + "\t" + line.title + "\t" + line.tooltip + "\n";
    }
  }
  return out;
}

long indexOfTitle(id menu, const std::string& title) {
  const std::vector<MenuLine> lines = readMenu(menu);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (!lines[index].separator && lines[index].title == title) return static_cast<long>(index);
  }
  return -1;
}

}  // namespace halvorix::tray::test
