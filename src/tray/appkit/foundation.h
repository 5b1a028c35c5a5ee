// The few Foundation idioms the AppKit backend needs, on top of the runtime's C functions.
#pragma once

#include <string>

#include "tray/appkit/objc.h"

namespace halvorix::tray::objc {

// An autorelease pool for the scope: every entry from C++ into Foundation or AppKit and every
// callback from them holds one, so that autoreleased objects do not pile up.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

 private:
  id pool_;
};

// An autoreleased NSString with the UTF-8 text; text that is not UTF-8 gives an empty string
// rather than nil (which several setters refuse).
id string(const std::string& text);
// The UTF-8 text of an NSString; empty for nil.
std::string text(id string);

id retain(id object);
void release(id object);
BOOL respondsTo(id object, SEL selector);

// The run-loop modes that a timer needs so that it fires both normally and while a menu is
// open (the "common" modes are not honoured everywhere).
id defaultMode();
id eventTrackingMode();

}  // namespace halvorix::tray::objc
