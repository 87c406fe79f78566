/*
 * Hands the registry a factory, so that no SignInController is built here.
 */
#include "sign_in_binding.h"

#include "sign_in_controller.h"
#include "toolkit/service_registry.h"

#include <memory>

namespace qv {

void SignInBinding()
{
    registry().lazyPut<SignInController>([] { return std::make_shared<SignInController>(); });
}

} // namespace qv
