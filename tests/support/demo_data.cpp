#include "support/demo_data.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/files.h"
#include "kit/content_kit.h"

bool write_demo_data(const std::string &game_folder, std::string *error)
{
    std::vector<std::string> manifests;
    std::error_code failure;
    for (const auto &entry : std::filesystem::directory_iterator(KEST_CONTENT_DIR, failure)) {
        if (entry.path().extension() == ".kit") manifests.push_back(entry.path().string());
    }
    if (failure || manifests.empty()) {
        *error = "no manifests in " KEST_CONTENT_DIR;
        return false;
    }
    std::sort(manifests.begin(), manifests.end());
    bool written = true;
    for (const std::string &path : manifests) {
        kit_manifest manifest;
        written = kit_read_manifest(path, &manifest, error) && kit_build(manifest, game_folder, error);
        if (!written) break;
    }
    // The kit leaves root 0 wherever it wrote last.
    set_program_folder(nullptr);
    return written;
}
