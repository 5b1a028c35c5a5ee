// The one way this program names Objective-C classes and selectors: always with a string
// literal at the call site (the parameters take character arrays, not pointers), so that
//   grep -ohE '\b(cls|sel)\("[^"]+"\)' src/tray/appkit/*.cpp
// lists every class and selector that the app needs from the system.
#pragma once

#include <cstddef>

#include "tray/appkit/objc.h"

namespace halvorix::tray::objc {

template <std::size_t N>
Class cls(const char (&name)[N]) {
  return objc_getClass(name);
}

template <std::size_t N>
SEL sel(const char (&name)[N]) {
  return sel_registerName(name);
}

}  // namespace halvorix::tray::objc
