// kest_fuzz_seeds <corpus folder> <target>...: writes one valid input for
// each named fuzz target into <corpus folder>/<target>/seed, so that every run
// starts from an input that reaches deep (records the kit builds, a film's or
// a map's unchanged base, a command the executors take). A target without a
// seed here is an error: each new target brings its seed.
#include "kit/content_kit.h"
#include "kit/data_kinds.h"

#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/byte_swapping.h"
#include "foundation/strings.h"
#include "interface/keyboard_configurations.h"
#include "net/game_packets.h"
#include "net/logo_cache.h"
#include "foundation/md5.h"
#include "kit/jpeg_encoder.h"
#include "net/networking_preferences.h"
#include "net/key_exchange.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/ping.h"
#include "units/monster_initializers.h"
#include "world/formations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<u8>;

bytes text_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

void append(bytes *to, const bytes &from) { to->insert(to->end(), from.begin(), from.end()); }

void append_be(bytes *to, u32 value, i32 size)
{
    for (i32 i = size - 1; i >= 0; i--) to->push_back(u8(value >> (8 * i)));
}

void append_le32(bytes *to, i32 value)
{
    for (i32 i = 0; i < 4; i++) to->push_back(u8(u32(value) >> (8 * i)));
}

bytes fields(const std::string &source, tag group)
{
    bytes record;
    std::string problem;
    if (!kit_build_fields_text(source, group, &record, &problem)) {
        std::fprintf(stderr, "kest_fuzz_seeds: %s record: %s\n", tag_to_string(group), problem.c_str());
        std::exit(1);
    }
    return record;
}

// The targets that patch a kit-built base: the base itself (byte 0 picks the
// patching form where the target has two, and nothing is patched).
bytes unpatched(std::initializer_list<u8> form) { return bytes(form); }

// A texture stack through the kit, from its readable source.
bytes texture_stack(const std::string &source)
{
    kit_tag stack = make_kit_tag('txst', "seed", {});
    std::string problem;
    if (!kit_build_txst(bytes(source.begin(), source.end()), ".", &stack, &problem)) {
        std::fprintf(stderr, "kest_fuzz_seeds: %s\n", problem.c_str());
        return {};
    }
    return stack.data;
}

// A soldier's skin: JPEG base with a logo place, two masks, two detail
// textures; then a second stack with a raw four-channel base.
bytes skin_seed()
{
    bytes seed = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 7};
    append(&seed, texture_stack("texture 16 16 colour 60 170 60 jpeg kind 0 logo 4096 1024 8192 0 0 6144\n"
                                "texture 16 16 1 fill 200 kind 3 number 0\n"
                                "texture 16 16 1 fill 100 jpeg kind 3 number 1\n"
                                "texture 8 8 1 fill 90 kind 5\n"
                                "texture 8 8 1 fill 30 jpeg kind 6\n"
                                "stack\n"
                                "texture 4 4 colour 60 170 60 100 kind 0 logo 0 0 16384 0 0 16384\n"
                                "texture 4 4 1 fill 255 kind 3\n"));
    return seed;
}

// A whole interface definition, the observer's built-in constants and six
// marker stacks of one small texture each.
bytes interface_definitions_seed()
{
    bytes seed = fields("collection_tag 'ints'\n", 'inte');
    append(&seed, fields("forward 42 4 4 42 4 4\nsidestep 42 4 4 42 4 4\nturn 68 4 4 68 4 4\n"
                         "orbit 546 78 91 546 78 91\nzoom 10922 1560 1560 10922 1560 1560\n",
                      'obpc'));
    std::string stacks;
    for (i32 k = 0; k < 6; k++) stacks += "stack\ntexture 4 4 colour 200 100 50 255\n";
    kit_tag stack = make_kit_tag('txst', "markers", {}, 'ingi');
    std::string problem;
    if (!kit_build_txst(bytes(stacks.begin(), stacks.end()), ".", &stack, &problem)) std::abort();
    append(&seed, stack.data);
    return seed;
}

bytes ballistics_seed()
{
    bytes seed;
    // Gravity and terminal speed, thrower, target, speed factor, elevation, lob.
    for (i32 value : {-2, 0, 1000, 1000, 0, 6000, 3000, 200, 60}) append_le32(&seed, value);
    seed.insert(seed.end(), {0x00, 0x20, 1, 0});
    return seed;
}

bytes byte_stream_seed()
{
    // Half the bytes are the buffer (a string and a few words), half the reads.
    bytes seed = {128};
    append(&seed, text_bytes(std::string("name\0", 5)));
    seed.insert(seed.end(), {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6});
    seed.insert(seed.end(), {1, 0, 0, 16, 0, 0, 0, 2, 0, 1, 0, 1, 0, 2, 0, 1});
    return seed;
}

bytes commands_seed()
{
    // A local game of two players; a command of three words, then one with no
    // payload (the size word in the order the target reads it).
    bytes seed = {0, 1};
    seed.insert(seed.end(), {14, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 3});
    seed.insert(seed.end(), {8, 0, 5, 1, 0, 0, 0, 2});
    return seed;
}

bytes definition_load_seed()
{
    // Version 2, read ahead; value, count, first, the table, the reference.
    bytes seed = {2, 1};
    append_be(&seed, 1234, 4);
    append_be(&seed, 3, 2);
    append_be(&seed, 1, 2);
    for (u8 i = 0; i < 24; i++) seed.push_back(u8(i * 3));
    append_be(&seed, 0, 4);
    return seed;
}

