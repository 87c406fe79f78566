#pragma once

#include "pages/frame/splash/startup_splash.h"

namespace qv::test {

// The start-up splash plays once per process over the whole root view; tests of the pages behind
// it count it as played so their pictures and clicks reach the page, whichever test runs first.
inline void treatStartupSplashAsPlayed()
{
    StartupSplashTransition::instance().resetForTesting();
    StartupSignalSplash::setPlayedForTesting(true);
}

} // namespace qv::test
