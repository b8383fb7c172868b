/*
 * Fills a game folder with the tag files of content manifests, copying what the build prepared
 * when it can and otherwise running the kit. write_demo_data lists the manifests and hands each to
 * place_kit_tags, which asks prebuilt_tags_of which way to go. Two macros settle the choice at
 * compile time: KEST_PREBUILT_DEMO_DATA enables the copy, and KEST_DEMO_DATA_PREBUILT_ONLY leaves
 * the kit out.
 */
#include "support/demo_data.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/files.h"
#ifndef KEST_DEMO_DATA_PREBUILT_ONLY
#include "kit/content_kit.h"
#endif

namespace fs = std::filesystem;

// The build's copy of a manifest's tag files, if the build wrote one and it
// is complete (its stamp is written last).
static bool prebuilt_tags_of(const fs::path &manifest, fs::path *prebuilt)
{
#ifdef KEST_PREBUILT_DEMO_DATA
    std::error_code failure;
    const fs::path stem = manifest.stem();
    const fs::path source = fs::path(KEST_CONTENT_DIR) / stem;
    // The manifest must be the very file under KEST_CONTENT_DIR: a demo.kit in another folder has
    // the same stem, but the prebuilt tags were not made from it.
    if (!fs::equivalent(manifest, fs::path(source).replace_extension(".kit"), failure) || failure) return false;
    const fs::path folder = fs::path(KEST_PREBUILT_DEMO_DATA) / stem;
    if (!fs::exists(fs::path(folder).replace_extension(".stamp"), failure)) return false;
    *prebuilt = folder;
    return true;
#else
    (void)manifest;
    (void)prebuilt;
    return false;
#endif
}

bool place_kit_tags(const std::string &manifest_path, const std::string &game_folder, std::string *error)
{
    fs::path prebuilt;
    if (prebuilt_tags_of(manifest_path, &prebuilt)) {
        std::error_code failure;
        fs::create_directories(game_folder, failure);
        // The copy merges into the folder, so tags of manifests placed earlier stay unless a file
        // has the same path.
        fs::copy(prebuilt, game_folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, failure);
        if (!failure) return true;
        *error = "couldn't copy " + prebuilt.string() + " into " + game_folder + ": " + failure.message();
        return false;
    }
#ifdef KEST_DEMO_DATA_PREBUILT_ONLY
    // A program linked without the kit has only what the build wrote.
    *error = "the build wrote no demo data for " + manifest_path;
    return false;
#else
    kit_manifest manifest;
    bool written = kit_read_manifest(manifest_path, &manifest, error) && kit_build(manifest, game_folder, error);
    // The kit leaves root 0 wherever it wrote last.
    set_program_folder(nullptr);
    return written;
#endif
}

bool write_demo_data(const std::string &game_folder, std::string *error)
{
    std::vector<std::string> manifests;
    std::error_code failure;
    for (const auto &entry : fs::directory_iterator(KEST_CONTENT_DIR, failure)) {
        if (entry.path().extension() == ".kit") manifests.push_back(entry.path().string());
    }
    if (failure || manifests.empty()) {
        *error = "no manifests in " KEST_CONTENT_DIR;
        return false;
    }
    // Directory iteration has no fixed order; sorting places the manifests in the same sequence on
    // every run.
    std::sort(manifests.begin(), manifests.end());
    for (const std::string &path : manifests) {
        if (!place_kit_tags(path, game_folder, error)) return false;
    }
    return true;
}
