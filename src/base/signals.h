// Process signals turned into cancellation.
//
// One process-wide dispatcher owns the signal handlers. While a context is registered for a
// signal, that signal only cancels the registered contexts; when nothing is registered for it,
// the signal has its default action again.
#pragma once

#include <initializer_list>
#include <utility>

#include "base/context.h"

namespace halvorix {

// A child of parent that is cancelled when one of the signals arrives. The returned function
// stops listening and releases the child.
std::pair<Context, CancelFunc> NotifyContext(const Context& parent, std::initializer_list<int> signals);

}  // namespace halvorix
