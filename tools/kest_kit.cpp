// kest_kit <manifest> [<output folder>]: writes the manifest's local tag trees
// and monolithic files, then its movies and music, under the output folder
// (the current one by default).
#include "kit/content_kit.h"
#include "kit/media_files.h"

#include "foundation/errors.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <manifest> [<output folder>]\n", argv[0]);
        return 2;
    }
    kit_manifest manifest;
    std::string error;
    const char *folder = argc == 3 ? argv[2] : ".";
    if (!kit_read_manifest(argv[1], &manifest, &error) || !kit_build(manifest, folder, &error) ||
        !kit_write_file_outputs(manifest, folder, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
