#include "net/game_records.h"

#include "core/game_data.h"
#include "foundation/tag_files.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

u32 wire_u32(const u8 *at) { return (u32(at[0]) << 24) | (u32(at[1]) << 16) | (u32(at[2]) << 8) | at[3]; }
u16 wire_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }

game_parameters parameters_on(tag mesh)
{
    game_parameters parameters = default_game_setup;
    parameters.head.game_kind = 1;
    parameters.head.mesh_tag = mesh;
    return parameters;
}

}  // namespace

TEST(game_records, building_takes_the_mounted_maps_name_and_the_password_flag)
{
    temporary_tag_folder folder("kest-game-records");
    std::string error;
    ASSERT_TRUE(folder.write_local({make_kit_tag('mesh', "Ashford crossing", std::vector<u8>(64, 0), '01yu')}, &error))
        << error;
    ASSERT_TRUE(folder.mount());

    struct row {
        const char *label;
        tag mesh;
        const char *password;
        u16 flags;
        const char *description;
        u16 expected_flags;
    } rows[] = {
        {"mounted map, password", '01yu', "sesame", NETWORK_GAME_RECORD_IN_PROGRESS, "Ashford crossing",
         NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_HAS_PASSWORD},
        {"map not mounted, no password", '99zz', "", NETWORK_GAME_RECORD_HAS_PASSWORD | 0x10, "", 0x10},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        game_parameters parameters = parameters_on(entry.mesh);
        network_game_record record;
        std::memset(&record, 0x55, sizeof record);
        build_network_game_record(&record, "a game name longer than thirty-one characters", entry.password,
                                  &parameters, 3453, entry.flags, 7);
        EXPECT_STREQ(record.name, "a game name longer than thirty-");
        EXPECT_STREQ(record.password, entry.password);
        EXPECT_STREQ(record.description, entry.description);
        EXPECT_EQ(record.flags, entry.expected_flags);
        EXPECT_EQ(record.ping, NETWORK_GAME_PING_UNKNOWN);
        EXPECT_EQ(record.port, 3453);
        EXPECT_EQ(record.description_value, 7u);
        EXPECT_EQ(record.host_address, 0u);
        EXPECT_EQ(std::memcmp(&record.parameters, &parameters, sizeof parameters), 0);
    }
}

TEST(game_records, the_descriptor_puts_each_field_big_endian_at_its_offset)
{
    game_parameters parameters = parameters_on('01yu');
    parameters.rest[0] = 0x12;
    network_game_record record;
    build_network_game_record(&record, "n", "p", &parameters, 0x0D7D, 0x0102, 9);
    record.host_address = 0x7F000001;
    record.game_identifier = 0x01020304;
    record.player_count = 0x0506;
    record.time_left = -2;
    network_game_record memory = record;
    byte_swap_network_game_record(&record);
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    EXPECT_EQ(wire_u32(bytes + 140), u32('01yu'));
    EXPECT_EQ(bytes[128 + 44], 0x12);  // the parameters past their head travel as bytes
    EXPECT_EQ(wire_u32(bytes + 2220), 0x7F000001u);
    EXPECT_EQ(wire_u32(bytes + 2224), 0x7FFFFFFFu);
    EXPECT_EQ(wire_u16(bytes + 2228), 0x0D7D);
    EXPECT_EQ(wire_u16(bytes + 2230), 0x0102 | NETWORK_GAME_RECORD_HAS_PASSWORD);
    EXPECT_EQ(wire_u32(bytes + 2232), 0x01020304u);
    EXPECT_EQ(wire_u32(bytes + 2240), 9u);
    EXPECT_EQ(wire_u16(bytes + 2244), 0x0506);
    EXPECT_EQ(wire_u16(bytes + 2246), 0xFFFE);
    byte_swap_network_game_record(&record);
    EXPECT_EQ(std::memcmp(&record, &memory, sizeof record), 0);
}
