#include "tray/appkit/appkit_menu_bar.h"

#include <algorithm>
#include <utility>

#include "tray/appkit/foundation.h"
#include "tray/appkit/objc_names.h"

namespace halvorix::tray {

namespace {

using objc::BOOL;
using objc::cls;
using objc::id;
using objc::NO;
using objc::NSInteger;
using objc::NSUInteger;
using objc::sel;
using objc::SEL;
using objc::send;
using objc::YES;

// Our own class, made at run time: the menu items' action target, the timers' target and the
// application's delegate. One instance per menu bar, pointing back at it through "owner".
constexpr const char* kTargetClass = "HalvorixTrayTarget";
constexpr const char* kOwner = "owner";

#if defined(HALVORIX_OBJC_GNU)
constexpr const char* kBoolReturningTwoObjects = "C@:@@";
#elif defined(__aarch64__)
constexpr const char* kBoolReturningTwoObjects = "B@:@@";
#else
constexpr const char* kBoolReturningTwoObjects = "c@:@@";
#endif

constexpr NSInteger kAccessoryActivationPolicy = 1;  // NSApplicationActivationPolicyAccessory
constexpr objc::CGFloat kVariableLength = -1;        // NSVariableStatusItemLength
constexpr NSUInteger kApplicationDefinedEvent = 15;  // NSEventTypeApplicationDefined
constexpr objc::NSSize kIconSize{18, 18};            // points; the picture has 36 pixels for Retina

AppKitMenuBar* ownerOf(id self) {
  void* owner = nullptr;
  objc::object_getInstanceVariable(self, kOwner, &owner);
  return static_cast<AppKitMenuBar*>(owner);
}

// The methods of the target class. No C++ exception may unwind into the runtime's frames.
void itemClicked(id self, objc::SEL, id sender) {
  objc::Pool pool;
  try {
    if (AppKitMenuBar* owner = ownerOf(self)) owner->clicked(sender);
  } catch (...) {
  }
}

void timerFired(id self, objc::SEL, id timer) {
  objc::Pool pool;
  try {
    if (AppKitMenuBar* owner = ownerOf(self)) owner->fired(timer);
  } catch (...) {
  }
}

// GNUstep takes a plain command-line word for a document to open and shows an alert when
// nobody opens it: the app accepts every such "document" and ignores it.
BOOL openFile(id, objc::SEL, id, id) { return YES; }

objc::Class targetClass() {
  if (const objc::Class made = objc::objc_getClass(kTargetClass)) return made;
  const objc::Class made = objc::objc_allocateClassPair(cls("NSObject"), kTargetClass, 0);
  if (made == nullptr) return nullptr;
  objc::class_addIvar(made, kOwner, sizeof(void*), alignof(void*) == 8 ? 3 : 2, "^v");
  objc::class_addMethod(made, sel("itemClicked:"), reinterpret_cast<objc::IMP>(itemClicked), "v@:@");
  objc::class_addMethod(made, sel("timerFired:"), reinterpret_cast<objc::IMP>(timerFired), "v@:@");
  objc::class_addMethod(made, sel("application:openFile:"), reinterpret_cast<objc::IMP>(openFile),
                        kBoolReturningTwoObjects);
  objc::objc_registerClassPair(made);
  return made;
}

id alloc(objc::Class of) { return send<id>(of, sel("alloc")); }

}  // namespace

AppKitMenuBar::AppKitMenuBar() {
  objc::Pool pool;
  app_ = send<id>(cls("NSApplication"), sel("sharedApplication"));
  if (objc::respondsTo(app_, sel("setActivationPolicy:"))) {
    send<BOOL>(app_, sel("setActivationPolicy:"), kAccessoryActivationPolicy);
  }

  if (const objc::Class target_class = targetClass()) {
    target_ = send<id>(alloc(target_class), sel("init"));
    objc::object_setInstanceVariable(target_, kOwner, this);
  }
  send(app_, sel("setDelegate:"), target_);

  // GNUstep has no system status bar; a status bar of our own holds the item there.
  status_bar_ = send<id>(cls("NSStatusBar"), sel("systemStatusBar"));
  if (status_bar_ == nullptr) {
    status_bar_ = send<id>(alloc(cls("NSStatusBar")), sel("init"));
    own_status_bar_ = true;
  }
  item_ = objc::retain(send<id>(status_bar_, sel("statusItemWithLength:"), kVariableLength));

  menu_ = send<id>(alloc(cls("NSMenu")), sel("initWithTitle:"), objc::string(""));
  // Items keep the enabled state the app gives them, not one that AppKit works out.
  send(menu_, sel("setAutoenablesItems:"), NO);
  send(item_, sel("setMenu:"), menu_);
}

AppKitMenuBar::~AppKitMenuBar() {
  objc::Pool pool;
  if (target_ != nullptr) objc::object_setInstanceVariable(target_, kOwner, nullptr);
  StopTicker();
  for (auto& [timer, action] : later_) {
    send(timer, sel("invalidate"));
    objc::release(timer);
  }
  later_.clear();
  if (item_ != nullptr) send(status_bar_, sel("removeStatusItem:"), item_);
  objc::release(item_);
  for (const Entry& entry : entries_) objc::release(entry.item);
  objc::release(menu_);
  if (own_status_bar_) objc::release(status_bar_);
  send(app_, sel("setDelegate:"), static_cast<id>(nullptr));
  objc::release(target_);
}

void AppKitMenuBar::Run(std::function<void()> ready, std::function<void()> exit) {
  {
    objc::Pool pool;
    ready();
  }
  {
    objc::Pool pool;
    send(app_, sel("run"));
  }
  exit();
}

void AppKitMenuBar::Quit() {
  objc::Pool pool;
  if (quitting_) return;
  quitting_ = true;
  send(app_, sel("stop:"), static_cast<id>(nullptr));
  // stop: takes effect only once the loop wakes up: macOS wakes for a posted event, GNUstep
  // only for a timer. Both are sent; the timer asks again in case the first stop: came before
  // the loop ran.
  // (Each selector stays one literal on one line, for the list that objc_names.h describes.)
  const SEL make_event = sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:");
  const id wake = send<id>(cls("NSEvent"), make_event, kApplicationDefinedEvent, objc::NSPoint{0, 0}, NSUInteger{0},
                           double{0}, NSInteger{0}, static_cast<id>(nullptr), short{0}, NSInteger{0}, NSInteger{0});
  if (wake != nullptr) send(app_, sel("postEvent:atStart:"), wake, YES);
  Later(std::chrono::milliseconds(0), [this] { send(app_, sel("stop:"), static_cast<id>(nullptr)); });
}

id AppKitMenuBar::face() const {
  if (objc::respondsTo(item_, sel("button"))) {
    if (const id button = send<id>(item_, sel("button"))) return button;
  }
  return item_;
}

void AppKitMenuBar::SetTitle(const std::string& title) {
  objc::Pool pool;
  send(face(), sel("setTitle:"), objc::string(title));
}

void AppKitMenuBar::SetTooltip(const std::string& tooltip) {
  objc::Pool pool;
  send(face(), sel("setToolTip:"), objc::string(tooltip));
}

void AppKitMenuBar::SetIcon(const std::string& template_png, const std::string& colour_png) {
  objc::Pool pool;
  const std::string& png = template_png.empty() ? colour_png : template_png;
  const id data = send<id>(cls("NSData"), sel("dataWithBytes:length:"), static_cast<const void*>(png.data()),
                           static_cast<NSUInteger>(png.size()));
  const id image = send<id>(alloc(cls("NSImage")), sel("initWithData:"), data);
  if (image == nullptr) return;  // not a picture: the item keeps the one it has
  send(image, sel("setSize:"), kIconSize);
  // A template picture is tinted by the system to suit a light or dark menu bar.
  if (&png == &template_png && objc::respondsTo(image, sel("setTemplate:"))) send(image, sel("setTemplate:"), YES);
  send(face(), sel("setImage:"), image);
  objc::release(image);
}

ItemId AppKitMenuBar::AddItem(const std::string& title, const std::string& tooltip) {
  objc::Pool pool;
  const id item = send<id>(alloc(cls("NSMenuItem")), sel("initWithTitle:action:keyEquivalent:"),
                           objc::string(title), sel("itemClicked:"), objc::string(""));
  send(item, sel("setTarget:"), target_);
  if (!tooltip.empty()) send(item, sel("setToolTip:"), objc::string(tooltip));
  send(menu_, sel("addItem:"), item);
  entries_.push_back({item, true});
  items_.push_back(entries_.size() - 1);
  return static_cast<ItemId>(items_.size() - 1);
}

void AppKitMenuBar::AddSeparator() {
  objc::Pool pool;
  const id separator = objc::retain(send<id>(cls("NSMenuItem"), sel("separatorItem")));
  send(menu_, sel("addItem:"), separator);
  entries_.push_back({separator, true});
}

AppKitMenuBar::Entry* AppKitMenuBar::entry(ItemId id) {
  if (id < 0 || static_cast<std::size_t>(id) >= items_.size()) return nullptr;
  return &entries_[items_[static_cast<std::size_t>(id)]];
}

void AppKitMenuBar::Disable(ItemId id) {
  objc::Pool pool;
  if (Entry* e = entry(id)) send(e->item, sel("setEnabled:"), NO);
}

void AppKitMenuBar::SetItemTitle(ItemId id, const std::string& title) {
  objc::Pool pool;
  if (Entry* e = entry(id)) send(e->item, sel("setTitle:"), objc::string(title));
}

// A hidden item is taken out of the menu (GNUstep has no hidden items) and put back at the place
// it had among the items shown.
void AppKitMenuBar::Show(ItemId id) {
  objc::Pool pool;
  Entry* e = entry(id);
  if (e == nullptr || e->shown) return;
  const auto before = std::count_if(entries_.data(), e, [](const Entry& other) { return other.shown; });
  send(menu_, sel("insertItem:atIndex:"), e->item, static_cast<NSInteger>(before));
  e->shown = true;
}

void AppKitMenuBar::Hide(ItemId id) {
  objc::Pool pool;
  Entry* e = entry(id);
  if (e == nullptr || !e->shown) return;
  send(menu_, sel("removeItem:"), e->item);
  e->shown = false;
}

void AppKitMenuBar::OnClick(std::function<void(ItemId)> handler) { on_click_ = std::move(handler); }

void AppKitMenuBar::clicked(id sender) {
  for (std::size_t id = 0; id < items_.size(); ++id) {
    if (entries_[items_[id]].item == sender) {
      const std::function<void(ItemId)> handler = on_click_;
      if (handler) handler(static_cast<ItemId>(id));
      return;
    }
  }
}

id AppKitMenuBar::addTimer(double seconds, bool repeats) {
  const id timer = send<id>(cls("NSTimer"), sel("timerWithTimeInterval:target:selector:userInfo:repeats:"), seconds,
                            target_, sel("timerFired:"), static_cast<id>(nullptr), repeats ? YES : NO);
  const id loop = send<id>(cls("NSRunLoop"), sel("currentRunLoop"));
  send(loop, sel("addTimer:forMode:"), timer, objc::defaultMode());
  send(loop, sel("addTimer:forMode:"), timer, objc::eventTrackingMode());
  return objc::retain(timer);
}

void AppKitMenuBar::StartTicker(std::chrono::milliseconds every, std::function<void()> tick) {
  objc::Pool pool;
  StopTicker();
  tick_ = std::move(tick);
  ticker_ = addTimer(std::chrono::duration<double>(every).count(), true);
}

void AppKitMenuBar::StopTicker() {
  objc::Pool pool;
  if (ticker_ == nullptr) return;
  send(ticker_, sel("invalidate"));
  objc::release(ticker_);
  ticker_ = nullptr;
}

void AppKitMenuBar::Later(std::chrono::milliseconds delay, std::function<void()> action) {
  objc::Pool pool;
  later_.emplace(addTimer(std::chrono::duration<double>(delay).count(), false), std::move(action));
}

void AppKitMenuBar::fired(id timer) {
  if (timer != nullptr && timer == ticker_) {
    const std::function<void()> tick = tick_;
    if (tick) tick();
    return;
  }
  const auto found = later_.find(timer);
  if (found == later_.end()) return;
  const std::function<void()> action = std::move(found->second);
  later_.erase(found);
  objc::release(timer);  // a one-shot timer has invalidated itself by now
  if (action) action();
}

}  // namespace halvorix::tray
