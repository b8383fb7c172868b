// A suite that plays games on the demo battle's data set: the set built by the
// kit into a temporary game folder and the program started there once per
// process (the program's start-up runs only once), each test starting from a
// clear error and leaving no game running behind it. A suite that does more
// before or after each test calls these from its own SetUp and TearDown.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/errors.h"
#include "support/demo_battle.h"
#include "support/scripted_game.h"
#include "support/tag_folder.h"

class DemoBattleSuite : public ::testing::Test {
protected:
    // The folder is named after the first suite that asks for it. A build
    // that failed fails every suite of the process, not only the first.
    static void SetUpTestSuite()
    {
        static temporary_tag_folder *folder = nullptr;
        static bool prepared = false;
        static std::string failure;
        if (!folder) {
            const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
            folder = new temporary_tag_folder(std::string("kest-") + (suite ? suite->name() : "demo-battle"));
            std::atexit([] { delete folder; });
            prepared = prepare_demo_battle_folder(std::filesystem::path(KEST_SOURCE_DIR) / "content" / "demo.kit",
                folder->root, &failure);
            if (!prepared) failure += "\n" + folder->log();
        }
        if (!prepared) FAIL() << failure;
    }
    void SetUp() override { clear_error(); }
    void TearDown() override { tear_down_scripted_games(); }
};
