#pragma once

namespace qv {

// Registers a lazily made SignInController in the route's scope.
void SignInBinding();

} // namespace qv