bytes dialog_seed()
{
    bytes dialog;
    std::string problem;
    if (!kit_build_dialog_text("rectangle top 0 left 0 bottom 200 right 300\n"
                               "item 'logc' id 1 top 10 left 10 bottom 30 right 120\n"
                               "item 'logc' id 2 top 40 left 10 bottom 60 right 120\n",
            &dialog, &problem)) {
        std::fprintf(stderr, "kest_fuzz_seeds: dialog: %s\n", problem.c_str());
        std::exit(1);
    }
    return dialog;
}

bytes formations_seed()
{
    bytes seed = fields("", 'form');
    // Player 0, type 1, 16 units, the centre.
    seed.insert(seed.end(), {0, 1, 0, 16, 0, 100, 0, 100});
    return seed;
}

bytes monster_initializers_seed()
{
    monster_initializer records[2] = {};
    for (i32 i = 0; i < 2; i++) {
        records[i].monster_index = -1;
        records[i].player_identifier = 101;
        records[i].unit_type_keys[0] = 'funi';
        records[i].unit_type_keys[1] = 'fmon';
        records[i].experience = i8(10 - i);
        records[i].games_survived = 1;
        std::snprintf(records[i].name, sizeof(records[i].name), "veteran %d", i);
    }
    byte_swap_data("monster initializer", records, i32(sizeof(records[0])), 2, monster_initializer_descriptor);
    const u8 *raw = reinterpret_cast<const u8 *>(records);
    return bytes(raw, raw + sizeof(records));
}

bytes player_setup_seed()
{
    // Two players of two teams, each its own captain, on the two-team map.
    static game_setup setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.player_count = 2;
    for (i16 i = 0; i < 2; i++) {
        setup.players[i].requested_team = i;
        setup.players[i].player_identifier = u32(101 + i);
        setup.players[i].captain_identifier = setup.players[i].player_identifier;
    }
    byte_swap_game_setup(&setup);
    const u8 *raw = reinterpret_cast<const u8 *>(&setup);
    const size_t head = offsetof(game_setup, player_count);
    bytes seed = {2};
    seed.insert(seed.end(), raw + head, raw + sizeof(setup));
    seed.insert(seed.end(), raw, raw + head);
    return seed;
}

bytes plugin_list_seed()
{
    // The count, then each plugin's checksum, name and web address: the two
    // plugins the target installs.
    bytes seed;
    append_be(&seed, 2, 2);
    for (const char *name : {"alpha.tag", "beta.tag"}) {
        append_be(&seed, 0, 4);
        append(&seed, text_bytes(std::string(name) + '\0'));
        append(&seed, text_bytes(std::string("example.com") + '\0'));
    }
    return seed;
}

// The stored "input" record at its version: every set right-handed, selected set 1.
bytes input_preferences_seed()
{
    bytes seed = {0xC0};
    input_preferences record = {};
    input_preferences_defaults(&record);
    record.selected_set = 1;
    byte_swap_data("input", &record, sizeof(record), 1, input_preferences_descriptor);
    const u8 *raw = reinterpret_cast<const u8 *>(&record);
    seed.insert(seed.end(), raw, raw + sizeof(record));
    return seed;
}

// The stored "display options" and "game" records at version 1.
bytes display_options_seed()
{
    bytes seed = {0x70, 80, 1};
    append_be(&seed, 0x339, 2);
    append(&seed, bytes(64, 0));
    return seed;
}

bytes game_preferences_seed()
{
    bytes seed = {0x50};
    append_be(&seed, 0x13E, 4);
    append_be(&seed, 2, 2);
    append_be(&seed, 1, 2);
    append_be(&seed, u32('01yu'), 4);
    append(&seed, bytes(299 * 4, 0));
    append_be(&seed, 3, 2);
    append_be(&seed, 0, 2);
    append(&seed, bytes(64, 0));
    return seed;
}

// The stored "networking" record at its version, as the game writes its defaults.
bytes networking_preferences_seed()
{
    bytes seed = {0x20};
    networking_preferences record;
    networking_preferences_defaults(&record);
    byte_swap_data("networking", &record, sizeof(record), 1, networking_preferences_descriptor.data());
    const u8 *raw = reinterpret_cast<const u8 *>(&record);
    seed.insert(seed.end(), raw, raw + sizeof(record));
    return seed;
}

// The stored "sound" record at version 1: 3D and ambient sounds, half volume.
bytes sound_preferences_seed()
{
    bytes seed = {0x11};
    append_be(&seed, 3, 2);
    append_be(&seed, 5, 2);
    append_be(&seed, 128, 2);
    append_be(&seed, 256, 2);
    return seed;
}

bytes preferences_seed()
{
    // Version 3; flags, volume, channels, name.
    bytes seed = {1};
    append_be(&seed, 1, 4);
    append_be(&seed, 200, 2);
    append_be(&seed, 8, 2);
    std::string name = "stored";
    name.resize(24, '\0');
    append(&seed, text_bytes(name));
    return seed;
}

bytes preload_list_seed()
{
    // Version 1; the header and two entries.
    bytes seed = {1};
    for (u32 word : {2u, 32u, 16u, 0u, 0u, 0u, 0u, 0u}) append_be(&seed, word, 4);
    for (u32 word : {u32('obje'), u32('fobj'), u32('mesh'), u32('fmap')}) append_be(&seed, word, 4);
    return seed;
}

