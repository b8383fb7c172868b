// Tests of the file and tag layers: root 0 points at a fresh temporary folder
// for each test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/errors.h"
#include "foundation/files.h"

class program_folder_test : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kest_folder_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        set_program_folder(folder.c_str());
    }
    void TearDown() override
    {
        set_program_folder(nullptr);
        std::filesystem::remove_all(folder);
        clear_error();
    }
};
