#pragma once

#include "toolkit/observable.h"

namespace qv {

enum class SignInServerStatus
{
    idle, // no check pending; sign-in allowed
    checking,
    offline,
};

struct SignInState
{
    // A sign-in runs: the form is locked and the wait overlay shown.
    Observable<bool> isSigningIn{false};
    Observable<bool> passwordVisible{false};
    Observable<SignInServerStatus> serverStatus{SignInServerStatus::idle};
};

} // namespace qv
