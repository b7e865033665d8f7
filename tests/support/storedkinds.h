/*
 * Checks with gtest that a SettingsStore reports a fixed Kind for each of nine setting names. The
 * two search flags and Use Proxy are integers, the chat nicks and the proxy port, address and
 * username are strings, and the proxy password is binary.
 */
#pragma once

// The nine settings values are stored under these names with these kinds,
// however they were saved.

#include "platform/core/settingsstore.h"

#include <gtest/gtest.h>
#include <utility>

namespace testsupport {

inline void expectNineSettingKinds(const SettingsStore &store)
{
    using Kind = SettingsStore::Kind;
    const std::pair<const char *, Kind> kinds[] = {{"Search show validated", Kind::Integer},
                                                   {"Search hide local", Kind::Integer},
                                                   {"Chat nick", Kind::String},
                                                   {"Chat alt nick", Kind::String},
                                                   {"Use Proxy", Kind::Integer},
                                                   {"Proxy port", Kind::String},
                                                   {"Proxy address", Kind::String},
                                                   {"Proxy username", Kind::String},
                                                   {"Proxy Password", Kind::Binary}};
    // EXPECT rather than ASSERT is used so that every mismatch is reported, each one tagged with
    // its setting name.
    for (const auto &[name, kind] : kinds)
        EXPECT_EQ(store.kind(name), kind) << name;
}

} // namespace testsupport
