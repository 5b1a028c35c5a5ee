#include "collect/collector.h"

namespace halvorix::collect {

void collectPlatform(const Context&, collector&) {}

}  // namespace halvorix::collect
