// A test fixture for hand-built test meshes: each load starts a fresh game
// folder, and the map is unloaded and the folder removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/tag_folder.h"
#include "support/test_map.h"

class test_mesh_fixture : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    void TearDown() override
    {
        unload_test_map();
        folder.reset();
    }

    // Loads test_mesh_source() followed by the lines as the only mesh in a fresh
    // folder; a fatal failure when the kit refuses the lines or the load fails.
    void load_mesh(const std::string &folder_prefix, tag subgroup, const std::string &name, const std::string &lines)
    {
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>(folder_prefix);
        std::string problem, error;
        kit_tag mesh = make_test_mesh_tag(subgroup, name, lines, &problem);
        ASSERT_FALSE(mesh.data.empty()) << problem;
        ASSERT_TRUE(load_test_map(folder.get(), {mesh}, subgroup, &error)) << error;
    }
};
