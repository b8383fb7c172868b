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

// The game folder the data set was built in (its tags, its log), once a suite
// has asked for it.
inline temporary_tag_folder *demo_battle_folder = nullptr;

class DemoBattleSuite : public ::testing::Test {
protected:
    // The folder is named after the first suite that asks for it. A build
    // that failed fails every suite of the process, not only the first.
    static void SetUpTestSuite()
    {
        static bool prepared = false;
        static std::string failure;
        if (!demo_battle_folder) {
            const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
            demo_battle_folder = new temporary_tag_folder(std::string("kest-") + (suite ? suite->name() : "demo-battle"));
            std::atexit([] { delete demo_battle_folder; });
            prepared = prepare_demo_battle_folder(std::filesystem::path(KEST_SOURCE_DIR) / "content" / "demo.kit",
                demo_battle_folder->root, &failure);
            if (!prepared) failure += "\n" + demo_battle_folder->log();
        }
        if (!prepared) FAIL() << failure;
    }
    void SetUp() override { clear_error(); }
    void TearDown() override { tear_down_scripted_games(); }
};
