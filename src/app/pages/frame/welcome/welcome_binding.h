#pragma once

namespace qv {

// Registers a lazily made WelcomeController in the route's scope.
void WelcomeBinding();

} // namespace qv
