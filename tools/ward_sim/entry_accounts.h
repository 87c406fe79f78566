#pragma once

#include "fake_backend.h"

#include <QList>

// Accounts of the local ward that walk the sign-in page's own roads: one that must change its
// password first and one whose password is about to expire. Both work in the cardiology ward.
[[nodiscard]] QList<qv::test::FakeUser> entryRoadAccounts();