bytes screen_preferences_seed()
{
    // Both records at their versions; a screen record of 16 bytes, then a window.
    bytes seed = {0x11, 16};
    for (u32 word : {0u, 0u, 0u, 0u}) append_be(&seed, word, 4);
    for (u32 word : {40u, 40u, 520u, 680u}) append_be(&seed, word, 2);
    return seed;
}

bytes small_definitions_seed()
{
    bytes seed = fields("sprite_tag 'fusp' near_distance 1000 fade_distance 3000 far_distance 6000 "
                        "maximum_particle_count 64 velocity 0 0 -20 west_density 128 east_density 128 "
                        "north_density 128 south_density 128 ambient_sound_tag 'fuso'\n",
        'part');
    append(&seed, fields("minimum_distance 100 maximum_distance 4000 volume_base 200\n", 'amso'));
    append(&seed, fields("flags 1 collection_tag 'fuco' sequence 0 attack_projectile_tag 'fupr' "
                         "attack_maximum_range 800 string_list_tag 0\n",
        'arti'));
    append(&seed, fields("collection_tag 'fuco' permutation_count 1\n", 'core'));
    return seed;
}

bytes sound_text(bool (*builder)(const std::string &, std::vector<u8> *, std::string *), const std::string &source)
{
    bytes data;
    std::string problem;
    if (!builder(source, &data, &problem)) {
        std::fprintf(stderr, "kest_fuzz_seeds: sound: %s\n", problem.c_str());
        std::exit(1);
    }
    return data;
}

bytes sound_definitions_seed()
{
    // A mono and a stereo permutation with a caption base, then a list naming
    // the sound the target writes as "fuzz".
    const bytes sound = sound_text(kit_build_sound_text,
        "flags 0x41\nloudness_class 2\ncaption_base 3\npermutation seconds 0.01 refusal 9\nsine 500 0.5\n"
        "permutation seconds 0.01 channels 2\nnoise 0.3 7\nenvelope 0.002 0.004\n");
    const tag subgroup = string_to_tag("fuzz", NEW_TAG_IDENTIFIER_FILL);
    bytes seed;
    append_be(&seed, u32(sound.size()), 2);
    append(&seed, sound);
    append(&seed, sound_text(kit_build_sound_list_text,
                      "sound '" + std::string(tag_to_string(subgroup)) + "'\nsound none\n"));
    return seed;
}

bytes adpcm_decode_seed()
{
    // Stereo, 64 codes a block: two pairs of an encoded tone.
    std::vector<i16> frames(256);
    for (std::size_t i = 0; i < frames.size(); i++) frames[i] = i16((i % 50) * 1000 - 25000);
    bytes seed = {0x7F};
    bytes blocks;
    kit_encode_ima_adpcm(frames.data(), 128, 2, &blocks);
    append(&seed, blocks);
    return seed;
}

bytes stored_bitmap_seed()
{
    // The run-length bitmap the target builds, unpatched, over a table of 16 colours.
    bytes seed = {0x81};
    for (u8 i = 0; i < 16; i++) seed.insert(seed.end(), {u8(i * 16), 0, u8(255 - i * 16), 0, u8(i * 8), 0, 0, 0});
    return seed;
}

bytes text_layout_seed()
{
    // Encoding 0, wrapped, no translucency, an area, the whole text.
    bytes seed = {0, 1, 0, 20, 40, 0};
    append(&seed, text_bytes("The quick brown fox jumps over the lazy dog.\nA second line, and a third."));
    return seed;
}

bytes unit_orders_seed()
{
    // A movement order for the queue and one given straight to an issuer.
    bytes seed;
    for (u8 selector : {u8(0), u8(1)}) {
        seed.insert(seed.end(), {u8(3 - 2), 1, selector, 0, 12});
        if (selector) seed.insert(seed.end(), {0, 0});
        seed.insert(seed.end(), {0, 1, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0});
    }
    return seed;
}

bytes world_effects_seed()
{
    bytes seed = fields("base_gust_interval 30 random_gust_interval 30 approach_step 4\n"
                        "base_wind 100 50 0 random_range 50 50 0\n",
        'wind');
    seed.resize(128, 0);
    for (i32 i = 0; i < 256; i++) seed.push_back(u8(i * 37 + 11));
    return seed;
}

bytes world_objects_seed()
{
    bytes seed = fields("gravity -2 elasticity 128 base_vitality 100\n", 'obje');
    seed.resize(64, 0);
    // Creations, then physics, clones, replaces, carries and deletions.
    for (u8 step : {0, 0, 1, 2, 3, 7, 8, 9, 2, 9, 8, 4, 6, 10, 11})
        for (i32 i = 0; i < 40; i++) seed.push_back(i == 0 ? step : u8(step * 31 + i * 7));
    return seed;
}

bytes world_structures_seed()
{
    bytes seed = fields("", 'scen');
    seed.resize(128, 0);
    bytes bolt = fields("", 'ligh');
    bolt.resize(64, 0);
    append(&seed, bolt);
    for (i32 i = 0; i < 320; i++) seed.push_back(u8(i * 13 + 5));
    return seed;
}

