// A folder of its own for each test of the safe file layer, and the few
// ways those tests make and read its files.
#pragma once

#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& bytes) const { test_files::write_bytes(dir / name, bytes); }
    std::string text(const std::string& name) const { return test_files::read_text(dir / name); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Tests run in parallel processes: each has a folder of its own.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
        ("vexapage-io-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
};
