// The demo battle's whole film, to the mission's end, gives the same digest
// stream in this build and in the other compiler's build (the fuzz build of
// scripts/test): the replay program of each writes it. scripts/test names the other build's program in
// KEST_OTHER_BUILD_REPLAY (a stale build lying about would give a false
// alarm, so none is looked for) and sets KEST_REQUIRE_CROSS_BUILD, so that a
// missing one fails rather than skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/tick_digest.h"

namespace fs = std::filesystem;

namespace {

// Well past the mission's own end (ten minutes, or one host gone).
constexpr const char *TICK_LIMIT = "27000";

int run(const std::string &arguments, const std::string &output)
{
    const std::string command = arguments + " > '" + output + "' 2>&1";
    return std::system(command.c_str());
}

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

TEST(CrossBuildReplay, the_battle_film_gives_one_digest_stream_in_both_builds)
{
    const std::string own = std::string(KEST_TOOLS_DIR) + "/kest_replay";
    const char *named = std::getenv("KEST_OTHER_BUILD_REPLAY");
    const std::string other = named ? named : "";
    const std::string manifest = std::string(KEST_SOURCE_DIR) + "/content/demo.kit";
    const std::string folder = make_temporary_folder("kest-cross-build");

    ASSERT_EQ(run(quoted(own) + " record " + quoted(manifest) + " " + quoted(folder + "/recorded") + " " +
                      TICK_LIMIT + " " + quoted(folder + "/film") + " " + quoted(folder + "/recorded.digests"),
                  folder + "/record.log"),
        0)
        << folder;
    // The mission ended by its own condition, and every tick of it is compared.
    std::ifstream log(folder + "/record.log");
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    unsigned ended_at = 0, winner = 0;
    const size_t at = said.find("ended at tick ");
    ASSERT_NE(at, std::string::npos) << said;
    ASSERT_EQ(std::sscanf(said.c_str() + at, "ended at tick %u, team %u won", &ended_at, &winner), 2) << said;
    EXPECT_LT(ended_at, unsigned(std::atoi(TICK_LIMIT)));
    const std::vector<tick_digest> recorded = read_digest_file(folder + "/recorded.digests");
    ASSERT_EQ(recorded.size(), size_t(ended_at));

    struct build_case {
        const char *name;
        std::string program;
    };
    std::vector<build_case> builds = {{"this build", own}};
    if (!other.empty() && fs::exists(other))
        builds.push_back({"the other build", other});
    else if (std::getenv("KEST_REQUIRE_CROSS_BUILD"))
        ADD_FAILURE() << "the other build's replay program is missing: " << other;
    for (const build_case &build : builds) {
        const std::string digests = folder + "/" + build.name + ".digests";
        EXPECT_EQ(run(quoted(build.program) + " replay " + quoted(manifest) + " " +
                          quoted(folder + "/" + build.name) + " " + quoted(folder + "/film") + " " + quoted(digests),
                      folder + "/" + build.name + ".log"),
            0)
            << build.name;
        EXPECT_EQ(first_difference(recorded, read_digest_file(digests)), "") << build.name;
    }
    remove_folder(folder);
    if (builds.size() < 2) GTEST_SKIP() << "no other build named: compared with this build only";
}

} // namespace
