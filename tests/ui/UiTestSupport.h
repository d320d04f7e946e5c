#pragma once
// Installs a fresh headless driver as the UI backend for one test.
#include "platform/ui/Backend.h"
#include "platform/ui/Headless.h"

#include <gtest/gtest.h>

class HeadlessUiTest : public ::testing::Test {
protected:
    void SetUp() override { ui::SetBackend(&driver); }
    void TearDown() override { ui::SetBackend(nullptr); }
    ui::HeadlessDriver driver;
};
