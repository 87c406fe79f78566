/*
 * Supplies the factory that the service registry uses when it makes the WelcomeController.
 */
#include "welcome_binding.h"

#include "toolkit/service_registry.h"
#include "welcome_controller.h"

#include <memory>

namespace qv {

void WelcomeBinding()
{
    registry().lazyPut<WelcomeController>([] { return std::make_shared<WelcomeController>(); });
}

} // namespace qv