// A logo as the kit writes them: 64 x 64, colour and alpha.
bytes logo_data_seed()
{
    bytes rgba(64 * 64 * 4);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = u8(i % 4 == 3 ? ((i / 4) % 64 < 32 ? 255 : 0) : i * 7);
    bytes jpeg;
    std::string problem;
    if (!kit_encode_jpeg_with_alpha(rgba.data(), 64, 64, 60, &jpeg, &problem)) std::abort();
    return jpeg;
}

// One packet for the network game target: the machine (byte 0: bit 0 hosts,
// bit 1 plays), the table's player count less one, then the packet from
// `sender` as a peer's library hands it over (memory order).
bytes network_game_packet_seed(u8 machine, u8 players, u8 sender, const std::function<i32(u8 *)> &build)
{
    u8 packet[MAXIMUM_PACKET_SIZE] = {};
    const i32 length = build(packet);
    if (length <= 0) {
        std::fprintf(stderr, "kest_fuzz_seeds: a network game packet did not build\n");
        std::exit(1);
    }
    packet[5] = sender;
    bytes seed = {machine, players, sender};
    seed.insert(seed.end(), packet, packet + length);
    return seed;
}

network_game_record seed_game_record()
{
    network_game_record record = {};
    std::strcpy(record.name, "Valley");
    std::strcpy(record.description, "Demo valley");
    record.parameters = default_game_setup;
    record.description_value = 1;
    return record;
}

network_player_data seed_player(u32 identifier, const char *name)
{
    network_player_data record = {};
    record.requested_team = -1;
    record.captain_identifier = identifier;
    record.player_identifier = identifier;
    std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "%s", name);
    std::snprintf(record.appearance.team_name, sizeof record.appearance.team_name, "Reds");
    return record;
}

// A library packet as it travels (big-endian header): type, length, destination, sender.
bytes library_packet(u16 type, u8 destination, u8 sender, const bytes &payload)
{
    bytes packet;
    append_be(&packet, LIBRARY_PACKET_BIT | type, 2);
    append_be(&packet, u32(8 + payload.size()), 2);
    packet.insert(packet.end(), {destination, sender, 0, 0});
    append(&packet, payload);
    return packet;
}

// What opens a stream either way: the sender's datagram port, big-endian.
bytes datagram_port(u16 port)
{
    bytes port_bytes;
    append_be(&port_bytes, port, 2);
    return port_bytes;
}

// A stranger's join request: a name, no password, a blank player record.
bytes join_request_packet()
{
    bytes request = text_bytes(std::string("stranger\0\0", 10));
    request.resize(request.size() + NETWORK_PLAYER_DATA_SIZE, 0);
    return library_packet(LIBRARY_JOIN_REQUEST, PACKET_TO_HOST, 0, request);
}

// A joiner's admission: identifier 1, "this is you", a name and a blank record.
bytes admission_packet()
{
    bytes admission;
    append_be(&admission, 1, 2);
    append_be(&admission, 1, 2);
    append(&admission, text_bytes(std::string("joiner\0", 7)));
    admission.resize(admission.size() + NETWORK_PLAYER_DATA_SIZE, 0);
    return library_packet(LIBRARY_NEW_PLAYER, 1, PACKET_TO_HOST, admission);
}

// A keep-alive; join_complete says the sender took its acceptance.
bytes keep_alive_packet(u8 destination, bool join_complete)
{
    bytes flags;
    append_be(&flags, join_complete ? 1 : 0, 2);
    return library_packet(LIBRARY_KEEP_ALIVE, destination, PACKET_TO_HOST, flags);
}

// A library event as the library hands it to the game (memory order, from the
// host's library): the header, then the payload's words and bytes.
i32 library_event(u8 *packet, u16 type, const bytes &payload)
{
    const u16 length = u16(8 + payload.size());
    std::memcpy(packet, &type, 2);
    std::memcpy(packet + 2, &length, 2);
    packet[4] = 0;
    packet[5] = PACKET_TO_HOST;
    packet[6] = packet[7] = 0;
    std::memcpy(packet + 8, payload.data(), payload.size());
    return length;
}

bytes native_u16_bytes(u16 value)
{
    return bytes(reinterpret_cast<const u8 *>(&value), reinterpret_cast<const u8 *>(&value) + 2);
}

