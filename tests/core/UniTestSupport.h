#pragma once
// Small helpers shared by the 16-bit string tests.
#include "core/UniConverter.h"
#include "core/UniString.h"

#include <gtest/gtest.h>

#include <string>

inline std::u16string Units(const UniString& s) {
    return std::u16string(s.Data(), static_cast<size_t>(s.Length()));
}

inline UniString FromUnits(const std::u16string& units) {
    return UniString::FromUnits(units.data(), static_cast<int64_t>(units.size()));
}

// Starts and ends every test with an empty converter cache, so tests that hide
// or replace a table never leave a converter built from it behind.
class FreshConverters : public ::testing::Test {
protected:
    void SetUp() override { FreeConverters(); }
    void TearDown() override { FreeConverters(); }
};
