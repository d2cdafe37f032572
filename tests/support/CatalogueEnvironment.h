// Test-process environment that registers the field catalogue once, as the library does at load.
#pragma once

#include <gtest/gtest.h>

#include "qrvfield/QrvFieldCatalogue.h"

class CCatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitQrvFieldCatalogue(); }
};

// Inline, so every test file that needs the catalogue can include this and it still registers once.
inline ::testing::Environment* const g_pCatalogueEnvironment =
    ::testing::AddGlobalTestEnvironment(new CCatalogueEnvironment);