const std::map<std::string, std::function<bytes()>> &seed_builders()
{
    static const std::map<std::string, std::function<bytes()>> builders = {
        {"attack_procedures", [] { return unpatched({0, 0}); }},
        {"adpcm_decode", adpcm_decode_seed},
        {"ballistics", ballistics_seed},
        {"byte_stream", byte_stream_seed},
        {"camera_sound_procedures", [] { return unpatched({0, 0}); }},
        {"collection_load", [] { return unpatched({1}); }},
        {"command_line", [] { return text_bytes("kest -windowed -mesh ashf -speed 9 -film battle"); }},
        {"commands", commands_seed},
        {"config_strings", [] { return text_bytes("type=1231971700\tversion=256\tgameID=7\tgameName=Valley\tmode=3\tIPaddr=127.0.0.1:5000\tIPport=3453"); }},
        {"definition_load", definition_load_seed},
        {"dialog_bina", dialog_seed},
        {"font_load", [] { return unpatched({}); }},
        {"formations", formations_seed},
        {"global_light", [] {
             return fields("ambient_base_color 16384 16384 16384 ambient_top_color 8192 8192 16384\n"
                           "light_color 40959 40959 32767 second_light_color 12288 0 12288\n"
                           "direction 19660 13107 -65536 second_direction 0 -58982 -32768\n",
                 'glli');
         }},
        {"interface_definitions", interface_definitions_seed},
        {"jpeg_decode", [] { return unpatched({0, 0, 0}); }},
        {"movie_open", [] { return unpatched({0, 0, 0, 0}); }},
        {"skin_build", skin_seed},
        {"story_sequence", [] { return text_bytes("story\r\nsttx\r\n2\r\nabcd 90\r\nab\r\nefgh 500"); }},
        {"texture_stack_load", [] {
             return texture_stack("texture 4 4 1 fill 200\ntexture 8 8 3 fill 7 jpeg\nstack\n"
                                  "texture 2 2 colour 1 2 3 4\ntexture 2 2 2 fill 9\n");
         }},
        {"list_controls", [] { return bytes{1, 0, 5, 'h', 'e', 'l', 'l', 'o', 1, 1, 0, 3, 'a', 'b', 'c', 0, 12}; }},
        {"local_tag_scan", [] { return unpatched({0}); }},
        {"map_actions", [] { return unpatched({1, 0}); }},
        {"mesh_load", [] { return unpatched({1}); }},
        {"monolithic_mount", [] { return unpatched({0}); }},
        {"monster_definitions", [] { return unpatched({0, 2}); }},
        {"monster_initializers", monster_initializers_seed},
        {"movement_procedures", [] { return unpatched({0, 0}); }},
        {"platoon_legion", [] { return unpatched({0, 0}); }},
        {"player_setup", player_setup_seed},
        {"plugin_list_decode", plugin_list_seed},
        {"game_packets", [] {
             // A game description from player 2, as it arrives.
             network_game_record record = {};
             std::strcpy(record.name, "Valley");
             std::strcpy(record.description, "Demo valley");
             record.parameters = default_game_setup;
             record.description_value = 1;
             bytes seed(1 + MAXIMUM_PACKET_SIZE);
             seed[0] = 2;
             i32 length = build_game_description_packet(seed.data() + 1, 0xFF, &record);
             byte_swap_game_packet(seed.data() + 1, length, false);
             seed.resize(size_t(1 + length));
             return seed;
         }},
        {"game_records", [] {
             // A game of this program under way, then a dotted address.
             network_game_record record = {};
             std::strcpy(record.name, "Valley");
             std::strcpy(record.description, "Demo valley");
             record.parameters = default_game_setup;
             record.parameters.head.game_kind = 1;
             record.parameters.head.parameter_words_32[1] = 3110;
             record.host_address = 0x7F000001;
             record.ping = 40;
             record.flags = 1;
             record.player_count = 3;
             record.time_left = 300;
             bytes seed(sizeof record);
             std::memcpy(seed.data(), &record, sizeof record);
             for (char c : std::string("192.168.1.20")) seed.push_back(u8(c));
             return seed;
         }},
        {"game_description", [] {
             // A hosted game's description, as the game list carries it.
             network_game_record record = {};
             std::strcpy(record.name, "Valley");
             std::strcpy(record.description, "Demo valley");
             record.parameters = default_game_setup;
             record.description_value = 1;
             bytes seed(1 + GAME_DESCRIPTION_HEAD_SIZE + 128);
             seed[0] = 0;
             seed.resize(size_t(1 + encode_game_description(seed.data() + 1, &record)));
             return seed;
         }},
        {"metaserver_packets", [] {
             // In the clear, chunks of 8: a room list, a player list, "User logged in." and room chat.
             bytes seed = {0, 7};
             u8 packet[METASERVER_BUFFER_SIZE];
             auto put = [&] {
                 const i32 length = seal_metaserver_packet(packet, nullptr);
                 seed.insert(seed.end(), packet, packet + length);
             };
             start_metaserver_packet(packet, METASERVER_ROOM_LIST);
             metaserver_room_entry room = {0, 1, 0x7F000001, 6322, 0, METASERVER_ROOM_KIND, {}};
             append_metaserver_packet_data(packet, &room, sizeof room);
             put();
             start_metaserver_packet(packet, METASERVER_PLAYER_LIST);
             metaserver_player_entry_head head = {};
             head.player_id = 7;
             head.data_length = 4;
             append_metaserver_packet_data(packet, &head, sizeof head);
             append_metaserver_packet_data(packet, "\xFF\0ab", 4);
             put();
             start_metaserver_packet(packet, METASERVER_MESSAGE);
             const u32 code = 8;
             append_metaserver_packet_data(packet, &code, 4);
             append_metaserver_packet_data(packet, "User logged in.", 16);
             put();
             u8 record[64];
             const i32 record_length =
                 build_game_finder_chat_record(record, sizeof record, packet_colour{1, 2, 3, 0}, 0, 7, 0, "a", "hi");
             byte_swap_game_finder_chat_record(record);
             build_metaserver_room_data(packet, record, record_length);
             put();
             return seed;
         }},
        {"finder_server", [] {
             // Scripted into a room, chunks of 16: room chat, a published game, a
             // search, the game withdrawn, a player info request.
             bytes seed = {2, 15};
             auto record = [&](u16 type, const bytes &payload) {
                 append_be(&seed, type, 2);
                 append_be(&seed, u32(payload.size()), 2);
                 append(&seed, payload);
             };
             u8 chat[64];
             const i32 chat_length =
                 build_game_finder_chat_record(chat, sizeof chat, packet_colour{1, 2, 3, 0}, 0, 0, 0, "fuzz", "hello");
             byte_swap_game_finder_chat_record(chat);
             record(METASERVER_ROOM_DATA, bytes(chat, chat + chat_length));
             bytes game(4, 0);
             const u16 port = METASERVER_GAME_PORT;
             std::memcpy(game.data(), &port, 2);
             append(&game, text_bytes("a game"));
             record(METASERVER_CREATE_GAME, game);
             record(METASERVER_PLAYER_SEARCH, bytes{'h', 'o', 0});
             record(METASERVER_REMOVE_GAME, {});
             const u32 id = 1;
             record(METASERVER_PLAYER_INFO_REQUEST, bytes(reinterpret_cast<const u8 *>(&id), reinterpret_cast<const u8 *>(&id) + 4));
             return seed;
         }},
        {"network_game_packets", [] {
             // A host in a game: a chat from player 1, then a command from player 1 to the host.
             bytes seed = {3, 2};
             u8 packet[MAXIMUM_PACKET_SIZE];
             packet_colour colour = {1, 2, 3, 0};
             i32 length = build_chat_packet(packet, 0xFF, "rogue", colour, 0, 2, 0xFFFF, "hello");
             packet[5] = 1;
             seed.push_back(1);
             seed.insert(seed.end(), packet, packet + length);
             u8 command[COMMAND_HEADER_SIZE + 4] = {};
             set_command_header(command, {u16(sizeof command), 0, -1, 0});
             length = build_commands_packet(packet, 0xFE, command);
             seed.push_back(1);
             seed.insert(seed.end(), packet, packet + length);
             return seed;
         }},
        {"gathering_requests", [] {
             // Teams allowed; player 1 joins without a team, asks to join the
             // host's, changes its record, then leaves.
             bytes seed = {2, 2, 1};
             network_player_data record = {};
             record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
             record.player_identifier = 1;
             byte_swap_network_player_data(&record);
             const u8 *raw = reinterpret_cast<const u8 *>(&record);
             seed.insert(seed.end(), raw, raw + sizeof record);
             u16 setting = 5;
             u32 value = 0;
             seed.insert(seed.end(), {0, 1});
             seed.insert(seed.end(), reinterpret_cast<const u8 *>(&setting), reinterpret_cast<const u8 *>(&setting) + 2);
             seed.insert(seed.end(), reinterpret_cast<const u8 *>(&value), reinterpret_cast<const u8 *>(&value) + 4);
             seed.insert(seed.end(), {1, 1});
             seed.insert(seed.end(), raw, raw + sizeof record);
             seed.insert(seed.end(), {4, 5, 0, 0, 3, 1});
             return seed;
         }},
        {"net_library_stream", [] {
             // A chat to everyone from a joining player, as it arrives on the stream.
             bytes seed(1 + MAXIMUM_PACKET_SIZE);
             seed[0] = 0;
             packet_colour colour = {1, 2, 3, 0};
             i32 length = build_chat_packet(seed.data() + 1, 0xFF, "rogue", colour, 0, 2, 0xFFFF, "hello");
             byte_swap_game_packet(seed.data() + 1, length, false);
             seed.resize(size_t(1 + length));
             return seed;
         }},
        {"preferences", preferences_seed},
        {"preload_list", preload_list_seed},
        {"projectile_definitions", [] { return bytes{0, 40, 128, 128, 140, 0, 0, 150, 128, 140}; }},
        {"recording", [] { return unpatched({0, 0}); }},
        {"saved_game", [] { return unpatched({0, 0}); }},
        {"screen_preferences", screen_preferences_seed},
        {"script_procedures", [] { return unpatched({1, 0}); }},
        {"skeletal_animation_load", [] { return unpatched({1}); }},
        {"skeletal_model_load", [] { return unpatched({1}); }},
        {"small_definitions", small_definitions_seed},
        {"sound_definitions", sound_definitions_seed},
        {"stored_bitmap", stored_bitmap_seed},
        {"sprite_load", [] { return unpatched({1}); }},
        {"string_lists", [] { return text_bytes("first\nsecond\nthird line\n"); }},
        {"terrain_camera_procedures", [] { return unpatched({0, 0}); }},
        {"encrypted_buffer", [] {
             // A key, scrambling type 1, then "Kest" encrypted under that key.
             bytes seed = {1, 2, 3, 4, 5, 6, 7, 8, 1};
             u8 packet[4 + ENCRYPTION_FRAMING_SIZE] = {'K', 'e', 's', 't'};
             encrypt_buffer(packet, 4, sizeof packet, seed.data());
             seed.insert(seed.end(), std::begin(packet), std::end(packet));
             return seed;
         }},
        {"logo_data", logo_data_seed},
        {"logo_cache_file", [] {
             // Digest made valid, the file at its length; entry 1 holds 16
             // bytes under a key, and the next target is 5.
             bytes seed = {1, 1};
             bytes table(16 * LOGO_TABLE_ENTRIES + 4, 0);
             table[16 + 5] = 16;
             for (i32 i = 0; i < LOGO_KEY_BYTES; i++) table[size_t(16 + 8 + i)] = u8(0x31 + i);
             table[16 * LOGO_TABLE_ENTRIES + 3] = 5;
             seed.insert(seed.end(), table.begin(), table.end());
             return seed;
         }},
        {"ping_reply", [] {
             // The clock at 1000 ms, then an echo reply of 12 ms with its IPv4 header.
             bytes seed = {0xE8, 0x03, 0, 0, 0x45};
             seed.resize(4 + 20, 0);
             u8 echo[PING_REQUEST_SIZE];
             build_echo_request(echo, 7, 988);
             echo[0] = ICMP_ECHO_REPLY;
             seed.insert(seed.end(), std::begin(echo), std::end(echo));
             return seed;
         }},
        {"lan_datagrams", [] {
             bytes reply(56, 0);
             const u8 head[] = {0xAF, 0xBF, 0xCF, 0xDF, 0, 0, 0, 7, 0, 0, 1, 0, 127, 0, 0, 1, 0x0D, 0x7D, 0, 0, 'V'};
             std::copy(std::begin(head), std::end(head), reply.begin());
             return reply;
         }},
        {"terrain_data", [] { return unpatched({1}); }},
        {"text_layout", text_layout_seed},
        {"unit_behaviour_procedures", [] { return unpatched({0, 0}); }},
        {"unit_orders", unit_orders_seed},
        {"world_effects", world_effects_seed},
        {"world_objects", world_objects_seed},
        {"world_structures", world_structures_seed},
    };
    return builders;
}

