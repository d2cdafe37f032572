#include <gtest/gtest.h>

#include "qrvfield/QrvFieldCatalogue.h"

namespace {

// The depth record's descriptor drives the store's record copy: register the catalogue once per test
// process, as the library does at load.
class CCatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitQrvFieldCatalogue(); }
};

::testing::Environment* const g_pCatalogueEnvironment =
    ::testing::AddGlobalTestEnvironment(new CCatalogueEnvironment);

}  // namespace
