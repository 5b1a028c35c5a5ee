// The Objective-C runtime seen from plain C++: its few C functions declared here (no runtime or
// SDK headers), and `send`, which calls a method through the exact function type of the message.
//
// Two runtimes are supported, chosen at build time:
// - Apple's (macOS): objc_msgSend cast to the message's type; objc_msgSend_stret for structs
//   larger than 16 bytes on x86_64 (arm64 has no _stret: every message is a plain call there).
// - GCC's libobjc (GNUstep on Linux, HALVORIX_OBJC_GNU): no objc_msgSend; objc_msg_lookup finds
//   the method's implementation, which is then called with the same exact type.
//
// Class and selector names are looked up only through objc_names.h, so that one list says
// everything this program asks of Foundation and AppKit.
#pragma once

#include <cstddef>
#include <type_traits>

namespace halvorix::tray::objc {

struct Object;
struct Selector;
struct Ivar_;
using id = Object*;
using Class = Object*;  // a class is an object to the messages sent to it
using SEL = Selector*;
using Ivar = Ivar_*;
using IMP = void (*)();

#if defined(HALVORIX_OBJC_GNU)
using BOOL = unsigned char;
#elif defined(__APPLE__) && defined(__aarch64__)
using BOOL = bool;
#else
using BOOL = signed char;
#endif
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;

using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;
struct NSSize {
  CGFloat width, height;
};
struct NSPoint {
  CGFloat x, y;
};

extern "C" {
Class objc_getClass(const char* name);
SEL sel_registerName(const char* name);
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_addIvar(Class cls, const char* name, std::size_t size, unsigned char log2_alignment, const char* types);
Ivar object_getInstanceVariable(id object, const char* name, void** value);
Ivar object_setInstanceVariable(id object, const char* name, void* value);
#if defined(HALVORIX_OBJC_GNU)
IMP objc_msg_lookup(id receiver, SEL op);
#else
void objc_msgSend();
#if defined(__x86_64__)
void objc_msgSend_stret();
#endif
#endif
}

// Whether Apple's x86_64 runtime returns R through a hidden pointer (objc_msgSend_stret).
template <typename R>
constexpr bool returnedInMemory() {
  if constexpr (std::is_class_v<R>) {
    return sizeof(R) > 16;
  } else {
    return false;
  }
}

// [receiver op:args...] returning R. Every argument must have the exact type that the method
// declares (BOOL, NSInteger, CGFloat, NSSize...), since nothing converts them on the way.
template <typename R = void, typename... Args>
R send(id receiver, SEL op, Args... args) {
  using Fn = R (*)(id, SEL, Args...);
#if defined(HALVORIX_OBJC_GNU)
  const IMP method = objc_msg_lookup(receiver, op);
  return reinterpret_cast<Fn>(method)(receiver, op, args...);
#else
#if defined(__x86_64__)
  if constexpr (returnedInMemory<R>()) {
    return reinterpret_cast<Fn>(objc_msgSend_stret)(receiver, op, args...);
  } else {
    return reinterpret_cast<Fn>(objc_msgSend)(receiver, op, args...);
  }
#else
  return reinterpret_cast<Fn>(objc_msgSend)(receiver, op, args...);
#endif
#endif
}

}  // namespace halvorix::tray::objc