// Targets that parse more than one kind of record start from one valid input of each.
const std::multimap<std::string, std::function<bytes()>> &second_seed_builders()
{
    static const std::multimap<std::string, std::function<bytes()>> builders = {
        {"preferences", input_preferences_seed},
        {"preferences", display_options_seed},
        {"preferences", game_preferences_seed},
        {"preferences", networking_preferences_seed},
        {"preferences", sound_preferences_seed},
        // Every packet type, each where its handler takes it: a joiner (0) or
        // the host (1) gathering, or a game under way (2, 3).
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 0, [](u8 *packet) {
                 return build_chat_packet(packet, PACKET_TO_ALL, "host", packet_colour{1, 2, 3, 0}, 0,
                     CHAT_TO_EVERYBODY, 0xFFFF, "welcome");
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(1, 1, 1, [](u8 *packet) {
                 return build_configuration_packet(packet, PACKET_TO_HOST, CONFIGURATION_REQUEST, 5, 0);
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 0, [](u8 *packet) {
                 const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                 return build_player_data_packet(packet, PACKET_TO_ALL, 1, 0, data, sizeof data);
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 0, [](u8 *packet) { return build_go_packet(packet, PACKET_TO_ALL); });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(3, 1, 1, [](u8 *packet) {
                 return build_clock_control_packet(packet, PACKET_TO_HOST, NETWORK_CLOCK_STOP);
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 0, [](u8 *packet) {
                 const network_game_record record = seed_game_record();
                 return build_game_description_packet(packet, PACKET_TO_ALL, &record);
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 0, [](u8 *packet) {
                 const network_player_data record = seed_player(1, "Player 1");
                 return build_player_information_packet(packet, PACKET_TO_ALL, 1, &record);
             });
         }},
        {"network_game_packets", [] {
             // A logo arrives, then a player asks for it and is sent it.
             const bytes logo = logo_data_seed();
             u8 key[LOGO_KEY_SIZE];
             compute_logo_key(logo.data(), i32(logo.size()), key);
             bytes seed = network_game_packet_seed(0, 1, 0, [&](u8 *packet) {
                 return build_logo_packet(packet, 0, key, logo.data(), i32(logo.size()));
             });
             const bytes request = network_game_packet_seed(0, 1, 1, [&](u8 *packet) {
                 return build_logo_request_packet(packet, 0, key);
             });
             seed.insert(seed.end(), request.begin() + 2, request.end());
             return seed;
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(0, 1, 1, [](u8 *packet) {
                 const bytes logo = logo_data_seed();
                 u8 key[LOGO_KEY_SIZE];
                 compute_logo_key(logo.data(), i32(logo.size()), key);
                 return build_logo_packet(packet, 0, key, logo.data(), i32(logo.size()));
             });
         }},
        {"network_game_packets", [] {
             return network_game_packet_seed(1, 1, 1, [](u8 *packet) {
                 return build_authentication_packet(packet, PACKET_TO_HOST, 0x1234);
             });
         }},
        {"game_description", [] {
             // A game list of one hosted game, as the client takes it off the stream.
             bytes seed = {2};
             u8 packet[METASERVER_BUFFER_SIZE];
             start_metaserver_packet(packet, METASERVER_GAME_LIST);
             network_game_record record = seed_game_record();
             u8 description[GAME_DESCRIPTION_HEAD_SIZE + 128];
             const i32 length = encode_game_description(description, &record);
             metaserver_game_entry_head head = {};
             head.game_id = 5;
             head.host_address = 0x7F000001;
             head.port = METASERVER_GAME_PORT;
             head.seconds_left = -1;
             head.data_length = u16(length);
             append_metaserver_packet_data(packet, &head, sizeof head);
             append_metaserver_packet_data(packet, description, length);
             seed.insert(seed.end(), packet, packet + metaserver_packet_length(packet));
             return seed;
         }},
        {"game_description", [] {
             // A player list of one player in the room.
             bytes seed = {2};
             u8 packet[METASERVER_BUFFER_SIZE];
             start_metaserver_packet(packet, METASERVER_PLAYER_LIST);
             u8 block[METASERVER_USER_DATA_SIZE];
             const i32 length = build_metaserver_player_data(block, seed_player(7, "Ann"), 3);
             metaserver_player_entry_head head = {};
             head.player_id = 7;
             head.room_slot = 1;
             head.data_length = u16(length);
             append_metaserver_packet_data(packet, &head, sizeof head);
             append_metaserver_packet_data(packet, block, length);
             seed.insert(seed.end(), packet, packet + metaserver_packet_length(packet));
             return seed;
         }},
        {"net_library_stream", [] {
             // A stranger into the host: its port, then a join request (a
             // name, no password, a blank player record).
             bytes seed = {2};
             append(&seed, datagram_port(4000));
             append(&seed, join_request_packet());
             return seed;
         }},
        {"net_library_stream", [] {
             // A host into a waiting joiner: its port, then the joiner's admission
             // (identifier 1, "this is you", a name and a blank record).
             bytes seed = {3};
             append(&seed, datagram_port(4001));
             append(&seed, admission_packet());
             return seed;
         }},
        {"net_library_stream", [] {
             // A stranger into the host that speaks as a joiner does: its port, a
             // keep-alive, a join request, then the keep-alive that says its join
             // is complete, which has the host introduce it to the others.
             bytes seed = {2};
             append(&seed, datagram_port(4003));
             append(&seed, keep_alive_packet(PACKET_TO_HOST, false));
             append(&seed, join_request_packet());
             append(&seed, keep_alive_packet(PACKET_TO_HOST, true));
             return seed;
         }},
        {"net_library_stream", [] {
             // A joined player's keep-alive, then its leaving word to the host
             // (a library packet only the host may send).
             bytes seed = {0};
             append(&seed, keep_alive_packet(PACKET_TO_HOST, true));
             bytes about;
             append_be(&about, 1, 2);
             append(&seed, library_packet(LIBRARY_PLAYER_LEFT, PACKET_TO_HOST, 0, about));
             return seed;
         }},
        {"net_library_stream", [] {
             // A host into a waiting joiner that sends keep-alives: its port, its
             // keep-alive, then the admission, which the joiner says it took.
             bytes seed = {3};
             append(&seed, datagram_port(4004));
             append(&seed, keep_alive_packet(1, false));
             append(&seed, admission_packet());
             return seed;
         }},
        {"network_game_packets", [] {
             // A host in a game of three: player 2 leaves (its player-left command goes out).
             return network_game_packet_seed(3, 2, PACKET_TO_HOST, [](u8 *packet) {
                 return library_event(packet, LIBRARY_EVENT_PLAYER_LEFT, native_u16_bytes(2));
             });
         }},
        {"network_game_packets", [] {
             // A joiner gathering with two players: player 1's changed record.
             return network_game_packet_seed(0, 1, PACKET_TO_HOST, [](u8 *packet) {
                 network_player_data record = seed_player(1, "Player 1");
                 record.word_16 = 1;
                 byte_swap_network_player_data(&record);
                 bytes payload = native_u16_bytes(1);
                 append(&payload, native_u16_bytes(u16(sizeof record)));
                 const u8 *raw = reinterpret_cast<const u8 *>(&record);
                 payload.insert(payload.end(), raw, raw + sizeof record);
                 return library_event(packet, LIBRARY_EVENT_PLAYER_DATA, payload);
             });
         }},
        {"metaserver_packets", [] {
             // In the clear, chunks of 8: the player info the lobby asked for, about "fuzz".
             bytes seed = {0, 7};
             u8 packet[METASERVER_BUFFER_SIZE];
             start_metaserver_packet(packet, METASERVER_PLAYER_INFO);
             metaserver_player_info info = {};
             info.player_id = 7;
             info.colours[0] = 0xFFFF;
             append_metaserver_packet_data(packet, &info, sizeof info);
             for (const char *text : {"fuzz", "Team", "A city", "", "likes", "a game"})
                 append_metaserver_packet_data(packet, text, i32(std::strlen(text) + 1));
             const i32 length = seal_metaserver_packet(packet, nullptr);
             seed.insert(seed.end(), packet, packet + length);
             return seed;
         }},
        {"net_library_stream", [] {
             // A host that sends half its port and closes: the joiner must see the close.
             bytes seed = {3};
             seed.push_back(datagram_port(4002).front());
             return seed;
         }},
    };
    return builders;
}

bool write_seed(const std::filesystem::path &file, const bytes &seed)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(seed.data()), std::streamsize(seed.size()));
    return bool(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder> <target>...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (i32 i = 2; i < argc; i++) {
        const auto found = seed_builders().find(argv[i]);
        if (found == seed_builders().end()) {
            std::fprintf(stderr, "kest_fuzz_seeds: no seed for the target %s\n", argv[i]);
            return 1;
        }
        std::filesystem::create_directories(folder / argv[i]);
        bool written = write_seed(folder / argv[i] / "seed", found->second());
        i32 n = 2;
        for (auto [more, end] = second_seed_builders().equal_range(argv[i]); written && more != end; ++more, ++n)
            written = write_seed(folder / argv[i] / ("seed_" + std::to_string(n)), more->second());
        if (!written) {
            std::fprintf(stderr, "kest_fuzz_seeds: cannot write the seed of %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
