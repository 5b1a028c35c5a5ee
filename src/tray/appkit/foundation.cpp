#include "tray/appkit/foundation.h"

#include "tray/appkit/objc_names.h"

// The run-loop mode names are exported as data by Foundation and AppKit.
extern "C" halvorix::tray::objc::id const NSDefaultRunLoopMode;
extern "C" halvorix::tray::objc::id NSEventTrackingRunLoopMode;

namespace halvorix::tray::objc {

Pool::Pool() : pool_(send<id>(send<id>(cls("NSAutoreleasePool"), sel("alloc")), sel("init"))) {}

Pool::~Pool() { send(pool_, sel("drain")); }

id string(const std::string& text) {
  const id made = send<id>(cls("NSString"), sel("stringWithUTF8String:"), text.c_str());
  return made != nullptr ? made : send<id>(cls("NSString"), sel("stringWithUTF8String:"), "");
}

std::string text(id string) {
  if (string == nullptr) return "";
  const char* bytes = send<const char*>(string, sel("UTF8String"));
  return bytes != nullptr ? bytes : "";
}

id retain(id object) { return object != nullptr ? send<id>(object, sel("retain")) : nullptr; }

void release(id object) {
  if (object != nullptr) send(object, sel("release"));
}

BOOL respondsTo(id object, SEL selector) {
  return object != nullptr && send<BOOL>(object, sel("respondsToSelector:"), selector);
}

id defaultMode() { return NSDefaultRunLoopMode; }
id eventTrackingMode() { return NSEventTrackingRunLoopMode; }

}  // namespace halvorix::tray::objc
